"""The Windows Launcher's real WebView2 adapter under Wine, against the
WebView2 stand-in (webview2_stand_in/), which takes the loader's place beside
a test copy of the Launcher. The stand-in runs no JavaScript: the tests act
as the page through its control channel (requests as the page's loader makes
them, web messages, navigations, new windows, permission and download
requests) and read back what the Launcher asked of the control, from its
journal."""
import json
import os
import shutil
import socket
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', '..', 'gui'))
os.environ.setdefault('TIDEWICK_LAUNCHER', os.environ['TIDEWICK_WINDOWS_LAUNCHER'])

from gui_harness import Desktop, eventually, file_lines, free_port  # noqa: E402
from wine_launcher import WineLauncher  # noqa: E402
from wine_prefix import wine_path  # noqa: E402

STAND_IN = os.environ['TIDEWICK_WEBVIEW2_STAND_IN']
DIST = os.environ['TIDEWICK_PAGE_DIST']
ORIGIN = 'https://app.tidewick.invalid'
START = ORIGIN + '/index.html'
TYPES = {'.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css',
         '.svg': 'image/svg+xml'}
PAGE_COLOUR = '0915ff'  # config::kPageBackground
INVALID_STATE = 0x8007139F  # HRESULT_FROM_WIN32(ERROR_INVALID_STATE)
E_ABORT = 0x80004004
# The event handlers the Launcher adds to a control serving the page's files.
HANDLERS = 9
PERMISSION_DENY = 2
PROGRAMMATIC = 0
ANSWER = 'window.__launcher_answer__&&window.__launcher_answer__('
EVENT = 'window.__launcher_event__&&window.__launcher_event__("engine-status",'

NO_RUNTIME = ('Microsoft Edge WebView2 런타임이 설치되어 있지 않아 tidewick을 시작할 수 없으니 '
              'https://developer.microsoft.com/microsoft-edge/webview2/ 에서 런타임을 설치한 뒤 '
              '다시 실행해 주세요.')
NO_LOADER = ('tidewick 폴더에 WebView2Loader.dll이 없어 tidewick을 시작할 수 없으니 '
             'tidewick을 다시 설치해 주세요.')


def view_failed(hresult):
    return 'tidewick 창에 화면을 띄울 수 없어 종료합니다. (WebView2 오류 HRESULT 0x%08X)' % hresult


class StandInLauncher(WineLauncher):
    """The Launcher with the stand-in as its WebView2 loader."""

    def __init__(self, desktop, fail=None, engine_env=None, **kwargs):
        self.port = free_port()
        self.journal_file = desktop.path('webview2.journal')
        env = {'TIDEWICK_WEBVIEW2_STAND_IN_PORT': str(self.port),
               'TIDEWICK_WEBVIEW2_STAND_IN_JOURNAL': wine_path(self.journal_file)}
        if fail:
            env['TIDEWICK_WEBVIEW2_STAND_IN_FAIL'] = fail
        env.update(engine_env or {})
        # The default browser: the host's xdg-open, which Wine's browser
        # hand-off runs, records each address it is given.
        tools = desktop.path('bin')
        os.makedirs(tools, exist_ok=True)
        with open(os.path.join(tools, 'xdg-open'), 'w') as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$1" >> %s\n' % desktop.path('browser.record'))
        os.chmod(os.path.join(tools, 'xdg-open'), 0o755)
        env['PATH'] = tools + os.pathsep + desktop.env['PATH']
        super().__init__(desktop, plain_view=False, loader=kwargs.pop('loader', STAND_IN),
                         env=env)
        self.connection = None

    def ask(self, op, **request):
        """One request of the control channel, answered from the Launcher's
        message loop."""
        if self.connection is None:
            self.connection = eventually(self._connect, 'the control channel', timeout=60)
            self.answers = self.connection.makefile('rb')
        self.connection.sendall((json.dumps(dict(request, op=op)) + '\n').encode())
        return json.loads(self.answers.readline())

    def stop(self):
        if self.connection is not None:
            self.answers.close()
            self.connection.close()
            self.connection = None
        super().stop()

    def _connect(self):
        try:
            return socket.create_connection(('127.0.0.1', self.port), timeout=30)
        except OSError:
            return None

    def journal(self):
        return [json.loads(line) for line in file_lines(self.journal_file)]

    def calls(self, name):
        return [e for e in self.journal() if e.get('call') == name]

    def scripts(self):
        return [e['script'] for e in self.calls('ExecuteScript')]

    def page_shown(self):
        """Waits for the start page's document, and returns its number."""
        shown = eventually(lambda: [e for e in self.journal() if 'document' in e and e.get('uri') == START],
                           'the start page', timeout=60)
        return shown[0]['document']

    def controller(self):
        return self.ask('state')['controllers'][-1]

    def post(self, message, source=START):
        return self.ask('post', source=source, message=json.dumps(message, separators=(',', ':')))


class StandInTestCase(unittest.TestCase):
    def setUp(self):
        self.desktop = None

    def launcher(self, **kwargs):
        """A Launcher on a desktop of its own."""
        self.desktop = Desktop(tray=True)
        self.addCleanup(self.desktop.close)
        launcher = StandInLauncher(self.desktop, **kwargs)
        self.addCleanup(launcher.stop)
        launcher.start()
        return launcher

    def round_trip(self, launcher, request_id):
        """A command from the page now shown reaches the Engine, and its
        answer that page."""
        document = launcher.controller()['document']
        lines = len(launcher.engine_lines())
        launcher.post({'id': request_id, 'op': 'invoke', 'command': 'engine_retry'})
        eventually(lambda: len(launcher.engine_lines()) > lines, 'the retry line')
        answer = eventually(lambda: [s for s in launcher.calls('ExecuteScript')
                                     if s['script'].startswith(ANSWER + '%d,' % request_id)],
                            'the answer')
        self.assertEqual(answer[0]['document'], document)

    def start_pages(self, launcher):
        """The navigations to the start page the Launcher asked for."""
        return [c for c in launcher.calls('Navigate') if c['uri'] == START]

    def assert_served_by_own_environment(self, launcher):
        """A page file requested in the control now shown is answered with a
        response its own environment made; none was refused anywhere."""
        got = launcher.ask('request', uri=START)
        self.assertEqual((got['answered'], got['status']), (True, 200))
        self.assertEqual(got['environment'], launcher.controller()['environment'])
        self.assertEqual([e for e in launcher.journal() if 'refused' in e], [])


class WebViewTest(StandInTestCase):

    def test_the_page_requests_are_filtered_with_the_newest_call_the_runtime_has(self):
        # name of the call, with the request source kinds (all of them)
        cases = [({}, 'AddWebResourceRequestedFilterWithRequestSourceKinds', 0xFFFFFFFF),
                 ({'TIDEWICK_WEBVIEW2_STAND_IN_WITHOUT_22': '1'}, 'AddWebResourceRequestedFilter',
                  None)]
        for env, call, kinds in cases:
            with self.subTest(call=call):
                launcher = self.launcher(engine_env=env)
                launcher.page_shown()
                filters = [e for e in launcher.journal()
                           if e.get('call', '').startswith('AddWebResourceRequestedFilter')]
                self.assertEqual([(f['call'], f['uri'], f['context'], f.get('kinds'))
                                  for f in filters], [(call, ORIGIN + '/*', 0, kinds)])
                got = launcher.ask('request', uri=ORIGIN + '/index.html')
                self.assertEqual((got['answered'], got['status']), (True, 200))

    def test_the_page_files_are_served_byte_identical_and_nothing_else_as_the_app(self):
        launcher = self.launcher()
        launcher.page_shown()
        files = [os.path.relpath(os.path.join(root, name), DIST)
                 for root, _, names in os.walk(DIST) for name in names]
        self.assertIn('index.html', files)
        for file in files:
            with self.subTest(file=file):
                with open(os.path.join(DIST, file), 'rb') as f:
                    expected = f.read()
                got = launcher.ask('request', uri=ORIGIN + '/' + file)
                self.assertEqual((got['answered'], got['status']), (True, 200))
                self.assertIn('Content-Type: ' + TYPES[os.path.splitext(file)[1]],
                              got['headers'].split('\r\n'))
                self.assertEqual(bytes.fromhex(got['body']), expected)
        for path in ('/', '/missing.js', '/index.html/x', '/INDEX.HTML', '/assets/'):
            with self.subTest(path=path):
                got = launcher.ask('request', uri=ORIGIN + path)
                self.assertEqual((got['answered'], got['status']), (True, 404))
        # Other origins go to the network: the Launcher never answers them.
        for uri in ('https://example.invalid/index.html', ORIGIN + '.example/index.html',
                    'http://app.tidewick.invalid/index.html'):
            with self.subTest(uri=uri):
                self.assertEqual(launcher.ask('request', uri=uri), {'answered': False})

    def test_a_command_reaches_the_engine_and_its_answer_the_page_that_asked(self):
        launcher = self.launcher()
        document = launcher.page_shown()
        launcher.post({'id': 7, 'op': 'invoke', 'command': 'engine_retry'})
        eventually(launcher.engine_lines, 'the retry line')
        answers = eventually(lambda: [s for s in launcher.calls('ExecuteScript')
                                      if s['script'].startswith(ANSWER)], 'the answer')
        self.assertEqual([(a['script'], a['document']) for a in answers],
                         [(ANSWER + '7,true,"null")', document)])

        # Another origin, and a message that is no bridge message: dropped
        # unanswered, with a line in the log.
        launcher.post({'id': 8, 'op': 'invoke', 'command': 'engine_logout'},
                      source='https://example.invalid/index.html')
        launcher.ask('post', source=START, message='not json')
        # A frame's message never reaches the web view's handler.
        self.assertEqual(launcher.ask('post', source=START, frame=True, message=json.dumps(
            {'id': 10, 'op': 'invoke', 'command': 'engine_logout'})), {'delivered': False})
        launcher.post({'id': 9, 'op': 'invoke', 'command': 'engine_logout'})
        eventually(lambda: len(launcher.engine_lines()) == 2, 'the logout line')
        time.sleep(0.5)
        self.assertEqual(launcher.engine_lines(), ['{"cmd":"retry"}', '{"cmd":"logout"}'])
        answered = [s['script'] for s in launcher.calls('ExecuteScript') if s['script'].startswith(ANSWER)]
        self.assertEqual(answered, [ANSWER + '7,true,"null")', ANSWER + '9,true,"null")'])
        log = launcher.log()
        self.assertIn('ERROR page bridge: message from https://example.invalid refused', log)
        self.assertIn('ERROR page bridge: a message without an integer id was dropped', log)

    def test_a_message_that_is_not_a_string_is_logged_and_its_call_answered_with_an_error(self):
        launcher = self.launcher()
        document = launcher.page_shown()
        # value posted, answered
        cases = [({'id': 21, 'op': 'invoke', 'command': 'engine_retry'}, True),
                 ([22], False),
                 (23, False)]
        for value, answered in cases:
            with self.subTest(value=value):
                self.assertEqual(launcher.ask('post', source=START, value=value),
                                 {'delivered': True})
        answer = eventually(lambda: [s for s in launcher.calls('ExecuteScript')
                                     if s['script'].startswith(ANSWER + '21,')], 'the error')
        self.assertEqual([(a['script'], a['document']) for a in answer],
                         [(ANSWER + '21,false,"invalid message: not a string")', document)])
        time.sleep(0.5)
        self.assertEqual([s for s in launcher.scripts() if s.startswith(ANSWER)],
                         [answer[0]['script']])
        self.assertEqual(launcher.engine_lines(), [])
        self.assertEqual(
            launcher.log().count('ERROR page bridge: a message was dropped: not a string'),
            len(cases))

    def test_engine_status_lines_reach_the_page_in_order(self):
        lines = ['{"evt":"status","loggedIn":false,"n":%d}' % n for n in range(1, 4)]
        output = os.path.join(tempfile.mkdtemp(dir=os.environ.get('TIDEWICK_GUI_TMP')),
                              'engine.output')
        self.addCleanup(shutil.rmtree, os.path.dirname(output))
        with open(output, 'w') as f:
            f.write('\0'.join(line + '\n' for line in lines))
        launcher = self.launcher(engine_env={'SCRIPTED_ENGINE_MODE': 'emit',
                                             'SCRIPTED_ENGINE_OUTPUT': wine_path(output)})
        document = launcher.page_shown()
        # Held until the page listens; then after the listen's answer, in order.
        time.sleep(1.0)
        launcher.post({'id': 1, 'op': 'listen', 'event': 'engine-status'})

        def delivered():
            scripts = [s for s in launcher.scripts() if s.startswith((ANSWER, EVENT))]
            return scripts if len(''.join(scripts).split(EVENT)) > len(lines) else None
        scripts = eventually(delivered, 'the held status lines')
        self.assertTrue(scripts[0].startswith(ANSWER + '1,true,'), scripts)
        # Each event's payload is the JSON string literal right after its name.
        payloads = [json.loads(json.JSONDecoder().raw_decode(part)[0])
                    for part in ''.join(scripts).split(EVENT)[1:]]
        self.assertEqual([p['n'] for p in payloads], [1, 2, 3])
        self.assertEqual({s['document'] for s in launcher.calls('ExecuteScript')}, {document})

    def test_the_view_stays_on_the_app_and_refuses_what_a_browser_would_do(self):
        launcher = self.launcher()
        launcher.page_shown()
        navigations = [
            # uri, by the user, in a frame, cancelled
            ('https://example.invalid/link?a=1', True, False, True),
            ('https://example.invalid/script', False, False, True),
            ('https://example.invalid/frame', False, True, True),
            ('file:///C:/windows/win.ini', True, False, True),
            (ORIGIN + '/index.html#next', False, False, False),
        ]
        for uri, user, frame, cancelled in navigations:
            with self.subTest(uri=uri, frame=frame):
                got = launcher.ask('navigate', uri=uri, user=user, frame=frame)
                self.assertEqual(got, {'cancelled': cancelled})
        got = launcher.ask('new_window', uri='https://example.invalid/window', user=True)
        self.assertEqual(got, {'handled': True, 'opened': False})
        got = launcher.ask('new_window', uri=ORIGIN + '/index.html', user=True)
        self.assertEqual(got, {'handled': True, 'opened': False})
        # Only what the user followed went to the browser.
        eventually(lambda: len(self.desktop.browser_record()) >= 2, 'the browser')
        time.sleep(1.0)
        self.assertEqual(sorted(self.desktop.browser_record()),
                         ['https://example.invalid/link?a=1', 'https://example.invalid/window'])
        for kind in range(0, 7):
            with self.subTest(permission=kind):
                got = launcher.ask('permission', uri=START, kind=kind)
                self.assertEqual(got, {'state': PERMISSION_DENY})
        self.assertEqual(launcher.ask('download', uri=ORIGIN + '/index.html'),
                         {'cancelled': True, 'handled': True})

    def test_the_settings_keep_to_a_page_and_a_release_build_has_no_browser_tools(self):
        off = {'IsZoomControlEnabled': False, 'IsPinchZoomEnabled': False,
               'IsStatusBarEnabled': False, 'AreHostObjectsAllowed': False,
               'IsWebMessageEnabled': True, 'IsBuiltInErrorPageEnabled': False,
               'IsPasswordAutosaveEnabled': False, 'IsGeneralAutofillEnabled': False}
        cases = [
            # the test build keeps the developer tools; a release build does not
            ({}, True),
            ({'TIDEWICK_TEST_RELEASE_VIEW': '1'}, False),
        ]
        for env, tools in cases:
            with self.subTest(release=not tools):
                launcher = self.launcher(engine_env=env)
                launcher.page_shown()
                settings = launcher.controller()['settings']
                expected = dict(off, AreDevToolsEnabled=tools, AreDefaultContextMenusEnabled=tools,
                                AreBrowserAcceleratorKeysEnabled=tools)
                self.assertEqual({k: settings[k] for k in expected}, expected)
                # Set before the start page's navigation, never after.
                names = [e.get('call') for e in launcher.journal()]
                self.assertLess(max(i for i, n in enumerate(names) if n and n.startswith('put_Are')),
                                names.index('Navigate'))
                # In force in each document the view committed, with the bridge in.
                commits = [e for e in launcher.journal() if 'document' in e and 'settings' in e]
                self.assertEqual([c['uri'] for c in commits], [START])
                self.assertEqual(commits[0]['settings'],
                                 {'IsScriptEnabled': True, 'IsWebMessageEnabled': True,
                                  'AreDefaultScriptDialogsEnabled': True})
                self.assertEqual(commits[0]['scripts'], 1)

    def test_the_control_has_the_page_colour_from_its_first_frame(self):
        launcher = self.launcher()
        launcher.page_shown()
        journal = launcher.journal()
        environment = [e for e in journal
                       if e.get('call') == 'CreateCoreWebView2EnvironmentWithOptions']
        self.assertEqual([e['WEBVIEW2_DEFAULT_BACKGROUND_COLOR'] for e in environment],
                         ['FF' + PAGE_COLOUR.upper()])
        colour = [255] + [int(PAGE_COLOUR[i:i + 2], 16) for i in (0, 2, 4)]
        self.assertEqual([e['background'] for e in journal if e.get('created') == 'controller'],
                         [colour])
        names = [e.get('call') for e in journal]
        self.assertLess(names.index('put_DefaultBackgroundColor'), names.index('Navigate'))
        self.assertEqual(launcher.calls('put_DefaultBackgroundColor')[0]['value'], colour)
        self.assertEqual(launcher.controller()['background'], colour)


class WindowTest(StandInTestCase):
    """The control in the window: its bounds, its visibility, the focus, and
    its end."""

    def xdotool(self, *args):
        self.desktop.run_tool('/usr/bin/xdotool', *args)

    def test_bounds_visibility_focus_and_close(self):
        launcher = self.launcher()
        window = launcher.main_window()
        launcher.page_shown()
        self.assertEqual(launcher.controller()['bounds'], [0, 0, 420, 640])
        # The window had the focus when the control arrived: the page has it.
        eventually(lambda: launcher.calls('MoveFocus'), 'the focus in the page')
        self.assertEqual(launcher.calls('MoveFocus')[0]['reason'], PROGRAMMATIC)

        icon = launcher.tray_icon()
        self.desktop.x.request_close(window)
        eventually(lambda: not self.desktop.viewable(window), 'the window to hide')
        eventually(lambda: launcher.controller()['visible'] is False, 'the view to be hidden')
        self.assertEqual(launcher.controller()['bounds'], [0, 0, 420, 640])

        self.xdotool('mousemove', '--window', str(icon), '8', '8', 'click', '--repeat', '2',
                     '--delay', '80', '1')
        eventually(lambda: self.desktop.viewable(window), 'a double click to show the window')
        eventually(lambda: launcher.controller()['visible'] is True, 'the view to be shown')
        self.assertEqual(launcher.controller()['bounds'], [0, 0, 420, 640])
        # Moved: the control is told, for its pop-ups' sake.
        self.xdotool('windowmove', str(window), '40', '50')
        eventually(lambda: launcher.calls('NotifyParentWindowPositionChanged'), 'the move')
        # Minimized from the window menu: hidden, with its bounds kept.
        self.xdotool('windowfocus', str(window))
        self.xdotool('key', '--window', str(window), 'alt+space')
        time.sleep(0.5)
        self.xdotool('key', 'n')
        eventually(lambda: launcher.controller()['visible'] is False, 'the view to be minimized')
        self.assertEqual(launcher.controller()['bounds'], [0, 0, 420, 640])
        self.assertNotIn([0, 0, 0, 0], [c['value'] for c in launcher.calls('put_Bounds')])

        self.xdotool('mousemove', '--window', str(icon), '8', '8', 'click', '3')
        menu = launcher.menu(besides=[window])
        geometry = self.desktop.run_tool('/usr/bin/xdotool', 'getwindowgeometry', str(menu))
        width, height = (int(n) for n in geometry.split('Geometry: ')[1].split()[0].split('x'))
        self.xdotool('mousemove', '--window', str(menu), str(width // 2), str(height * 3 // 4),
                     'click', '1')
        self.assertEqual(launcher.process.wait(30), 0)
        self.assertEqual(len(launcher.calls('Close')), 1)
        eventually(launcher.engine_lines, 'the quit line')
        self.assertEqual(launcher.engine_lines(), ['{"cmd":"quit"}'])
        eventually(lambda: not launcher.engine_running(), 'the Engine to end')
        eventually(lambda: launcher.tray_icons() == [], 'the tray icon to go')


class HiddenWindowTest(StandInTestCase):
    """The window waiting in the tray: its control is closed once the window
    has been hidden for the (shortened) delay, so that the runtime's
    processes end, and a new one shows the page again with what the page
    kept."""

    def test_the_control_is_closed_while_hidden_and_made_again_when_shown(self):
        launcher = self.launcher(engine_env={'TIDEWICK_TEST_HIDDEN_RELEASE_MS': '1500'})
        window = launcher.main_window()
        launcher.page_shown()
        state = {'screen': 'status', 'status': {'loggedIn': True}, 'dialog': '다른 PC'}
        launcher.post({'id': 1, 'op': 'page.saveState', 'state': state})
        eventually(lambda: [s for s in launcher.scripts() if s.startswith(ANSWER + '1,true,')],
                   'the saved state')

        icon = launcher.tray_icon()
        self.desktop.x.request_close(window)
        eventually(lambda: not self.desktop.viewable(window), 'the window to hide')
        eventually(lambda: launcher.calls('Close'), 'the control to be closed', timeout=30)
        journal = launcher.journal()
        self.assertEqual([e['handlers_released'] for e in journal if 'handlers_released' in e],
                         [HANDLERS])
        self.assertEqual([e for e in journal if 'browser_process' in e],
                         [{'browser_process': 'exited', 'reason': 'all WebViews closed'}])
        # Nothing else is asked of the runtime while the window stays hidden.
        time.sleep(3)
        self.assertEqual(launcher.journal(), journal)
        self.assertIsNone(launcher.process.poll())

        self.desktop.run_tool('/usr/bin/xdotool', 'mousemove', '--window', str(icon), '8', '8',
                              'click', '--repeat', '2', '--delay', '80', '1')
        eventually(lambda: self.desktop.viewable(window), 'the window to show')
        controllers = eventually(lambda: [c for c in launcher.ask('state')['controllers']
                                          if not c['closed'] and c['source'] == START] or None,
                                 'a new control with the start page', timeout=60)
        self.assertEqual(len(launcher.ask('state')['controllers']), 2)
        self.assertEqual(controllers[0]['bounds'], [0, 0, 420, 640])
        self.assertTrue(controllers[0]['visible'])
        self.assertNotEqual(controllers[0]['environment'],
                            launcher.ask('state')['controllers'][0]['environment'])
        self.assert_served_by_own_environment(launcher)
        # It has the page's colour from its first frame, as at start.
        self.assertEqual([e['background'] for e in launcher.journal()
                          if e.get('created') == 'controller'], [[255, 9, 21, 255]] * 2)
        # The page's new document gets back what the one before kept.
        launcher.post({'id': 1, 'op': 'page.restoreState'})

        def answered():
            journal = launcher.journal()
            made = [i for i, e in enumerate(journal) if e.get('created') == 'controller'][-1]
            return [e for e in journal[made:] if e.get('call') == 'ExecuteScript'
                    and e['script'].startswith(ANSWER + '1,true,')]
        answer = eventually(answered, 'the kept state')
        text = json.JSONDecoder().raw_decode(answer[0]['script'][len(ANSWER + '1,true,'):])[0]
        self.assertEqual(json.loads(text), state)


# COREWEBVIEW2_PROCESS_FAILED_KIND
BROWSER_PROCESS_EXITED, RENDER_PROCESS_EXITED, RENDER_PROCESS_UNRESPONSIVE = 0, 1, 2
UTILITY_PROCESS_EXITED = 4
GIVEN_UP = ('tidewick 화면이 짧은 시간에 여러 번 비정상 종료되어 더 이상 다시 열지 않습니다. 트레이 '
            '아이콘 메뉴의 "종료"로 tidewick을 끝낸 뒤 다시 실행해 주세요.')


class RecoveryTest(StandInTestCase):
    """A failed web view process brings the page back, as a fresh start does,
    and a page that keeps failing is given up with a word to the user."""

    def test_the_page_comes_back_after_each_kind_of_failure_until_it_is_given_up(self):
        launcher = self.launcher()
        launcher.page_shown()
        self.round_trip(launcher, 1)

        # The page's own process: the same control opens the start page again.
        for n in (1, 2):
            before = launcher.controller()['document']
            launcher.ask('process_failed', kind=RENDER_PROCESS_EXITED)
            eventually(lambda: len(self.start_pages(launcher)) == 1 + n, 'the start page again')
            eventually(lambda: launcher.controller()['document'] != before, 'a new document')
            self.assertEqual(launcher.controller()['source'], START)
            self.round_trip(launcher, 1 + n)
        self.assertEqual(len(launcher.ask('state')['controllers']), 1)
        self.assertEqual(launcher.calls('Reload'), [])

        # A helper process: the runtime makes it again by itself.
        launcher.ask('process_failed', kind=UTILITY_PROCESS_EXITED)
        time.sleep(1.0)
        self.assertEqual(len(self.start_pages(launcher)), 3)

        # The browser process took the control with it: a new one in the
        # same window, at the window's size, with the start page.
        launcher.ask('process_failed', kind=BROWSER_PROCESS_EXITED)
        controllers = eventually(lambda: [c for c in launcher.ask('state')['controllers']
                                          if not c['closed'] and c['source'] == START] or None,
                                 'a new control with the start page', timeout=60)
        state = launcher.ask('state')['controllers']
        self.assertEqual(len(state), 2)
        self.assertTrue(state[0]['closed'])
        self.assertEqual(controllers[0]['bounds'], [0, 0, 420, 640])
        self.assertTrue(controllers[0]['visible'])
        self.assertNotEqual(state[0]['environment'], state[1]['environment'])
        self.assert_served_by_own_environment(launcher)
        self.round_trip(launcher, 9)
        # Every document of either control was committed with the page's
        # settings in force and the bridge in; no control went by dropping it.
        journal = launcher.journal()
        commits = [e for e in journal if 'document' in e and 'settings' in e]
        self.assertEqual([c['uri'] for c in commits], [START] * 4)
        for commit in commits:
            self.assertEqual(commit['settings'],
                             {'IsScriptEnabled': True, 'IsWebMessageEnabled': True,
                              'AreDefaultScriptDialogsEnabled': True})
            self.assertEqual(commit['scripts'], 1)
        self.assertEqual([e for e in journal if e.get('closed_by') == 'last reference released'], [])

        # A fourth failure within a short time: given up, and the user told.
        def titled():
            return self.desktop.find_windows('--onlyvisible', '--name', '^tidewick$')
        window = titled()
        launcher.ask('process_failed', kind=RENDER_PROCESS_EXITED)
        eventually(lambda: GIVEN_UP in launcher.log(), 'the give-up line', timeout=60)
        box = eventually(lambda: [w for w in titled() if w not in window], 'the message box')
        self.assertEqual([e for e in launcher.ask('state')['journal'] if 'nested_loop_in' in e], [])
        self.assertEqual(len(self.start_pages(launcher)), 4)
        self.desktop.run_tool('/usr/bin/xdotool', 'mousemove', '--window', str(box[-1]), '10', '10',
                              'key', 'Return')
        # The Launcher lives on in the tray.
        time.sleep(1.0)
        self.assertIsNone(launcher.process.poll())

    def test_a_page_that_ends_before_its_first_commit_gets_the_start_page(self):
        launcher = self.launcher(engine_env={'TIDEWICK_WEBVIEW2_STAND_IN_HOLD': 'navigation'})
        eventually(lambda: [e for e in launcher.journal() if e.get('held') == START],
                   'the start page held', timeout=60)
        self.assertEqual(launcher.controller()['source'], 'about:blank')
        launcher.ask('process_failed', kind=RENDER_PROCESS_EXITED)
        eventually(lambda: len(self.start_pages(launcher)) == 2, 'the start page again')
        launcher.ask('release', what='navigation')
        eventually(lambda: launcher.controller()['source'] == START, 'the start page')
        self.round_trip(launcher, 1)

    def test_a_hung_page_is_given_time_and_recovered_once_however_long_it_hangs(self):
        # seconds hung, whether the start page is opened again
        cases = [(8, False), (60, True)]
        for seconds, recovered in cases:
            with self.subTest(seconds=seconds):
                launcher = self.launcher(
                    engine_env={'TIDEWICK_WEBVIEW2_STAND_IN_HANG_PERIOD_MS': '2000'})
                launcher.page_shown()
                launcher.post({'id': 1, 'op': 'listen', 'event': 'engine-status'})
                eventually(lambda: [s for s in launcher.scripts() if s.startswith(ANSWER + '1,')],
                           'the listen answer')
                document = launcher.controller()['document']
                launcher.ask('hang')
                time.sleep(seconds)
                hang_reports = [e for e in launcher.journal() if e.get('event') == 'ProcessFailed']
                self.assertGreaterEqual(len(hang_reports), seconds // 2 - 1)
                launcher.ask('answer')
                if recovered:
                    eventually(lambda: launcher.controller()['document'] != document,
                               'the start page again')
                time.sleep(1.0)
                self.assertEqual(len(self.start_pages(launcher)), 2 if recovered else 1)
                self.assertEqual(launcher.controller()['source'], START)
                self.assertEqual(launcher.controller()['document'],
                                 document + 1 if recovered else document)
                self.assertNotIn(GIVEN_UP, launcher.log())
                self.assertEqual(launcher.log().count('the page is given up'), 0)
                # The page answers again, in the document it shows.
                self.round_trip(launcher, 2)
                launcher.stop()

    def test_a_page_still_hung_after_the_start_page_gets_a_control_closed_outside_its_event(self):
        launcher = self.launcher(engine_env={'TIDEWICK_WEBVIEW2_STAND_IN_HANG_PERIOD_MS': '2000'})
        launcher.page_shown()
        launcher.ask('hang')

        # After 30 s the start page is asked for in the hung process, which
        # never commits it; a minute later the control is made again.
        def replaced():
            state = launcher.ask('state')['controllers']
            return state if len(state) == 2 and state[1]['source'] == START else None
        state = eventually(replaced, 'a new control with the start page', timeout=180)
        self.assertTrue(state[0]['closed'])
        self.assertFalse(state[1]['closed'])
        journal = launcher.journal()
        # The hung control was closed from the message loop, once its
        # ProcessFailed handler had returned, and let go of its handlers.
        self.assertEqual([e for e in journal if 'closed_inside' in e], [])
        closed = [i for i, e in enumerate(journal) if e.get('call') == 'Close']
        self.assertEqual(len(closed), 1)
        self.assertEqual(journal[closed[0] + 1], {'handlers_released': HANDLERS})
        self.assertEqual([e for e in journal[closed[0]:] if e.get('event') == 'ProcessFailed'], [])
        self.assertEqual(len(self.start_pages(launcher)), 3)
        self.assert_served_by_own_environment(launcher)
        self.round_trip(launcher, 1)
        self.assertNotIn(GIVEN_UP, launcher.log())

    def test_a_browser_crash_before_the_bridge_script_is_in_brings_a_working_window(self):
        # how a completion pending when its control closed arrives
        for late in ('drop', 'fail'):
            with self.subTest(late=late):
                launcher = self.launcher(engine_env={
                    'TIDEWICK_WEBVIEW2_STAND_IN_HOLD': 'script',
                    'TIDEWICK_WEBVIEW2_STAND_IN_CLOSED_COMPLETIONS': late})
                eventually(lambda: launcher.calls('AddScriptToExecuteOnDocumentCreated'),
                           'the bridge script', timeout=60)
                launcher.ask('process_failed', kind=BROWSER_PROCESS_EXITED)
                eventually(lambda: len(launcher.calls('AddScriptToExecuteOnDocumentCreated')) == 2,
                           'the bridge script in the new control', timeout=60)
                launcher.ask('release', what='script')
                shown = eventually(lambda: [e for e in launcher.journal()
                                            if 'document' in e and e.get('uri') == START],
                                   'the start page', timeout=60)
                self.assertEqual(shown[0]['scripts'], 1, 'the bridge in before the page')
                state = launcher.ask('state')['controllers']
                self.assertEqual([c['closed'] for c in state], [True, False])
                self.assertEqual(len(self.start_pages(launcher)), 1)
                self.assertIsNone(launcher.process.poll())
                self.round_trip(launcher, 1)
                launcher.stop()


class CreationRetryTest(StandInTestCase):
    """A control that could not be made is asked for again as the runtime's
    documentation says: from a new environment, unless the failure is
    ERROR_INVALID_STATE, which another try would meet again."""

    def test_the_nth_creation_fails_and_the_window_comes_back(self):
        retried = ('ERROR web view: the control could not be made (HRESULT 0x80004005); '
                   'trying again in a new environment')
        # failure rule, browser crash first, environments made, controllers asked for, log line
        cases = [('controller@1:80004005', False, 2, 2, retried),
                 ('controller@1:80004005,controller@2:8007000e', False, 3, 3, retried),
                 ('controller@2:80004005', True, 3, 3, retried),
                 # Not tried again at once; the recovery itself is tried again, and counts.
                 ('controller@2:%08x' % INVALID_STATE, True, 3, 3,
                  'page recovery: the web view could not be made again; making the view again')]
        for rule, crash, environments, controllers, line in cases:
            with self.subTest(rule=rule, crash=crash):
                launcher = self.launcher(fail=rule)
                launcher.page_shown()
                if crash:
                    launcher.ask('process_failed', kind=BROWSER_PROCESS_EXITED)
                    eventually(lambda: [c for c in launcher.ask('state')['controllers']
                                        if not c['closed'] and c['source'] == START],
                               'a new control with the start page', timeout=60)
                self.assertEqual(len(launcher.calls('CreateCoreWebView2EnvironmentWithOptions')),
                                 environments)
                self.assertEqual(len(launcher.calls('CreateCoreWebView2Controller')), controllers)
                self.assertIn(line, launcher.log())
                self.assertIsNone(launcher.process.poll())
                self.round_trip(launcher, 1)
                launcher.stop()

    def test_a_control_that_is_never_made_ends_in_a_message_from_the_message_loop(self):
        # failure rule, controllers asked for in all
        cases = [('controller:80004005', 3), ('controller@1:%08x' % INVALID_STATE, 1)]
        for rule, controllers in cases:
            with self.subTest(rule=rule):
                launcher = self.launcher(fail=rule)
                words = view_failed(int(rule.split(':')[1], 16))
                eventually(lambda: words in launcher.log(), 'the message', timeout=60)
                self.assertEqual(len(launcher.calls('CreateCoreWebView2Controller')), controllers)
                self.assertEqual(launcher.calls('Navigate'), [])
                launcher.stop()
        # After a crash, every try fails: each round counts, then the page is given up.
        for code, controllers in ((0x80004005, 1 + 3 * 3), (INVALID_STATE, 1 + 3)):
            with self.subTest(after_crash=hex(code)):
                launcher = self.launcher(fail=','.join('controller@%d:%08x' % (n, code)
                                                       for n in range(2, 20)))
                launcher.page_shown()
                launcher.ask('process_failed', kind=BROWSER_PROCESS_EXITED)
                eventually(lambda: GIVEN_UP in launcher.log(), 'the give-up line', timeout=90)
                self.assertEqual([e for e in launcher.ask('state')['journal']
                                  if 'nested_loop_in' in e], [])
                self.assertIn('page recovery: the web view could not be made again',
                              launcher.log())
                time.sleep(1.0)
                self.assertEqual(len(launcher.calls('CreateCoreWebView2Controller')), controllers)
                self.assertIsNone(launcher.process.poll())
                launcher.stop()


class StartupFailureTest(StandInTestCase):
    """Start-up abandoned: each cause with its own words, from the message
    loop, with what start-up had made taken down, and status 1."""

    def run_failure(self, words, late, act=None, **kwargs):
        launcher = self.launcher(**kwargs)
        if act:
            act(launcher)
        eventually(lambda: words in launcher.log(), 'the message in the log', timeout=60)
        box = eventually(lambda: self.desktop.find_windows('--onlyvisible', '--name', '^tidewick$'),
                         'the message box')
        if late:
            # The box came from the message loop, not from inside a handler.
            # The stand-in answers from the UI thread's loop, after any
            # nested loop has shown itself.
            journal = launcher.ask('state')['journal']
            self.assertEqual([e for e in journal if 'nested_loop_in' in e], [])
            self.assertEqual(launcher.calls('Navigate'), [])
        self.assertEqual(len(box), 1, 'only the message box shows')
        self.assertIsNone(launcher.process.poll(), 'the message waits for the user')
        # Taken down, or never started.
        self.assertEqual(launcher.tray_icons(), [])
        if not late:
            self.assertFalse(launcher.engine_running(), 'no Engine was started')
        self.desktop.run_tool('/usr/bin/xdotool', 'mousemove', '--window', str(box[0]), '10', '10',
                              'key', 'Return')
        self.assertEqual(launcher.process.wait(30), 1)
        eventually(lambda: not launcher.engine_running(), 'the Engine to end')
        return launcher

    def test_a_failure_after_the_tray_and_the_engine_took_them_down(self):
        for step, hresult in (('environment', 0x80004005), ('environment-call', 0x80070005),
                              ('controller', 0x8007000E)):
            with self.subTest(step=step):
                self.run_failure(view_failed(hresult), late=True,
                                 fail='%s:%08x' % (step, hresult))

    def test_a_window_destroyed_while_its_control_is_made_is_not_used_again(self):
        def destroy_window(launcher):
            eventually(lambda: launcher.calls('CreateCoreWebView2Controller'), 'the control',
                       timeout=60)
            self.assertEqual(launcher.ask('destroy_parent'), {'destroyed': True})

        launcher = self.run_failure(view_failed(E_ABORT), late=True, act=destroy_window,
                                    engine_env={'TIDEWICK_WEBVIEW2_STAND_IN_HOLD': 'controller'})
        journal = launcher.journal()
        self.assertIn({'aborted': 'controller', 'reason': 'parent window destroyed'}, journal)
        # Neither a new environment nor a control in the window that is gone.
        self.assertEqual(len(launcher.calls('CreateCoreWebView2EnvironmentWithOptions')), 1)
        self.assertEqual(len(launcher.calls('CreateCoreWebView2Controller')), 1)
        self.assertEqual([e for e in journal if 'created' in e], [])

    def test_a_missing_runtime_or_loader_is_named_before_anything_starts(self):
        for words, kwargs in ((NO_RUNTIME, {'fail': 'no-runtime'}), (NO_LOADER, {'loader': None})):
            with self.subTest(words=words):
                launcher = self.run_failure(words, late=False, **kwargs)
                self.assertEqual(launcher.journal(), [])


if __name__ == '__main__':
    unittest.main(verbosity=2)
