"""A start after an update cut short runs one release, end to end, for a kill
at every step of either kind of update: a folder holds the real Launcher of
the test build, its HTTPS helper and a stand-in Engine, each copy marked with
the release it belongs to; an update to a release of other copies is ended
just before the step, as a kill would end it (install_cut_short, the
install's own code); then the Launcher is started from its path, as the
desktop starts it. The folder must then hold one release, whole, and the
Launcher process that runs, the Engine it starts and the helper it runs for
its update check must all be of that release: a kill past the Launcher's
rename, taken back at the start, leaves the start running the new Launcher's
code unless it starts again from its path."""
import io
import json
import os
import queue
import signal
import socket
import subprocess
import sys
import tarfile
import threading
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', '..', 'gui'))

from gui_harness import LAUNCHER, Desktop, eventually, process_alive  # noqa: E402

CUT_SHORT = os.environ['TIDEWICK_INSTALL_CUT_SHORT']
HELPER = os.path.join(os.path.dirname(LAUNCHER), 'tidewick-https')
# The update address compiled into the test build (CMakePresets.json): each
# start's update check connects there through the helper.
UPDATE_PORT = 47616
RELEASE_FILES = ['tidewick', 'tidewick-desk', 'tidewick-https']
# Launchers started at once, each from a folder of its own.
BATCH = 8

# The stand-in Engine: it says which release it is and which process started
# it, then waits for the end of its input as the Engine does.
ENGINE = '''#!/usr/bin/python3
import json, os, sys
record = os.environ['START_TEST_ENGINE_RECORD']
with open(record + '.part', 'w') as f:
    json.dump({'pid': os.getpid(), 'parent': os.getppid(), 'release': %r}, f)
os.rename(record + '.part', record)
for line in sys.stdin:
    pass
'''


def marked(path, release):
    """The program at `path` with a last line naming its release: trailing
    bytes leave an executable as it runs."""
    with open(path, 'rb') as f:
        return f.read() + b'\nrelease=' + release.encode() + b'\n'


def read(path):
    with open(path, 'rb') as f:
        return f.read()


def release_files(release):
    return {'tidewick': marked(LAUNCHER, release),
            'tidewick-https': marked(HELPER, release),
            'tidewick-desk': (ENGINE % release).encode()}


def release_of_file(path):
    data = read(path)
    at = data.rfind(b'\nrelease=')
    return data[at + 9:].strip().decode() if at >= 0 else None


def release_of(pid):
    """The release of the program process `pid` runs (its running image,
    whatever has become of its path since)."""
    return release_of_file('/proc/%d/exe' % pid)


def children_of(parent, program):
    """The live children of `parent` that run a file named `program`."""
    found = []
    for entry in os.listdir('/proc'):
        if entry.isdigit():
            try:
                with open('/proc/%s/stat' % entry) as f:
                    fields = f.read().rsplit(') ', 1)[1].split()
            except OSError:
                continue
            if fields[0] == 'Z' or int(fields[1]) != parent:
                continue
            try:
                exe = os.readlink('/proc/%s/exe' % entry)
            except OSError:
                continue
            if os.path.basename(exe).split(' ')[0] == program:
                found.append(int(entry))
    return found


def make_folder(folder, kind):
    """The old release in `folder`: a folder of the user's (file by file) or
    the installer's (swapped whole, or file by file where two folders cannot
    be exchanged)."""
    os.makedirs(folder)
    for name, data in release_files('old').items():
        with open(os.path.join(folder, name), 'wb') as f:
            f.write(data)
        os.chmod(os.path.join(folder, name), 0o755)
    if kind == 'files':
        with open(os.path.join(folder, '.tidewick-files'), 'w') as f:
            f.write('\n'.join(RELEASE_FILES) + '\n')
    else:
        with open(os.path.join(folder, '.tidewick-install'), 'w') as f:
            f.write('tidewick install folder\n' + '\n'.join(RELEASE_FILES) + '\n')


def make_archive(path):
    """The new release's archive, as the release tool makes it."""
    listed = '\n'.join(RELEASE_FILES).encode() + b'\n'
    with tarfile.open(path, 'w:gz') as tar:
        for name, data in dict(release_files('new'), **{'.tidewick-files': listed}).items():
            info = tarfile.TarInfo('./' + name)
            info.size = len(data)
            info.mode = 0o644 if name.startswith('.') else 0o755
            tar.addfile(info, io.BytesIO(data))


def cut_short(archive, folder, step, kind):
    """The install of `archive` into `folder`, ended just before `step` (0:
    the whole install)."""
    refuse = ['refuse-exchange'] if kind == 'swap-refused' else []
    return subprocess.run([CUT_SHORT, archive, folder, str(step)] + refuse,
                          capture_output=True, text=True, timeout=60)


class UpdateServer:
    """A server at the build's update address that takes every connection
    and never says a word: a helper connected to it waits there while a test
    looks at it."""

    def __init__(self, test):
        self.socket = socket.socket()
        self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)

        def bound():
            # Another run's server may hold the port for a while.
            try:
                self.socket.bind(('127.0.0.1', UPDATE_PORT))
                return True
            except OSError:
                return False
        eventually(bound, 'the update port', timeout=120, interval=0.5)
        self.socket.listen(64)
        self.connections = queue.Queue()
        self.thread = threading.Thread(target=self._take, daemon=True)
        self.thread.start()
        test.addCleanup(self.close)

    def _take(self):
        try:
            while True:
                self.connections.put(self.socket.accept()[0])
        except OSError:
            pass

    def close(self):
        # Shut down first: a close alone leaves the port held while accept() waits.
        self.socket.shutdown(socket.SHUT_RDWR)
        self.socket.close()
        self.thread.join(10)
        while not self.connections.empty():
            self.connections.get().close()


class StartAfterKillTest(unittest.TestCase):
    def steps(self, archive, kind):
        """The steps of the whole install, from a folder of its own."""
        folder = self.desktop.path('reference-' + kind, 'app')
        make_folder(folder, kind)
        done = cut_short(archive, folder, 0, kind)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout.splitlines()

    def start(self, folder, name):
        """The Launcher started from its path in `folder`, as the desktop
        starts it, with an Engine record of its own."""
        record = self.desktop.path(name + '.engine')
        env = dict(self.desktop.env, START_TEST_ENGINE_RECORD=record)
        launcher = self.desktop.processes.start(name, [os.path.join(folder, 'tidewick')], env)
        return launcher, record

    def what_runs(self, launcher, record):
        """The releases of the Launcher process, its Engine and the helper of
        its update check, once each is running."""
        def engine_record():
            try:
                with open(record) as f:
                    return json.load(f)
            except FileNotFoundError:
                return None
        engine = eventually(engine_record, 'the Engine', timeout=30)
        self.assertEqual(engine['parent'], launcher.pid, 'the Engine of the Launcher started')
        # It stays connected to the update server, which never says a word,
        # while it is looked at.
        helpers = eventually(lambda: children_of(launcher.pid, 'tidewick-https'),
                             'the HTTPS helper', timeout=30)
        self.assertTrue(process_alive(launcher.pid))
        return {'launcher': release_of(launcher.pid), 'engine': engine['release'],
                'helper': release_of(helpers[0])}

    def setUp(self):
        self.desktop = Desktop(tray=False)
        self.addCleanup(self.desktop.close)
        UpdateServer(self)

    def test_a_start_after_a_kill_at_any_step_runs_one_release(self):
        archive = self.desktop.path('release.tar.gz')
        make_archive(archive)
        cases = []
        # What a folder holds with each release in it, by name.
        names = {}
        # Where a kill leaves the new Launcher at the path and the old Engine
        # beside it (past the Launcher's rename, before the Engine's), for
        # each kind that replaces files one by one: the start takes the update
        # back under the running Launcher.
        between = set()
        for kind in ('files', 'swap', 'swap-refused'):
            steps = self.steps(archive, kind)
            names[kind, 'new'] = sorted(os.listdir(self.desktop.path('reference-' + kind, 'app')))
            make_folder(self.desktop.path('old-' + kind, 'app'), kind)
            names[kind, 'old'] = sorted(os.listdir(self.desktop.path('old-' + kind, 'app')))
            for step in range(1, len(steps) + 1):
                # A kill just before a sync leaves what a kill just after it
                # leaves (the on-disk kill tables cover each one).
                if not steps[step - 1].startswith('sync '):
                    cases.append((kind, step, steps[step - 1]))
            if 'place tidewick-desk' in steps:
                between.add((kind, steps.index('place tidewick-desk') + 1))
        self.assertEqual({kind for kind, _ in between}, {'files', 'swap-refused'})
        for batch in range(0, len(cases), BATCH):
            started = []
            for kind, step, name in cases[batch:batch + BATCH]:
                folder = self.desktop.path('%s-%d' % (kind, step), 'app')
                make_folder(folder, kind)
                ended = cut_short(archive, folder, step, kind)
                self.assertEqual(ended.returncode, 0, ended.stderr)
                if (kind, step) in between:
                    self.assertEqual(read(os.path.join(folder, 'tidewick')),
                                     marked(LAUNCHER, 'new'), 'the new Launcher at the path')
                    self.assertEqual(read(os.path.join(folder, 'tidewick-desk')),
                                     release_files('old')['tidewick-desk'], 'the old Engine')
                at_path = release_of_file(os.path.join(folder, 'tidewick'))
                started.append((kind, step, name, folder, at_path)
                               + self.start(folder, '%s-%d' % (kind, step)))
            for kind, step, name, folder, at_path, launcher, record in started:
                with self.subTest(kind=kind, killed_before='%d: %s' % (step, name)):
                    runs = self.what_runs(launcher, record)
                    # The release the start left in the folder, whole, and
                    # nothing of the update.
                    held = release_of_file(os.path.join(folder, 'tidewick'))
                    for file_name, data in release_files(held).items():
                        self.assertEqual(read(os.path.join(folder, file_name)), data, file_name)
                    self.assertEqual(sorted(os.listdir(folder)), names[kind, held])
                    self.assertEqual(os.listdir(os.path.dirname(folder)), ['app'])
                    self.assertEqual(runs, {'launcher': held, 'engine': held, 'helper': held})
                    if (kind, step) in between:
                        self.assertEqual(held, 'old')
                    # The Launcher started again once where its start
                    # changed its file, and nowhere else.
                    with open(self.desktop.path('%s-%d.log' % (kind, step)), 'rb') as f:
                        again = f.read().count(b"replaced the running Launcher's own file")
                    self.assertEqual(again, 1 if at_path != held else 0)
            for launcher in (s[-2] for s in started):
                os.killpg(launcher.pid, signal.SIGKILL)
                launcher.wait(10)


if __name__ == '__main__':
    unittest.main()
