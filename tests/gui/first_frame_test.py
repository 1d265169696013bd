"""The window's first frames as the X server shows them: the page's blue from
the moment the window is on the screen, with no lighter frame (the theme's
grey, the web view's white) before the page has painted."""
import time
import unittest

from gui_harness import Desktop, Launcher

BLUE = 0x0915ff
# Inside the window: points that the login screen leaves blue (its corners,
# the middle of its top edge, between the name and the buttons) ...
BACKGROUND = [(4, 4), (415, 4), (4, 635), (415, 635), (210, 8), (210, 380)]
# ... and one point on each of its two buttons, black and white: the page's
# first content. Each alone could be the screen's own black or a white frame.
CONTENT = {(60, 446): 0x000000, (60, 510): 0xffffff}
WINDOW_SIZE = (420, 640)
# Between two looks at the screen: short beside a frame, and it leaves the
# Launcher most of the machine.
POLL_S = 0.0005


class FirstFrameTest(unittest.TestCase):
    def setUp(self):
        self.desktop = Desktop(tray=True)
        self.addCleanup(self.desktop.close)

    def test_the_window_shows_the_pages_blue_from_its_first_frame_until_the_page_paints(self):
        x = self.desktop.x
        # The screen's own colours where the window will be (nothing is there yet).
        points = BACKGROUND + list(CONTENT)
        underneath = {p: x.screen_pixel(*p) for p in points}
        launcher = Launcher(self.desktop)
        launcher.start()

        # The window, as soon as the server has it on the screen.
        deadline = time.monotonic() + 60
        while True:
            shown = [place for place in x.viewable_top_levels().values()
                     if place[2:] == WINDOW_SIZE]
            if shown:
                break
            self.assertLess(time.monotonic(), deadline, 'the window did not show')
            self.assertIsNone(launcher.process.poll(), 'the Launcher ended')
            time.sleep(POLL_S)
        # Without a window manager the window sits at the screen's origin,
        # where the screen's own colours were read.
        left, top = shown[0][:2]
        self.assertEqual((left, top), (0, 0))

        # Every frame from then on until the buttons show.
        frames = []
        while True:
            frame = {p: x.screen_pixel(left + p[0], top + p[1]) for p in points}
            if not frames or frame != frames[-1][1]:
                frames.append((time.monotonic(), frame))
            if all(frame[p] == colour for p, colour in CONTENT.items()):
                break
            self.assertLess(time.monotonic(), deadline, 'the page did not paint:\n' +
                            describe(frames, points))
            time.sleep(POLL_S)

        drawn = [(at, frame) for at, frame in frames
                 if any(frame[p] != underneath[p] for p in BACKGROUND)]
        self.assertTrue(drawn)
        # Until the content is there, the background is the page's blue, or
        # still the screen's own colour where nothing was drawn yet.
        for _, frame in drawn:
            self.assertTrue(all(frame[p] in (BLUE, underneath[p]) for p in BACKGROUND),
                            'a frame before the page painted was not its blue:\n' +
                            describe(frames, points))
        # And the window's first frame was entirely blue before the buttons.
        self.assertTrue(any(all(frame[p] == BLUE for p in BACKGROUND) and
                            not all(frame[p] == c for p, c in CONTENT.items())
                            for _, frame in drawn),
                        'no blue frame came before the page:\n' + describe(frames, points))


def describe(frames, points):
    if not frames:
        return '(no frame)'
    start = frames[0][0]
    return '\n'.join('%7.1f ms: %s' % ((at - start) * 1000,
                                       ' '.join('%06x' % (frame[p] or 0) for p in points))
                     for at, frame in frames)


if __name__ == '__main__':
    unittest.main(verbosity=2)
