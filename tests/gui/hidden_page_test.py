"""The window waiting in the tray: once it has been hidden for the (here
shortened) delay with nothing in flight, its page's processes end; shown
again, it paints the page's blue first and the page comes back as the user
left it, with what the Engine reported meanwhile."""
import json
import subprocess
import sys
import time
import unittest

from gui_harness import (ACCOUNT_SERVICE, ACCOUNT_SERVICE_PORT, DEMO_ACCOUNT_SERVICE, DEMO_BROWSER,
                         Desktop, Launcher, WebDriverError, eventually, free_port, port_taken)
from page_recovery_test import AttachedWebDriver, children

DELAY_MS = 1500
BLUE = 0x0915ff
# Points of the login screen that stay blue, and one on each of its buttons
# (black, then white): as in first_frame_test.py.
BACKGROUND = [(4, 4), (415, 4), (4, 635), (415, 635), (210, 8)]
CONTENT = {(60, 446): 0x000000, (60, 510): 0xffffff}
TEXT = 'const e = document.querySelector(arguments[0]); return e ? e.textContent : null;'


class HiddenWindow:
    """A Launcher on a private X display with an XEmbed tray, its page let go
    DELAY_MS after its window is hidden."""

    def __init__(self, test, inspector=None):
        self.desktop = Desktop(tray=True)
        test.addCleanup(self.desktop.close)
        self.desktop.env['TIDEWICK_TEST_HIDDEN_RELEASE_MS'] = str(DELAY_MS)
        if inspector:
            self.desktop.env['WEBKIT_INSPECTOR_SERVER'] = inspector
        self.launcher = Launcher(self.desktop)
        self.process = self.launcher.start()
        eventually(self.launcher.engine_pid, 'the Engine')

    def processes(self, name):
        return [p for p, program in children(self.process.pid).items() if program == name]

    def hide(self):
        window = self.launcher.main_window()
        self.launcher.request_close()
        eventually(lambda: not self.desktop.viewable(window), 'the window to hide')

    def show(self):
        """A double click on the tray icon, as the user shows the window."""
        icon = self.launcher.tray_icon()
        self.desktop.run_tool('/usr/bin/xdotool', 'mousemove', '--window', str(icon), '16', '15',
                              'click', '--repeat', '2', '--delay', '80', '1')

    def page_released(self):
        return not self.processes('WebKitWebProcess')


class ReleasedPageTest(unittest.TestCase):
    """The Launcher as it runs for the user (no WebDriver): the view and its
    web context go, and with them both of WebKit's processes."""

    def test_its_processes_end_and_the_window_paints_blue_then_the_page_when_shown(self):
        hidden = HiddenWindow(self)
        x = hidden.desktop.x
        eventually(lambda: hidden.processes('WebKitWebProcess') and
                   hidden.processes('WebKitNetworkProcess'), "the page's processes")
        window = hidden.launcher.main_window()
        eventually(lambda: all(x.screen_pixel(*p) == c for p, c in CONTENT.items()), 'the page')

        hidden.hide()
        eventually(lambda: not hidden.processes('WebKitWebProcess') and
                   not hidden.processes('WebKitNetworkProcess'),
                   "the page's processes to end", timeout=DELAY_MS / 1000 + 15)
        underneath = {p: x.screen_pixel(*p) for p in BACKGROUND}

        # Shown: from its first frame the window is blue where it is on the
        # screen, until the login screen's buttons are there.
        hidden.show()
        frames = []
        deadline = time.monotonic() + 30
        while True:
            frame = {p: x.screen_pixel(*p) for p in BACKGROUND + list(CONTENT)}
            if not frames or frame != frames[-1]:
                frames.append(frame)
            if all(frame[p] == c for p, c in CONTENT.items()):
                break
            self.assertLess(time.monotonic(), deadline, 'the page did not come back: %s' % frames)
            time.sleep(0.0005)
        self.assertTrue(hidden.desktop.viewable(window))
        for frame in frames:
            self.assertTrue(all(frame[p] in (BLUE, underneath[p]) for p in BACKGROUND),
                            'a frame that was not the page\'s blue: %s' % frames)
        self.assertTrue(hidden.processes('WebKitWebProcess'))
        self.assertIsNone(hidden.process.poll())


class RestoredPageTest(unittest.TestCase):
    """The page that comes back, read through WebDriver. A WebDriver session
    lives in the web context, which the test build therefore keeps while
    WebDriver drives it; the view and its web process go all the same."""

    def setUp(self):
        if port_taken(ACCOUNT_SERVICE_PORT):
            self.fail('127.0.0.1:%d is taken; the test build signs in there' % ACCOUNT_SERVICE_PORT)
        inspector = '127.0.0.1:%d' % free_port()
        self.hidden = HiddenWindow(self, inspector)
        self.desktop = self.hidden.desktop
        self.launcher = self.hidden.launcher
        self.desktop.processes.start(
            'account', [sys.executable, DEMO_ACCOUNT_SERVICE, '--host', '127.0.0.1',
                        '--port', str(ACCOUNT_SERVICE_PORT)], self.desktop.env)
        eventually(lambda: port_taken(ACCOUNT_SERVICE_PORT), 'the demo account service')
        self.driver = AttachedWebDriver(self.desktop, inspector)
        eventually(lambda: self.text('#google'), 'the login screen')

    def text(self, css):
        try:
            return self.driver.execute(TEXT, css)
        except WebDriverError:
            return None

    def end_session(self):
        """WebDriver keeps a session whose view is gone; it is ended before
        the view is made again, so that ending it closes nothing."""
        self.driver._call('DELETE', self.driver._path(''))

    def round_trip(self):
        """Hide until the page is let go, then show: a new session on the new page."""
        self.hidden.hide()
        eventually(self.hidden.page_released, 'the web process to end',
                   timeout=DELAY_MS / 1000 + 15)
        self.assertIsNone(self.hidden.process.poll())
        self.end_session()
        self.hidden.show()

        def session():
            try:
                self.driver.new_session()
                return self.driver.execute('return document.readyState === "complete" && '
                                           '!!window.__launcher__')
            except WebDriverError:
                return False
        eventually(session, 'the page again', timeout=30)

    def session_lines(self):
        return [line for line in map(json.loads, self.launcher.engine_lines())
                if line.get('cmd') == 'session']

    def test_a_sign_in_ending_while_hidden_and_the_status_and_dialog_come_back(self):
        # The sign-in waits for the browser; the window is hidden meanwhile and
        # its page is kept while the sign-in waits for its answer.
        self.driver.click('#google')
        url = eventually(lambda: self.desktop.browser_record(), 'the sign-in page')[0]
        self.hidden.hide()
        time.sleep(DELAY_MS / 1000 * 2)
        self.assertFalse(self.hidden.page_released(), 'let go while the sign-in waited')

        # The user signs in in the browser while the window is hidden.
        subprocess.run([sys.executable, DEMO_BROWSER, '--service', ACCOUNT_SERVICE, url],
                       check=True, timeout=60, capture_output=True)
        eventually(self.session_lines, 'the session command', timeout=30)
        eventually(self.hidden.page_released, 'the web process to end', timeout=15)

        # The Engine reports while nothing shows the page.
        root = '/home/demo/숨김 작업'
        self.launcher.feed_engine_output(json.dumps(
            {'evt': 'status', 'loggedIn': True, 'rejected': False, 'email': 'demo.user@tidewick.test',
             'version': '0.1.0-demo', 'root': root}))
        time.sleep(0.5)
        self.end_session()
        self.hidden.show()

        def new_page():
            try:
                self.driver.new_session()
                return self.text('#ws-path')
            except WebDriverError:
                return None
        self.assertEqual(eventually(new_page, 'the status screen', timeout=30), root)
        self.assertEqual(self.text('#account'), 'demo.user@tidewick.test')
        self.assertEqual(self.text('#ver'), 'v0.1.0-demo')
        self.assertEqual(len(self.session_lines()), 1)

        # A rejection dialog that is open stays open across the round trip.
        reason = '사무실 PC에서 실행 중입니다.'
        self.launcher.feed_engine_output(json.dumps(
            {'evt': 'status', 'loggedIn': True, 'rejected': True, 'rejectReason': reason,
             'email': 'demo.user@tidewick.test', 'version': '0.1.0-demo', 'root': root}))
        eventually(lambda: self.text('#reject-reason') == reason, 'the dialog')
        time.sleep(0.3)  # the page saves what it shows
        self.round_trip()
        self.assertEqual(eventually(lambda: self.text('#reject-reason'), 'the dialog again'), reason)
        self.assertEqual(self.text('#ws-path'), root)
        self.assertEqual(self.driver.focused(), '#reject-retry')


if __name__ == '__main__':
    unittest.main(verbosity=2)
