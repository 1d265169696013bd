"""What the GUI tests share: a private desktop (an X display with an XEmbed
tray host, or a headless Wayland compositor), a stand-in StatusNotifierItem
tray, a copy of the Launcher with a stand-in Engine and a stand-in browser, a
small WebDriver client, and the cleanup of every process a test starts.

Each test runs under dbus-run-session (a private session bus) and gets its own
Xvfb display or compositor, so tests may run side by side.
"""
import ctypes
import glob
import json
import os
import select
import shutil
import signal
import socket
import stat
import subprocess
import sys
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
# The account service address of the test build (CMakePresets.json, local-services).
ACCOUNT_SERVICE = 'http://127.0.0.1:47615'
ACCOUNT_SERVICE_PORT = 47615
FOLDER_PICKER_TITLE = '작업 폴더(tidewick 루트) 선택'

# WebDriver's codes for the keys a keyboard user acts with.
TAB = '\ue004'
ENTER = '\ue007'
SPACE = '\ue00d'
# The stand-in tray speaks D-Bus through the system Python's GIO bindings.
SYSTEM_PYTHON = '/usr/bin/python3'
SNI_WATCHER = os.path.join(HERE, 'sni_watcher.py')
SWAY = '/usr/bin/sway'
SWAYMSG = '/usr/bin/swaymsg'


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


def file_lines(path):
    """The lines a program has written to `path` so far; none before it
    makes the file."""
    try:
        with open(path, 'rb') as f:
            return f.read().decode().splitlines()
    except FileNotFoundError:
        return []


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


def port_taken(port):
    with socket.socket() as s:
        return s.connect_ex(('127.0.0.1', port)) == 0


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
    """A private X display, optionally with an XEmbed tray host, or with
    `wayland` a headless Wayland compositor (sway) and no X display at all;
    and a folder for one test's files. The environment keeps the Launcher's
    and the browser stand-in's files inside that folder."""

    def __init__(self, tray=True, wayland=False):
        self.dir = tempfile.mkdtemp(prefix='gui-', dir=os.environ.get('TIDEWICK_GUI_TMP'))
        self.processes = Processes(self.dir)
        self.x = None
        self.wayland = wayland
        self.compositor_dir = None
        self.open_files = []
        try:
            self.env = self._environment()
            if wayland:
                self._start_compositor()
            else:
                self._start_display()
                if tray:
                    self._start_tray()
        except BaseException:
            self.close()
            raise

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def _environment(self):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(('XDG_', 'WAYLAND', 'WEBKIT_', 'GDK_', 'SWAYSOCK'))
               and k != 'DISPLAY'}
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

    def start_demo_sign_in(self):
        """Serves the demo account service at the test build's account
        service address and makes the demo browser the default browser, so
        that the Google button signs in all the way."""
        if port_taken(ACCOUNT_SERVICE_PORT):
            raise AssertionError('127.0.0.1:%d is taken (is ./scripts/run running?); the test '
                                 'build signs in there' % ACCOUNT_SERVICE_PORT)
        self.processes.start(
            'account', [sys.executable, DEMO_ACCOUNT_SERVICE, '--host', '127.0.0.1',
                        '--port', str(ACCOUNT_SERVICE_PORT)], self.env)
        eventually(lambda: port_taken(ACCOUNT_SERVICE_PORT), 'the demo account service')
        self.use_demo_browser(ACCOUNT_SERVICE)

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

    def _start_compositor(self):
        """sway on a headless output. sway refuses to run as root, so under
        root it runs as the user nobody, with its files in a folder that only
        it may use; root reaches its sockets all the same."""
        self.compositor_dir = tempfile.mkdtemp(prefix='gui-sway-')
        with open(os.path.join(self.compositor_dir, 'config'), 'w') as f:
            f.write('xwayland disable\noutput HEADLESS-1 resolution 1280x800\n'
                    'default_border none\ndefault_floating_border none\n')
        argv = [SWAY, '-c', os.path.join(self.compositor_dir, 'config')]
        if os.geteuid() == 0:
            os.chown(self.compositor_dir, 65534, 65534)
            argv = ['/usr/bin/setpriv', '--reuid=65534', '--regid=65534', '--clear-groups'] + argv
        os.chmod(self.compositor_dir, 0o700)
        self.processes.start('sway', argv, {
            'PATH': '/usr/bin:/bin', 'HOME': self.compositor_dir,
            'XDG_RUNTIME_DIR': self.compositor_dir, 'WLR_BACKENDS': 'headless',
            'WLR_LIBINPUT_NO_DEVICES': '1', 'WLR_RENDERER': 'pixman'})
        def sockets():
            display = glob.glob(os.path.join(self.compositor_dir, 'wayland-[0-9]'))
            ipc = glob.glob(os.path.join(self.compositor_dir, 'sway-ipc.*.sock'))
            return display and ipc and (display[0], ipc[0])
        display, self.swaysock = eventually(sockets, 'the compositor')
        # An absolute path: the Launcher keeps its own runtime folder.
        self.env['WAYLAND_DISPLAY'] = display

    def sway(self, *command):
        """swaymsg's answer, as JSON."""
        return json.loads(self.run_tool(SWAYMSG, '-s', self.swaysock, '-r', *command))

    def wayland_windows(self):
        """The compositor's windows: each with its title ("name"), its app_id,
        "shell" (xdg_shell: a native Wayland client) and "geometry"."""
        found = []
        def walk(node):
            if node.get('type') in ('con', 'floating_con') and 'app_id' in node:
                found.append(node)
            for child in node.get('nodes', []) + node.get('floating_nodes', []):
                walk(child)
        walk(self.sway('-t', 'get_tree'))
        return found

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

    def folder_picker(self):
        """The folder picker's window once it is on the screen."""
        title = '^' + FOLDER_PICKER_TITLE.replace('(', '\\(').replace(')', '\\)') + '$'
        return eventually(lambda: self.find_windows('--onlyvisible', '--name', title),
                          'the folder picker')[0]

    def answer_folder_picker(self, picker, folder=None):
        """Picks `folder` in the picker with the keyboard, or closes the
        picker when `folder` is None."""
        # Keys go to the focused window; with no window manager, focus it.
        self.run_tool('/usr/bin/xdotool', 'windowfocus', '--sync', str(picker))
        if folder is None:
            self.run_tool('/usr/bin/xdotool', 'key', 'Escape')
            return
        # Typing "/" opens the picker's location field with "/" in it; keys
        # typed while it is still opening would be lost.
        self.run_tool('/usr/bin/xdotool', 'type', '/')
        time.sleep(0.5)
        self.run_tool('/usr/bin/xdotool', 'type', '--delay', '20', folder[1:] + '/')
        time.sleep(0.3)
        self.run_tool('/usr/bin/xdotool', 'key', 'Return')

    def browser_record(self):
        return file_lines(self.path('browser.record'))

    def close(self):
        # Xlib ends the process when its server goes away under it.
        if self.x:
            self.x.close()
            self.x = None
        self.processes.stop_all()
        for f in self.open_files:
            f.close()
        self._stop_strays()
        shutil.rmtree(self.dir, ignore_errors=True)
        if self.compositor_dir:
            shutil.rmtree(self.compositor_dir, ignore_errors=True)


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
        # The HTTPS helper the Launcher runs for its requests is shipped beside it.
        for source, target in ((LAUNCHER, self.program),
                               (os.path.join(os.path.dirname(LAUNCHER), 'tidewick-https'),
                                os.path.join(app, 'tidewick-https'))):
            try:
                os.link(source, target)
            except OSError:
                shutil.copy2(source, target)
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
        return file_lines(self.record)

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
        """The XEmbed tray icon, once the tray host has taken it in and has
        done laying itself out around it (clicks go where it is)."""
        def settled():
            icons = self.xembed_icons()
            if not icons:
                return None
            where = lambda: self.desktop.query('/usr/bin/xdotool', 'getwindowgeometry', str(icons[0]))
            before = where()
            time.sleep(0.2)
            return before and before == where() and icons[0]
        return eventually(settled, 'the tray icon')

    def xembed_icons(self):
        """The XEmbed tray icons the tray host shows now."""
        return [w for w in self.desktop.find_windows('--classname', '^main$')
                if self.desktop.viewable(w)]

    def window_shown(self):
        """Whether the window "main" is on the screen (on X11, once it has been)."""
        if self.desktop.wayland:
            return any(w['name'] == 'tidewick' and w['visible']
                       for w in self.desktop.wayland_windows())
        self._window = getattr(self, '_window', None) or self.main_window()
        return self.desktop.viewable(self._window)

    def request_close(self):
        """Closes the window "main" as the user does, through the window manager."""
        if self.desktop.wayland:
            self.desktop.sway('[title="^tidewick$"]', 'kill')
        else:
            self._window = getattr(self, '_window', None) or self.main_window()
            self.desktop.x.request_close(self._window)


class StandInTray:
    """A desktop's StatusNotifierItem tray on the test's session bus
    (sni_watcher.py): what registers with it, and requests to it."""

    def __init__(self, desktop, host=True, name='tray', late=None):
        self.desktop = desktop
        self.record = desktop.path(name + '.record')
        commands = desktop.path(name + '.commands')
        os.mkfifo(commands)
        argv = [SYSTEM_PYTHON, SNI_WATCHER, self.record, commands] + ([] if host else ['--no-host'])
        if late:
            argv += ['--late', str(late)]
        self.process = desktop.processes.start(name, argv, desktop.env)
        # Opened for reading too, so that opening never waits for the tray.
        self.commands = os.fdopen(os.open(commands, os.O_RDWR), 'wb', buffering=0)
        desktop.open_files.append(self.commands)
        eventually(lambda: {'watching': True} in self.entries(), 'the stand-in tray')

    def entries(self):
        try:
            with open(self.record, encoding='utf-8') as f:
                return [json.loads(line) for line in f if line.endswith('\n')]
        except FileNotFoundError:
            return []

    def registrations(self):
        return [e for e in self.entries() if 'registered' in e]

    def item(self):
        """What the tray read of the item registered last, once one has."""
        return eventually(self.registrations, 'the tray item to register')[-1]

    def request(self, request):
        """Has the tray make `request` and returns its outcome (None: done)."""
        return self.outcome(request)['error']

    def outcome(self, request):
        """Has the tray make `request`: {"error": None or text, "result": the answer}."""
        before = len(self.entries())
        self.commands.write(json.dumps(request).encode() + b'\n')
        done = eventually(lambda: [e for e in self.entries()[before:] if 'done' in e], str(request))
        return done[0]

    def quit(self):
        self.process.terminate()
        self.process.wait(10)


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

    def window_rect(self):
        return self._call('GET', self._path('/window/rect'))

    def current_url(self):
        return self._call('GET', self._path('/url'))

    def click(self, css):
        """A real click on the element, as the user makes it."""
        element = self._call('POST', self._path('/element'), {'using': 'css selector', 'value': css})
        element_id = next(iter(element.values()))
        self._call('POST', self._path('/element/%s/click' % element_id), {})

    def press(self, *keys):
        """Presses and releases each key in turn, as the user does."""
        actions = []
        for key in keys:
            actions += [{'type': 'keyDown', 'value': key}, {'type': 'keyUp', 'value': key}]
        self._call('POST', self._path('/actions'),
                   {'actions': [{'type': 'key', 'id': 'keyboard', 'actions': actions}]})
        self._call('DELETE', self._path('/actions'))

    def focused(self):
        """The focused element, as "#id" or, without an id, its tag name."""
        return self.execute('const e = document.activeElement;'
                            'return !e ? null : e.id ? "#" + e.id : e.tagName.toLowerCase();')
