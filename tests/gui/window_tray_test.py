"""The Launcher as a desktop program: its window, the tray icon and menu, and
quitting. Each test starts the Launcher itself on a display of its own."""
import os
import signal
import stat
import time
import unittest

from gui_harness import Desktop, Launcher, eventually, process_alive


class WindowAndTrayTest(unittest.TestCase):
    def setUp(self):
        self.desktop = Desktop(tray=True)
        self.addCleanup(self.desktop.close)

    def xdotool(self, *args):
        self.desktop.run_tool('/usr/bin/xdotool', *args)

    def click_icon(self, icon, button, times=1):
        # Clicks closer together than GTK's double-click time make a double click.
        self.xdotool('mousemove', '--window', str(icon), '16', '15',
                     'click', '--repeat', str(times), '--delay', '80', str(button))

    def pick_menu_item(self, icon, keys):
        self.click_icon(icon, 3)
        time.sleep(0.4)  # the menu takes the keyboard once it is up
        self.xdotool('key', *keys)

    def assert_stays(self, condition, what, seconds=0.8):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            self.assertTrue(condition(), what)
            time.sleep(0.05)

    def test_window_is_fixed_size_and_a_close_only_hides_it_until_the_tray_brings_it_back(self):
        launcher = Launcher(self.desktop)
        launcher.start()
        window = launcher.main_window()
        props = self.desktop.run_tool('/usr/bin/xprop', '-id', str(window), '_NET_WM_NAME',
                                      'WM_NORMAL_HINTS')
        self.assertIn('_NET_WM_NAME(UTF8_STRING) = "tidewick"', props)
        self.assertIn('program specified minimum size: 420 by 640', props)
        self.assertIn('program specified maximum size: 420 by 640', props)
        geometry = self.desktop.run_tool('/usr/bin/xdotool', 'getwindowgeometry', str(window))
        self.assertIn('Geometry: 420x640', geometry)

        icon = launcher.tray_icon()
        engine = eventually(launcher.engine_pid, 'the Engine')
        self.assertEqual(launcher.engine_args(), ['--headless'])

        self.desktop.x.request_close(window)
        eventually(lambda: not self.desktop.viewable(window), 'the window to hide')
        self.assertTrue(process_alive(engine), 'the Engine keeps running')
        self.assertIsNone(launcher.process.poll())

        for button in (1, 2, 3):
            self.click_icon(icon, button)
            if button == 3:
                self.xdotool('key', 'Escape')  # a right click opens the menu
        self.assert_stays(lambda: not self.desktop.viewable(window), 'single clicks do nothing')

        self.click_icon(icon, 1, times=2)
        eventually(lambda: self.desktop.viewable(window), 'a double click to show the window')

        self.desktop.x.request_close(window)
        eventually(lambda: not self.desktop.viewable(window), 'the window to hide again')
        self.pick_menu_item(icon, ['Down', 'Return'])  # 런처 열기
        eventually(lambda: self.desktop.viewable(window), '런처 열기 to show the window')
        self.assertEqual(launcher.engine_lines(), [])

    def test_quit_from_the_menu_tells_the_engine_once_and_exits_0(self):
        launcher = Launcher(self.desktop)
        launcher.start()
        launcher.main_window()
        eventually(launcher.engine_pid, 'the Engine')
        self.pick_menu_item(launcher.tray_icon(), ['Up', 'Return'])  # 종료
        self.assertEqual(launcher.process.wait(15), 0)
        eventually(lambda: launcher.engine_lines(), 'the quit line')
        time.sleep(0.3)
        self.assertEqual(launcher.engine_lines(), ['{"cmd":"quit"}'])
        # What a user would send with a support request: the diagnostic log
        # in the user's state folder, with the start and the Engine's start.
        log = os.path.join(self.desktop.path('state'), 'tidewick', 'launcher.log')
        self.assertEqual(stat.S_IMODE(os.stat(log).st_mode), 0o600)
        with open(log, encoding='utf-8') as f:
            records = [line.split(' ', 1)[1] for line in f.read().splitlines()]
        self.assertTrue([r for r in records if r.startswith('INFO start: tidewick ')], records)
        self.assertIn('INFO engine: started, process %d' % launcher.engine_pid(), records)

    def test_quit_without_an_engine_exits_0(self):
        launcher = Launcher(self.desktop, engine=False)
        launcher.start()
        launcher.main_window()
        self.pick_menu_item(launcher.tray_icon(), ['Up', 'Return'])
        self.assertEqual(launcher.process.wait(15), 0)


def left_in_session(session):
    """The processes of the session `session` still running."""
    left = []
    for entry in os.listdir('/proc'):
        try:
            with open('/proc/%s/stat' % entry) as f:
                fields = f.read().rsplit(') ', 1)[1].split()
        except (OSError, IndexError):
            continue
        if int(fields[3]) == session and fields[0] != 'Z':
            left.append(int(entry))
    return left


class SessionEndTest(unittest.TestCase):
    """The session's end (SIGTERM from the session manager, SIGHUP from a
    closing terminal, SIGINT) quits as 종료 does, the window shown or in the
    tray."""

    def test_a_signal_tells_the_engine_to_quit_and_exits_0(self):
        for number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            for hidden in (False, True):
                with self.subTest(signal=number.name, hidden=hidden):
                    desktop = Desktop(tray=True)
                    try:
                        launcher = Launcher(desktop)
                        launcher.start()
                        window = launcher.main_window()
                        launcher.tray_icon()
                        engine = eventually(launcher.engine_pid, 'the Engine')
                        if hidden:
                            desktop.x.request_close(window)
                            eventually(lambda: not desktop.viewable(window), 'the window to hide')
                        launcher.process.send_signal(number)
                        self.assertEqual(launcher.process.wait(15), 0)
                        eventually(lambda: not process_alive(engine), 'the Engine to end')
                        # The web view's processes go too: nothing of the Launcher's is left.
                        eventually(lambda: not left_in_session(launcher.process.pid),
                                   'every process of the Launcher to end')
                        self.assertEqual(launcher.engine_lines(), ['{"cmd":"quit"}'])
                        with open(os.path.join(desktop.path('state'), 'tidewick', 'launcher.log'),
                                  encoding='utf-8') as f:
                            self.assertIn('INFO quit: %s received: the Launcher quits as 종료 does'
                                          % number.name, f.read())
                    finally:
                        desktop.close()


class WithoutTrayHostTest(unittest.TestCase):
    def test_a_close_request_keeps_the_window_reachable(self):
        desktop = Desktop(tray=False)
        self.addCleanup(desktop.close)
        launcher = Launcher(desktop)
        launcher.start()
        window = launcher.main_window()
        desktop.x.request_close(window)
        time.sleep(0.8)
        # Minimized, which needs a window manager to show; never hidden.
        self.assertTrue(desktop.viewable(window))
        self.assertIsNone(launcher.process.poll())


if __name__ == '__main__':
    unittest.main(verbosity=2)
