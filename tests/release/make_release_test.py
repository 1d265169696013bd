"""The release tool against a stand-in release: a Linux install folder of
small scripts and a Windows installer file, signed with a key made for the
run. Nothing here is published or installed."""

import json
import os
import struct
import subprocess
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


def build_installer(root, version):
    """The Windows installer of `version` around stand-in programs."""
    payload = {}
    for name in ("LAUNCHER", "ENGINE", "LOADER"):
        payload[name] = os.path.join(root, name.lower())
        write(payload[name], b"MZ" + bytes(62))
    payload["ICON"] = os.path.join(REPO, "icons", "icon.ico")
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


if __name__ == "__main__":
    unittest.main()
