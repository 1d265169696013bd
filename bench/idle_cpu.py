#!/usr/bin/python3
"""CPU time of an idle Launcher, against the floor: a bare web view showing
the same page with the Launcher's settings.

  dbus-run-session --config-file=tests/gui/session-bus.conf -- \\
    python3 bench/idle_cpu.py build/test [seconds]

On a private Xvfb display with a tray host: the floor program
(webview_startup_bench tuned stay) once its page has loaded; then the
Launcher with the GUI tests' stand-in Engine (which says nothing), its window
shown, then hidden by a close request. Each is left to settle for 5 s, then
its CPU time (user + system, summed over the process and its WebKit
children; the stand-in Engine's own is listed apart) is taken over the
measuring window. Prints a Markdown table.
"""
import json
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'tests', 'gui'))
build = os.path.abspath(sys.argv[1])
os.environ.setdefault('TIDEWICK_LAUNCHER', os.path.join(build, 'bin', 'tidewick'))

from gui_harness import Desktop, Launcher, eventually  # noqa: E402

TICK = os.sysconf('SC_CLK_TCK')


def cpu_ms(pid):
    with open('/proc/%d/stat' % pid) as f:
        fields = f.read().rsplit(')', 1)[1].split()
    return (int(fields[11]) + int(fields[12])) * 1000 / TICK


def family(pid):
    """`pid` and its children."""
    pids = [pid]
    for entry in os.listdir('/proc'):
        if entry.isdigit():
            try:
                with open('/proc/%s/stat' % entry) as f:
                    if int(f.read().rsplit(')', 1)[1].split()[1]) == pid:
                        pids.append(int(entry))
            except OSError:
                pass
    return pids


def measure(pids, seconds):
    before = {p: cpu_ms(p) for p in pids}
    time.sleep(seconds)
    return sum(cpu_ms(p) - before[p] for p in pids)


def main():
    seconds = int(sys.argv[2]) if len(sys.argv) > 2 else 30
    desktop = Desktop(tray=True)
    rows = []
    try:
        floor = desktop.processes.start(
            'floor', [os.path.join(build, 'bin', 'webview_startup_bench'), 'tuned', 'stay'], desktop.env)
        eventually(lambda: os.path.getsize(desktop.path('floor.log')) > 0, 'the floor page', 60)
        time.sleep(5)
        rows.append(('the floor: a web view with the page, the Launcher\'s settings',
                     measure(family(floor.pid), seconds), None))
        floor.kill()
        floor.wait()

        launcher = Launcher(desktop)
        launcher.start()
        window = launcher.main_window()
        engine = eventually(launcher.engine_pid, 'the Engine')
        time.sleep(5)
        ours = [p for p in family(launcher.process.pid) if p != engine]
        before = cpu_ms(engine)
        shown = measure(ours, seconds)
        rows.append(('the Launcher, window shown', shown, cpu_ms(engine) - before))
        desktop.x.request_close(window)
        eventually(lambda: not desktop.viewable(window), 'the window to hide')
        time.sleep(5)
        before = cpu_ms(engine)
        hidden = measure(ours, seconds)
        rows.append(('the Launcher, window hidden (tray only)', hidden, cpu_ms(engine) - before))
    finally:
        desktop.close()
    print('| over %d s idle | CPU time | the stand-in Engine |' % seconds)
    print('|---|---|---|')
    for what, ms, engine_ms in rows:
        print('| %s | %.0f ms | %s |' % (what, ms, '—' if engine_ms is None else '%.0f ms' % engine_ms))


if __name__ == '__main__':
    main()
