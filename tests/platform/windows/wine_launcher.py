"""The Windows Launcher under Wine for the window tests: a copy of the
Launcher with the Engine stand-in and a WebView2 loader beside it, started on
a test desktop's display in a private Wine prefix."""
import os
import shutil
import subprocess

from gui_harness import eventually, file_lines
from wine_prefix import WINE_RUN, copy_test_run_prefix, wine_path

LAUNCHER = os.environ['TIDEWICK_WINDOWS_LAUNCHER']
LOADER = os.path.join(os.path.dirname(LAUNCHER), 'WebView2Loader.dll')
ENGINE = os.environ['TIDEWICK_WINDOWS_ENGINE']


class WineLauncher:
    """A copy of the Launcher with the Engine stand-in beside it, started
    under Wine on the desktop's display."""

    def __init__(self, desktop, plain_view=True, loader=LOADER, env=None):
        self.desktop = desktop
        self.prefix = desktop.path('wineprefix')
        if not os.path.exists(self.prefix):
            copy_test_run_prefix(self.prefix)
        app = desktop.path('app')
        os.makedirs(app)
        for source, name in ((LAUNCHER, 'tidewick.exe'), (loader, 'WebView2Loader.dll'),
                             (ENGINE, 'tidewick-desk.exe')):
            if source:  # no loader: the Launcher's folder lacks it
                shutil.copy(source, os.path.join(app, name))
        self.program = os.path.join(app, 'tidewick.exe')
        self.record = desktop.path('engine.record')
        self.env = dict(desktop.env, TIDEWICK_WINEPREFIX=self.prefix, SCRIPTED_ENGINE_MODE='record',
                        SCRIPTED_ENGINE_RECORD=wine_path(self.record))
        if plain_view:
            self.env['TIDEWICK_TEST_PLAIN_VIEW'] = '1'
        self.env.update(env or {})
        self.process = None

    def start(self):
        self.process = self.desktop.processes.start('launcher', [WINE_RUN, self.program], self.env)
        return self.process

    def log(self):
        with open(self.desktop.path('launcher.log'), 'rb') as f:
            return f.read().decode(errors='replace')

    def engine_lines(self):
        return file_lines(self.record)

    def engine_running(self):
        # Wine shows the Engine's Windows path in its command line.
        pattern = os.path.basename(self.desktop.dir) + r'.app.tidewick-desk\.exe'
        return subprocess.run(['pgrep', '-f', pattern], capture_output=True).returncode == 0

    def main_window(self):
        """The window "main" once it is on the screen."""
        return eventually(lambda: self.desktop.find_windows('--onlyvisible', '--name', '^tidewick$'),
                          'the window', timeout=60)[0]

    def tray_icons(self):
        """Wine's windows for the tray icons the tray host has taken in, in
        its panel."""
        tree = self.desktop.query('/usr/bin/xwininfo', '-root', '-tree').splitlines()
        panel = [i for i, line in enumerate(tree) if '("panel" "trayer")' in line]
        if not panel:
            return []
        return [int(line.split()[0], 16) for line in tree[panel[0] + 1:]
                if line.startswith('        ') and '("explorer.exe"' in line
                and self.desktop.viewable(int(line.split()[0], 16))]

    def tray_icon(self):
        """The tray icon, once the tray host has taken it in."""
        return eventually(self.tray_icons, 'the tray icon', timeout=30)[0]

    def menu(self, besides):
        """The tray menu once it is open: the Launcher's one other window on
        the screen."""
        def opened():
            return [w for w in self.desktop.find_windows('--onlyvisible', '--classname', '^tidewick.exe$')
                    if w not in besides and not self.desktop.query('/usr/bin/xdotool', 'getwindowname',
                                                                   str(w)).strip()]
        return eventually(opened, 'the tray menu')[0]

    def stop(self):
        subprocess.run(['wineserver', '-k'], env=self.env | {'WINEPREFIX': self.prefix},
                       capture_output=True, timeout=60)
