"""The release tool against a stand-in release: a Linux install folder of
small scripts and a Windows installer file, signed with a key made for the
run. Nothing here is published or installed."""

import json
import os
import struct
import subprocess
import tarfile
import tempfile
import unittest

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
MAKE_RELEASE = os.path.join(REPO, "tools", "release", "make-release")
NSIS_SCRIPT = os.path.join(REPO, "installer", "windows", "tidewick.nsi")
BASE_URL = "https://updates.invalid/launcher"


def write(path, data, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, mode)


class Release:
    """A stand-in Launcher folder, a Windows installer and a signing key."""

    def __init__(self, root, version):
        self.root = root
        self.version = version
        self.folder = os.path.join(root, "install")
        write(os.path.join(self.folder, "tidewick"), b"#!/bin/sh\n", 0o755)
        write(os.path.join(self.folder, "tidewick-desk"), b"#!/bin/sh\n", 0o755)
        write(os.path.join(self.folder, "tidewick-https"), b"#!/bin/sh\n", 0o755)
        for icon in ("32x32.png", "128x128.png", "128x128@2x.png"):
            write(os.path.join(self.folder, "icons", icon), b"png")
        self.windows = os.path.join(root, "tidewick-%s-windows-x86_64-setup.exe" % version)
        write(self.windows, b"MZ" + bytes(1022))
        self.key = os.path.join(root, "update.key")
        self.pub = os.path.join(root, "update.pub")
        subprocess.run(["minisign", "-G", "-W", "-p", self.pub, "-s", self.key],
                       check=True, capture_output=True)
        self.output = os.path.join(root, "out")

    def make(self, *options, env=None):
        return subprocess.run([MAKE_RELEASE, *options, self.folder, self.version, self.key,
                               BASE_URL, self.output],
                              capture_output=True, text=True, env=env)

    def manifest(self):
        with open(os.path.join(self.output, "latest.json"), encoding="utf-8") as f:
            return json.load(f)


class ManifestKeys(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.release = Release(self.tmp.name, "0.2.0")

    def test_windows_keys_as_asked(self):
        name = "tidewick-0.2.0-windows-x86_64-setup.exe"
        cases = [
            ([], ["linux-x86_64-targz"]),
            (["--windows", self.release.windows], ["linux-x86_64-targz", "windows-x86_64-nsis"]),
            (["--windows", self.release.windows, "--windows-plain-key"],
             ["linux-x86_64-targz", "windows-x86_64", "windows-x86_64-nsis"]),
        ]
        for options, keys in cases:
            with self.subTest(options=options):
                run = self.release.make(*options)
                self.assertEqual(run.returncode, 0, run.stderr)
                platforms = self.release.manifest()["platforms"]
                self.assertEqual(sorted(platforms), keys)
                windows = [platforms[k] for k in keys if k.startswith("windows")]
                for entry in windows:
                    self.assertEqual(entry, windows[0])
                    self.assertEqual(entry["url"], BASE_URL + "/" + name)

    def test_the_plain_key_alone_is_refused(self):
        run = self.release.make("--windows-plain-key")
        self.assertNotEqual(run.returncode, 0)
        self.assertIn("--windows-plain-key needs --windows", run.stderr)


class LinuxArchive(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.release = Release(self.tmp.name, "0.2.0")

    def test_the_archive_holds_every_program_and_lists_its_files(self):
        run = self.release.make()
        self.assertEqual(run.returncode, 0, run.stderr)
        archive = os.path.join(self.release.output, "tidewick-0.2.0-linux-x86_64.tar.gz")
        with tarfile.open(archive) as tar:
            members = {m.name[2:]: m for m in tar.getmembers() if m.name != "."}
            listed = tar.extractfile("./.tidewick-files").read().decode().splitlines()
        for program in ("tidewick", "tidewick-https", "tidewick-desk", "uninstall"):
            self.assertTrue(members[program].isfile() and members[program].mode & 0o100, program)
        self.assertEqual(listed, sorted(n for n, m in members.items()
                                        if m.isfile() and n != ".tidewick-files"))

    def test_a_folder_without_a_program_is_refused(self):
        for program, words in (("tidewick-desk", "no Engine"),
                               ("tidewick-https", "no HTTPS helper")):
            with self.subTest(program=program):
                path = os.path.join(self.release.folder, program)
                os.rename(path, path + ".away")
                run = self.release.make()
                os.rename(path + ".away", path)
                self.assertNotEqual(run.returncode, 0)
                self.assertIn(words, run.stderr)
                self.assertFalse(os.path.exists(self.release.output))


def build_installer(root, version):
    """The Windows installer of `version` around stand-in programs."""
    payload = {}
    for name in ("LAUNCHER", "ENGINE", "LOADER"):
        payload[name] = os.path.join(root, name.lower())
        write(payload[name], b"MZ" + bytes(62))
    payload["ICON"] = os.path.join(REPO, "icons", "icon.ico")
    payload["APP_ID"] = "Brackenfold.Tidewick"
    out = os.path.join(root, "tidewick-%s-windows-x86_64-setup.exe" % version)
    run = subprocess.run(["makensis", "-V2", "-WX", "-INPUTCHARSET", "UTF8", "-DVERSION=" + version,
                          *["-D%s=%s" % item for item in payload.items()], "-DOUTFILE=" + out,
                          NSIS_SCRIPT], capture_output=True, text=True)
    return out if run.returncode == 0 else run.stdout + run.stderr


def version_resource(path):
    """The installer's fixed file and product versions (four numbers each),
    and the version strings of its visible fields."""
    with open(path, "rb") as f:
        data = f.read()
    at = data.index(struct.pack("<I", 0xFEEF04BD))  # VS_FIXEDFILEINFO's signature
    file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<4I", data, at + 8)
    numbers = lambda ms, ls: (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)

    def field(name):
        key = (name + "\0").encode("utf-16-le")
        start = data.index(key, at) + len(key)
        start += (-start) % 4  # the value is aligned to 32 bits
        end = data.index(b"\0\0", start)
        end += (end - start) % 2
        return data[start:end].decode("utf-16-le")

    return (numbers(file_ms, file_ls), numbers(product_ms, product_ls),
            field("FileVersion"), field("ProductVersion"))


class InstallerVersion(unittest.TestCase):
    def test_any_semantic_version_builds_with_its_numbers_and_its_full_text(self):
        cases = [
            ("0.1.2", (0, 1, 2, 0)),
            ("0.2.0-beta.1", (0, 2, 0, 0)),
            ("1.0.0+b7", (1, 0, 0, 0)),
            ("1.2.3-rc.1+build.5", (1, 2, 3, 0)),
            ("2.0.0-x-y.7", (2, 0, 0, 0)),
            ("70000.65536.3", (65535, 65535, 3, 0)),
        ]
        with tempfile.TemporaryDirectory() as root:
            for version, numbers in cases:
                with self.subTest(version=version):
                    built = build_installer(root, version)
                    self.assertTrue(os.path.isfile(built), built)
                    self.assertEqual(version_resource(built), (numbers, numbers, version, version))


def stand_in_program(root, name):
    """A small Windows program (a PE image, as signing needs) made by makensis."""
    script = os.path.join(root, name + ".nsi")
    write(script, b'Unicode true\nOutFile "%s"\nSection\nSectionEnd\n' % name.encode())
    subprocess.run(["makensis", "-V1", script], cwd=root, check=True, capture_output=True)
    return os.path.join(root, name)


def verify(path, ca):
    return subprocess.run(["osslsigncode", "verify", "-CAfile", ca, "-in", path],
                          capture_output=True, text=True)


class Signing(unittest.TestCase):
    """A code-signing certificate made for the run, in a PKCS#12 file with a
    password, and a Windows build folder of stand-in programs."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        root = cls.tmp.name
        cls.cert = os.path.join(root, "cert.pem")
        key = os.path.join(root, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                        "-out", cls.cert, "-days", "2", "-subj", "/CN=tidewick test signing",
                        "-addext", "keyUsage=critical,digitalSignature",
                        "-addext", "extendedKeyUsage=codeSigning"], check=True, capture_output=True)
        cls.pkcs12 = os.path.join(root, "cert.p12")
        subprocess.run(["openssl", "pkcs12", "-export", "-inkey", key, "-in", cls.cert,
                        "-out", cls.pkcs12, "-passout", "pass:throwaway 한 password"],
                       check=True, capture_output=True)

        cls.release = Release(os.path.join(root, "release"), "0.3.0-rc.1")
        cls.build = build = os.path.join(root, "build-windows")
        inputs = {"VERSION": "0.3.0-rc.1",
                  "LAUNCHER": stand_in_program(root, "tidewick.exe"),
                  "ENGINE": stand_in_program(root, "tidewick-desk.exe"),
                  "LOADER": os.path.join(root, "WebView2Loader.dll"),
                  "ICON": os.path.join(REPO, "icons", "icon.ico"), "APP_ID": "Brackenfold.Tidewick"}
        write(inputs["LOADER"], b"MZ" + bytes(62))
        write(os.path.join(build, "installer", "installer-inputs"),
              "".join("%s=%s\n" % item for item in inputs.items()).encode())
        cls.keep = os.path.join(root, "signed")
        env = dict(os.environ, TIDEWICK_SIGN_PKCS12=cls.pkcs12,
                   TIDEWICK_SIGN_PASSWORD="throwaway 한 password")
        cls.made = cls.release.make("--windows", build, "--keep-signed", cls.keep, env=env)
        cls.installer = os.path.join(cls.release.output,
                                     "tidewick-0.3.0-rc.1-windows-x86_64-setup.exe")

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_all_four_programs_are_signed_with_sha256(self):
        self.assertEqual(self.made.returncode, 0, self.made.stderr)
        for path in [os.path.join(self.keep, name)
                     for name in ("tidewick.exe", "tidewick-desk.exe", "uninstall.exe")] + [self.installer]:
            with self.subTest(file=os.path.basename(path)):
                checked = verify(path, self.cert)
                self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
                self.assertIn("SHA256", checked.stdout)
                self.assertIn("tidewick test signing", checked.stdout)

    def test_a_signed_release_without_a_timestamp_server_warns_in_one_line(self):
        self.assertEqual(self.made.returncode, 0, self.made.stderr)
        warnings = [line for line in self.made.stderr.splitlines() if "TIDEWICK_TIMESTAMP_URL" in line]
        self.assertEqual(len(warnings), 1, self.made.stderr)
        self.assertIn("certificate expires", warnings[0])

    def test_an_uninstaller_that_cannot_be_signed_fails_the_release(self):
        # The signing step fails on the uninstaller alone: its copy cannot be
        # kept (a dangling link where it goes), after the other programs were
        # signed and kept.
        root = os.path.join(self.tmp.name, "unsignable")
        keep = os.path.join(root, "signed")
        os.makedirs(keep)
        os.symlink(os.path.join(root, "nowhere", "uninstall.exe"), os.path.join(keep, "uninstall.exe"))
        release = Release(os.path.join(root, "release"), "0.3.0-rc.1")
        env = dict(os.environ, TIDEWICK_SIGN_PKCS12=self.pkcs12,
                   TIDEWICK_SIGN_PASSWORD="throwaway 한 password")
        run = release.make("--windows", self.build, "--keep-signed", keep, env=env)
        self.assertNotEqual(run.returncode, 0, run.stderr)
        self.assertIn("cannot build the signed installer", run.stderr)
        self.assertFalse(os.path.exists(os.path.join(release.output, "latest.json")))

    def test_a_file_changed_after_signing_fails(self):
        with open(self.installer, "rb") as f:
            data = bytearray(f.read())
        data[len(data) // 2] ^= 0xFF
        tampered = os.path.join(self.tmp.name, "tampered.exe")
        write(tampered, bytes(data))
        self.assertNotEqual(verify(tampered, self.cert).returncode, 0)

    def test_the_update_signature_is_over_the_signed_installer(self):
        checked = subprocess.run(["minisign", "-V", "-p", self.release.pub, "-m", self.installer,
                                  "-x", self.installer + ".minisig"], capture_output=True, text=True)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        self.assertEqual(verify(self.installer, self.cert).returncode, 0)

    def test_without_a_certificate_nothing_is_signed_and_one_line_says_so(self):
        env = {k: v for k, v in os.environ.items() if not k.startswith("TIDEWICK_SIGN_")}
        run = self.release.make("--windows", self.release.windows, env=env)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(len(run.stderr.splitlines()), 1, run.stderr)
        self.assertIn("not signed", run.stderr)
        with open(self.release.windows, "rb") as given, open(self.release.windows.replace(
                self.release.root, self.release.output), "rb") as published:
            self.assertEqual(given.read(), published.read())


if __name__ == "__main__":
    unittest.main()
