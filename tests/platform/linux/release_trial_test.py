"""Releases that do not start, end to end: an installed Launcher updates
itself to a newer signed release that cannot start, its watcher sees that,
puts the earlier release back whole, starts it again and records the version,
which the update check then never offers again. A release that starts well is
kept, and the earlier one removed.

The trial's limits are shortened for the test build
(TIDEWICK_TEST_TRIAL_LIMITS_MS): the release must show its page within 20 s
and keep its Engine running for 2 s."""
import os
import shutil
import socket
import stat
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import install_test  # noqa: E402
from install_test import NEXT, PORT, REPO, TLS, VERSION  # noqa: E402
from gui_harness import eventually, process_alive  # noqa: E402

# What stands in the newer release for the Launcher, or for its Engine.
SCRIPT_THAT_EXITS = '#!/bin/sh\nexit 0\n'
SCRIPT_THAT_CRASHES = '#!/bin/sh\nkill -SEGV $$\n'
SCRIPT_THAT_HANGS = '#!/bin/sh\nexec sleep 600\n'
NOT_A_PROGRAM = '\x7fELF but not a program\n'
ENGINE_THAT_DIES = '#!/bin/sh\nsleep 1\nexit 3\n'


class ReleaseTrialTest(unittest.TestCase):
    # The install test's fixture, without its tests.
    setUp = install_test.LinuxInstallTest.setUp
    release = install_test.LinuxInstallTest.release
    setup_script = install_test.LinuxInstallTest.setup_script
    run_installer = install_test.LinuxInstallTest.run_installer
    running_from_install = install_test.LinuxInstallTest.running_from_install
    launch_entry = install_test.LinuxInstallTest.launch_entry
    stop_installed = install_test.LinuxInstallTest.stop_installed
    assert_installed = install_test.LinuxInstallTest.assert_installed
    desktop_log = install_test.LinuxInstallTest.desktop_log

    def newer_release(self, case, launcher=None, engine=None):
        """The newer release, with `launcher` or `engine` in place of the real ones."""
        folder = self.desktop.path('release-' + case)
        shutil.copytree(self.folder, folder)
        with open(os.path.join(folder, 'newer-release'), 'w') as f:
            f.write(case + '\n')
        for name, text in (('tidewick', launcher), ('tidewick-desk', engine)):
            if text is not None:
                with open(os.path.join(folder, name), 'w') as f:
                    f.write(text)
                os.chmod(os.path.join(folder, name), stat.S_IRWXU)
        output = self.desktop.path('www-' + case, 'launcher')
        install_test.subprocess.run(
            [os.path.join(REPO, 'tools', 'release', 'make-release'), folder, NEXT,
             install_test.KEY, install_test.BASE, output],
            check=True, capture_output=True, timeout=120)
        return folder, output

    def serve(self, output):
        def port_free():
            # Another run's server may hold the update port for a while.
            with socket.socket() as probe:
                probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                try:
                    probe.bind(('127.0.0.1', PORT))
                    return True
                except OSError:
                    return False
        eventually(port_free, 'the update port', timeout=120, interval=0.5)
        server = self.desktop.processes.start(
            'updates-' + os.path.basename(os.path.dirname(output)),
            [sys.executable, os.path.join(REPO, 'tests', 'update', 'https_server.py'),
             '--root', os.path.dirname(output), '--port', str(PORT),
             '--cert', os.path.join(TLS, 'server.pem'), '--key', os.path.join(TLS, 'server.key')],
            self.desktop.env)
        log = 'updates-' + os.path.basename(os.path.dirname(output))
        eventually(lambda: server.poll() is not None or self.desktop_log(log).strip().isdigit(),
                   'the update server')
        self.assertIsNone(server.poll(), self.desktop_log(log))
        return server

    def state(self, name):
        path = os.path.join(self.env['XDG_STATE_HOME'], 'tidewick', name)
        try:
            with open(path, encoding='utf-8') as f:
                return f.read()
        except FileNotFoundError:
            return ''

    def fresh_install(self):
        """The earlier release installed anew, with no version refused yet and a new log."""
        for name in ('.local', '.config'):
            shutil.rmtree(os.path.join(self.home, name), ignore_errors=True)
        shutil.rmtree(os.path.join(self.env['XDG_STATE_HOME'], 'tidewick'), ignore_errors=True)
        installed = self.run_installer(self.setup_script(self.first, VERSION))
        self.assertEqual(installed.returncode, 0, installed.stderr)

    def test_a_release_that_does_not_start_is_taken_back_and_not_installed_again(self):
        self.env['TIDEWICK_TEST_TRIAL_LIMITS_MS'] = '20000,2000'
        self.desktop.env.update(self.env)
        self.first = self.release(VERSION)
        program = os.path.join(self.target, 'tidewick')
        cases = {
            'it exits at once': dict(launcher=SCRIPT_THAT_EXITS),
            'it crashes': dict(launcher=SCRIPT_THAT_CRASHES),
            'it hangs with no window': dict(launcher=SCRIPT_THAT_HANGS),
            'it cannot be loaded': dict(launcher=NOT_A_PROGRAM),
            'it shows its window but its Engine dies': dict(engine=ENGINE_THAT_DIES),
        }
        for case, broken in cases.items():
            with self.subTest(case=case):
                self.fresh_install()
                _, output = self.newer_release(case.replace(' ', '-'), **broken)
                server = self.serve(output)
                try:
                    first_pid = self.launch_entry()
                    # Taken back: the earlier Launcher runs again from the
                    # install, which holds the earlier release alone.
                    eventually(lambda: NEXT in self.state('refused-versions'),
                               'the record of the version taken back', timeout=60)
                    restarted = eventually(
                        lambda: next((pid for pid, exe in self.running_from_install().items()
                                      if exe == program and pid != first_pid), None),
                        'the earlier Launcher started again', timeout=30)
                    self.assertFalse(process_alive(first_pid))
                    self.assert_installed(self.folder)
                    self.assertEqual(os.stat('/proc/%d/exe' % restarted).st_ino,
                                     os.stat(program).st_ino)
                    log = self.state('launcher.log')
                    self.assertIn('update: %s did not start' % NEXT, log)
                    # Its silent check finds the same release and leaves it.
                    eventually(lambda: 'check: %s did not start here before' % NEXT
                               in self.state('launcher.log'), 'the check that passes it over',
                               timeout=30)
                    self.assertFalse(os.path.exists(os.path.join(self.target, 'newer-release')))
                finally:
                    self.stop_installed()
                    os.killpg(server.pid, 9)
                    server.wait()

        # A release that starts is kept; the earlier one goes.
        self.fresh_install()
        folder, output = self.newer_release('good')
        server = self.serve(output)
        try:
            first_pid = self.launch_entry()
            eventually(lambda: 'update: %s started' % NEXT in self.state('launcher.log'),
                       'the new release to prove itself', timeout=60)
            self.assertFalse(process_alive(first_pid))
            self.assert_installed(folder)
            self.assertEqual(self.state('refused-versions'), '')
        finally:
            self.stop_installed()
            os.killpg(server.pid, 9)
            server.wait()


if __name__ == '__main__':
    unittest.main(verbosity=2)
