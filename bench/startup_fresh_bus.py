#!/usr/bin/python3
"""The page's first content on a desktop's session bus that has just started: the floor,
the Launcher and an earlier Launcher, each run under a session bus of its own
with the system's usual configuration, so that whatever a program asks the
bus to start (the desktop portal, the accessibility bus) starts for it, as on
the first start after logging in.

  python3 bench/startup_fresh_bus.py <bench build> <Launcher> <earlier Launcher> [runs]

Needs Xvfb; runs each program `runs` times, alternating, on one private Xvfb
screen the size of the window, with first_paint_probe (see webview_startup.py).
Prints the medians and ranges as a Markdown table.
"""
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from webview_startup import PROBE_ARGUMENTS, copy_launcher, start_window_sized_display  # noqa: E402

# Run inside each program's own bus: starts the program under the probe and
# prints the time to the page's first content.
ONE_RUN = r'''
import json, os, signal, subprocess, sys
probe = subprocess.Popen(sys.argv[1:], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
result = json.loads(probe.stdout.readline())
print(result['first_content_ms'])
os.killpg(result['pid'], signal.SIGKILL)
probe.wait()
'''


def main():
    bench = os.path.abspath(sys.argv[1])
    launcher = os.path.abspath(sys.argv[2])
    earlier = os.path.abspath(sys.argv[3])
    runs = int(sys.argv[4]) if len(sys.argv) > 4 else 7
    folder = tempfile.mkdtemp(prefix='fresh-bus-bench-')
    xvfb = None
    try:
        for sub, program in (('launcher', launcher), ('earlier', earlier)):
            copy_launcher(folder, sub, program, launcher)
        xvfb, display = start_window_sized_display()
        env = {k: v for k, v in os.environ.items() if k != 'DBUS_SESSION_BUS_ADDRESS'}
        env.update(DISPLAY=display, NO_AT_BRIDGE='1',
                   XDG_CACHE_HOME=os.path.join(folder, 'cache'),
                   XDG_DATA_HOME=os.path.join(folder, 'data'))
        programs = [
            ("the floor: web view, the Launcher's settings",
             [os.path.join(bench, 'bin', 'webview_startup_bench'), 'tuned', 'stay']),
            ('the Launcher, with the Engine', [os.path.join(folder, 'launcher', 'tidewick')]),
            ('the earlier Launcher, with the Engine', [os.path.join(folder, 'earlier', 'tidewick')]),
        ]
        probe = [os.path.join(bench, 'bin', 'first_paint_probe')] + PROBE_ARGUMENTS
        results = [[] for _ in programs]
        for _ in range(runs):
            for i, (_, argv) in enumerate(programs):
                out = subprocess.run(['dbus-run-session', '--', sys.executable, '-c', ONE_RUN] +
                                     probe + argv, env=env, capture_output=True, text=True,
                                     timeout=120, check=True).stdout
                results[i].append(float(out.strip().splitlines()[-1]))
        floor = statistics.median(results[0])
        print('| what, each on a session bus of its own | first content, median (range) | '
              'against the floor |')
        print('|---|---|---|')
        for (label, _), rows in zip(programs, results):
            print('| %s | %.0f ms (%.0f–%.0f) | %.2f× |' % (
                label, statistics.median(rows), min(rows), max(rows),
                statistics.median(rows) / floor))
        print('Raw:', json.dumps(results), file=sys.stderr)
    finally:
        if xvfb:
            os.killpg(xvfb.pid, signal.SIGTERM)
            xvfb.wait()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == '__main__':
    main()
