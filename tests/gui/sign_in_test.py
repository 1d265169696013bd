"""The whole road of one sign-in on a machine without a desktop browser, as
./scripts/run walks it: the demo stand-in browser (tools/demo-browser) is the
system's browser, the demo account service answers on the address the test
build was made with, and the Launcher goes from its login screen to the
status screen with the demo account and back on logout."""
import json
import os
import subprocess
import sys
import unittest

from gui_harness import ACCOUNT_SERVICE, DEMO_BROWSER, Desktop, Launcher, WebDriver, eventually

DEMO_EMAIL = 'demo.user@tidewick.test'
DEMO_NAME = 'Demo User'


def system_web_handlers(folder='/usr/share/applications'):
    """The desktop entries under `folder` that open http: or https: links."""
    found = []
    for root, _, names in os.walk(folder):
        for name in names:
            if not name.endswith('.desktop'):
                continue
            try:
                with open(os.path.join(root, name), encoding='utf-8', errors='replace') as f:
                    text = f.read()
            except OSError:
                continue
            if 'x-scheme-handler/http' in text:
                found.append(name)
    return sorted(found)


class SignInTest(unittest.TestCase):
    # The desktop it runs on (wayland_test.py runs it on Wayland too).
    desktop_options = {'tray': True}

    def setUp(self):
        self.desktop = Desktop(**self.desktop_options)
        self.addCleanup(self.desktop.close)
        self.desktop.start_demo_sign_in()
        self.launcher = Launcher(self.desktop)
        self.driver = WebDriver(self.desktop, self.launcher)
        eventually(self.launcher.engine_pid, 'the Engine')

    def text(self, css):
        return self.driver.execute(
            'const e = document.querySelector(arguments[0]); return e ? e.textContent : null;', css)

    def test_the_stand_in_browser_completes_a_sign_in_and_logout(self):
        # The login screen; the user presses the Google button.
        eventually(lambda: self.text('#google'), 'the login screen')
        self.driver.click('#google')

        # The stand-in browser walked the demo sign-in page back to the
        # Launcher, which exchanged the code and handed the session on.
        def session_line():
            lines = [json.loads(line) for line in self.launcher.engine_lines()]
            return [line for line in lines if line.get('cmd') == 'session']
        session = eventually(session_line, 'the session command', timeout=30)[0]
        self.assertEqual((session['email'], session['name']), (DEMO_EMAIL, DEMO_NAME))
        self.assertTrue(session['jwt'].startswith('demo-session.'))
        log = self.desktop.demo_browser_log()
        self.assertIn("pressing '계속 (Continue)'", log)
        self.assertIn("the Launcher answered 200: '로그인 완료 · tidewick'", log)
        self.assertNotIn('refused', log)
        self.assertNotIn('code=', log)  # codes stay out of the log

        # The status screen shows what the Engine reports.
        eventually(lambda: self.text('#logout'), 'the status screen')
        root = '/home/demo/tidewick'
        self.launcher.feed_engine_output(json.dumps(
            {'evt': 'status', 'loggedIn': True, 'rejected': False, 'email': DEMO_EMAIL,
             'name': DEMO_NAME, 'version': '0.1.0-demo', 'root': root}))
        eventually(lambda: self.text('#account') == DEMO_EMAIL, 'the account on the status screen')
        self.assertEqual(self.text('#ws-path'), root)
        self.assertEqual(self.text('#ver'), 'v0.1.0-demo')

        # Logout: the Engine is told, and the login screen is back.
        self.driver.click('#logout')
        eventually(lambda: '{"cmd":"logout"}' in self.launcher.engine_lines(), 'the logout command')
        eventually(lambda: self.text('#google'), 'the login screen again')


class NoBrowserTest(unittest.TestCase):
    """A system with no program at all to open web pages with."""

    def test_the_sign_in_error_says_so_in_korean(self):
        # The tests' data folder is the system's /usr/share (GTK and WebKit
        # need it): only a machine whose installed programs open no web page
        # can show this.
        handlers = system_web_handlers()
        if handlers:
            self.skipTest('this machine has programs that open web pages: ' + ', '.join(handlers))
        desktop = Desktop(tray=True)
        self.addCleanup(desktop.close)
        os.remove(desktop.path('data', 'applications', 'gui-test-browser.desktop'))
        os.remove(desktop.path('config', 'mimeapps.list'))
        launcher = Launcher(desktop)
        driver = WebDriver(desktop, launcher)
        text = ('const e = document.querySelector(arguments[0]); '
                'return e ? e.textContent : null;')
        eventually(lambda: driver.execute(text, '#google'), 'the login screen')
        driver.click('#google')
        message = eventually(lambda: driver.execute(text, '#msg'), 'the message')
        self.assertEqual(message, 'Google 로그인 실패: 웹 페이지를 열 프로그램(기본 웹 브라우저)이 '
                                  '없습니다. 웹 브라우저를 설치하거나 기본 브라우저로 지정한 뒤 '
                                  '다시 시도하세요.')


class StandInBrowserTest(unittest.TestCase):
    def test_it_opens_nothing_but_the_demo_sign_in(self):
        for url in ('https://example.invalid/o/oauth2/v2/auth?client_id=x',
                    ACCOUNT_SERVICE + '/api/me', 'http://127.0.0.1:9/?code=abc',
                    'file:///etc/passwd'):
            with self.subTest(url=url):
                result = subprocess.run([sys.executable, DEMO_BROWSER, '--service', ACCOUNT_SERVICE, url],
                                        capture_output=True, text=True, timeout=30)
                self.assertEqual(result.returncode, 3, result.stderr)
                self.assertIn('refused', result.stderr)


if __name__ == '__main__':
    unittest.main(verbosity=2)
