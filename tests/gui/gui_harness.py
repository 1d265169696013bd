"""What the GUI tests share: a private X display with a tray host, a copy of
the Launcher with a stand-in Engine and a stand-in browser, a small WebDriver
client, and the cleanup of every process a test starts.

Each test runs under dbus-run-session (a private session bus) and gets its own
Xvfb display, so tests may run side by side.
"""
import ctypes
import json
import os
import select
import shutil
import signal
import socket
import stat
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

LAUNCHER = os.environ['TIDEWICK_LAUNCHER']
HERE = os.path.dirname(os.path.abspath(__file__))
WEBDRIVER = '/usr/bin/WebKitWebDriver'
TOOLS = os.path.join(HERE, '..', '..', 'tools')
DEMO_BROWSER = os.path.normpath(os.path.join(TOOLS, 'demo-browser', 'demo_browser.py'))
DEMO_ACCOUNT_SERVICE = os.path.normpath(
    os.path.join(TOOLS, 'demo-account-service', 'demo_account_service.py'))


def eventually(condition, what, timeout=15.0, interval=0.05):
    """Polls `condition` until it returns something true, and returns that."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError('timed out waiting for ' + what)
        time.sleep(interval)


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


class Processes:
    """The processes a test started, each leading a process group of its own;
    stopping a group also stops what its leader started (the Launcher's Engine,
    the driver's Launcher)."""

    def __init__(self, log_dir):
        self.log_dir = log_dir
        self.started = []

    def start(self, name, argv, env, **kwargs):
        log = open(os.path.join(self.log_dir, name + '.log'), 'ab')
        try:
            process = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=log,
                                       stderr=subprocess.STDOUT, start_new_session=True, **kwargs)
        finally:
            log.close()
        self.started.append(process)
        return process

    def stop_all(self):
        for sig, grace in ((signal.SIGTERM, 3.0), (signal.SIGKILL, 3.0)):
            for process in reversed(self.started):
                try:
                    os.killpg(process.pid, sig)
                except ProcessLookupError:
                    pass
            deadline = time.monotonic() + grace
            for process in self.started:
                try:
                    process.wait(max(0.0, deadline - time.monotonic()))
                except subprocess.TimeoutExpired:
                    pass
            if not any(group_alive(p.pid) for p in self.started):
                break
        self.started = []


def group_alive(pgid):
    try:
        os.killpg(pgid, 0)
        return True
    except ProcessLookupError:
        return False
    except PermissionError:
        return True


class Xlib:
    """The few Xlib calls the command-line tools do not offer."""

    CLIENT_MESSAGE = 33

    class _ClientMessage(ctypes.Structure):
        _fields_ = [('type', ctypes.c_int), ('serial', ctypes.c_ulong), ('send_event', ctypes.c_int),
                    ('display', ctypes.c_void_p), ('window', ctypes.c_ulong),
                    ('message_type', ctypes.c_ulong), ('format', ctypes.c_int),
                    ('data', ctypes.c_long * 5)]

    class _WindowAttributes(ctypes.Structure):
        _fields_ = [('x', ctypes.c_int), ('y', ctypes.c_int), ('width', ctypes.c_int),
                    ('height', ctypes.c_int), ('border_width', ctypes.c_int), ('depth', ctypes.c_int),
                    ('visual', ctypes.c_void_p), ('root', ctypes.c_ulong), ('class_', ctypes.c_int),
                    ('bit_gravity', ctypes.c_int), ('win_gravity', ctypes.c_int),
                    ('backing_store', ctypes.c_int), ('backing_planes', ctypes.c_ulong),
                    ('backing_pixel', ctypes.c_ulong), ('save_under', ctypes.c_int),
                    ('colormap', ctypes.c_ulong), ('map_installed', ctypes.c_int),
                    ('map_state', ctypes.c_int), ('all_event_masks', ctypes.c_long),
                    ('your_event_mask', ctypes.c_long), ('do_not_propagate_mask', ctypes.c_long),
                    ('override_redirect', ctypes.c_int), ('screen', ctypes.c_void_p)]

    IS_VIEWABLE = 2
    Z_PIXMAP = 2

    def __init__(self, display):
        self.lib = ctypes.CDLL('libX11.so.6')
        self.lib.XOpenDisplay.restype = ctypes.c_void_p
        self.lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.lib.XInternAtom.restype = ctypes.c_ulong
        self.lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self.lib.XGetSelectionOwner.restype = ctypes.c_ulong
        self.lib.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.lib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                        ctypes.c_void_p]
        self.lib.XFlush.argtypes = [ctypes.c_void_p]
        self.lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.lib.XDefaultRootWindow.restype = ctypes.c_ulong
        self.lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.lib.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                        ctypes.POINTER(ctypes.c_ulong),
                                        ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                        ctypes.POINTER(ctypes.c_uint)]
        self.lib.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                                  ctypes.POINTER(Xlib._WindowAttributes)]
        self.lib.XGetImage.restype = ctypes.c_void_p
        self.lib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                       ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.lib.XGetPixel.restype = ctypes.c_ulong
        self.lib.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
        self.lib.XDestroyImage.argtypes = [ctypes.c_void_p]
        self.lib.XFree.argtypes = [ctypes.c_void_p]
        # Xlib's own handler ends the process on an error (a window that
        # went away, say), which would skip the test's cleanup.
        handler_type = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
        self._ignore_errors = handler_type(lambda display, error: 0)
        self.lib.XSetErrorHandler.argtypes = [handler_type]
        self.lib.XSetErrorHandler(self._ignore_errors)
        self.display = self.lib.XOpenDisplay(display.encode())
        if not self.display:
            raise RuntimeError('cannot open display ' + display)

    def atom(self, name):
        return self.lib.XInternAtom(self.display, name.encode(), 0)

    def selection_owner(self, name):
        return self.lib.XGetSelectionOwner(self.display, self.atom(name))

    def request_close(self, window):
        """What a window manager sends when the user closes a window."""
        event = (ctypes.c_long * 24)()  # the size of an XEvent
        message = Xlib._ClientMessage.from_buffer(event)
        message.type = Xlib.CLIENT_MESSAGE
        message.window = window
        message.message_type = self.atom('WM_PROTOCOLS')
        message.format = 32
        message.data[0] = self.atom('WM_DELETE_WINDOW')
        message.data[1] = 0  # CurrentTime
        self.lib.XSendEvent(self.display, window, 0, 0, ctypes.addressof(event))
        self.lib.XFlush(self.display)

    def viewable_top_levels(self):
        """The root's children now on the screen: {window: (x, y, width, height)}."""
        root = self.lib.XDefaultRootWindow(self.display)
        parent, root_out = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        if not self.lib.XQueryTree(self.display, root, ctypes.byref(root_out), ctypes.byref(parent),
                                   ctypes.byref(children), ctypes.byref(count)):
            return {}
        found = {}
        try:
            for i in range(count.value):
                attributes = Xlib._WindowAttributes()
                if (self.lib.XGetWindowAttributes(self.display, children[i], ctypes.byref(attributes))
                        and attributes.map_state == Xlib.IS_VIEWABLE):
                    found[children[i]] = (attributes.x, attributes.y, attributes.width,
                                          attributes.height)
        finally:
            if children:
                self.lib.XFree(children)
        return found

    def screen_pixel(self, x, y):
        """The colour on the screen at (x, y), as 0xRRGGBB: what the X server shows."""
        root = self.lib.XDefaultRootWindow(self.display)
        image = self.lib.XGetImage(self.display, root, x, y, 1, 1, 0xffffffff, Xlib.Z_PIXMAP)
        if not image:
            return None
        try:
            return self.lib.XGetPixel(image, 0, 0) & 0xffffff
        finally:
            self.lib.XDestroyImage(image)

    def close(self):
        self.lib.XCloseDisplay(self.display)


class Desktop:
    """A private X display, optionally with a tray host, and a folder for one
    test's files. The environment keeps the Launcher's and the browser
    stand-in's files inside that folder."""

    def __init__(self, tray=True):
        self.dir = tempfile.mkdtemp(prefix='gui-', dir=os.environ.get('TIDEWICK_GUI_TMP'))
        self.processes = Processes(self.dir)
        self.x = None
        try:
            self.env = self._environment()
            self._start_display()
            if tray:
                self._start_tray()
        except BaseException:
            self.close()
            raise

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def _environment(self):
        env = {k: v for k, v in os.environ.items() if not k.startswith(('XDG_', 'WAYLAND', 'WEBKIT_'))}
        for name in ('home', 'data', 'config', 'cache', 'state', 'runtime'):
            os.makedirs(self.path(name), mode=0o700)
        env.update(HOME=self.path('home'), XDG_DATA_HOME=self.path('data'),
                   XDG_DATA_DIRS='/usr/share', XDG_CONFIG_HOME=self.path('config'),
                   XDG_CONFIG_DIRS=self.path('none'), XDG_CACHE_HOME=self.path('cache'),
                   XDG_STATE_HOME=self.path('state'), XDG_RUNTIME_DIR=self.path('runtime'),
                   # The accessibility bus would only slow every start down here.
                   NO_AT_BRIDGE='1')
        # The default browser: a stand-in that records each address it is given.
        with open(self.path('browser.py'), 'w') as f:
            f.write('import sys\nwith open(sys.argv[1], "a") as f: f.write(sys.argv[2] + "\\n")\n')
        os.makedirs(self.path('data', 'applications'))
        with open(self.path('data', 'applications', 'gui-test-browser.desktop'), 'w') as f:
            f.write('[Desktop Entry]\nType=Application\nName=Test browser\nNoDisplay=true\n'
                    'Exec=/usr/bin/python3 %s %s %%u\n'
                    'MimeType=x-scheme-handler/http;x-scheme-handler/https;\n'
                    % (self.path('browser.py'), self.path('browser.record')))
        with open(self.path('config', 'mimeapps.list'), 'w') as f:
            f.write('[Default Applications]\nx-scheme-handler/http=gui-test-browser.desktop\n'
                    'x-scheme-handler/https=gui-test-browser.desktop\n')
        return env

    def use_demo_browser(self, service_url, decision='continue'):
        """Makes the demo stand-in browser (tools/demo-browser) the default
        browser in place of the recording one, as scripts/run does: it walks
        the demo account service's sign-in page at `service_url` and follows
        the redirect back to the Launcher. Its steps go to demo_browser_log()."""
        with open(self.path('data', 'applications', 'gui-test-browser.desktop'), 'w') as f:
            f.write('[Desktop Entry]\nType=Application\nName=Demo browser\nNoDisplay=true\n'
                    'Exec=/usr/bin/python3 %s --service %s --decision %s --log %s %%u\n'
                    'MimeType=x-scheme-handler/http;x-scheme-handler/https;\n'
                    % (DEMO_BROWSER, service_url, decision, self.path('demo-browser.log')))

    def demo_browser_log(self):
        try:
            with open(self.path('demo-browser.log'), encoding='utf-8') as f:
                return f.read()
        except FileNotFoundError:
            return ''

    def _start_display(self):
        read_end, write_end = os.pipe()
        try:
            self.processes.start('xvfb', ['/usr/bin/Xvfb', '-displayfd', str(write_end), '-screen', '0',
                                          '1280x800x24', '-nolisten', 'tcp', '-noreset'],
                                 self.env, pass_fds=(write_end,))
            os.close(write_end)
            write_end = None
            number = b''
            deadline = time.monotonic() + 15
            while not number.endswith(b'\n'):
                ready, _, _ = select.select([read_end], [], [], max(0.0, deadline - time.monotonic()))
                chunk = os.read(read_end, 16) if ready else b''
                if not chunk:
                    raise RuntimeError('Xvfb did not start')
                number += chunk
        finally:
            os.close(read_end)
            if write_end is not None:
                os.close(write_end)
        self.env['DISPLAY'] = ':' + number.decode().strip()
        self.x = Xlib(self.env['DISPLAY'])

    def _start_tray(self):
        self.processes.start('trayer', ['/usr/bin/trayer', '--edge', 'top', '--align', 'right',
                                        '--height', '32', '--widthtype', 'request'], self.env)
        eventually(lambda: self.x.selection_owner('_NET_SYSTEM_TRAY_S0'), 'the tray host')

    def run_tool(self, *argv):
        return subprocess.run(argv, env=self.env, check=True, capture_output=True,
                              text=True, timeout=30).stdout

    def query(self, *argv):
        """A tool's output, or '' when it fails (a window gone meanwhile)."""
        result = subprocess.run(argv, env=self.env, capture_output=True, text=True, timeout=30)
        return result.stdout if result.returncode == 0 else ''

    def find_windows(self, *criteria):
        result = subprocess.run(['/usr/bin/xdotool', 'search', *criteria], env=self.env,
                                capture_output=True, text=True, timeout=30)
        return [int(w) for w in result.stdout.split()]

    def viewable(self, window):
        return 'Map State: IsViewable' in self.query('/usr/bin/xwininfo', '-id', str(window))

    def browser_record(self):
        try:
            with open(self.path('browser.record')) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def close(self):
        # Xlib ends the process when its server goes away under it.
        if self.x:
            self.x.close()
            self.x = None
        self.processes.stop_all()
        self._stop_strays()
        shutil.rmtree(self.dir, ignore_errors=True)


    def _stop_strays(self):
        """Ends any process still running a program from this test's folder
        (a Launcher or Engine that left its process group)."""
        for entry in os.listdir('/proc'):
            if not entry.isdigit():
                continue
            try:
                exe = os.readlink('/proc/%s/exe' % entry)
                with open('/proc/%s/cmdline' % entry, 'rb') as f:
                    argv = f.read().decode(errors='replace').split('\0')
            except OSError:
                continue
            if any(p.startswith(self.dir + os.sep) for p in [exe] + argv):
                try:
                    os.kill(int(entry), signal.SIGKILL)
                except ProcessLookupError:
                    pass


class Launcher:
    """A copy of the Launcher in the test's folder, with the Engine stand-in
    next to it (or no Engine at all)."""

    def __init__(self, desktop, engine=True):
        self.desktop = desktop
        app = desktop.path('app')
        os.makedirs(app)
        self.program = os.path.join(app, 'tidewick')
        try:
            os.link(LAUNCHER, self.program)
        except OSError:
            shutil.copy2(LAUNCHER, self.program)
        self.record = desktop.path('engine.record')
        self.feed = desktop.path('engine.feed')
        os.mkfifo(self.feed)
        if engine:
            shutil.copy(os.path.join(HERE, 'engine_double.py'), os.path.join(app, 'tidewick-desk'))
            os.chmod(os.path.join(app, 'tidewick-desk'), stat.S_IRWXU)
        desktop.env.update(ENGINE_DOUBLE_RECORD=self.record, ENGINE_DOUBLE_FEED=self.feed)
        self.process = None

    def start(self):
        self.process = self.desktop.processes.start('launcher', [self.program], self.desktop.env)
        return self.process

    def engine_lines(self):
        try:
            with open(self.record, 'rb') as f:
                return f.read().decode().splitlines()
        except FileNotFoundError:
            return []

    def _engine_start(self):
        try:
            with open(self.record + '.start') as f:
                return json.load(f)
        except (FileNotFoundError, ValueError):
            return {}

    def engine_pid(self):
        """The Engine's process id once it has started."""
        return self._engine_start().get('pid')

    def engine_args(self):
        return self._engine_start().get('args')

    def feed_engine_output(self, line):
        """Has the Engine write `line` (and a line feed) to its output."""
        with open(self.feed, 'wb') as feed:
            feed.write(line.encode() + b'\n')

    def main_window(self):
        """The window "main" once it is on the screen."""
        # The tray icon carries the same name; the window's class tells them apart.
        def find():
            return [w for w in self.desktop.find_windows('--onlyvisible', '--name', '^tidewick$')
                    if 'WM_CLASS(STRING) = "tidewick", "Tidewick"'
                    in self.desktop.query('/usr/bin/xprop', '-id', str(w), 'WM_CLASS')]
        return eventually(find, 'the window')[0]

    def tray_icon(self):
        """The tray icon, once the tray host has taken it in."""
        return eventually(lambda: [w for w in self.desktop.find_windows('--classname', '^main$')
                                   if self.desktop.viewable(w)], 'the tray icon')[0]


def process_alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A child that has ended but was not yet reaped counts as ended.
    with open('/proc/%d/stat' % pid) as f:
        return f.read().split(') ')[1][0] != 'Z'


class WebDriverError(Exception):
    pass


class WebDriver:
    """A WebDriver session on the Launcher, through WebKitWebDriver. The driver
    starts the Launcher itself; the session drives its window "main"."""

    def __init__(self, desktop, launcher):
        port = free_port()
        desktop.processes.start('webdriver', [WEBDRIVER, '--port=%d' % port], desktop.env)
        self.base = 'http://127.0.0.1:%d' % port
        eventually(self._ready, 'the WebDriver server')
        capabilities = {'capabilities': {'alwaysMatch': {
            'webkitgtk:browserOptions': {'binary': launcher.program, 'args': []}}}}
        self.session = self._call('POST', '/session', capabilities)['sessionId']
        self._call('POST', self._path('/timeouts'), {'script': 30000, 'pageLoad': 30000})
        eventually(lambda: self.execute('return document.readyState === "complete" && '
                                        '!!window.__launcher__'), 'the page')

    def _ready(self):
        try:
            with urllib.request.urlopen(self.base + '/status', timeout=2) as r:
                return json.load(r)['value'].get('ready', True)
        except (OSError, ValueError):
            return False

    def _path(self, tail):
        return '/session/' + self.session + tail

    def _call(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={'Content-Type': 'application/json'})
        try:
            with urllib.request.urlopen(request, timeout=60) as r:
                return json.load(r)['value']
        except urllib.error.HTTPError as e:
            value = json.load(e).get('value', {})
            raise WebDriverError('%s: %s' % (value.get('error'), value.get('message'))) from None

    def execute(self, script, *args):
        return self._call('POST', self._path('/execute/sync'), {'script': script, 'args': list(args)})

    def execute_async(self, script, *args):
        """Runs `script` with `done` as its last argument; returns what it gives `done`."""
        return self._call('POST', self._path('/execute/async'),
                          {'script': 'const done = arguments[arguments.length - 1];\n' + script,
                           'args': list(args)})

    def navigate(self, url):
        return self._call('POST', self._path('/url'), {'url': url})

    def current_url(self):
        return self._call('GET', self._path('/url'))

    def click(self, css):
        """A real click on the element, as the user makes it."""
        element = self._call('POST', self._path('/element'), {'using': 'css selector', 'value': css})
        element_id = next(iter(element.values()))
        self._call('POST', self._path('/element/%s/click' % element_id), {})
