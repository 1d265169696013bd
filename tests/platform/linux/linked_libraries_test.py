#!/usr/bin/env python3
"""The Launcher's executable loads no TLS library, directly (its NEEDED
entries) or through the libraries it needs; only the HTTPS helper does.

  linked_libraries_test.py <Launcher> <HTTPS helper>"""
import re
import subprocess
import sys
import unittest

# Libraries of a TLS stack, or of an HTTP client that brings one.
TLS_LIBRARY = re.compile(r'^lib(curl|curl-gnutls|ssl|crypto|gnutls|nss3|ssl3|mbedtls|wolfssl)\.so')


def needed(program):
    out = subprocess.run(['readelf', '-d', program], check=True, capture_output=True, text=True).stdout
    return re.findall(r'\(NEEDED\)\s+Shared library: \[([^\]]+)\]', out)


def loaded(program):
    """Every library the loader maps for `program`, by name."""
    out = subprocess.run(['ldd', program], check=True, capture_output=True, text=True).stdout
    return [line.split()[0] for line in out.splitlines() if '=>' in line]


class LinkedLibraries(unittest.TestCase):
    def test_only_the_helper_loads_a_tls_library(self):
        launcher, helper = sys.argv[1], sys.argv[2]
        self.assertEqual([name for name in needed(launcher) if TLS_LIBRARY.match(name)], [])
        self.assertEqual([name for name in loaded(launcher) if TLS_LIBRARY.match(name)], [])
        # The same look at the helper finds libcurl and its TLS stack.
        self.assertIn('libcurl.so.4', needed(helper))
        self.assertTrue([name for name in loaded(helper) if TLS_LIBRARY.match(name) and
                         not name.startswith('libcurl')])


if __name__ == '__main__':
    unittest.main(argv=sys.argv[:1], verbosity=2)
