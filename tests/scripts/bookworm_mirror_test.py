"""The set-up script's mirror look-up against the apt layouts machines have.

Each case lays out an apt folder in a temporary directory, so nothing here
reads the machine's own /etc/apt.
"""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "bookworm-mirror")

DEB822 = """\
Types: deb
# a comment inside the stanza
URIs: http://mirror.example/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: http://mirror.example/debian-security
Suites: bookworm-security
Components: main
"""

ONE_LINE = """\
# deb http://commented.example/debian bookworm main
deb-src http://source-only.example/debian bookworm main
deb [arch=amd64 signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://oneline.example/debian bookworm main
"""

# (name, {relative path: contents}, the mirror printed, or ERROR + what the error says)
ERROR = "error: "
CASES = [
    ("deb822 only", {"sources.list.d/debian.sources": DEB822}, "http://mirror.example/debian"),
    ("one-line sources.list only", {"sources.list": ONE_LINE}, "http://oneline.example/debian"),
    ("one-line .list file only", {"sources.list.d/x.list": ONE_LINE}, "http://oneline.example/debian"),
    (
        "both layouts: deb822 first",
        {"sources.list.d/debian.sources": DEB822, "sources.list": ONE_LINE},
        "http://mirror.example/debian",
    ),
    (
        "options with spaces in brackets, trailing slash",
        {"sources.list": "deb [ arch=amd64 ] http://spaced.example/debian/ bookworm main\n"},
        "http://spaced.example/debian",
    ),
    (
        "folded field and lower-case keys",
        {"sources.list.d/a.sources": "types: deb\nURIs:\n http://folded.example/debian\nSuites: bookworm\n"},
        "http://folded.example/debian",
    ),
    (
        "a disabled stanza is passed over",
        {
            "sources.list.d/a.sources": "Enabled: no\nTypes: deb\nURIs: http://off.example/debian\nSuites: bookworm\n\n"
            "Types: deb deb-src\nURIs: http://on.example/debian\nSuites: bookworm\n"
        },
        "http://on.example/debian",
    ),
    (
        "deb822 without bookworm, one-line with it",
        {
            "sources.list.d/node.sources": "Types: deb\nURIs: https://node.example/node\nSuites: nodistro\n",
            "sources.list": ONE_LINE,
        },
        "http://oneline.example/debian",
    ),
    ("deb-src and other releases only", {"sources.list": "deb-src http://a.example/debian bookworm main\n"
                                          "deb http://b.example/debian trixie main\n"}, ERROR + "names Debian 12 (bookworm)"),
    ("neither layout: an empty apt folder", {}, ERROR + "no apt package sources at all"),
    ("an empty sources.list.d", {"sources.list.d/.keep": ""}, ERROR + "no apt package sources at all"),
]


class BookwormMirrorTest(unittest.TestCase):
    def test_layouts(self):
        for name, files, expected in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as apt:
                for rel, text in files.items():
                    path = os.path.join(apt, rel)
                    os.makedirs(os.path.dirname(path), exist_ok=True)
                    with open(path, "w", encoding="utf-8") as f:
                        f.write(text)
                run = subprocess.run([SCRIPT, apt], capture_output=True, text=True, timeout=30)
                if expected.startswith(ERROR):
                    self.assertEqual(run.returncode, 1, run.stderr)
                    self.assertEqual(run.stdout, "")
                    # Says what is missing, in a sentence naming the folder.
                    self.assertIn(apt, run.stderr)
                    self.assertIn(expected.removeprefix(ERROR), run.stderr)
                else:
                    self.assertEqual(run.returncode, 0, run.stderr)
                    self.assertEqual(run.stdout, expected + "\n")


if __name__ == "__main__":
    unittest.main(verbosity=2 if "-v" in sys.argv else 1)
