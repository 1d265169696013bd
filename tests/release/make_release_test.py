"""The release tool against a stand-in release: a Linux install folder of
small scripts and a Windows installer file, signed with a key made for the
run. Nothing here is published or installed."""

import json
import os
import subprocess
import tempfile
import unittest

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
MAKE_RELEASE = os.path.join(REPO, "tools", "release", "make-release")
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


if __name__ == "__main__":
    unittest.main()
