"""The tray icon on a desktop whose tray is a StatusNotifierItem tray (a
stand-in one, sni_watcher.py, on the test's session bus): what the tray shows,
activation and the menu, and the change-over to the XEmbed tray and back as
that tray goes and comes. The X11 display also has an XEmbed tray host, as
many desktops do. wayland_test.py runs the same cases on Wayland."""
import os
import subprocess
import time
import unittest

from gui_harness import HERE, Desktop, Launcher, StandInTray, eventually, process_alive

ICON = os.path.join(HERE, '..', '..', 'icons', 'tray-32.png')
TOOLTIP = 'tidewick — 백그라운드 실행 중'


def icon_argb():
    """The built-in tray icon's pixels as the tray should get them: ARGB,
    byte by byte, in hex."""
    rgba = subprocess.run(['/usr/bin/convert', ICON, '-depth', '8', 'rgba:-'], check=True,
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
        self.assertEqual({k: properties[k] for k in ('Id', 'Title', 'Status', 'Category', 'ItemIsMenu')},
                         {'Id': 'main', 'Title': 'tidewick', 'Status': 'Active',
                          'Category': 'ApplicationStatus', 'ItemIsMenu': False})
        self.assertEqual(properties['ToolTip'], ['', [], TOOLTIP, ''])
        self.assertEqual(properties['IconPixmap'], [[32, 32, icon_argb()]])
        self.assertEqual(item['root'], {'id': 0, 'children-display': 'submenu'})
        self.assertEqual([(e['label'], e['enabled'], e['visible'], e['type']) for e in item['menu']],
                         [('런처 열기', True, True, 'standard'), ('종료', True, True, 'standard')])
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


if __name__ == '__main__':
    unittest.main(verbosity=2)
