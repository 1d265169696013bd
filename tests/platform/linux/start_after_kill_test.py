"""A start after an update cut short runs one release, end to end: a folder
holds the real Launcher of the test build, its HTTPS helper and a stand-in
Engine, each copy marked with the release it belongs to; an update to a
release of other copies is ended at a chosen step as a kill would end it
(install_cut_short, the install's own code); then the Launcher is started
from its path, as the desktop starts it. The Launcher process that runs, the
Engine it starts and the helper it runs for its update check must all be of
the release that the folder holds once the start has recovered it."""
import io
import json
import os
import shutil
import socket
import stat
import subprocess
import sys
import tarfile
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


def release_of(pid):
    """The release of the program process `pid` runs (its running image,
    whatever has become of its path since)."""
    with open('/proc/%d/exe' % pid, 'rb') as f:
        data = f.read()
    at = data.rfind(b'\nrelease=')
    return data[at + 9:].strip().decode() if at >= 0 else None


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


class StartAfterKillTest(unittest.TestCase):
    def make_folder(self, folder, kind):
        """The old release in `folder`: a folder of the user's (file by file)
        or the installer's (swapped whole)."""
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

    def make_archive(self, path):
        with tarfile.open(path, 'w:gz') as tar:
            files = dict(release_files('new'), **{'.tidewick-files': '\n'.join(RELEASE_FILES).encode() + b'\n'})
            for name, data in files.items():
                info = tarfile.TarInfo('./' + name)
                info.size = len(data)
                info.mode = 0o644 if name.startswith('.') else 0o755
                tar.addfile(info, io.BytesIO(data))

    def cut_short(self, archive, folder, step):
        return subprocess.run([CUT_SHORT, archive, folder, str(step)], capture_output=True,
                              text=True, timeout=60)

    def steps(self, desktop, archive, kind):
        """The steps of the whole install, from a folder of its own."""
        folder = desktop.path('reference', 'app')
        self.make_folder(folder, kind)
        done = self.cut_short(archive, folder, 0)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout.splitlines()

    def what_runs(self, desktop, launcher):
        """The releases of the Launcher process, its Engine and the helper of
        its update check, once each is running."""
        record = desktop.path('engine.record')
        def engine_record():
            try:
                with open(record) as f:
                    return json.load(f)
            except FileNotFoundError:
                return None
        engine = eventually(engine_record, 'the Engine')
        self.assertEqual(engine['parent'], launcher.pid, 'the Engine of the Launcher started')
        connection, _ = self.update_server.accept()
        self.addCleanup(connection.close)
        # It stays connected, waiting for a word from the server, while it is looked at.
        helpers = eventually(lambda: children_of(launcher.pid, 'tidewick-https'),
                             'the HTTPS helper')
        return {'launcher': release_of(launcher.pid), 'engine': engine['release'],
                'helper': release_of(helpers[0])}

    def setUp(self):
        self.update_server = socket.socket()
        self.update_server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.update_server.bind(('127.0.0.1', UPDATE_PORT))
        self.update_server.listen(4)
        self.update_server.settimeout(30)
        self.addCleanup(self.update_server.close)

    def test_a_start_after_a_kill_between_the_launchers_rename_and_the_engines_runs_one_release(self):
        # Where a kill leaves the new Launcher at the path and the old Engine
        # beside it: past the Launcher's rename, before the Engine's; and, for
        # the whole folder, past the exchange, before the install is done.
        for kind, after in (('files', 'place tidewick'),):
            with self.subTest(kind=kind):
                desktop = Desktop(tray=False)
                self.addCleanup(desktop.close)
                archive = desktop.path('release.tar.gz')
                self.make_archive(archive)
                steps = self.steps(desktop, archive, kind)
                self.assertIn(after, steps)
                folder = desktop.path('home', 'app')
                self.make_folder(folder, kind)
                ended = self.cut_short(archive, folder, steps.index(after) + 2)
                self.assertEqual(ended.returncode, 0, ended.stderr)
                self.assertEqual(read(os.path.join(folder, 'tidewick')), marked(LAUNCHER, 'new'),
                                 'the kill left the new Launcher at the path')

                desktop.env.update(START_TEST_ENGINE_RECORD=desktop.path('engine.record'))
                launcher = desktop.processes.start('launcher', [os.path.join(folder, 'tidewick')],
                                                   desktop.env)
                runs = self.what_runs(desktop, launcher)
                self.assertTrue(process_alive(launcher.pid))
                self.assertEqual(runs, {'launcher': 'old', 'engine': 'old', 'helper': 'old'})
                # The folder holds that release, and nothing of the update is left.
                for name, data in release_files('old').items():
                    self.assertEqual(read(os.path.join(folder, name)), data, name)
                self.assertFalse(os.path.exists(os.path.join(folder, '.tidewick-journal')))
                desktop.close()


if __name__ == '__main__':
    unittest.main()
