"""The Windows Launcher as a desktop program under Wine: its window, the tray
icon and menu, a close request, quitting, and the message shown where no
WebView2 runtime is installed. Wine has no web view runtime, so the window
tests ask the test build for its plain view (TIDEWICK_TEST_PLAIN_VIEW); the
last test runs the real path without it.

Each test gets its own display with a tray host and its own copy of the test
run's Wine prefix: Wine's desktop process, which docks tray icons, belongs to
one display per prefix.
"""
import glob
import os
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', '..', 'gui'))
os.environ.setdefault('TIDEWICK_LAUNCHER', os.environ['TIDEWICK_WINDOWS_LAUNCHER'])

from gui_harness import Desktop, eventually  # noqa: E402
from wine_launcher import WineLauncher  # noqa: E402
from wine_prefix import WINE_RUN  # noqa: E402

END_SESSION = os.environ['TIDEWICK_END_SESSION']

NO_RUNTIME = ('Microsoft Edge WebView2 런타임이 설치되어 있지 않아 tidewick을 시작할 수 없으니 '
              'https://developer.microsoft.com/microsoft-edge/webview2/ 에서 런타임을 설치한 뒤 '
              '다시 실행해 주세요.')


class WindowsWindowTest(unittest.TestCase):
    def setUp(self):
        self.desktop = Desktop(tray=True)
        self.addCleanup(self.desktop.close)

    def xdotool(self, *args):
        self.desktop.run_tool('/usr/bin/xdotool', *args)

    def launcher(self, **kwargs):
        launcher = WineLauncher(self.desktop, **kwargs)
        self.addCleanup(launcher.stop)
        return launcher

    def test_window_tray_close_and_quit(self):
        launcher = self.launcher()
        launcher.start()
        window = launcher.main_window()
        props = self.desktop.run_tool('/usr/bin/xprop', '-id', str(window), 'WM_NAME', 'WM_NORMAL_HINTS')
        self.assertIn('"tidewick"', props)
        # A fixed size: the smallest and the largest size are the same.
        minimum = [l for l in props.splitlines() if 'minimum size' in l]
        maximum = [l for l in props.splitlines() if 'maximum size' in l]
        self.assertTrue(minimum and maximum, props)
        self.assertEqual(minimum[0].split(':')[1], maximum[0].split(':')[1])
        geometry = self.desktop.run_tool('/usr/bin/xdotool', 'getwindowgeometry', str(window))
        self.assertIn('Geometry: 420x640', geometry)  # the client area, at 96 dpi

        icon = launcher.tray_icon()
        eventually(launcher.engine_running, 'the Engine')

        self.desktop.x.request_close(window)
        eventually(lambda: not self.desktop.viewable(window), 'the window to hide')
        time.sleep(0.5)
        self.assertTrue(launcher.engine_running(), 'the Engine keeps running')
        self.assertIsNone(launcher.process.poll())
        self.assertEqual(launcher.engine_lines(), [])

        self.xdotool('mousemove', '--window', str(icon), '8', '8', 'click', '--repeat', '2',
                     '--delay', '80', '1')
        eventually(lambda: self.desktop.viewable(window), 'a double click to show the window')

        self.xdotool('mousemove', '--window', str(icon), '8', '8', 'click', '3')
        menu = launcher.menu(besides=[window])
        geometry = self.desktop.run_tool('/usr/bin/xdotool', 'getwindowgeometry', str(menu))
        width, height = (int(n) for n in geometry.split('Geometry: ')[1].split()[0].split('x'))
        # Two items of one height: 종료 is the lower one.
        self.xdotool('mousemove', '--window', str(menu), str(width // 2), str(height * 3 // 4), 'click', '1')
        self.assertEqual(launcher.process.wait(30), 0)
        eventually(launcher.engine_lines, 'the quit line')
        time.sleep(0.3)
        self.assertEqual(launcher.engine_lines(), ['{"cmd":"quit"}'])
        # What a user would send with a support request: the diagnostic log
        # in the user's local application data, with the start and the Engine's.
        logs = glob.glob(os.path.join(launcher.prefix, 'drive_c', 'users', '*', 'AppData', 'Local',
                                      'tidewick', 'logs', 'launcher.log'))
        self.assertEqual(len(logs), 1, logs)
        with open(logs[0], encoding='utf-8') as f:
            records = [line.split(' ', 1)[1] for line in f.read().splitlines()]
        self.assertTrue([r for r in records if r.startswith('INFO start: tidewick ')], records)
        self.assertTrue([r for r in records if r.startswith('INFO engine: started, process ')],
                        records)

    def test_the_end_of_the_session_quits_as_the_menu_does(self):
        # Shutdown and logoff: the system may end the process as soon as
        # WM_ENDSESSION returns, which the tool does (1), unless the Launcher
        # was quicker (0); Restart Manager waits for it to end by itself.
        for reason, hidden, statuses in (('shutdown', False, (0, 1)), ('logoff', True, (0, 1)),
                                         ('closeapp', True, (0,))):
            with self.subTest(reason=reason, hidden=hidden):
                desktop = Desktop(tray=True)
                try:
                    launcher = WineLauncher(desktop)
                    launcher.start()
                    window = launcher.main_window()
                    launcher.tray_icon()
                    eventually(launcher.engine_running, 'the Engine')
                    if hidden:
                        desktop.x.request_close(window)
                        eventually(lambda: not desktop.viewable(window), 'the window to hide')
                    sent = subprocess.run([WINE_RUN, END_SESSION, reason], env=launcher.env,
                                          capture_output=True, text=True, timeout=60)
                    self.assertEqual(sent.stdout.split(), ['agreed', '1', 'ended'], sent)
                    self.assertIn(launcher.process.wait(30), statuses)
                    eventually(lambda: not launcher.engine_running(), 'the Engine to end')
                    self.assertEqual(launcher.engine_lines(), ['{"cmd":"quit"}'])
                finally:
                    launcher.stop()
                    desktop.close()

    def test_the_process_carries_the_application_user_model_id(self):
        # Wine takes the id and keeps nothing of it, but says what it was given.
        launcher = self.launcher(env={'TIDEWICK_WINEDEBUG': '-all,fixme+shcore'})
        launcher.start()
        launcher.main_window()
        self.assertIn('SetCurrentProcessExplicitAppUserModelID L"Brackenfold.Tidewick"',
                      launcher.log())

    def test_without_a_web_view_runtime_the_user_is_told_and_it_ends_with_1(self):
        launcher = self.launcher(plain_view=False)
        launcher.start()
        box = launcher.main_window()  # the message box carries the product's name
        eventually(lambda: NO_RUNTIME in launcher.log(), 'the message in the log')
        self.assertIsNone(launcher.process.poll(), 'the message waits for the user')
        self.xdotool('mousemove', '--window', str(box), '10', '10', 'key', 'Return')
        self.assertEqual(launcher.process.wait(30), 1)
        self.assertFalse(launcher.engine_running(), 'no Engine was started')


if __name__ == '__main__':
    unittest.main(verbosity=2)
