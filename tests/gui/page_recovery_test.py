"""A web process that dies under the page: the Launcher loads its page again
in the same window, from the login screen, and the bridge works in the new
document."""
import json
import os
import signal
import time
import unittest

from gui_harness import WEBDRIVER, Desktop, Launcher, WebDriver, WebDriverError, eventually, free_port

# Runs a bridge call and hands back {ok, value} or {ok, error}.
INVOKE = '''
const [command] = arguments;
window.__launcher__.invoke(command).then(
    (value) => done({ok: true, value: value === undefined ? null : value}),
    (error) => done({ok: false, error}));
'''


def children(pid):
    """The process ids whose parent is `pid`, with their program names."""
    found = {}
    for entry in os.listdir('/proc'):
        if not entry.isdigit():
            continue
        try:
            with open('/proc/%s/stat' % entry) as f:
                stat = f.read()
            with open('/proc/%s/cmdline' % entry, 'rb') as f:
                argv0 = f.read().split(b'\0')[0].decode(errors='replace')
        except OSError:
            continue
        if int(stat.rsplit(') ', 1)[1].split()[1]) == pid:
            found[int(entry)] = os.path.basename(argv0)
    return found


class AttachedWebDriver(WebDriver):
    """WebDriver sessions on a Launcher the test started: WebDriver ends its
    session when the page's process dies, and a session of its own would end
    its Launcher with it. A new session takes the same window and view."""

    def __init__(self, desktop, inspector):
        port = free_port()
        desktop.processes.start('webdriver', [WEBDRIVER, '--port=%d' % port,
                                              '--target=' + inspector], desktop.env)
        self.base = 'http://127.0.0.1:%d' % port
        eventually(self._ready, 'the WebDriver server')
        self.new_session()

    def new_session(self):
        self.session = self._call('POST', '/session', {'capabilities': {}})['sessionId']
        self._call('POST', self._path('/timeouts'), {'script': 30000, 'pageLoad': 30000})


class PageRecoveryTest(unittest.TestCase):
    def setUp(self):
        self.desktop = Desktop(tray=True)
        self.addCleanup(self.desktop.close)
        self.launcher = Launcher(self.desktop)
        inspector = '127.0.0.1:%d' % free_port()
        self.desktop.env['WEBKIT_INSPECTOR_SERVER'] = inspector
        self.process = self.launcher.start()
        self.pid = self.process.pid
        eventually(self.launcher.engine_pid, 'the Engine')
        self.driver = AttachedWebDriver(self.desktop, inspector)

    def web_process(self):
        found = [p for p, name in children(self.pid).items() if name == 'WebKitWebProcess']
        return found[0] if len(found) == 1 else None

    def page_answers(self):
        """Whether the page is loaded, shows the login screen and its bridge
        answers a command with the Engine's line."""
        try:
            if not self.driver.execute('return document.readyState === "complete" && '
                                       '!!window.__launcher__ && !!document.querySelector("#google")'):
                return False
            before = len(self.launcher.engine_lines())
            answer = self.driver.execute_async(INVOKE, 'engine_retry')
        except WebDriverError:
            # The session ended with the page's process: a new one, once the
            # Launcher's view is there again.
            try:
                self.driver.new_session()
            except WebDriverError:
                pass
            return False
        time.sleep(0.2)
        return answer == {'ok': True, 'value': None} and \
            [json.loads(line) for line in self.launcher.engine_lines()[before:]] == [{'cmd': 'retry'}]

    def test_a_killed_web_process_brings_the_page_back_with_a_working_bridge(self):
        self.assertTrue(eventually(self.page_answers, 'the page'))
        # Twice: a second crash, soon after the first, is recovered too.
        for _ in range(2):
            old = eventually(self.web_process, 'the web process')
            os.kill(old, signal.SIGKILL)
            eventually(lambda: self.web_process() not in (None, old), 'a new web process')
            self.assertTrue(eventually(self.page_answers, 'the page again', timeout=30))
            self.assertEqual(self.driver.current_url(), 'tidewick://app/index.html')
        # The Launcher itself never stopped.
        self.assertIsNone(self.process.poll())

    def text(self, css):
        """The text of the element `css` in the page, or None when it has none
        or the page does not answer (a new session once the view is back)."""
        try:
            return self.driver.execute(
                'const e = document.querySelector(arguments[0]); return e ? e.textContent : null;',
                css)
        except WebDriverError:
            try:
                self.driver.new_session()
            except WebDriverError:
                pass
            return None

    def test_a_status_sent_to_a_hung_page_that_then_dies_reaches_the_page_made_again(self):
        self.assertTrue(eventually(self.page_answers, 'the page'))
        root = '/home/demo/작업'
        self.launcher.feed_engine_output(json.dumps(
            {'evt': 'status', 'loggedIn': True, 'rejected': False,
             'email': 'demo.user@tidewick.test', 'version': '0.1.0-demo', 'root': root}))
        eventually(lambda: self.text('#ws-path') == root, 'the status screen')
        time.sleep(0.3)  # the page saves what it shows

        # The page's process hangs; the Engine signs out and its status is
        # sent to the page, which dies without having run it.
        old = self.web_process()
        os.kill(old, signal.SIGSTOP)
        try:
            self.launcher.feed_engine_output(json.dumps(
                {'evt': 'status', 'loggedIn': False, 'rejected': False}))
            time.sleep(1.0)
        finally:
            os.kill(old, signal.SIGKILL)
        eventually(lambda: self.web_process() not in (None, old), 'a new web process')

        # The page made again takes up the signed-in screen it saved, then the
        # status it never ran: the login screen.
        def screen():
            return 'status' if self.text('#ws-path') is not None else \
                'login' if self.text('#google') is not None else None
        try:
            eventually(lambda: screen() == 'login', 'the login screen', timeout=30)
        except AssertionError:
            self.fail('the page made again shows the %s screen' % screen())
        time.sleep(0.5)
        self.assertEqual(screen(), 'login')


if __name__ == '__main__':
    unittest.main()
