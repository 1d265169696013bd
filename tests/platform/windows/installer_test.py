"""The installer under Wine, as a user without administrator rights runs it:
a silent install into the per-user programs folder, a second install over
it, installs over running copies of tidewick, installs cut short at each
step, the progress-only install that starts the Launcher, and the
uninstaller after use.

Each test has its own copy of the test run's Wine prefix and its own display
(the Launcher the installer starts needs one; the silent runs never show a
window).
"""
import filecmp
import glob
import os
import re
import signal
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', '..', 'gui'))
os.environ.setdefault('TIDEWICK_LAUNCHER', os.environ['TIDEWICK_WINDOWS_LAUNCHER'])

from gui_harness import Desktop, eventually  # noqa: E402
from wine_prefix import copy_test_run_prefix, wine_path  # noqa: E402

INSTALLER = os.environ['TIDEWICK_WINDOWS_INSTALLER']
LAUNCHER = os.environ['TIDEWICK_WINDOWS_LAUNCHER']
LOADER = os.path.join(os.path.dirname(LAUNCHER), 'WebView2Loader.dll')
ENGINE = os.environ['TIDEWICK_WINDOWS_ENGINE']
ICON = os.environ['TIDEWICK_ICON']
VERSION = os.environ['TIDEWICK_VERSION']
UNINSTALL_KEY = r'Software\Microsoft\Windows\CurrentVersion\Uninstall\tidewick'
# The installed files in the order the installer puts them in place, and the
# mark of the version before, which the tests append to them.
ORDER = ['tidewick.exe', 'tidewick-desk.exe', 'WebView2Loader.dll', 'tidewick.ico', 'uninstall.exe']
OLD = b'\0the version before'
INSTALLED = {'tidewick.exe': LAUNCHER, 'tidewick-desk.exe': ENGINE, 'WebView2Loader.dll': LOADER,
             'tidewick.ico': ICON}


class Prefix:
    """A private Wine prefix on the desktop's display, and where the installer
    puts things in it."""

    def __init__(self, desktop):
        self.desktop = desktop
        self.path = desktop.path('wineprefix')
        copy_test_run_prefix(self.path)
        self.env = dict(desktop.env, WINEPREFIX=self.path, WINEARCH='win64', WINEDEBUG='-all',
                        # No host menu entries for the shortcut the installer makes.
                        WINEDLLOVERRIDES='mscoree,mshtml=;winemenubuilder.exe=d')
        users = [p for p in glob.glob(os.path.join(self.path, 'drive_c', 'users', '*'))
                 if os.path.basename(p) != 'Public' and os.path.isdir(os.path.join(p, 'AppData'))]
        assert len(users) == 1, users
        self.user = os.path.basename(users[0])
        self.install_dir = os.path.join(users[0], 'AppData', 'Local', 'Programs', 'tidewick')
        self.local_app_data = os.path.join(users[0], 'AppData', 'Local')
        # The user's temporary folder, where this Wine keeps it.
        self.temp = os.path.join(users[0], 'Temp')
        self.windows_install_dir = 'C:\\users\\%s\\AppData\\Local\\Programs\\tidewick' % self.user
        self.shortcut = os.path.join(users[0], 'AppData', 'Roaming', 'Microsoft', 'Windows',
                                     'Start Menu', 'Programs', 'tidewick.lnk')

    def start(self, name, *argv, **env):
        return self.desktop.processes.start(name, ['wine', *argv], dict(self.env, **env))

    def run(self, *argv, timeout=120):
        """Runs a program to its end and gives its exit code."""
        process = self.start(os.path.basename(argv[0]), *argv)
        try:
            return process.wait(timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            raise

    def settle(self):
        """Waits for every program in the prefix to end, and the server with
        them, which then has saved the registry."""
        subprocess.run(['wineserver', '-w'], env=self.env, check=True, timeout=120)

    def stop(self):
        subprocess.run(['wineserver', '-k'], env=self.env, capture_output=True, timeout=60)

    def installed(self, name):
        return os.path.join(self.install_dir, name)

    def installer_kind(self):
        """The side file in which earlier versions named their package kind,
        or None: the Launcher now records the kind itself."""
        try:
            with open(self.installed('installer-kind'), 'rb') as f:
                return f.read()
        except FileNotFoundError:
            return None

    def uninstall_entry(self):
        """The values of the uninstall entry in HKEY_CURRENT_USER, as Wine
        saved them (strings and numbers), or None."""
        self.settle()
        header = '[' + UNINSTALL_KEY.replace('\\', '\\\\') + ']'
        values = None
        with open(os.path.join(self.path, 'user.reg'), encoding='ascii', errors='replace') as f:
            for line in f.read().splitlines():
                if line.startswith('['):
                    if values is not None:
                        break
                    if line.lower().startswith(header.lower()):
                        values = {}
                elif values is not None and line.startswith('"'):
                    name, value = line[1:].split('"=', 1)
                    if value.startswith('dword:'):
                        values[name] = int(value[6:], 16)
                    else:
                        values[name] = re.sub(r'\\(.)', r'\1', value[1:-1])
        return values


class WindowsInstallerTest(unittest.TestCase):
    def setUp(self):
        self.desktop = Desktop(tray=False)
        self.addCleanup(self.desktop.close)
        self.prefix = Prefix(self.desktop)
        self.addCleanup(self.prefix.stop)

    def install(self, *switches):
        self.assertEqual(self.prefix.run(INSTALLER, *switches), 0)

    def assert_installed(self):
        prefix = self.prefix
        self.assertEqual(sorted(os.listdir(prefix.install_dir)),
                         sorted([*INSTALLED, 'uninstall.exe']))
        for name, source in INSTALLED.items():
            self.assertTrue(filecmp.cmp(prefix.installed(name), source, shallow=False), name)
        self.assertIsNone(prefix.installer_kind())

        with open(prefix.shortcut, 'rb') as f:
            shortcut = f.read()
        self.assertIn((prefix.windows_install_dir + '\\tidewick.exe').encode(), shortcut)
        self.assertIn((prefix.windows_install_dir + '\\tidewick.ico').encode('utf-16-le'), shortcut)

        entry = prefix.uninstall_entry()
        uninstaller = prefix.windows_install_dir + '\\uninstall.exe'
        size = sum(os.path.getsize(os.path.join(prefix.install_dir, n))
                   for n in os.listdir(prefix.install_dir)) // 1024
        self.assertEqual(entry, {
            'DisplayName': 'tidewick', 'DisplayVersion': VERSION, 'Publisher': 'Brackenfold',
            'DisplayIcon': prefix.windows_install_dir + '\\tidewick.ico',
            'InstallLocation': prefix.windows_install_dir,
            'UninstallString': '"%s"' % uninstaller, 'QuietUninstallString': '"%s" /S' % uninstaller,
            'NoModify': 1, 'NoRepair': 1, 'EstimatedSize': size})

    def test_silent_install_reinstall_and_uninstall(self):
        self.install('/S')
        self.assert_installed()

        # Again over the install: the same files, the same entry.
        with open(self.prefix.installed('installer-kind'), 'wb') as f:
            f.write(b'stale')
        self.install('/S')
        self.assert_installed()

        # After use: the web view's data, an installer an update left in the
        # temporary folder, and files of the user's own beside them.
        local = self.prefix.local_app_data
        launcher_wrote = [os.path.join(local, 'com.brackenfold.tidewicklauncher', 'EBWebView', 'Local State'),
                          os.path.join(self.prefix.temp, 'tidewick-setup-123-4-0.exe')]
        users_own = [os.path.join(self.prefix.temp, 'notes.txt'),
                     os.path.join(local, 'tidewick-workspace', 'data.db')]
        for path in launcher_wrote + users_own:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, 'wb') as f:
                f.write(b'x')

        # The uninstaller runs on from a copy of itself in the temporary
        # folder, so its own end says nothing: the prefix's does.
        self.assertEqual(self.prefix.run(self.prefix.installed('uninstall.exe'), '/S'), 0)
        self.prefix.settle()
        self.assertFalse(os.path.exists(self.prefix.install_dir))
        self.assertFalse(os.path.exists(self.prefix.shortcut))
        self.assertIsNone(self.prefix.uninstall_entry())
        self.assertFalse(os.path.exists(os.path.join(local, 'com.brackenfold.tidewicklauncher')))
        self.assertEqual([p for p in launcher_wrote if os.path.exists(p)], [])
        self.assertEqual([p for p in users_own if not os.path.exists(p)], [])

    def make_old_version(self):
        """Marks every installed file as the version before (a program with
        bytes after its image still runs), beside the side file that earlier
        versions kept."""
        for name in ORDER:
            with open(self.prefix.installed(name), 'ab') as f:
                f.write(OLD)
        with open(self.prefix.installed('installer-kind'), 'wb') as f:
            f.write(b'stale')

    def versions(self):
        """Which version each installed file is: 'old', 'new' or 'missing'."""
        result = {}
        for name in ORDER:
            try:
                with open(self.prefix.installed(name), 'rb') as f:
                    result[name] = 'old' if f.read().endswith(OLD) else 'new'
            except FileNotFoundError:
                result[name] = 'missing'
        return result

    def start_launcher_from_shortcut_target(self, name='launcher'):
        """The installed Launcher as its shortcut starts it, with its plain
        view and an Engine that reads on; its window and process id."""
        self.prefix.env.update(TIDEWICK_TEST_PLAIN_VIEW='1', SCRIPTED_ENGINE_MODE='record',
                               SCRIPTED_ENGINE_RECORD=wine_path(self.desktop.path(name + '.record')))
        self.prefix.start(name, self.prefix.windows_install_dir + '\\tidewick.exe')
        return self.launcher_window()

    def launcher_window(self):
        window = eventually(lambda: self.desktop.find_windows('--onlyvisible', '--name', '^tidewick$'),
                            'a Launcher window', timeout=60)[0]
        pid = self.desktop.run_tool('/usr/bin/xdotool', 'getwindowpid', str(window)).strip()
        with open('/proc/%s/cmdline' % pid, 'rb') as f:
            program = f.read().split(b'\0')[0].decode()
        return program, int(pid)

    def test_a_busy_install_sets_running_files_aside_and_waits_for_nothing(self):
        def second_launcher():
            program, pid = self.start_launcher_from_shortcut_target()
            self.assertEqual(program, self.prefix.windows_install_dir + '\\tidewick.exe')
            return pid

        def engine_ignoring_its_input():
            pid_file = self.desktop.path('engine.pid')
            engine = self.prefix.start('engine', self.prefix.installed('tidewick-desk.exe'),
                                       SCRIPTED_ENGINE_MODE='stall',
                                       SCRIPTED_ENGINE_PID_FILE=wine_path(pid_file))
            eventually(lambda: os.path.exists(pid_file), 'the Engine to run', timeout=60)
            return engine.pid

        for what, start in [('a second Launcher', second_launcher),
                            ('an Engine that ignores the end of its input', engine_ignoring_its_input)]:
            with self.subTest(what):
                self.install('/S')
                self.make_old_version()
                pid = start()
                started = time.monotonic()
                self.install('/PASSIVE')
                self.assertLess(time.monotonic() - started, 25, 'the install waited')
                self.assertEqual(set(self.versions().values()), {'new'})
                self.assertIsNone(self.prefix.installer_kind())
                # What runs is the old file, set aside; it goes at a later install.
                os.kill(pid, 0)
                set_aside = glob.glob(os.path.join(self.prefix.install_dir, '.replaced-*'))
                self.assertEqual(len(set_aside), 1, os.listdir(self.prefix.install_dir))
                os.kill(pid, signal.SIGKILL)
                self.prefix.settle()
                self.install('/S')
                self.assert_installed()

    def test_an_install_cut_short_at_any_step_leaves_the_old_version_whole(self):
        # Each step in turn cannot replace its file (another program holds it
        # against renaming): the install then ends by itself with 2, without
        # asking anything, the old files are all back, and the reason is in
        # the Launcher's log. At the last step the installer was asked to
        # start the Launcher: the old one starts again.
        log = os.path.join(self.prefix.local_app_data, 'com.brackenfold.tidewicklauncher', 'install.log')
        self.install('/S')
        for step, name in enumerate(ORDER):
            with self.subTest(step=step, file=name):
                self.make_old_version()
                pid_file = self.desktop.path('holder-%d.pid' % step)
                holder = self.prefix.start('holder-%d' % step, ENGINE, SCRIPTED_ENGINE_MODE='stall',
                                           SCRIPTED_ENGINE_HOLD=self.prefix.windows_install_dir + '\\' + name,
                                           SCRIPTED_ENGINE_PID_FILE=wine_path(pid_file))
                eventually(lambda: os.path.exists(pid_file), 'the file to be held', timeout=60)
                launch = step == len(ORDER) - 1
                if launch:
                    self.prefix.env.update(TIDEWICK_TEST_PLAIN_VIEW='1', SCRIPTED_ENGINE_MODE='record',
                                           SCRIPTED_ENGINE_RECORD=wine_path(self.desktop.path('engine.record')))
                switches = ['/PASSIVE', '/LAUNCH'] if launch else ['/PASSIVE']
                self.assertEqual(self.prefix.run(INSTALLER, *switches, timeout=90), 2)
                self.assertEqual(self.versions(), {n: 'old' for n in ORDER})
                self.assertEqual(self.prefix.installer_kind(), b'stale')
                self.assertEqual(sorted(os.listdir(self.prefix.install_dir)),
                                 sorted([*ORDER, 'installer-kind']))
                with open(log, encoding='utf-8', errors='replace') as f:
                    self.assertIn('cannot replace %s\\%s' % (self.prefix.windows_install_dir, name),
                                  f.read().splitlines()[-1])
                if launch:
                    program, pid = self.launcher_window()
                    self.assertEqual(program, self.prefix.windows_install_dir + '\\tidewick.exe')
                    os.kill(pid, signal.SIGKILL)
                holder.kill()
                holder.wait(30)
                self.prefix.settle()

        # Nothing holds the files any more: the install goes through.
        self.install('/S')
        self.assert_installed()

    def test_passive_install_closes_by_itself_and_starts_the_launcher(self):
        # The Launcher started: its plain view, and an Engine that reads on.
        self.prefix.env.update(TIDEWICK_TEST_PLAIN_VIEW='1', SCRIPTED_ENGINE_MODE='record',
                               SCRIPTED_ENGINE_RECORD=wine_path(self.desktop.path('engine.record')))
        self.install('/PASSIVE', '/LAUNCH')
        window = eventually(lambda: self.desktop.find_windows('--onlyvisible', '--name', '^tidewick$'),
                            'the installed Launcher\'s window', timeout=60)[0]
        # Wine shows a program's Windows path in its command line.
        pid = self.desktop.run_tool('/usr/bin/xdotool', 'getwindowpid', str(window)).strip()
        with open('/proc/%s/cmdline' % pid, 'rb') as f:
            program = f.read().split(b'\0')[0].decode()
        self.assertEqual(program, self.prefix.windows_install_dir + '\\tidewick.exe')
        # Ended, so the prefix can settle; its Engine ends with its input.
        os.kill(int(pid), signal.SIGKILL)
        self.assert_installed()


if __name__ == '__main__':
    unittest.main(verbosity=2)
