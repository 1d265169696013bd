"""The tray icon on a desktop whose tray is a StatusNotifierItem tray (a
stand-in one, sni_watcher.py, on the test's session bus): what the tray shows,
activation and the menu, and the change-over to the XEmbed tray and back as
that tray goes and comes. The X11 display also has an XEmbed tray host, as
many desktops do. wayland_test.py runs the same cases on Wayland."""
import os
import shutil
import subprocess
import time
import unittest

from gui_harness import HERE, Desktop, Launcher, StandInTray, eventually, process_alive

ICONS = os.path.join(HERE, '..', '..', 'icons')
ICON = os.path.join(ICONS, 'tray-32.png')
# The tray's own 32 × 32 icon, and the release's larger ones.
SIZES = [(32, ICON), (128, os.path.join(ICONS, '128x128.png')),
         (256, os.path.join(ICONS, '128x128@2x.png'))]
TOOLTIP = 'tidewick — 백그라운드 실행 중'
APP_ID = 'com.brackenfold.tidewicklauncher'


def icon_argb(path=ICON):
    """An icon's pixels as the tray should get them: ARGB, byte by byte, in hex."""
    rgba = subprocess.run(['/usr/bin/convert', path, '-depth', '8', 'rgba:-'], check=True,
                          capture_output=True, timeout=30).stdout
    return b''.join(bytes((rgba[i + 3], rgba[i], rgba[i + 1], rgba[i + 2]))
                    for i in range(0, len(rgba), 4)).hex()


def stays(condition, what, seconds=0.8):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if not condition():
            raise AssertionError(what)
        time.sleep(0.05)


class ItemCases:
    """What a StatusNotifierItem tray does with the Launcher's item, on
    whichever display make_desktop() gives."""

    def make_desktop(self):
        raise NotImplementedError

    def setUp(self):
        self.desktop = self.make_desktop()
        self.addCleanup(self.desktop.close)

    def no_other_icon(self, launcher):
        """Checks that no other tray shows an icon of the Launcher's."""

    def test_the_item_shows_icon_tooltip_and_menu_and_activation_brings_the_window_back(self):
        tray = StandInTray(self.desktop)
        launcher = Launcher(self.desktop)
        launcher.start()
        eventually(launcher.window_shown, 'the window')
        item = tray.item()
        self.assertEqual(item['registered'], 'org.kde.StatusNotifierItem-%d-1' % launcher.process.pid)
        properties = item['properties']
        # Panels keep the item's settings under its Id: the product's name.
        self.assertEqual({k: properties[k] for k in ('Id', 'Title', 'Status', 'Category', 'ItemIsMenu')},
                         {'Id': 'tidewick', 'Title': 'tidewick', 'Status': 'Active',
                          'Category': 'ApplicationStatus', 'ItemIsMenu': False})
        self.assertEqual(properties['ToolTip'], ['', [], TOOLTIP, ''])
        # Every size, each with its own pixels; no themed icon where none is installed.
        self.assertEqual(properties['IconPixmap'],
                         [[size, size, icon_argb(path)] for size, path in SIZES])
        self.assertEqual((properties['IconName'], properties['IconThemePath']), ('', ''))
        self.assertEqual(item['root'], {'id': 0, 'children-display': 'submenu'})
        self.assertEqual([(e['label'], e['enabled'], e['visible'], e['type']) for e in item['menu']],
                         [('런처 열기', True, True, 'standard'), ('종료', True, True, 'standard')])
        # Before it opens the menu, the tray asks about entries; those that
        # do not exist come back as errors.
        ids = [e['id'] for e in item['menu']]
        self.assertEqual(tray.outcome({'about_to_show_group': [0] + ids + [99, -1]}),
                         {'done': {'about_to_show_group': [0] + ids + [99, -1]}, 'error': None,
                          'result': [[], [99, -1]]})
        self.assertEqual(tray.outcome({'about_to_show': ids[0]})['result'], [False])
        self.assertIn('no menu item 99', tray.request({'about_to_show': 99}))
        self.no_other_icon(launcher)
        engine = eventually(launcher.engine_pid, 'the Engine')

        # The tray shows the icon: a close hides the window, and the item's
        # activation (a click on the icon) brings it back.
        launcher.request_close()
        eventually(lambda: not launcher.window_shown(), 'the window to hide')
        self.assertTrue(process_alive(engine), 'the Engine keeps running')
        # A Wayland tray first hands over a token for the focus; this one the
        # compositor does not know.
        self.assertIsNone(tray.request({'activate': [10, 10], 'token': 'from-the-tray'}))
        eventually(launcher.window_shown, 'activation to show the window')

        launcher.request_close()
        eventually(lambda: not launcher.window_shown(), 'the window to hide again')
        self.assertIsNone(tray.request({'pick': '런처 열기'}))
        eventually(launcher.window_shown, '런처 열기 to show the window')
        self.assertIsNone(launcher.process.poll())
        self.assertEqual(launcher.engine_lines(), [])

    def test_quit_from_the_item_menu_tells_the_engine_once_and_exits_0(self):
        tray = StandInTray(self.desktop)
        launcher = Launcher(self.desktop)
        launcher.start()
        tray.item()
        eventually(launcher.engine_pid, 'the Engine')
        # The tray gets its answer before the Launcher ends.
        self.assertIsNone(tray.request({'pick': '종료'}))
        self.assertEqual(launcher.process.wait(15), 0)
        eventually(launcher.engine_lines, 'the quit line')
        time.sleep(0.3)
        self.assertEqual(launcher.engine_lines(), ['{"cmd":"quit"}'])
        eventually(lambda: {'unregistered': tray.item()['registered'] + '/StatusNotifierItem'}
                   in tray.entries(), 'the item to leave the tray')

    def test_a_tray_that_shows_no_items_leaves_the_window_to_minimize_until_one_does(self):
        # A watcher with no tray showing its items: the icon is nowhere.
        tray = StandInTray(self.desktop, host=False)
        launcher = Launcher(self.desktop)
        launcher.start()
        eventually(launcher.window_shown, 'the window')
        tray.item()
        launcher.request_close()
        stays(launcher.window_shown, 'a close must not hide the window')
        self.assertIsNone(tray.request({'host': True}))

        def closed_and_hidden():
            launcher.request_close()
            time.sleep(0.2)
            return not launcher.window_shown()
        eventually(closed_and_hidden, 'a close to hide the window once a tray shows the icon')
        self.assertIsNone(launcher.process.poll())

    def test_a_close_before_the_tray_has_answered_waits_for_its_answer(self):
        tray = StandInTray(self.desktop, late=10)
        launcher = Launcher(self.desktop)
        launcher.start()
        eventually(launcher.window_shown, 'the window')
        launcher.request_close()
        self.assertFalse([e for e in tray.entries() if 'answered' in e],
                         'the close came before the tray answered')
        stays(launcher.window_shown, 'the window waits for the tray\'s answer')
        eventually(lambda: [e for e in tray.entries() if 'answered' in e], 'the tray\'s answer',
                   timeout=20)
        # The tray shows the icon: the close hides the window, which the
        # icon brings back.
        eventually(lambda: not launcher.window_shown(), 'the close to hide the window')
        self.assertIsNone(tray.request({'activate': [0, 0]}),
                          [{k: v for k, v in e.items() if k != 'properties'}
                           for e in tray.entries()])
        eventually(launcher.window_shown, 'activation to show the window')


class X11ItemTest(ItemCases, unittest.TestCase):
    def make_desktop(self):
        # The XEmbed tray host is there, save where the item tray shows
        # nothing: the host would show the icon in its stead.
        no_items_shown = 'tray_that_shows_no_items' in self._testMethodName
        return Desktop(tray=not no_items_shown)

    def no_other_icon(self, launcher):
        stays(lambda: launcher.xembed_icons() == [], 'no XEmbed icon while the item shows')

    def test_the_icon_moves_to_the_xembed_tray_and_back_as_the_item_tray_goes_and_comes(self):
        first = StandInTray(self.desktop)
        launcher = Launcher(self.desktop)
        launcher.start()
        eventually(launcher.window_shown, 'the window')
        service = first.item()['registered']
        self.no_other_icon(launcher)

        # The desktop's tray goes: the XEmbed tray shows the icon instead.
        first.quit()
        icon = launcher.tray_icon()
        launcher.request_close()
        eventually(lambda: not launcher.window_shown(), 'the window to hide')
        self.desktop.run_tool('/usr/bin/xdotool', 'mousemove', '--window', str(icon), '16', '15',
                              'click', '--repeat', '2', '--delay', '80', '1')
        eventually(launcher.window_shown, 'a double click on the XEmbed icon')

        # Another tray comes: the item registers with it, the XEmbed icon goes.
        second = StandInTray(self.desktop, name='second-tray')
        self.assertEqual(second.item()['registered'], service)
        self.assertEqual([e['label'] for e in second.item()['menu']], ['런처 열기', '종료'])
        eventually(lambda: launcher.xembed_icons() == [], 'the XEmbed icon to go')
        launcher.request_close()
        eventually(lambda: not launcher.window_shown(), 'the window to hide again')
        self.assertIsNone(second.request({'activate': [0, 0]}))
        eventually(launcher.window_shown, 'activation through the new tray')

    def test_a_themed_icon_is_named_where_the_installer_put_one(self):
        apps = self.desktop.path('data', 'icons', 'hicolor', '32x32', 'apps')
        os.makedirs(apps)
        shutil.copy(ICON, os.path.join(apps, APP_ID + '.png'))
        tray = StandInTray(self.desktop)
        Launcher(self.desktop).start()
        properties = tray.item()['properties']
        self.assertEqual((properties['IconName'], properties['IconThemePath']),
                         (APP_ID, self.desktop.path('data', 'icons')))
        self.assertEqual(len(properties['IconPixmap']), 3)  # for trays without the theme

    def test_the_trays_activation_token_goes_with_the_focus_request(self):
        tray = StandInTray(self.desktop)
        launcher = Launcher(self.desktop)
        launcher.start()
        eventually(launcher.window_shown, 'the window')
        tray.item()
        launcher.request_close()
        eventually(lambda: not launcher.window_shown(), 'the window to hide')
        # An X11 start-up id: the click's time follows "_TIME".
        self.assertIsNone(tray.request({'activate': [10, 10], 'token': 'tray-click_TIME4242'}))
        eventually(launcher.window_shown, 'activation to show the window')
        window = launcher.main_window()
        eventually(lambda: self.desktop.query('/usr/bin/xprop', '-id', str(window),
                                              '_NET_WM_USER_TIME').strip()
                   == '_NET_WM_USER_TIME(CARDINAL) = 4242', 'the click\'s time on the window')

    def test_the_item_shows_its_own_menu_where_the_tray_asks(self):
        tray = StandInTray(self.desktop)
        launcher = Launcher(self.desktop)
        launcher.start()
        eventually(launcher.window_shown, 'the window')
        tray.item()
        eventually(launcher.engine_pid, 'the Engine')
        before = set(self.desktop.x.viewable_top_levels())
        # As swaybar does on a right click: the tray draws no menu itself.
        self.assertIsNone(tray.request({'context_menu': [200, 150]}))

        def menu():
            return [where for window, where in self.desktop.x.viewable_top_levels().items()
                    if window not in before and abs(where[0] - 200) <= 8
                    and abs(where[1] - 150) <= 8]
        x, y, width, height = eventually(menu, 'the menu at the place the tray gave')[0]
        # 종료, the second of its two entries.
        self.desktop.run_tool('/usr/bin/xdotool', 'mousemove', str(x + width // 2),
                              str(y + height * 3 // 4), 'click', '1')
        self.assertEqual(launcher.process.wait(15), 0)
        eventually(launcher.engine_lines, 'the quit line')
        self.assertEqual(launcher.engine_lines(), ['{"cmd":"quit"}'])


if __name__ == '__main__':
    unittest.main(verbosity=2)
