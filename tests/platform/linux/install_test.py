"""The Linux installer, end to end: the release tool makes the installer, which
installs into a fresh home folder; the desktop entry starts the installed
Launcher; the Launcher updates itself to a newer signed release from a local
HTTPS server; the same entry then starts the new version; the uninstaller
leaves nothing behind.

The home folder's name has a space and a "$" in it, which the desktop entry's
Exec line must quote. The desktop entry is started by GIO, as a desktop starts
it (`gio launch`)."""
import fcntl
import filecmp
import json
import os
import shutil
import stat
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.normpath(os.path.join(HERE, '..', '..', '..'))
sys.path.insert(0, os.path.join(REPO, 'tests', 'gui'))

from gui_harness import LAUNCHER, Desktop, eventually, process_alive  # noqa: E402

TLS = os.environ['TIDEWICK_TEST_TLS_DIR']
VERSION = os.environ['TIDEWICK_VERSION']
major, minor, patch = VERSION.split('.')
NEXT = '%s.%s.%d' % (major, minor, int(patch) + 1)
KEY = os.path.join(REPO, 'tests', 'fixtures', 'update', 'test-key.key')
# The update address compiled into the test build (CMakePresets.json).
PORT = 47616
BASE = 'https://127.0.0.1:%d/launcher' % PORT
APP_ID = 'com.brackenfold.tidewicklauncher'
ICONS = {'32x32': '32x32.png', '128x128': '128x128.png', '256x256': '128x128@2x.png'}

def exec_argv(entry):
    """The Exec key of a desktop entry, unquoted as the Desktop Entry rules say."""
    with open(entry, encoding='utf-8') as f:
        value = next(line[5:].rstrip('\n') for line in f if line.startswith('Exec='))
    # The string value's escapes first, then the command line's quoting.
    value = value.replace('\\\\', '\0')
    assert '\\' not in value.replace('\\"', '').replace('\\`', '').replace('\\$', ''), value
    value = value.replace('\0', '\\')
    argv, arg, quoted, escaped, i = [], None, False, False, 0
    while i < len(value):
        c = value[i]
        if quoted and c == '\\' and value[i + 1] in '"`$\\':
            arg = (arg or '') + value[i + 1]
            i += 2
            continue
        if c == '"':
            quoted = not quoted
            arg = arg or ''
        elif c == ' ' and not quoted:
            if arg is not None:
                argv.append(arg)
            arg = None
        else:
            arg = (arg or '') + c
        i += 1
    if arg is not None:
        argv.append(arg.replace('%%', '%'))
    return argv


def tree(folder):
    """Every path under `folder`, relative to it."""
    found = set()
    for root, dirs, files in os.walk(folder):
        for name in dirs + files:
            found.add(os.path.relpath(os.path.join(root, name), folder))
    return found


class LinuxInstallTest(unittest.TestCase):
    def setUp(self):
        self.desktop = Desktop(tray=True)
        self.addCleanup(self.desktop.close)
        self.home = self.desktop.path('a home $HOME')
        os.makedirs(self.home)
        env = dict(self.desktop.env, HOME=self.home, LANG='C.UTF-8')
        # The installer's defaults: ~/.local/share and ~/.config.
        env.pop('XDG_DATA_HOME')
        env.pop('XDG_CONFIG_HOME')
        self.env = env
        self.data = os.path.join(self.home, '.local', 'share')
        self.target = os.path.join(self.data, 'tidewick')
        self.entry = os.path.join(self.data, 'applications', APP_ID + '.desktop')
        self.autostart = os.path.join(self.home, '.config', 'autostart', APP_ID + '.desktop')

        # The install folder a release is made from: the Launcher under test
        # and its HTTPS helper, the GUI tests' stand-in Engine and the icons.
        self.folder = self.desktop.path('release-folder')
        os.makedirs(os.path.join(self.folder, 'icons'))
        shutil.copy2(LAUNCHER, os.path.join(self.folder, 'tidewick'))
        shutil.copy2(os.path.join(os.path.dirname(LAUNCHER), 'tidewick-https'),
                     os.path.join(self.folder, 'tidewick-https'))
        shutil.copy(os.path.join(REPO, 'tests', 'gui', 'engine_double.py'),
                    os.path.join(self.folder, 'tidewick-desk'))
        os.chmod(os.path.join(self.folder, 'tidewick-desk'), stat.S_IRWXU)
        for name in ICONS.values():
            shutil.copy(os.path.join(REPO, 'icons', name), os.path.join(self.folder, 'icons'))
        self.record = self.desktop.path('engine.record')
        self.feed = self.desktop.path('engine.feed')
        os.mkfifo(self.feed)
        self.env.update(ENGINE_DOUBLE_RECORD=self.record, ENGINE_DOUBLE_FEED=self.feed)
        self.desktop.env.update(self.env)

    def release(self, version, extra_file=None):
        """The release tool's output for `version` of the folder, in its own folder."""
        folder = self.folder
        if extra_file:
            folder = self.desktop.path('release-folder-' + version)
            shutil.copytree(self.folder, folder)
            with open(os.path.join(folder, extra_file), 'w') as f:
                f.write(version + '\n')
        output = self.desktop.path('www-' + version, 'launcher')
        subprocess.run([os.path.join(REPO, 'tools', 'release', 'make-release'), folder, version, KEY,
                        BASE, output], check=True, capture_output=True, timeout=120)
        return output

    def setup_script(self, output, version):
        return os.path.join(output, 'tidewick-%s-linux-x86_64-setup.sh' % version)

    def run_installer(self, script, *args):
        return subprocess.run(['/bin/sh', script, *args], env=self.env, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=120)

    def running_from_install(self):
        """The processes running a program of the install folder, {pid: program}:
        the Launcher, and the stand-in Engine (a script, so its interpreter's
        first argument)."""
        found = {}
        for entry in os.listdir('/proc'):
            if entry.isdigit():
                try:
                    with open('/proc/%s/cmdline' % entry, 'rb') as f:
                        argv = f.read().decode(errors='replace').split('\0')
                    program = os.readlink('/proc/%s/exe' % entry)
                except OSError:
                    continue
                for path in (program, argv[1] if len(argv) > 1 else ''):
                    if path.startswith(self.target + os.sep):
                        found[int(entry)] = path
        return found

    def launch_entry(self):
        """Starts the desktop entry as a desktop does; returns the Launcher's pid."""
        # The Launcher inherits gio's output: a file, not a pipe that would
        # stay open after gio ends.
        with open(self.desktop.path('launched.log'), 'ab') as log:
            subprocess.run(['gio', 'launch', self.entry], env=self.env, check=True, stdout=log,
                           stderr=log, stdin=subprocess.DEVNULL, timeout=60)
        program = os.path.join(self.target, 'tidewick')
        return eventually(lambda: next((pid for pid, exe in self.running_from_install().items()
                                        if exe == program), None), 'the installed Launcher', timeout=30)

    def stop_installed(self):
        for pid in self.running_from_install():
            try:
                os.kill(pid, 9)
            except ProcessLookupError:
                pass
        eventually(lambda: not self.running_from_install(), 'the installed Launcher to end')

    def assert_installed(self, folder):
        """The install folder holds exactly the release folder plus the uninstaller and the
        release's list of its files, and the installer's record lists exactly that, so that the
        next update swaps it whole."""
        shipped = tree(folder) | {'uninstall', '.tidewick-files'}
        self.assertEqual(tree(self.target), shipped | {'.tidewick-install'})
        with open(os.path.join(self.target, '.tidewick-install'), encoding='utf-8') as f:
            record = f.read().splitlines()
        self.assertEqual(record[0], 'tidewick install folder')
        self.assertEqual(set(record[1:]), shipped)
        for name in tree(folder):
            path = os.path.join(folder, name)
            if os.path.isfile(path):
                self.assertTrue(filecmp.cmp(path, os.path.join(self.target, name), shallow=False), name)
        self.assertFalse([n for n in os.listdir(self.data) if n.startswith('.tidewick')])

    def test_install_update_and_uninstall(self):
        first = self.release(VERSION)
        installed = self.run_installer(self.setup_script(first, VERSION))
        self.assertEqual(installed.returncode, 0, installed.stderr)
        self.assert_installed(self.folder)
        self.assertEqual(exec_argv(self.entry), [os.path.join(self.target, 'tidewick')])
        with open(self.entry) as f:
            self.assertIn('Icon=%s\n' % APP_ID, f.read())
        for size, name in ICONS.items():
            self.assertTrue(filecmp.cmp(os.path.join(REPO, 'icons', name),
                                        os.path.join(self.data, 'icons', 'hicolor', size, 'apps',
                                                     APP_ID + '.png'), shallow=False), size)
        self.assertFalse(os.path.exists(self.autostart), 'start at login is off unless asked for')

        # Installing again is safe, and may switch starting at login on.
        again = self.run_installer(self.setup_script(first, VERSION), '--autostart')
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assert_installed(self.folder)
        with open(self.entry) as a, open(self.autostart) as b:
            self.assertEqual(a.read(), b.read())

        # The desktop entry starts the installed Launcher, which starts its Engine.
        self.launch_entry()
        eventually(lambda: os.path.exists(self.record + '.start'), 'the installed Engine')
        with open(self.record + '.start') as f:
            self.assertEqual(json.load(f)['args'], ['--headless'])
        self.assertIn(os.path.join(self.target, 'tidewick-desk'), self.running_from_install().values())
        # Removing a running install is refused and removes nothing.
        refused = subprocess.run([os.path.join(self.target, 'uninstall')], env=self.env,
                                 capture_output=True, text=True, timeout=60)
        self.assertEqual(refused.returncode, 2, refused.stderr)
        self.assert_installed(self.folder)
        self.stop_installed()

        # A newer signed release on the update server: started from its entry,
        # the installed Launcher finds it, updates itself in place and restarts.
        newer = self.release(NEXT, extra_file='newer-release')
        server = self.desktop.processes.start(
            'updates', [sys.executable, os.path.join(REPO, 'tests', 'update', 'https_server.py'),
                        '--root', os.path.dirname(newer), '--port', str(PORT),
                        '--cert', os.path.join(TLS, 'server.pem'), '--key', os.path.join(TLS, 'server.key')],
                        self.desktop.env)
        eventually(lambda: server.poll() is not None or self.desktop_log('updates').strip().isdigit(),
                   'the update server')
        self.assertIsNone(server.poll(), self.desktop_log('updates'))
        # The new release's first start is watched; the test build's watcher
        # keeps it once its Engine has run 2 s.
        self.env['TIDEWICK_TEST_TRIAL_LIMITS_MS'] = '30000,2000'
        first_pid = self.launch_entry()
        program = os.path.join(self.target, 'tidewick')
        eventually(lambda: os.path.exists(os.path.join(self.target, 'newer-release')), 'the update',
                   timeout=60)
        # Offered nothing more: the restarted Launcher (of the same build, so
        # of the same version) would otherwise take the release again.
        os.remove(os.path.join(newer, 'latest.json'))
        eventually(lambda: [pid for pid, exe in self.running_from_install().items()
                            if exe == program and pid != first_pid], 'the restarted Launcher', timeout=30)
        eventually(lambda: not process_alive(first_pid), 'the old Launcher to end')
        eventually(lambda: not [n for n in os.listdir(self.data) if n.startswith('.tidewick')],
                   'the earlier release to go once the new one has started', timeout=60)
        self.assert_installed(self.desktop.path('release-folder-' + NEXT))
        self.stop_installed()
        os.killpg(server.pid, 9)
        server.wait()

        # The desktop entry still starts it.
        pid = self.launch_entry()
        self.assertEqual(os.stat('/proc/%d/exe' % pid).st_ino,
                         os.stat(os.path.join(self.target, 'tidewick')).st_ino)
        self.assertTrue(os.path.exists(os.path.join(self.target, 'newer-release')))
        self.stop_installed()

        removed = subprocess.run([os.path.join(self.target, 'uninstall')], env=self.env,
                                 capture_output=True, text=True, timeout=60)
        self.assertEqual(removed.returncode, 0, removed.stderr)
        # Only the base folders every desktop has are left, empty.
        self.assertEqual(tree(self.home) - {'.local', '.local/share', '.config'}, set())
        self.assertEqual([p for p in tree(self.home) if os.path.isfile(os.path.join(self.home, p))], [])

    def desktop_log(self, name):
        try:
            with open(self.desktop.path(name + '.log'), 'rb') as f:
                return f.read().decode(errors='replace')
        except FileNotFoundError:
            return ''

    def test_what_is_not_an_install_is_left_alone(self):
        script = self.setup_script(self.release(VERSION), VERSION)

        def user_folder():
            os.makedirs(self.target)
            with open(os.path.join(self.target, 'notes.txt'), 'w') as f:
                f.write('mine\n')

        def user_file():
            os.makedirs(self.data)
            with open(self.target, 'w') as f:
                f.write('mine\n')

        def install_with_user_file():
            # Named as an install, holding the Launcher, and a file of the user's besides.
            user_folder()
            shutil.copy(LAUNCHER, os.path.join(self.target, 'tidewick'))

        for case, make in {'a folder of the user\'s': user_folder, 'a file': user_file,
                           'a Launcher beside a file of the user\'s': install_with_user_file}.items():
            with self.subTest(case=case):
                make()
                before = {p: os.path.getsize(os.path.join(self.home, p)) for p in tree(self.home)}
                result = self.run_installer(script)
                self.assertEqual(result.returncode, 1)
                self.assertIn('is in the way', result.stderr)
                after = {p: os.path.getsize(os.path.join(self.home, p)) for p in tree(self.home)}
                self.assertEqual(after, before)
                shutil.rmtree(os.path.join(self.home, '.local'))

        # The uninstaller removes only the installer's own folder: not another
        # folder, nor one named as an install that the installer did not make
        # (an update adds the uninstaller to a folder the user unpacked a
        # release in).
        for where, names in {'Downloads': ['tidewick', 'uninstall'],
                             'Downloads/tidewick': ['notes.txt', 'tidewick', 'uninstall']}.items():
            with self.subTest(where=where):
                elsewhere = os.path.join(self.home, where)
                os.makedirs(elsewhere)
                shutil.copy(os.path.join(REPO, 'installer', 'linux', 'uninstall'), elsewhere)
                shutil.copy(LAUNCHER, os.path.join(elsewhere, 'tidewick'))
                if 'notes.txt' in names:
                    with open(os.path.join(elsewhere, 'notes.txt'), 'w') as f:
                        f.write('mine\n')
                refused = subprocess.run([os.path.join(elsewhere, 'uninstall')], env=self.env,
                                         capture_output=True, text=True, timeout=60)
                self.assertEqual(refused.returncode, 1, refused.stderr)
                self.assertEqual(sorted(os.listdir(elsewhere)), names)
                shutil.rmtree(os.path.join(self.home, 'Downloads'))

    def test_an_update_under_way_or_cut_short_is_left_to_the_launcher(self):
        script = self.setup_script(self.release(VERSION), VERSION)
        installed = self.run_installer(script)
        self.assertEqual(installed.returncode, 0, installed.stderr)

        def scratch():
            # What an update killed while it unpacked leaves: no journal yet.
            os.makedirs(os.path.join(self.target, '.tidewick-update-Ab12Cd', 'new'))
            shutil.copy(LAUNCHER, os.path.join(self.target, '.tidewick-update-Ab12Cd', 'new'))

        def journal():
            with open(os.path.join(self.target, '.tidewick-journal'), 'w') as f:
                f.write('tidewick install journal 1\nkind\tfiles\nstage\tplacing\n')

        def updating():
            # A running tidewick's update holds the folder's lock.
            held = os.open(self.target, os.O_RDONLY | os.O_DIRECTORY)
            self.addCleanup(os.close, held)
            fcntl.flock(held, fcntl.LOCK_EX)
            return held

        # (what is in the folder, exit status, words, whether the folder is then installed)
        cases = {'the scratch of an update killed while unpacking': (scratch, 0, None, True),
                 'the journal of an update cut short': (journal, 1, 'cut short', False),
                 'an update under way': (updating, 1, 'is updating', False)}
        for case, (make, status, words, replaced) in cases.items():
            with self.subTest(case=case):
                held = make()
                before = {p: os.path.getsize(os.path.join(self.home, p)) for p in tree(self.home)}
                result = self.run_installer(script)
                self.assertEqual(result.returncode, status, result.stderr)
                if words:
                    self.assertIn(words, result.stderr)
                if replaced:
                    self.assert_installed(self.folder)
                else:
                    after = {p: os.path.getsize(os.path.join(self.home, p)) for p in tree(self.home)}
                    self.assertEqual(after, before)
                if held is not None:
                    fcntl.flock(held, fcntl.LOCK_UN)
                for name in ('.tidewick-journal',):
                    if os.path.exists(os.path.join(self.target, name)):
                        os.remove(os.path.join(self.target, name))

    def test_what_an_update_could_not_remove_goes_with_the_install(self):
        """A clean-up that failed leaves a scratch folder, named in the folder's
        record of leftovers: the installer replaces such an install and the
        uninstaller removes it, but a folder of the user's of a like name,
        which the record does not name, still keeps the install."""
        script = self.setup_script(self.release(VERSION), VERSION)

        def leave(named):
            installed = self.run_installer(script)
            self.assertEqual(installed.returncode, 0, installed.stderr)
            scratch = os.path.join(self.target, '.tidewick-update-Ab12Cd')
            os.makedirs(os.path.join(scratch, 'old'))
            with open(os.path.join(scratch, 'old', '0'), 'w') as f:
                f.write('an earlier file\n')
            with open(os.path.join(self.target, '.tidewick-leftovers'), 'w') as f:
                f.write('tidewick leftovers 1\n' + ('files\t.tidewick-update-Ab12Cd\n' if named else ''))

        leave(named=True)
        again = self.run_installer(script)
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assert_installed(self.folder)

        leave(named=True)
        removed = subprocess.run([os.path.join(self.target, 'uninstall')], env=self.env,
                                 capture_output=True, text=True, timeout=60)
        self.assertEqual(removed.returncode, 0, removed.stderr)
        self.assertFalse(os.path.exists(self.target))

        leave(named=False)
        refused = subprocess.run([os.path.join(self.target, 'uninstall')], env=self.env,
                                 capture_output=True, text=True, timeout=60)
        self.assertEqual(refused.returncode, 1, refused.stderr)
        self.assertTrue(os.path.exists(os.path.join(self.target, '.tidewick-update-Ab12Cd', 'old', '0')))

    def test_a_damaged_installer_writes_nothing(self):
        script = self.setup_script(self.release(VERSION), VERSION)
        with open(script, 'rb') as f:
            whole = f.read()
        cases = {'one byte changed': whole[:-100] + bytes([whole[-100] ^ 1]) + whole[-99:],
                 'cut short': whole[:-1000]}
        for case, content in cases.items():
            with self.subTest(case=case):
                damaged = self.desktop.path('damaged.sh')
                with open(damaged, 'wb') as f:
                    f.write(content)
                result = self.run_installer(damaged)
                self.assertEqual(result.returncode, 1)
                self.assertIn('damaged', result.stderr)
                self.assertEqual(tree(self.home), set())


if __name__ == '__main__':
    unittest.main(verbosity=2)
