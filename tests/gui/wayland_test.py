"""The Launcher as a native Wayland client, on a headless compositor (sway)
with no X display at all: its window, the page, the tray icon on a
StatusNotifierItem tray, and a whole sign-in."""
import time
import unittest

import sign_in_test
import sni_tray_test
from gui_harness import Desktop, Launcher, WebDriver, eventually


def launcher_windows(desktop):
    return [w for w in desktop.wayland_windows() if w['name'] == 'tidewick']


class WaylandWindowTest(unittest.TestCase):
    def setUp(self):
        self.desktop = Desktop(wayland=True)
        self.addCleanup(self.desktop.close)

    def test_the_window_opens_natively_at_420_by_640_and_the_page_loads(self):
        launcher = Launcher(self.desktop)
        # The driver starts the Launcher and waits for the page to load.
        driver = WebDriver(self.desktop, launcher)
        window = eventually(lambda: launcher_windows(self.desktop), 'the window')[0]
        self.assertEqual(window['shell'], 'xdg_shell')  # not through XWayland
        self.assertEqual(window['app_id'], 'tidewick')
        self.assertEqual((window['geometry']['width'], window['geometry']['height']), (420, 640))
        rect = driver.window_rect()
        self.assertEqual((rect['width'], rect['height']), (420, 640))
        self.assertEqual(driver.execute('return [window.innerWidth, window.innerHeight]'), [420, 640])
        self.assertTrue(driver.execute('return !!document.getElementById("google")'))

        # The folder picker is a Wayland window too; closing it picks nothing.
        driver.execute('window.__picked = null; window.__launcher__.invoke("change_workspace")'
                       '.then((value) => window.__picked = {ok: true, value},'
                       '      (error) => window.__picked = {ok: false, error});')
        title = '작업 폴더(tidewick 루트) 선택'
        picker = eventually(lambda: [w for w in self.desktop.wayland_windows()
                                     if w['name'] == title], 'the folder picker')[0]
        self.assertEqual(picker['shell'], 'xdg_shell')
        self.desktop.sway('[title="^작업 폴더"]', 'kill')
        picked = eventually(lambda: driver.execute('return window.__picked'), 'the answer')
        self.assertEqual(picked, {'ok': True, 'value': None})

    def test_without_a_tray_a_close_only_minimizes(self):
        launcher = Launcher(self.desktop)
        launcher.start()
        eventually(launcher.window_shown, 'the window')
        launcher.request_close()
        time.sleep(0.8)
        self.assertTrue(launcher.window_shown())
        self.assertIsNone(launcher.process.poll())


class WaylandItemTest(sni_tray_test.ItemCases, unittest.TestCase):
    def make_desktop(self):
        return Desktop(wayland=True)


class WaylandSignInTest(sign_in_test.SignInTest):
    desktop_options = {'wayland': True}


if __name__ == '__main__':
    unittest.main(verbosity=2)
