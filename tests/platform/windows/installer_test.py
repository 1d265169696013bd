"""The installer under Wine, as a user without administrator rights runs it:
a silent install into the per-user programs folder, a second install over
it, installs over running copies of tidewick, installs cut short at each
step, installs that cannot write (asking nothing, putting the Launcher back),
installs killed at each rename and taken back by the next run, installs
whose journal cannot be made durable, a journal a power cut left empty or
cut short, the progress-only install that starts the Launcher, the update of a copied
Launcher that leaves the registered install alone, and the uninstaller after
use, with a program still running from the folder, and in a copy.

Each test has its own copy of the test run's Wine prefix and its own display
(the Launcher the installer starts needs one; the silent runs never show a
window).
"""
import errno
import filecmp
import glob
import hashlib
import os
import re
import shutil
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

    def log_lines(self):
        """The lines of the Launcher's install.log."""
        path = os.path.join(self.local_app_data, 'com.brackenfold.tidewicklauncher', 'install.log')
        with open(path, encoding='utf-8', errors='replace') as f:
            return f.read().splitlines()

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
        traced = self.prefix.start('traced-install', INSTALLER, '/S', WINEDEBUG='-all,fixme+shell')
        self.assertEqual(traced.wait(120), 0)
        self.assert_installed()
        # Wine's shortcuts keep no properties, but it says which methods of
        # the shortcut's property store were called: the application user
        # model id was set and committed.
        with open(os.path.join(self.desktop.processes.log_dir, 'traced-install.log'),
                  encoding='utf-8', errors='replace') as f:
            trace = f.read()
        self.assertIn('propertystore_SetValue', trace)
        self.assertIn('propertystore_Commit', trace)

        # Again over the install: the same files, the same entry.
        with open(self.prefix.installed('installer-kind'), 'wb') as f:
            f.write(b'stale')
        self.install('/S')
        self.assert_installed()

        # After use: the web view's data, an installer an update left in the
        # temporary folder, and files of the user's own beside them.
        local = self.prefix.local_app_data
        # Each update downloads into a fresh folder of its own there; earlier
        # versions left the installer itself.
        launcher_wrote = [os.path.join(local, 'com.brackenfold.tidewicklauncher', 'EBWebView', 'Local State'),
                          os.path.join(self.prefix.temp, 'tidewick-setup-123-4-0.exe'),
                          os.path.join(self.prefix.temp, 'tidewick-setup-x7Qa2b', 'tidewick-setup.exe'),
                          os.path.join(self.prefix.temp, 'tidewick-setup-Zk93mf', 'tidewick-setup.msi')]
        users_own = [os.path.join(self.prefix.temp, 'notes.txt'),
                     os.path.join(self.prefix.temp, 'tidewick-setup', 'notes.txt'),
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
        self.assertEqual(glob.glob(os.path.join(self.prefix.temp, 'tidewick-setup-*')), [])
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

    def snapshot(self, folder):
        """Every file under a folder, with a digest of its contents."""
        found = {}
        for parent, _, files in os.walk(folder):
            for name in files:
                path = os.path.join(parent, name)
                with open(path, 'rb') as f:
                    found[os.path.relpath(path, folder)] = hashlib.sha256(f.read()).hexdigest()
        return found

    def hold(self, name, windows_path):
        """A program holding a file open, sharing it for reading only, until
        it is killed."""
        pid_file = self.desktop.path(name + '.pid')
        holder = self.prefix.start(name, ENGINE, SCRIPTED_ENGINE_MODE='stall',
                                   SCRIPTED_ENGINE_HOLD=windows_path,
                                   SCRIPTED_ENGINE_PID_FILE=wine_path(pid_file))
        eventually(lambda: os.path.exists(pid_file), 'the file to be held', timeout=60)
        self.addCleanup(holder.kill)
        return holder

    def run_watching_windows(self, *argv, timeout=90):
        """Runs a program to its end within the time given; its exit code and
        the visible windows shown meanwhile, but the Launcher's (its window,
        and Wine's tray that holds its icon)."""
        process = self.prefix.start(os.path.basename(argv[0]), *argv)
        seen = set()
        deadline = time.monotonic() + timeout
        while process.poll() is None:
            if time.monotonic() > deadline:
                process.kill()
                self.fail('%s did not end within %d s' % (' '.join(argv), timeout))
            for window in self.desktop.find_windows('--onlyvisible', '--name', '.'):
                name = self.desktop.query('/usr/bin/xdotool', 'getwindowname', str(window)).strip()
                if name and name not in ('tidewick', 'Wine System Tray'):
                    seen.add((window, name))
            time.sleep(0.1)
        return process.returncode, seen

    def silent_install_pid(self):
        """The process id of the silent install that a progress window runs
        (Wine shows a program's Windows command line), in this prefix."""
        found = []
        for entry in os.listdir('/proc'):
            if not entry.isdigit():
                continue
            try:
                with open('/proc/%s/cmdline' % entry, 'rb') as f:
                    argv = f.read().split(b'\0')
                with open('/proc/%s/environ' % entry, 'rb') as f:
                    environ = f.read().split(b'\0')
            except OSError:
                continue
            if (('WINEPREFIX=' + self.prefix.path).encode() in environ
                    and argv[0].lower().endswith(os.path.basename(INSTALLER).lower().encode())
                    and b'/S' in argv):
                found.append(int(entry))
        self.assertEqual(len(found), 1, 'the silent install')
        return found[0]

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

    def assert_passive_install_fails_quietly(self, folder, windows_folder, reason):
        """An update's passive install into a folder that it cannot write:
        it ends with 2 within 90 s, shows nothing but its progress window,
        leaves the folder as it was, logs the reason and starts the Launcher
        that was there before."""
        before = self.snapshot(folder)
        self.prefix.env.update(TIDEWICK_TEST_PLAIN_VIEW='1', SCRIPTED_ENGINE_MODE='record',
                               SCRIPTED_ENGINE_RECORD=wine_path(self.desktop.path('engine.record')))
        code, windows = self.run_watching_windows(INSTALLER, '/PASSIVE', '/LAUNCH', '/D=' + windows_folder)
        self.assertEqual(code, 2)
        self.assertLessEqual(len(windows), 1, windows)
        self.assertEqual(self.snapshot(folder), before)
        self.assertIn(reason, self.prefix.log_lines()[-1])
        program, pid = self.launcher_window()
        self.assertEqual(program, windows_folder + '\\tidewick.exe')
        os.kill(pid, signal.SIGKILL)

    def test_a_passive_install_that_cannot_write_asks_nothing_and_starts_the_old_launcher(self):
        # The new version's folder holds a file that another program keeps
        # open: it cannot be cleared, nor the file written.
        self.install('/S')
        self.make_old_version()
        incoming = self.prefix.installed('.incoming')
        os.makedirs(incoming)
        with open(os.path.join(incoming, 'tidewick.exe'), 'wb') as f:
            f.write(b'held')
        self.hold('holder', self.prefix.windows_install_dir + '\\.incoming\\tidewick.exe')
        self.assert_passive_install_fails_quietly(self.prefix.install_dir, self.prefix.windows_install_dir,
                                                  'cannot clear %s\\.incoming' % self.prefix.windows_install_dir)

    def test_a_passive_update_into_a_folder_held_by_another_installer_starts_the_launcher_there(self):
        # Another installer, or the uninstaller, holds the folder's lock.
        self.install('/S')
        self.make_old_version()
        with open(self.prefix.installed('.install-lock'), 'wb'):
            pass
        self.hold('holder', self.prefix.windows_install_dir + '\\.install-lock')
        self.assert_passive_install_fails_quietly(self.prefix.install_dir, self.prefix.windows_install_dir,
                                                  'another installer is installing')

    def test_a_passive_install_with_a_full_temporary_folder_asks_nothing(self):
        # Nothing of a passive install needs the temporary folder: with it
        # full, the install goes through without a box and the new Launcher
        # starts.
        if os.geteuid() != 0:
            self.skipTest('mounting a small temporary folder needs root')
        self.install('/S')
        self.make_old_version()
        temp = self.prefix.temp
        os.makedirs(temp, exist_ok=True)
        subprocess.run(['mount', '-t', 'tmpfs', '-o', 'size=256k', 'tmpfs', temp], check=True)
        self.addCleanup(subprocess.run, ['umount', '-l', temp])
        filler = os.open(os.path.join(temp, 'filler'), os.O_WRONLY | os.O_CREAT)
        try:
            while os.write(filler, b'\0' * 4096):
                pass
        except OSError as e:
            if e.errno != errno.ENOSPC:
                raise
        finally:
            os.close(filler)
        self.prefix.env.update(TIDEWICK_TEST_PLAIN_VIEW='1', SCRIPTED_ENGINE_MODE='record',
                               SCRIPTED_ENGINE_RECORD=wine_path(self.desktop.path('engine.record')))
        code, windows = self.run_watching_windows(INSTALLER, '/PASSIVE', '/LAUNCH')
        self.assertEqual(code, 0)
        self.assertLessEqual(len(windows), 1, windows)
        self.assertEqual(self.versions(), {n: 'new' for n in ORDER})
        program, pid = self.launcher_window()
        self.assertEqual(program, self.prefix.windows_install_dir + '\\tidewick.exe')
        os.kill(pid, signal.SIGKILL)

    def test_a_passive_install_on_a_full_drive_asks_nothing_and_starts_the_old_launcher(self):
        # A drive with room for one release but not for the next beside it.
        if os.geteuid() != 0:
            self.skipTest('mounting a small drive needs root')
        self.install('/S')
        size = sum(os.path.getsize(self.prefix.installed(n)) for n in ORDER)
        small = self.desktop.path('small-drive')
        os.makedirs(small)
        subprocess.run(['mount', '-t', 'tmpfs', '-o', 'size=%d' % (size * 3 // 2 + (1 << 16)), 'tmpfs', small],
                       check=True)
        self.addCleanup(subprocess.run, ['umount', '-l', small])
        os.symlink(small, os.path.join(self.prefix.path, 'dosdevices', 'e:'))
        self.install('/S', '/D=E:\\tidewick')
        folder = os.path.join(small, 'tidewick')
        for name in ORDER:
            with open(os.path.join(folder, name), 'ab') as f:
                f.write(OLD)
        self.assert_passive_install_fails_quietly(folder, 'E:\\tidewick', 'E:\\tidewick')

    def test_an_install_killed_at_any_rename_is_taken_back_by_the_next_run(self):
        # The installer is killed before each of its renames in turn. The
        # next run takes the swap back first: here it then fails (a file held
        # in the new version's folder), and the old version is whole; once
        # nothing holds it, a run installs the new version whole.
        self.install('/S')
        renames = 2 * len(ORDER)
        for step in range(1, renames + 1):
            with self.subTest(step=step):
                self.make_old_version()
                stopped = self.desktop.path('stopped-%d' % step)
                installer = self.prefix.start('installer-%d' % step, INSTALLER, '/S',
                                              TIDEWICK_TEST_INSTALLER_STOP_AT=str(step),
                                              TIDEWICK_TEST_INSTALLER_STOPPED=wine_path(stopped))
                eventually(lambda: os.path.exists(stopped), 'the installer to stop', timeout=90)
                installer.kill()
                installer.wait(30)
                self.assertTrue(os.path.exists(self.prefix.installed('.install-journal')))

                held = self.prefix.installed(os.path.join('.incoming', 'tidewick.exe'))
                if not os.path.exists(held):
                    with open(held, 'wb') as f:
                        f.write(b'held')
                holder = self.hold('holder-%d' % step, self.prefix.windows_install_dir + '\\.incoming\\tidewick.exe')
                self.assertEqual(self.prefix.run(INSTALLER, '/S'), 2)
                self.assertEqual(self.versions(), {n: 'old' for n in ORDER})
                self.assertEqual(sorted(os.listdir(self.prefix.install_dir)),
                                 sorted([*ORDER, 'installer-kind', '.incoming']))
                holder.kill()
                holder.wait(30)
                self.install('/S')
                self.assert_installed()

    def test_an_install_whose_journal_cannot_be_made_durable_takes_nothing(self):
        # Each call that puts a version of the journal on the disk fails in
        # turn (the test build makes it with an argument the system refuses):
        # the install ends with 2 and the folder is as it was, nothing set
        # aside, no journal, no plug-in left; the log says which step failed.
        self.install('/S')
        for fault, reason in [('swap:CreateFileW', 'cannot open'),
                              ('swap:FlushFileBuffers', 'cannot force'),
                              ('swap:MoveFileExW', 'cannot put'),
                              ('done:FlushFileBuffers', 'cannot force')]:
            with self.subTest(fault=fault):
                self.make_old_version()
                before = self.snapshot(self.prefix.install_dir)
                installer = self.prefix.start('installer', INSTALLER, '/S', TIDEWICK_TEST_INSTALLER_FAIL=fault)
                self.assertEqual(installer.wait(120), 2)
                self.assertEqual(self.snapshot(self.prefix.install_dir), before)
                self.assertEqual(sorted(os.listdir(self.prefix.install_dir)), sorted([*ORDER, 'installer-kind']))
                self.assertIn('%s %s\\.install-journal.new' % (reason, self.prefix.windows_install_dir),
                              self.prefix.log_lines()[-1])
        self.install('/S')
        self.assert_installed()

    def test_a_journal_lost_to_a_power_cut_keeps_the_files_it_set_aside(self):
        # What a power cut leaves when the journal did not reach the disk:
        # the first renames done (the old tidewick.exe and tidewick-desk.exe
        # set aside, the new tidewick.exe in place), the journal empty or cut
        # short. The next run cannot take that swap back, but it loses none
        # of the earlier files: they stay set aside, beside the journal kept
        # as a mark, and the install makes the folder one version again.
        # Deleting the mark lets a later install clear them.
        self.install('/S')
        aside = self.prefix.installed('.replaced-0')
        journal = self.prefix.installed('.install-journal')
        for case in ['empty', 'cut before the old files', 'cut in the middle']:
            with self.subTest(case=case):
                self.make_old_version()
                stopped = self.desktop.path('stopped-' + case)
                installer = self.prefix.start('installer', INSTALLER, '/S', TIDEWICK_TEST_INSTALLER_STOP_AT='4',
                                              TIDEWICK_TEST_INSTALLER_STOPPED=wine_path(stopped))
                eventually(lambda: os.path.exists(stopped), 'the installer to stop', timeout=90)
                installer.kill()
                installer.wait(30)
                with open(journal, 'rb') as f:
                    whole = f.read()
                encoding = 'utf-16-le' if whole.startswith(b'\xff\xfe') else 'latin-1'
                self.assertIn('.replaced-0'.encode(encoding), whole)
                old_section = whole.find('[old]'.encode(encoding))
                self.assertGreater(old_section, 0)
                cut = {'empty': b'', 'cut before the old files': whole[:old_section],
                       'cut in the middle': whole[:(old_section + len(whole)) // 2 & ~1]}[case]
                with open(journal, 'wb') as f:
                    f.write(cut)
                self.assertEqual(self.versions()['tidewick.exe'], 'new')
                self.assertEqual(sorted(os.listdir(aside)), ['tidewick-desk.exe', 'tidewick.exe'])

                self.install('/S')
                self.assertEqual(self.versions(), {n: 'new' for n in ORDER})
                self.assertEqual(sorted(os.listdir(self.prefix.install_dir)),
                                 sorted([*ORDER, '.replaced-0', '.install-journal.damaged']))
                for name in ['tidewick.exe', 'tidewick-desk.exe']:
                    with open(os.path.join(aside, name), 'rb') as f:
                        self.assertTrue(f.read().endswith(OLD), name)
                self.assertIn('its journal cannot be read', self.prefix.log_lines()[-1])

                # Once the mark is deleted, the next install removes them.
                os.remove(self.prefix.installed('.install-journal.damaged'))
                self.install('/S')
                self.assert_installed()

        # With no journal at all, the set-aside folder cannot be told from
        # one a finished install left: it goes, but only once an install has
        # put one version whole in the folder. One that fails keeps it.
        self.make_old_version()
        stopped = self.desktop.path('stopped-absent')
        installer = self.prefix.start('installer', INSTALLER, '/S', TIDEWICK_TEST_INSTALLER_STOP_AT='4',
                                      TIDEWICK_TEST_INSTALLER_STOPPED=wine_path(stopped))
        eventually(lambda: os.path.exists(stopped), 'the installer to stop', timeout=90)
        installer.kill()
        installer.wait(30)
        os.remove(journal)
        set_aside = self.snapshot(aside)
        with open(self.prefix.installed(os.path.join('.incoming', 'tidewick.exe')), 'wb') as f:
            f.write(b'held')
        holder = self.hold('holder', self.prefix.windows_install_dir + '\\.incoming\\tidewick.exe')
        self.assertEqual(self.prefix.run(INSTALLER, '/S'), 2)
        self.assertEqual(self.snapshot(aside), set_aside)
        holder.kill()
        holder.wait(30)
        self.install('/S')
        self.assert_installed()

    def test_a_passive_install_whose_silent_install_is_killed_starts_the_old_launcher(self):
        # The progress window's silent install is killed between the two
        # renames of tidewick.exe (no Launcher in the folder), and once the
        # new one is in place. The window takes the swap back before it
        # starts the Launcher: the one installed before.
        self.install('/S')
        self.prefix.env.update(TIDEWICK_TEST_PLAIN_VIEW='1', SCRIPTED_ENGINE_MODE='record',
                               SCRIPTED_ENGINE_RECORD=wine_path(self.desktop.path('engine.record')))
        for step in (2, 3):
            with self.subTest(step=step):
                self.make_old_version()
                stopped = self.desktop.path('passive-stopped-%d' % step)
                passive = self.prefix.start('passive-%d' % step, INSTALLER, '/PASSIVE', '/LAUNCH',
                                            TIDEWICK_TEST_INSTALLER_STOP_AT=str(step),
                                            TIDEWICK_TEST_INSTALLER_STOPPED=wine_path(stopped))
                eventually(lambda: os.path.exists(stopped), 'the silent install to stop', timeout=90)
                os.kill(self.silent_install_pid(), signal.SIGKILL)
                self.assertEqual(passive.wait(90), 2)
                self.assertEqual(self.versions(), {n: 'old' for n in ORDER})
                self.assertFalse(os.path.exists(self.prefix.installed('.install-journal')))
                self.assertIn('the install ended with', self.prefix.log_lines()[-1])
                program, pid = self.launcher_window()
                self.assertEqual(program, self.prefix.windows_install_dir + '\\tidewick.exe')
                os.kill(pid, signal.SIGKILL)
                self.prefix.settle()
        self.install('/S')
        self.assert_installed()

    def test_a_second_installer_into_the_same_folder_stops_at_once(self):
        # The first installer is held before its first rename; a second one
        # (and the uninstaller) must not work in the folder meanwhile.
        self.install('/S')
        self.make_old_version()
        stopped = self.desktop.path('stopped')
        first = self.prefix.start('first-installer', INSTALLER, '/S', TIDEWICK_TEST_INSTALLER_STOP_AT='1',
                                  TIDEWICK_TEST_INSTALLER_STOPPED=wine_path(stopped))
        eventually(lambda: os.path.exists(stopped), 'the first installer to stop', timeout=90)
        before = self.snapshot(self.prefix.install_dir)
        self.assertEqual(self.prefix.run(INSTALLER, '/S'), 2)
        self.assertIn('another installer', self.prefix.log_lines()[-1])
        uninstaller = self.prefix.windows_install_dir + '\\uninstall.exe'
        self.assertEqual(self.prefix.run(uninstaller, '/S', '_?=' + self.prefix.windows_install_dir), 2)
        self.assertEqual(self.snapshot(self.prefix.install_dir), before)
        first.kill()
        first.wait(30)
        self.install('/S')
        self.assert_installed()

    def test_uninstall_refuses_while_a_launcher_set_aside_by_an_update_runs(self):
        # An update left the version before in a set-aside folder, and a
        # second Launcher (with its Engine) still runs from there.
        self.install('/S')
        aside = self.prefix.installed('.replaced-1')
        os.makedirs(aside)
        for name in ORDER:
            shutil.copy(self.prefix.installed(name), aside)
        self.prefix.env.update(TIDEWICK_TEST_PLAIN_VIEW='1', SCRIPTED_ENGINE_MODE='record',
                               SCRIPTED_ENGINE_RECORD=wine_path(self.desktop.path('engine.record')))
        running = self.prefix.windows_install_dir + '\\.replaced-1\\tidewick.exe'
        self.prefix.start('second-launcher', running)
        program, pid = self.launcher_window()
        self.assertEqual(program, running)
        before = self.snapshot(self.prefix.install_dir)

        # In silent mode it refuses with 2 and removes nothing (run in place,
        # so that its end is the uninstall's).
        uninstaller = self.prefix.windows_install_dir + '\\uninstall.exe'
        self.assertEqual(self.prefix.run(uninstaller, '/S', '_?=' + self.prefix.windows_install_dir), 2)
        self.assertEqual(self.snapshot(self.prefix.install_dir), before)
        self.assertTrue(os.path.exists(self.prefix.shortcut))
        self.assertIn(running, self.prefix.log_lines()[-1])
        os.kill(pid, signal.SIGKILL)
        self.assertIsNotNone(self.prefix.uninstall_entry())

        # Once it has ended, everything goes, the leftovers of the update too,
        # and only then the entry.
        self.assertEqual(self.prefix.run(uninstaller, '/S'), 0)
        self.prefix.settle()
        self.assertFalse(os.path.exists(self.prefix.install_dir))
        self.assertIsNone(self.prefix.uninstall_entry())
        self.assertFalse(os.path.exists(self.prefix.shortcut))

    def test_an_update_of_a_copied_launcher_leaves_the_registered_install_alone(self):
        # The user installed tidewick, then copied its folder elsewhere (the
        # copy is the version before) and runs the copy, which updates itself
        # as the Launcher hands a copy's update over.
        self.install('/S')
        prefix = self.prefix
        copy = os.path.join(os.path.dirname(prefix.install_dir), 'tidewick-copy')
        windows_copy = prefix.windows_install_dir + '-copy'
        shutil.copytree(prefix.install_dir, copy)
        for name in ORDER:
            with open(os.path.join(copy, name), 'ab') as f:
                f.write(OLD)
        entry = prefix.uninstall_entry()
        with open(prefix.shortcut, 'rb') as f:
            shortcut = f.read()
        installed = self.snapshot(prefix.install_dir)

        def assert_registered_install_untouched():
            self.assertEqual(prefix.uninstall_entry(), entry)
            with open(prefix.shortcut, 'rb') as f:
                self.assertEqual(f.read(), shortcut)
            self.assertEqual(self.snapshot(prefix.install_dir), installed)

        prefix.env.update(TIDEWICK_TEST_PLAIN_VIEW='1', SCRIPTED_ENGINE_MODE='record',
                          SCRIPTED_ENGINE_RECORD=wine_path(self.desktop.path('engine.record')))
        self.install('/PASSIVE', '/LAUNCH', '/NOREGISTER', '/D=' + windows_copy)
        program, pid = self.launcher_window()
        self.assertEqual(program, windows_copy + '\\tidewick.exe')
        os.kill(pid, signal.SIGKILL)
        self.assertEqual(sorted(os.listdir(copy)), sorted(ORDER))
        for name, source in INSTALLED.items():
            self.assertTrue(filecmp.cmp(os.path.join(copy, name), source, shallow=False), name)
        assert_registered_install_untouched()

        # The copy's uninstaller removes the copy alone (run in place, so it
        # stays itself and its end is the uninstall's): what every copy of
        # the Launcher shares, the web view's data, the install log and the
        # updates' downloads, stays for the registered install.
        shared = [os.path.join(prefix.local_app_data, 'com.brackenfold.tidewicklauncher', 'EBWebView', 'Local State'),
                  os.path.join(prefix.local_app_data, 'com.brackenfold.tidewicklauncher', 'install.log'),
                  os.path.join(prefix.temp, 'tidewick-setup-x7Qa2b', 'tidewick-setup.exe')]
        for path in shared:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, 'ab') as f:
                f.write(b'x')
        self.assertEqual(prefix.run(os.path.join(copy, 'uninstall.exe'), '/S', '_?=' + windows_copy), 0)
        prefix.settle()
        self.assertEqual(os.listdir(copy), ['uninstall.exe'])
        assert_registered_install_untouched()
        self.assertEqual([p for p in shared if not os.path.exists(p)], [])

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
