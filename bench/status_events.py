#!/usr/bin/python3
"""Engine status lines, end to end, in the real window.

  dbus-run-session --config-file=tests/gui/session-bus.conf -- \\
    python3 bench/status_events.py build/test [seconds at 1,000 lines/s] [burst lines]

The Launcher (test build, driven through WebDriver) runs on a private Xvfb
display with the GUI tests' stand-in Engine, which writes to its output
whatever this script feeds it. Each status line carries the wall-clock time
it was written; a listener in the page records when it got it. Then a burst
of lines is fed as fast as the pipe takes them, while a script round trip to
the page is timed again and again: the window's answer time under the
burst. Prints a Markdown table.
"""
import json
import os
import statistics
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'tests', 'gui'))
build = os.path.abspath(sys.argv[1])
os.environ.setdefault('TIDEWICK_LAUNCHER', os.path.join(build, 'bin', 'tidewick'))

from gui_harness import Desktop, Launcher, WebDriver, eventually  # noqa: E402

LISTEN = '''
window.__lat = [];
window.__count = 0;
window.__launcher__.listen('engine-status', (p) => {
  window.__count++;
  if (p.t) window.__lat.push(Date.now() - p.t);
}).then(() => done(true));'''


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(len(ordered) * p))]


def main():
    seconds = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    burst = int(sys.argv[3]) if len(sys.argv) > 3 else 100_000
    desktop = Desktop(tray=True)
    try:
        launcher = Launcher(desktop)
        driver = WebDriver(desktop, launcher)
        eventually(launcher.engine_pid, 'the Engine')
        driver.execute_async(LISTEN)
        feed = open(launcher.feed, 'wb', buffering=0)

        # 1,000 lines a second, on an absolute schedule.
        rate = 1000
        start = time.monotonic()
        for i in range(seconds * rate):
            delay = start + i / rate - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            feed.write(b'{"evt":"status","loggedIn":false,"n":%d,"t":%.3f}\n' % (i, time.time() * 1000))
        eventually(lambda: driver.execute('return window.__count') >= seconds * rate, 'every paced line', 60)
        latencies = driver.execute('return window.__lat')

        # The burst, with the page asked again and again meanwhile.
        before = driver.execute('return window.__count')
        line = b'{"evt":"status","loggedIn":false,"state":"busy"}\n'

        def pour():
            for _ in range(burst // 1000):
                feed.write(line * 1000)

        pouring = threading.Thread(target=pour)
        answers = []
        started = time.monotonic()
        pouring.start()
        while driver.execute('return window.__count') < before + burst:
            asked = time.monotonic()
            driver.execute('return 1')
            answers.append((time.monotonic() - asked) * 1000)
            if time.monotonic() - started > 120:
                break
        delivered_in = time.monotonic() - started
        pouring.join()
        delivered = driver.execute('return window.__count') - before
        feed.close()

        print('| what | figure | target |')
        print('|---|---|---|')
        print('| Engine line → page handler, %d lines at 1,000/s | p50 %.2f ms, p99 %.2f ms, max %.1f ms |'
              ' p99 < 5 ms |' % (len(latencies), statistics.median(latencies), percentile(latencies, 0.99),
                                 max(latencies)))
        print('| burst of %d lines: all delivered to the handler | %d in %.2f s (%.0f lines/s) | every line |'
              % (burst, delivered, delivered_in, delivered / delivered_in))
        print('| the page\'s answer time during the burst (%d script round trips) | p50 %.1f ms, p99 %.1f ms,'
              ' max %.1f ms | the window keeps answering |'
              % (len(answers), statistics.median(answers), percentile(answers, 0.99), max(answers)))
    finally:
        desktop.close()


if __name__ == '__main__':
    main()
