"""A whole self-update of the installed Windows Launcher under Wine: the
installed version finds a newer signed release on a local HTTPS server (the
test CA trusted in the prefix), hands over to its installer and ends; the
installer, in passive mode, replaces the install, and the waiter that
follows it starts the new version on trial: kept once it has shown its page
with its Engine running. A release whose Launcher does not start is taken
back: the earlier release is put back and starts, and the version is refused
from then on. A release under another key, or a corrupted one, installs
nothing and the running Launcher goes on.

The Launcher runs with its plain view (no web view runtime under Wine), and
the page's messages are fed to its bridge from TIDEWICK_TEST_PAGE_MESSAGES;
what it would run in the page is in its log.
"""
import json
import os
import shutil
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', '..', 'gui'))
os.environ.setdefault('TIDEWICK_LAUNCHER', os.environ['TIDEWICK_WINDOWS_LAUNCHER'])

from gui_harness import Desktop, eventually  # noqa: E402
from installer_test import INSTALLER, LAUNCHER, ENGINE, LOADER, ICON, UNINSTALL_KEY, VERSION, Prefix  # noqa: E402
from wine_prefix import wine_path  # noqa: E402

REPO = os.path.normpath(os.path.join(HERE, '..', '..', '..'))
TLS = os.environ['TIDEWICK_TEST_TLS_DIR']
TRUST_TEST_CA = os.environ['TIDEWICK_TRUST_TEST_CA']
KEYS = os.path.join(REPO, 'tests', 'fixtures', 'update')
# The update address compiled into the Windows test build (CMakePresets.json).
PORT = 47616
BASE = 'https://localhost:%d/launcher' % PORT
major, minor, patch = VERSION.split('.')
NEXT = '%s.%s.%d' % (major, minor, int(patch) + 1)
# The check's answer names offer 1 (the first of the process); the install
# hands it back, as the page does.
MESSAGES = '{"id":1,"op":"update.check"}\n{"id":2,"op":"update.downloadAndInstall","offer":1}'


# A program that ends at once when it is started as the Launcher.
NOT_STARTING = os.environ['TIDEWICK_RELEASE_STAND_IN']
# The trial, shortened: 60 s to start, of which the Engine's 3 s.
TRIAL_LIMITS = '60000,3000'


def make_installer(version, output, launcher=LAUNCHER):
    """The installer of `version`: the same payload under another version
    (or with another Launcher)."""
    subprocess.run(['makensis', '-V2', '-INPUTCHARSET', 'UTF8', '-DVERSION=' + version,
                    '-DLAUNCHER=' + launcher, '-DENGINE=' + ENGINE, '-DLOADER=' + LOADER,
                    '-DICON=' + ICON, '-DOUTFILE=' + output,
                    '-DAPP_ID=' + os.environ['TIDEWICK_APP_USER_MODEL_ID'],
                    os.path.join(REPO, 'installer', 'windows', 'tidewick.nsi')],
                   check=True, capture_output=True, timeout=300)


class WindowsUpdateTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.releases = Desktop(tray=False)  # a folder of its own, and a display nobody uses
        cls.next_installer = cls.releases.path('tidewick-%s-windows-x86_64-setup.exe' % NEXT)
        make_installer(NEXT, cls.next_installer)
        cls.failing_installer = cls.releases.path('failing', 'tidewick-%s-windows-x86_64-setup.exe' % NEXT)
        os.makedirs(os.path.dirname(cls.failing_installer))
        make_installer(NEXT, cls.failing_installer, NOT_STARTING)

    @classmethod
    def tearDownClass(cls):
        cls.releases.close()

    def setUp(self):
        self.desktop = Desktop(tray=True)
        self.addCleanup(self.desktop.close)
        self.prefix = Prefix(self.desktop)
        self.addCleanup(self.prefix.stop)
        # The diagnostic log and the record of refused versions are this
        # test's own, not those the copied prefix carries.
        shutil.rmtree(os.path.join(self.prefix.local_app_data, 'tidewick'), ignore_errors=True)
        self.assertEqual(self.prefix.run(TRUST_TEST_CA, wine_path(os.path.join(TLS, 'ca.pem'))), 0)
        self.assertEqual(self.prefix.run(INSTALLER, '/S'), 0)
        self.www = self.desktop.path('www')
        os.makedirs(os.path.join(self.www, 'launcher'))
        server = self.desktop.processes.start(
            'updates', [sys.executable, os.path.join(REPO, 'tests', 'update', 'https_server.py'),
                        '--root', self.www, '--port', str(PORT), '--cert', os.path.join(TLS, 'server.pem'),
                        '--key', os.path.join(TLS, 'server.key')], self.desktop.env)
        eventually(lambda: 'listening' in self.log('updates') or self.log('updates').strip().isdigit()
                   or server.poll() is not None, 'the update server')
        self.assertIsNone(server.poll(), self.log('updates'))

    def log(self, name):
        try:
            with open(self.desktop.path(name + '.log'), 'rb') as f:
                return f.read().decode(errors='replace')
        except FileNotFoundError:
            return ''

    def publish(self, installer, key='test-key.key'):
        """The release of NEXT for both systems, made by the release tool."""
        linux = self.desktop.path('linux')
        os.makedirs(linux, exist_ok=True)
        for name in ('tidewick', 'tidewick-desk', 'tidewick-https'):
            with open(os.path.join(linux, name), 'w') as f:
                f.write('#!/bin/sh\n')
            os.chmod(os.path.join(linux, name), 0o755)
        shutil.copytree(os.path.join(REPO, 'icons'), os.path.join(linux, 'icons'), dirs_exist_ok=True)
        subprocess.run([os.path.join(REPO, 'tools', 'release', 'make-release'), '--windows', installer,
                        linux, NEXT, key if os.path.isabs(key) else os.path.join(KEYS, key), BASE,
                        os.path.join(self.www, 'launcher')], check=True, capture_output=True, timeout=120)
        with open(os.path.join(self.www, 'launcher', 'latest.json')) as f:
            self.assertEqual(sorted(json.load(f)['platforms']), ['linux-x86_64-targz', 'windows-x86_64-nsis'])

    def offer_nothing_newer(self):
        with open(os.path.join(self.www, 'launcher', 'latest.json'), 'w') as f:
            json.dump({'version': VERSION, 'platforms': {}}, f)

    def start_installed_launcher(self):
        self.engine_record = self.desktop.path('engine.record')
        return self.prefix.start('launcher', self.prefix.windows_install_dir + '\\tidewick.exe',
                                 TIDEWICK_TEST_PLAIN_VIEW='1', TIDEWICK_TEST_PAGE_MESSAGES=MESSAGES,
                                 TIDEWICK_TEST_TRIAL_LIMITS_MS=TRIAL_LIMITS,
                                 SCRIPTED_ENGINE_MODE='record',
                                 SCRIPTED_ENGINE_RECORD=wine_path(self.engine_record))

    def installed_version(self):
        result = subprocess.run(['wine', 'reg', 'query', 'HKCU\\' + UNINSTALL_KEY, '/v', 'DisplayVersion'],
                                env=self.prefix.env, capture_output=True, text=True, timeout=60)
        return result.stdout.split()[-1] if result.returncode == 0 and result.stdout.split() else None

    def answer(self, id, log=None):
        marker = 'page: window.__launcher_answer__&&window.__launcher_answer__(%d,' % id
        lines = [l for l in (self.log('launcher') if log is None else log).splitlines() if marker in l]
        return lines[0].split(marker, 1)[1] if lines else None

    def file_log(self):
        """The diagnostic log in the prefix, which every Launcher and the
        waiter write to."""
        try:
            with open(os.path.join(self.prefix.local_app_data, 'tidewick', 'logs', 'launcher.log'), 'rb') as f:
                return f.read().decode(errors='replace')
        except FileNotFoundError:
            return ''

    def refused_versions(self):
        try:
            with open(os.path.join(self.prefix.local_app_data, 'tidewick', 'logs', 'refused-versions')) as f:
                return f.read().splitlines()[1:]
        except FileNotFoundError:
            return []

    def installed_launchers(self):
        pattern = r'users.*AppData.Local.Programs.tidewick.tidewick\.exe'
        out = subprocess.run(['pgrep', '-f', pattern], capture_output=True, text=True).stdout
        return [int(p) for p in out.split()]

    def test_the_launcher_hands_over_and_the_installer_installs_and_starts_the_new_version(self):
        self.publish(self.next_installer)
        launcher = self.start_installed_launcher()
        eventually(lambda: self.installed_launchers(), 'the installed Launcher', timeout=60)
        self.assertEqual(launcher.wait(120), 0, self.log('launcher'))
        # The new version finds nothing newer: it is the newest.
        self.offer_nothing_newer()
        self.assertTrue(self.answer(1).startswith('true,"{\\"offer\\":1,\\"version\\":\\"%s\\"}"' % NEXT),
                        self.log('launcher'))
        self.assertTrue(self.answer(2).startswith('true,'), self.log('launcher'))
        # Handed over without a word to the Engine.
        if os.path.exists(self.engine_record):
            with open(self.engine_record) as f:
                self.assertNotIn('quit', f.read())

        eventually(lambda: self.installed_version() == NEXT, 'version %s installed' % NEXT, timeout=120)
        eventually(lambda: self.desktop.find_windows('--onlyvisible', '--name', '^tidewick$'),
                   'the new version\'s window', timeout=60)
        self.assertTrue(self.installed_launchers(), 'the new version runs')
        # The kind of package is recorded in the Launcher, not beside it.
        self.assertFalse(os.path.exists(self.prefix.installed('installer-kind')))
        # Its page was heard and its Engine ran on: it is kept.
        eventually(lambda: '%s has started in %s' % (NEXT, self.prefix.windows_install_dir) in self.file_log(),
                   'the new version kept', timeout=60)
        self.assertEqual(self.refused_versions(), [])
        with open(self.prefix.installed('tidewick.exe'), 'rb') as f, open(LAUNCHER, 'rb') as g:
            self.assertEqual(f.read(), g.read())

    def test_a_release_that_does_not_start_is_taken_back_and_not_offered_again(self):
        with open(self.prefix.installed('tidewick.exe'), 'rb') as f:
            earlier = f.read()
        self.publish(self.failing_installer)
        launcher = self.start_installed_launcher()
        self.assertEqual(launcher.wait(120), 0, self.log('launcher'))
        self.assertTrue(self.answer(2).startswith('true,'), self.log('launcher'))
        eventually(lambda: '%s did not start in %s, so it is taken back: ' % (NEXT, self.prefix.windows_install_dir)
                   in self.file_log(), 'the take-back', timeout=120)
        self.assertIn('the Launcher ended with exit code', self.file_log())
        self.assertEqual(self.refused_versions(), [NEXT])
        # The earlier release is back whole and runs, with its window.
        eventually(lambda: self.desktop.find_windows('--onlyvisible', '--name', '^tidewick$'),
                   'the earlier version\'s window', timeout=60)
        with open(self.prefix.installed('tidewick.exe'), 'rb') as f:
            self.assertEqual(f.read(), earlier)
        self.assertFalse(os.path.exists(self.prefix.installed('.take-back')))
        self.assertEqual(self.installed_version(), VERSION)
        # The earlier Launcher, started with the same page messages, is not
        # offered the refused version, nor installs it.
        eventually(lambda: 'check: %s is the newest' % VERSION in self.taken_back_log(),
                   'the earlier Launcher\'s check', timeout=60)
        self.assertIn('check: %s did not start here before and is not installed again' % NEXT,
                      self.taken_back_log())
        self.assertNotIn('installing', self.taken_back_log())

    def taken_back_log(self):
        return self.file_log().split('so it is taken back', 1)[-1]

    def test_a_release_under_another_key_or_corrupted_installs_nothing(self):
        other = self.desktop.path('other')
        os.makedirs(other)
        subprocess.run(['minisign', '-G', '-W', '-p', os.path.join(other, 'k.pub'), '-s',
                        os.path.join(other, 'k.key')], check=True, capture_output=True)
        corrupted = self.desktop.path('corrupted-setup.exe')
        cases = [('another key', self.next_installer, os.path.join(other, 'k.key'), False),
                 ('a corrupted installer', self.next_installer, 'test-key.key', True)]
        for what, installer, key, corrupt in cases:
            with self.subTest(what):
                self.publish(installer, key)
                if corrupt:
                    served = os.path.join(self.www, 'launcher', os.path.basename(self.next_installer))
                    with open(served, 'r+b') as f:
                        f.seek(os.path.getsize(served) // 2)
                        byte = f.read(1)
                        f.seek(-1, os.SEEK_CUR)
                        f.write(bytes([byte[0] ^ 0xFF]))
                launcher = self.start_installed_launcher()
                eventually(lambda: self.answer(2), 'the answer to the install', timeout=120)
                self.assertTrue(self.answer(2).startswith('false,'), self.log('launcher'))
                time.sleep(1)
                self.assertIsNone(launcher.poll(), 'the running version goes on')
                self.assertEqual(self.installed_version(), VERSION)
                launcher.kill()
                launcher.wait(30)
                self.prefix.stop()
                os.remove(self.desktop.path('launcher.log'))


if __name__ == '__main__':
    unittest.main(verbosity=2)
