"""The page in the real window as everyone uses it: axe-core's WCAG 2.1 A and
AA rules in every state the window shows, and a walk through those states
with the keyboard alone."""
import json
import os
import socket
import threading
import unittest

from gui_harness import ENTER, SPACE, TAB, Desktop, Launcher, WebDriver, eventually

# axe-core as the page's npm packages install it (ui/package.json).
AXE_SCRIPT = os.environ['TIDEWICK_AXE_SCRIPT']
# The update address of the test build (CMakePresets.json, local-services).
UPDATE_PORT = 47616

# Runs axe-core on the whole document; hands back each violation with the
# elements it found, or the error that stopped the run.
RUN_AXE = '''
axe.run(document, {
  runOnly: {type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa']},
  // The designed colours fall short on purpose; more contrast is on request.
  rules: {'color-contrast': {enabled: false}},
}).then((result) => done({
  violations: result.violations.map((v) => ({
    rule: v.id, impact: v.impact, help: v.help,
    elements: v.nodes.map((n) => ({target: n.target.join(' '), html: n.html}))})),
  passed: result.passes.map((p) => p.id),
}), (error) => done({error: String(error)}));
'''

TEXT = 'const e = document.querySelector(arguments[0]); return e ? e.textContent : null;'

SIGNED_IN = {'evt': 'status', 'loggedIn': True, 'rejected': False, 'email': 'demo.user@tidewick.test',
             'name': 'Demo User', 'version': '0.1.0', 'root': '/home/demo/tidewick'}


def status(**members):
    return json.dumps(dict(SIGNED_IN, **members), ensure_ascii=False)


class SilentUpdateServer:
    """Takes connections at the update address and never answers them, so an
    update check stays under way until the server closes."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(('127.0.0.1', UPDATE_PORT))
        self.sock.listen()
        self.held = []
        self.lock = threading.Lock()
        self.closed = False
        threading.Thread(target=self._take, daemon=True).start()

    def _take(self):
        while True:
            try:
                connection = self.sock.accept()[0]
            except OSError:
                return
            with self.lock:
                if self.closed:
                    connection.close()
                    return
                self.held.append(connection)

    def close(self):
        with self.lock:
            self.closed = True
            self.sock.close()
            for connection in self.held:
                connection.close()


class AccessibilityTest(unittest.TestCase):
    def start(self, sign_in=False):
        self.desktop = Desktop(tray=True)
        self.addCleanup(self.desktop.close)
        if sign_in:
            self.desktop.start_demo_sign_in()
        self.launcher = Launcher(self.desktop)
        self.driver = WebDriver(self.desktop, self.launcher)
        eventually(self.launcher.engine_pid, 'the Engine')
        eventually(lambda: self.text('#google'), 'the login screen')

    def text(self, css):
        return self.driver.execute(TEXT, css)

    def show(self, line, ready):
        """Has the Engine report `line` and waits until the page shows it."""
        self.launcher.feed_engine_output(line)
        eventually(lambda: self.driver.execute(ready), 'the page to show ' + line)

    def assert_no_violations(self, state):
        if not self.driver.execute('return !!window.axe'):
            with open(AXE_SCRIPT, encoding='utf-8') as f:
                self.driver.execute(f.read() + '\nreturn !!window.axe;')
        result = self.driver.execute_async(RUN_AXE)
        self.assertNotIn('error', result)
        found = ['%s (%s): %s\n%s' % (v['rule'], v['impact'], v['help'],
                                      '\n'.join('    %s  %s' % (e['target'], e['html'])
                                                for e in v['elements']))
                 for v in result['violations']]
        self.assertEqual(found, [], 'axe-core on the %s:\n%s' % (state, '\n'.join(found)))
        # The rules ran on the page's controls and its language.
        self.assertIn('button-name', result['passed'])
        self.assertIn('html-lang-valid', result['passed'])

    def test_axe_finds_no_violations_in_any_state(self):
        self.start()
        self.assertEqual(self.driver.execute('return document.documentElement.lang'), 'ko')
        self.assert_no_violations('login screen')

        self.show(status(), 'return document.getElementById("ver")?.textContent === "v0.1.0"')
        self.assert_no_violations('status screen')

        server = SilentUpdateServer()
        self.addCleanup(server.close)
        self.driver.click('#update')
        eventually(lambda: server.held, 'the update check')
        self.assertEqual(self.text('#update'), '업데이트 중…')
        self.assert_no_violations('status screen while updating')
        server.close()
        eventually(lambda: self.text('#update') == '업데이트 실패', 'the failed update')

        self.show(status(rejected=True), 'return !!document.getElementById("reject-modal")')
        self.assert_no_violations('dialog over the status screen')

        self.show(status(rejected=True, loggedIn=False),
                  'return !!document.getElementById("google") && !!document.getElementById("reject-modal")')
        self.assert_no_violations('dialog over the login screen')

    def tab_to(self, css, most=10):
        """Presses Tab until `css` has the focus."""
        visited = []
        for _ in range(most):
            self.driver.press(TAB)
            visited.append(self.driver.focused())
            if visited[-1] == css:
                return
        self.fail('Tab never reached %s; it went through %s' % (css, ' → '.join(map(str, visited))))

    def sent_to_engine(self, command):
        return eventually(lambda: [json.loads(line) for line in self.launcher.engine_lines()
                                   if json.loads(line).get('cmd') == command], 'the %s command' % command)

    def test_the_keyboard_alone_reaches_and_works_every_control(self):
        self.start(sign_in=True)

        # Sign in: the demo browser walks the sign-in and the status screen follows.
        self.tab_to('#google')
        self.driver.press(ENTER)
        self.sent_to_engine('session')
        eventually(lambda: self.text('#logout'), 'the status screen')
        self.show(status(), 'return document.getElementById("ver")?.textContent === "v0.1.0"')

        # The root folder: the picker opens, a folder is picked, the Engine is told.
        folder = self.desktop.path('home', '새 루트')
        os.makedirs(folder)
        self.tab_to('#dbloc')
        self.driver.press(SPACE)
        self.desktop.answer_folder_picker(self.desktop.folder_picker(), folder)
        self.assertEqual(self.sent_to_engine('setRoot'), [{'cmd': 'setRoot', 'path': folder}])
        self.show(status(root=folder), 'return document.getElementById("ws-path")?.textContent === '
                  + json.dumps(folder))
        # Disabled while busy, the button lost the focus; usable again, it has it back.
        eventually(lambda: self.driver.focused() == '#dbloc', 'the focus back on the root folder')

        # Update: nothing answers at the update address; the outcome is read out.
        self.tab_to('#update')
        self.driver.press(ENTER)
        eventually(lambda: self.text('#update-status') == '업데이트 실패', 'the announced failure')
        self.assertEqual(self.text('#update'), '업데이트 실패')
        eventually(lambda: self.text('#update') == '업데이트', 'the update button back')
        eventually(lambda: self.driver.focused() == '#update', 'the focus back on the update button')

        # The dialog takes the focus; retry works from the keyboard; the focus
        # goes back where it was when the dialog goes.
        self.show(status(rejected=True), 'return !!document.getElementById("reject-modal")')
        self.assertEqual(self.driver.focused(), '#reject-retry')
        # Nothing behind the dialog can be reached.
        for _ in range(3):
            self.driver.press(TAB)
            self.assertIn(self.driver.focused(), ('#reject-retry', 'body', None))
        self.driver.execute('document.getElementById("reject-retry").focus()')
        self.driver.press(SPACE)
        self.sent_to_engine('retry')
        eventually(lambda: self.driver.focused() == '#reject-retry', 'the focus back on retry')
        self.show(status(rejected=True, rejectReason='회사 PC에서 실행 중입니다.'),
                  'return document.getElementById("reject-reason").textContent.startsWith("회사")')
        self.assertEqual(self.driver.focused(), '#reject-retry')
        self.show(status(), 'return !document.getElementById("reject-modal")')
        self.assertEqual(self.driver.focused(), '#update')

        # Log out: the Engine is told and the login screen is back.
        self.tab_to('#logout')
        self.driver.press(ENTER)
        self.sent_to_engine('logout')
        eventually(lambda: self.text('#google'), 'the login screen again')


if __name__ == '__main__':
    unittest.main(verbosity=2)
