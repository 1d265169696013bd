"""The page in the Launcher's window, driven through WebDriver: its commands
and events, what the bridge refuses, and the files served from inside the
executable. One Launcher serves every test of the class."""
import http.server
import json
import os
import re
import sys
import threading
import time
import unittest
import urllib.parse
import urllib.request

from gui_harness import (FOLDER_PICKER_TITLE, Desktop, Launcher, WebDriver, eventually,
                         port_taken)

HERE = os.path.dirname(os.path.abspath(__file__))
HTTPS_SERVER = os.path.join(HERE, '..', 'update', 'https_server.py')
TLS = os.environ['TIDEWICK_TEST_TLS_DIR']
# The update address compiled into the test build (CMakePresets.json).
UPDATE_PORT = 47616
# Libraries of a TLS stack, or of an HTTP client that brings one.
TLS_LIBRARY = re.compile(r'^lib(curl|ssl|crypto|gnutls|nss3|ssl3|mbedtls|wolfssl|giognutls|'
                         r'gioopenssl)[.-]')

# Runs a bridge call and hands back {ok, value} or {ok, error}.
CALL = '''
const [path, args] = arguments;
let target = window.__launcher__;
for (const name of path.slice(0, -1)) target = target[name];
const method = path[path.length - 1];
const call = args === null ? target[method]() : target[method](...args);
call.then((value) => done({ok: true, value: value === undefined ? null : value}),
          (error) => done({ok: false, error}));
'''

# Posts a raw message, past the bridge script, and hands back the answer.
RAW = '''
const [message] = arguments;
const answer = window.__launcher_answer__;
window.__launcher_answer__ = (id, ok, text) => {
  if (id !== message.id) return answer(id, ok, text);
  window.__launcher_answer__ = answer;
  done({ok, text});
};
window.webkit.messageHandlers.launcher.postMessage(JSON.stringify(message));
'''


class RecordingServer(http.server.ThreadingHTTPServer):
    """A web server on the loopback interface that records every request."""

    def __init__(self):
        self.paths = []
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                server.paths.append(self.path)
                body = b'<p>remote</p>'
                self.send_response(200)
                self.send_header('Content-Type', 'text/html')
                self.send_header('Content-Length', str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        super().__init__(('127.0.0.1', 0), Handler)
        threading.Thread(target=self.serve_forever, daemon=True).start()

    def url(self, path):
        return 'http://127.0.0.1:%d%s' % (self.server_address[1], path)


class PageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop(tray=True)
        try:
            cls.launcher = Launcher(cls.desktop)
            cls.driver = WebDriver(cls.desktop, cls.launcher)
            eventually(cls.launcher.engine_pid, 'the Engine')
        except BaseException:
            cls.desktop.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.desktop.close()

    def call(self, path, *args):
        return self.driver.execute_async(CALL, path, list(args) if args else None)

    def invoke(self, command, args=None):
        return self.call(['invoke'], command, args) if args is not None else self.call(['invoke'], command)

    def engine_lines_after(self, action):
        before = len(self.launcher.engine_lines())
        result = action()
        time.sleep(0.2)
        return result, [json.loads(line) for line in self.launcher.engine_lines()[before:]]

    def test_commands_answer_with_their_exact_result_or_error(self):
        missing_jwt = ('invalid args `jwt` for command `start_engine`: '
                       'command start_engine missing required key jwt')
        cases = [
            ('start_engine', {'jwt': 't', 'email': '민지@example.com', 'name': '김민지'},
             {'ok': True, 'value': None},
             [{'cmd': 'session', 'email': '민지@example.com', 'jwt': 't', 'name': '김민지'}]),
            ('start_engine', {'jwt': ''}, {'ok': True, 'value': None},
             [{'cmd': 'session', 'email': None, 'jwt': '', 'name': None}]),
            ('start_engine', {}, {'ok': False, 'error': missing_jwt}, []),
            ('start_engine', None, {'ok': False, 'error': missing_jwt}, []),
            ('engine_retry', None, {'ok': True, 'value': None}, [{'cmd': 'retry'}]),
            ('engine_logout', {'ignored': 1}, {'ok': True, 'value': None}, [{'cmd': 'logout'}]),
            ('Start_Engine', {'jwt': 't'}, {'ok': False, 'error': 'Command Start_Engine not found'}, []),
        ]
        for command, args, answer, lines in cases:
            with self.subTest(command=command, args=args):
                got, sent = self.engine_lines_after(lambda: self.invoke(command, args))
                self.assertEqual(got, answer)
                self.assertEqual(sent, lines)

    def test_change_workspace_answers_the_picked_folder_or_null(self):
        folder = self.desktop.path('home', '작업 폴더')
        os.makedirs(folder)
        for pick in (False, True):
            with self.subTest(pick=pick):
                self.driver.execute('window.__picked = null; window.__launcher__.invoke("change_workspace")'
                                    '.then((value) => window.__picked = {ok: true, value},'
                                    '      (error) => window.__picked = {ok: false, error});')
                dialog = self.desktop.folder_picker()
                self.assertIn('"%s"' % FOLDER_PICKER_TITLE, self.desktop.run_tool(
                    '/usr/bin/xprop', '-id', str(dialog), '_NET_WM_NAME'))
                # The window keeps working while the picker is open.
                self.assertEqual(self.driver.execute('return window.__picked'), None)
                before = len(self.launcher.engine_lines())
                self.desktop.answer_folder_picker(dialog, folder if pick else None)
                picked = eventually(lambda: self.driver.execute('return window.__picked'), 'the answer')
                time.sleep(0.2)
                sent = self.launcher.engine_lines()[before:]
                if pick:
                    self.assertEqual(picked, {'ok': True, 'value': folder})
                    # UTF-8 inside the JSON string, not \\u escapes.
                    self.assertEqual(sent, ['{"cmd":"setRoot","path":"%s"}' % folder])
                else:
                    self.assertEqual(picked, {'ok': True, 'value': None})
                    self.assertEqual(sent, [])

    def test_google_login_runs_the_sign_in_in_the_default_browser(self):
        self.driver.execute('window.__signin = null; window.__launcher__.invoke("google_login")'
                            '.then((value) => window.__signin = {ok: true, value},'
                            '      (error) => window.__signin = {ok: false, error});')
        opened = eventually(lambda: [u for u in self.desktop.browser_record() if '/o/oauth2/' in u],
                            'the browser')[0]
        redirect = urllib.parse.parse_qs(urllib.parse.urlsplit(opened).query)['redirect_uri'][0]
        # The user refuses consent: the browser comes back without a code.
        with urllib.request.urlopen(redirect + '?error=access_denied', timeout=10) as r:
            r.read()
        answer = eventually(lambda: self.driver.execute('return window.__signin'), 'the answer')
        self.assertEqual(answer, {'ok': False, 'error': '인증 코드를 받지 못했습니다.'})

    def test_engine_status_lines_reach_every_listener_unchanged_and_only_later_listeners_miss_them(self):
        self.driver.execute_async('''
            window.__status = {first: [], second: [], other: []};
            const l = window.__launcher__;
            Promise.all([
              l.listen('engine-status', (p) => window.__status.first.push(JSON.stringify(p))),
              l.listen('other-event', (p) => window.__status.other.push(JSON.stringify(p))),
            ]).then(() => done(true));''')
        line = ('{"evt":"status","loggedIn":true,"rejected":false,"email":"민지@example.com",'
                '"name":"김 \\"민지\\"","version":"0.4.0","root":"C:\\\\Users\\\\민지\\\\tidewick",'
                '"extra":{"n":[1,2.5,null,"\\u0007"]}}')
        self.launcher.feed_engine_output(line)
        eventually(lambda: self.driver.execute('return window.__status.first.length'), 'the event')
        self.driver.execute_async('''window.__launcher__.listen('engine-status',
            (p) => window.__status.second.push(JSON.stringify(p))).then(() => done(true));''')
        later = '{"evt":"status","loggedIn":false}'
        self.launcher.feed_engine_output(later)
        eventually(lambda: self.driver.execute('return window.__status.second.length'), 'the later event')
        status = self.driver.execute('return window.__status')
        self.assertEqual(status, {'first': [line, later], 'second': [later], 'other': []})

    def test_update_operations_reach_the_self_update(self):
        # Nothing answers at the build's update address.
        checked = self.call(['update', 'check'])
        self.assertFalse(checked['ok'])
        self.assertIsInstance(checked['error'], str)
        self.assertNotIn('not allowed', checked['error'])
        self.assertEqual(self.call(['update', 'downloadAndInstall']),
                         {'ok': False, 'error': 'no update was found to install'})

    def test_an_update_check_over_tls_leaves_no_tls_library_in_the_launcher(self):
        # A server at the build's update address that has no update to offer.
        www = self.desktop.path('www-no-update')
        os.makedirs(www)
        server = self.desktop.processes.start(
            'no-update', [sys.executable, HTTPS_SERVER, '--root', www, '--port', str(UPDATE_PORT),
                          '--cert', os.path.join(TLS, 'server.pem'),
                          '--key', os.path.join(TLS, 'server.key'),
                          '--status', '/launcher/latest.json=204'], self.desktop.env)
        try:
            eventually(lambda: port_taken(UPDATE_PORT), 'the update server')
            self.assertEqual(self.call(['update', 'check']), {'ok': True, 'value': None})
        finally:
            os.killpg(server.pid, 9)
            server.wait()

        # The request ran in a helper process of its own, which has ended; the
        # Launcher's process maps no TLS library.
        with open('/proc/%d/stat' % self.launcher.engine_pid()) as f:
            launcher = int(f.read().rsplit(') ', 1)[1].split()[1])

        def helpers():
            found = []
            for entry in filter(str.isdigit, os.listdir('/proc')):
                try:
                    with open('/proc/%s/stat' % entry) as f:
                        fields = f.read().rsplit(') ', 1)[1].split()
                    if int(fields[1]) == launcher and fields[0] != 'Z' and \
                            os.readlink('/proc/%s/exe' % entry).endswith('/tidewick-https'):
                        found.append(int(entry))
                except (OSError, IndexError, ValueError):
                    continue
            return found
        eventually(lambda: not helpers(), 'the HTTPS helper to end')
        with open('/proc/%d/maps' % launcher) as f:
            mapped = {os.path.basename(line.split()[-1]) for line in f if '.so' in line}
        self.assertEqual(sorted(name for name in mapped if TLS_LIBRARY.match(name)), [])
        self.assertTrue(any(name.startswith('libwebkit2gtk') for name in mapped), 'not the window')

    def test_operations_the_page_does_not_use_are_refused(self):
        for op in ('process.exit', 'window.setTitle', 'child.spawn', 'update.install', 'emitTo'):
            with self.subTest(op=op):
                answer = self.driver.execute_async(RAW, {'id': 900001, 'op': op, 'event': 'x',
                                                         'title': 'changed', 'program': '/bin/true'})
                self.assertEqual(answer, {'ok': False, 'text': 'Operation %s not allowed' % op})
        self.assertIn('"tidewick"', self.desktop.run_tool(
            '/usr/bin/xprop', '-id', str(self.launcher.main_window()), '_NET_WM_NAME'))

    def test_other_origins_never_load_and_web_links_open_in_the_browser(self):
        server = RecordingServer()
        self.addCleanup(server.shutdown)
        start = self.driver.current_url()
        self.assertEqual(start, 'tidewick://app/index.html')
        opened_before = len(self.desktop.browser_record())
        self.driver.execute('''
            const [remote] = arguments;
            const frame = document.createElement('iframe');
            frame.src = remote + 'frame';
            document.body.appendChild(frame);
            for (const [id, target] of [['same', ''], ['blank', '_blank']]) {
              const a = document.createElement('a');
              a.id = id; a.textContent = id; a.target = target;
              a.href = 'https://example.invalid/' + id + '?a=1&b=%20';
              a.style = 'position:fixed; left:0; top:' + (id === 'same' ? 0 : 60) + 'px; z-index:99; font-size:30px';
              document.body.appendChild(a);
            }''', server.url('/'))
        self.driver.click('#same')
        self.driver.click('#blank')
        self.driver.execute('window.open(arguments[0]); location.href = arguments[1];',
                            'https://example.invalid/popup', server.url('/navigate'))
        eventually(lambda: len(self.desktop.browser_record()) >= opened_before + 2, 'the browser')
        time.sleep(1.0)
        # Each opens on a worker of its own, so in either order.
        self.assertEqual(sorted(self.desktop.browser_record()[opened_before:]),
                         ['https://example.invalid/blank?a=1&b=%20',
                          'https://example.invalid/same?a=1&b=%20'])
        self.assertEqual(server.paths, [])
        self.assertEqual(self.driver.current_url(), start)
        self.assertEqual(self.call(['invoke'], 'engine_retry')['ok'], True)

    def test_the_page_files_are_served_with_their_content_types_and_anything_else_is_404(self):
        dist = os.environ['TIDEWICK_PAGE_DIST']
        types = {'.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css',
                 '.svg': 'image/svg+xml'}
        fetch = '''fetch(arguments[0]).then((r) => r.text().then((body) =>
                     done({status: r.status, type: r.headers.get('content-type'), body})),
                   (error) => done({error: String(error)}));'''
        files = [os.path.relpath(os.path.join(root, name), dist)
                 for root, _, names in os.walk(dist) for name in names]
        self.assertIn('index.html', files)
        for file in files:
            with self.subTest(file=file):
                with open(os.path.join(dist, file), encoding='utf-8') as f:
                    expected = f.read()
                got = self.driver.execute_async(fetch, '/' + file)
                self.assertEqual(got, {'status': 200, 'type': types[os.path.splitext(file)[1]],
                                       'body': expected})
        for path in ('/', '/missing.js', '/index.html/x', '/INDEX.HTML', '/assets/'):
            with self.subTest(path=path):
                self.assertEqual(self.driver.execute_async(fetch, path)['status'], 404)

    def test_closing_the_window_keeps_the_page_as_it_was(self):
        self.driver.execute('window.__kept = "still here"')
        window = self.launcher.main_window()
        self.desktop.x.request_close(window)
        eventually(lambda: not self.desktop.viewable(window), 'the window to hide')
        icon = self.launcher.tray_icon()
        self.desktop.run_tool('/usr/bin/xdotool', 'mousemove', '--window', str(icon), '16', '15',
                              'click', '--repeat', '2', '--delay', '80', '1')
        eventually(lambda: self.desktop.viewable(window), 'the window to come back')
        self.assertEqual(self.driver.execute('return window.__kept'), 'still here')


class EarlyStatusTest(unittest.TestCase):
    """The Engine speaks as soon as it starts, before the page has loaded."""

    def test_status_lines_written_before_the_page_loaded_all_reach_its_listener_in_order(self):
        desktop = Desktop(tray=True)
        self.addCleanup(desktop.close)
        launcher = Launcher(desktop)
        lines = [
            {'evt': 'status', 'loggedIn': True, 'rejected': True, 'rejectReason': '첫째 줄',
             'email': 'first@example.com', 'version': '1.0.0', 'root': '/one'},
            {'evt': 'status', 'loggedIn': False, 'rejected': False},
            {'evt': 'status', 'loggedIn': True, 'rejected': True, 'rejectReason': '셋째 줄',
             'email': 'third@example.com', 'version': '3.0.0', 'root': '/three'},
        ]
        first_output = desktop.path('first-output')
        with open(first_output, 'w', encoding='utf-8') as f:
            f.write(''.join(json.dumps(line, ensure_ascii=False) + '\n' for line in lines))
        desktop.env['ENGINE_DOUBLE_FIRST_OUTPUT'] = first_output
        # WebDriver starts the Launcher; the session then asks for the view,
        # which only then loads the page.
        driver = WebDriver(desktop, launcher)
        written = eventually(lambda: launcher._engine_start().get('first_output_by'), 'the Engine')
        page_began = driver.execute('return performance.timeOrigin') / 1000
        if written >= page_began:
            self.skipTest('the page began to load before the Engine wrote: nothing was held')

        # The page's own listener was the first: it got the three lines, in
        # order, and shows what the last one says.
        shown = eventually(lambda: driver.execute('''
            const account = document.getElementById('account');
            const reason = document.getElementById('reject-reason');
            return account && account.textContent === 'third@example.com' && reason && {
              account: account.textContent, reason: reason.textContent,
              root: document.getElementById('ws-path').textContent,
              version: document.getElementById('ver').textContent};'''), 'the last status')
        self.assertEqual(shown, {'account': 'third@example.com', 'reason': '셋째 줄',
                                 'root': '/three', 'version': 'v3.0.0'})
        # A listener added now gets only what comes after it.
        driver.execute_async('''window.__later = [];
            window.__launcher__.listen('engine-status', (p) => window.__later.push(p))
              .then(() => done(true));''')
        launcher.feed_engine_output('{"evt":"status","loggedIn":false}')
        launcher.feed_engine_output('{"evt":"status","loggedIn":false,"n":2}')
        eventually(lambda: driver.execute('return window.__later.length') >= 2, 'the later lines')
        self.assertEqual(driver.execute('return window.__later'),
                         [{'evt': 'status', 'loggedIn': False},
                          {'evt': 'status', 'loggedIn': False, 'n': 2}])


if __name__ == '__main__':
    unittest.main(verbosity=2)
