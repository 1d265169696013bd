"""A Launcher that runs while another Launcher's update swaps its folder away
keeps its own release's HTTPS helper, end to end: the real Launcher of the
test build runs from an installer's folder (driven through WebDriver), the
install's own code exchanges that folder with a new release's and removes the
old one, and the running Launcher's next request is still made, by the helper
of its own release, not the new folder's, and not refused as missing."""
import json
import os
import queue
import sys
import threading
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', '..', 'gui'))

from gui_harness import Desktop, WebDriver, eventually  # noqa: E402
from start_after_kill_test import (UpdateServer, children_of, cut_short,  # noqa: E402
                                   make_archive, make_folder, read, release_files, release_of)

# Runs a bridge call and hands back {ok, value} or {ok, error}.
CALL = '''
const [path] = arguments;
let target = window.__launcher__;
for (const name of path.slice(0, -1)) target = target[name];
target[path[path.length - 1]]().then((value) => done({ok: true, value: value ?? null}),
                                     (error) => done({ok: false, error}));
'''


class ProgramPath:
    """What WebDriver needs of a Launcher: the program it starts."""

    def __init__(self, program):
        self.program = program


class SwapUnderARunningLauncherTest(unittest.TestCase):
    def setUp(self):
        self.desktop = Desktop(tray=False)
        self.addCleanup(self.desktop.close)
        self.server = UpdateServer(self)

    def helper_of_next_request(self, launcher, answers=None):
        """The release of the helper that makes the Launcher's next request,
        looked at while the update server holds its connection; the
        connection is then closed, which fails the request."""
        try:
            connection = self.server.connections.get(timeout=30)
        except queue.Empty:
            self.fail('no helper made the request; it answered %r'
                      % (answers.get(timeout=30) if answers else None))
        try:
            helpers = eventually(lambda: children_of(launcher, 'tidewick-https'), 'the helper')
            return release_of(helpers[0])
        finally:
            connection.close()
            eventually(lambda: not children_of(launcher, 'tidewick-https'), 'the helper to end')

    def test_a_launcher_whose_folder_is_swapped_away_runs_its_own_helper(self):
        folder = self.desktop.path('home', 'app')
        make_folder(folder, 'swap')
        archive = self.desktop.path('release.tar.gz')
        make_archive(archive)
        record = self.desktop.path('engine.record')
        self.desktop.env.update(START_TEST_ENGINE_RECORD=record)
        driver = WebDriver(self.desktop, ProgramPath(os.path.join(folder, 'tidewick')))
        def engine_parent():
            try:
                with open(record) as f:
                    return json.load(f)['parent']
            except FileNotFoundError:
                return None
        # The Launcher that WebDriver started: the Engine's parent.
        launcher = eventually(engine_parent, 'the Engine')
        self.assertEqual(release_of(launcher), 'old')
        # The update check of its start.
        self.assertEqual(self.helper_of_next_request(launcher), 'old')

        # Another Launcher's update of the folder: swapped whole, the old one removed.
        installed = cut_short(archive, folder, 0, 'swap')
        self.assertEqual(installed.returncode, 0, installed.stderr)
        self.assertEqual(read(os.path.join(folder, 'tidewick-https')),
                         release_files('new')['tidewick-https'])
        self.assertEqual(os.listdir(os.path.dirname(folder)), ['app'])

        answers = queue.Queue()
        threading.Thread(target=lambda: answers.put(driver.execute_async(CALL, ['update', 'check'])),
                         daemon=True).start()
        self.assertEqual(self.helper_of_next_request(launcher, answers), 'old')
        answer = answers.get(timeout=60)
        self.assertFalse(answer['ok'])
        self.assertNotIn('missing', answer['error'])
        self.assertEqual(release_of(launcher), 'old')


if __name__ == '__main__':
    unittest.main()
