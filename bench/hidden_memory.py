#!/usr/bin/python3
"""The Launcher while its window waits in the tray, beside the floor at start.

  dbus-run-session --config-file=tests/gui/session-bus.conf -- \\
    python3 bench/hidden_memory.py <bench build> <Launcher> [runs] [hidden delay, s]

<bench build> holds the floor program and the probe (build/test); <Launcher>
is the executable to measure (build/release/bin/tidewick for the figures in
RESULTS.md). Each round, on one private Xvfb screen with a stand-in
StatusNotifierItem tray on this session bus (tests/gui/sni_watcher.py) and
the GUI tests' stand-in Engine, which says nothing:
  1. the floor (the web view with the Launcher's settings) through
     first_paint_probe: its first content at start, from just before the exec;
  2. the Launcher: the tree's PSS and private dirty memory (Private_Dirty +
     Swap from smaps_rollup, summed over the Launcher and its WebKit
     children; the Engine apart) 5 s after start, shown;
  3. its window closed into the tray, the same figures once the hidden delay
     (2 minutes in a release build; a test build takes
     TIDEWICK_TEST_HIDDEN_RELEASE_MS, which `hidden delay` sets) and 5 s more
     have passed;
  4. the wake-ups of the Launcher's processes while hidden for a minute: the
     context switches of all their threads (/proc/PID/task/*/status);
  5. shown again from the tray (the item's Activate): the window's first
     frame and the page's first content (a pixel of each of the login
     screen's buttons), read from the X server, timed from the request.
Prints a Markdown table of the medians and ranges.
"""
import json
import os
import signal
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
GUI = os.path.join(HERE, '..', 'tests', 'gui')

BLUE = 0x0915ff
FRAME = [(4, 4), (415, 4), (4, 635), (415, 635), (210, 8)]
CONTENT = {(60, 446): 0x000000, (60, 510): 0xffffff}
SETTLE_S = 5
# BENCH_WAKE_S shortens it for a trial.
WAKE_WINDOW_S = int(os.environ.get('BENCH_WAKE_S', '60'))


def tree(pid):
    """The Launcher and its WebKit children (the Engine apart)."""
    out = [pid]
    for entry in os.listdir('/proc'):
        if entry.isdigit():
            try:
                with open('/proc/%s/stat' % entry) as f:
                    stat = f.read()
            except OSError:
                continue
            if int(stat.rsplit(') ', 1)[1].split()[1]) == pid and \
                    stat.split('(', 1)[1].split(')')[0] != 'tidewick-desk':
                out.append(int(entry))
    return out


def names(pids):
    found = []
    for p in pids:
        try:
            with open('/proc/%d/comm' % p) as f:
                found.append(f.read().strip())
        except OSError:
            pass
    return found


def memory(pid):
    """(PSS, private dirty, private) in MiB, over the tree. PSS shares out the
    pages the tree maps with the other processes that map them (other WebKit
    programs running meanwhile lower it), and Private_Clean counts the
    library pages no other process maps now; private dirty memory
    (Private_Dirty + Swap) is the tree's own, whatever else runs."""
    pss = dirty = clean = 0
    for p in tree(pid):
        try:
            with open('/proc/%d/smaps_rollup' % p) as f:
                fields = {line.split()[0]: int(line.split()[1]) for line in f
                          if len(line.split()) >= 2 and line.split()[1].isdigit()}
        except OSError:
            continue
        pss += fields.get('Pss:', 0)
        dirty += fields.get('Private_Dirty:', 0) + fields.get('Swap:', 0)
        clean += fields.get('Private_Clean:', 0)
    return pss / 1024, dirty / 1024, (dirty + clean) / 1024


def switches(pid):
    """Context switches so far of each thread of the tree's processes, by
    (process, thread)."""
    counts = {}
    for p in tree(pid):
        try:
            tasks = os.listdir('/proc/%d/task' % p)
        except OSError:
            continue
        for task in tasks:
            try:
                with open('/proc/%d/task/%s/status' % (p, task)) as f:
                    counts[(p, task)] = sum(int(line.split()[1]) for line in f
                                            if 'ctxt_switches:' in line)  # voluntary and not
            except OSError:
                pass
    return counts


def wakeups_between(before, after):
    """The switches of the threads alive at the end since the first look (all
    of theirs for a thread that started meanwhile)."""
    return sum(n - before.get(key, 0) for key, n in after.items())


def floor_first_content(bench, env):
    """As bench/webview_startup.py times it."""
    from webview_startup import PROBE_ARGUMENTS
    probe = subprocess.Popen(
        [os.path.join(bench, 'bin', 'first_paint_probe')] + PROBE_ARGUMENTS +
        [os.path.join(bench, 'bin', 'webview_startup_bench'), 'tuned', 'stay'],
        env=env, stdout=subprocess.PIPE, text=True)
    try:
        line = probe.stdout.readline()
        if not line:
            raise RuntimeError('the floor did not show')
        result = json.loads(line)
        os.killpg(result['pid'], signal.SIGKILL)
        return result['first_content_ms']
    finally:
        probe.wait()


def launcher_round(desktop, tray, delay_s):
    from gui_harness import Launcher, eventually
    import shutil
    shutil.rmtree(desktop.path('app'), ignore_errors=True)
    for name in ('engine.feed', 'engine.record', 'engine.record.start'):
        try:
            os.remove(desktop.path(name))
        except FileNotFoundError:
            pass
    launcher = Launcher(desktop)
    process = launcher.start()
    x = desktop.x
    try:
        eventually(lambda: all(x.screen_pixel(*p) == c for p, c in CONTENT.items()), 'the page',
                   timeout=60)
        eventually(lambda: [e for e in tray.registrations()], 'the tray item')
        time.sleep(SETTLE_S)
        shown = memory(process.pid)
        launcher.request_close()
        eventually(lambda: x.screen_pixel(*FRAME[0]) != BLUE, 'the window to hide')
        time.sleep(delay_s + SETTLE_S)
        hidden = memory(process.pid)
        left = names(tree(process.pid))
        before = switches(process.pid)
        time.sleep(WAKE_WINDOW_S)
        wakeups = wakeups_between(before, switches(process.pid))

        underneath = x.screen_pixel(*FRAME[0])
        tray.commands.write(json.dumps({'activate': [10, 10]}).encode() + b'\n')
        asked = time.monotonic()
        frame_ms = None
        colours = []
        while True:
            now = time.monotonic()
            pixel = x.screen_pixel(*FRAME[0])
            if frame_ms is None and pixel != underneath:
                frame_ms = (now - asked) * 1000
            if pixel != underneath and (not colours or colours[-1] != pixel):
                colours.append(pixel)
            if all(x.screen_pixel(*p) == c for p, c in CONTENT.items()):
                content_ms = (time.monotonic() - asked) * 1000
                break
            if now - asked > 60:
                raise RuntimeError('the page did not come back')
            time.sleep(0.0005)
        return {'shown': shown, 'hidden': hidden, 'left': left, 'wakeups': wakeups,
                'frame_ms': frame_ms, 'content_ms': content_ms,
                'colours': ['%06x' % c for c in colours]}
    finally:
        desktop.processes.started.remove(process)
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()


def spread(values, unit, digits=1):
    return '%.*f %s (%.*f–%.*f)' % (digits, statistics.median(values), unit, digits, min(values),
                                    digits, max(values))


def main():
    bench = os.path.abspath(sys.argv[1])
    program = os.path.abspath(sys.argv[2])
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    delay_s = float(sys.argv[4]) if len(sys.argv) > 4 else 120.0
    os.environ['TIDEWICK_LAUNCHER'] = program
    sys.path.insert(0, GUI)
    sys.path.insert(0, HERE)
    from gui_harness import Desktop, StandInTray
    desktop = Desktop(tray=False)
    try:
        desktop.env['TIDEWICK_TEST_HIDDEN_RELEASE_MS'] = str(int(delay_s * 1000))
        tray = StandInTray(desktop)
        floor, rounds = [], []
        for _ in range(runs):
            floor.append(floor_first_content(bench, desktop.env))
            rounds.append(launcher_round(desktop, tray, delay_s))
            print(json.dumps(rounds[-1]), file=sys.stderr)
        def row(what, index, target):
            shown = [r['shown'][index] for r in rounds]
            hidden = [r['hidden'][index] for r in rounds]
            ratios = [100 * r['hidden'][index] / r['shown'][index] for r in rounds]
            print('| %s | %s | %s | %s | %s |' % (what, spread(shown, 'MiB'), spread(hidden, 'MiB'),
                                                spread(ratios, '%', 0), target))
        print('| what | shown (5 s after start), median (range) over %d runs | hidden (%.0f s + '
              '%d s) | hidden / shown, per run | target |' % (runs, delay_s, SETTLE_S))
        print('|---|---|---|---|---|')
        row('tree PSS', 0, '≤ 55 %')
        row('tree private dirty (Private_Dirty + Swap)', 1, '≤ 40 %')
        row('tree private (Private_Clean + Private_Dirty + Swap)', 2, '—')
        print()
        print('| what | median (range) | target |')
        print('|---|---|---|')
        print('| processes left while hidden | %s | — |' % ', '.join(sorted(set(
            ' + '.join(r['left']) for r in rounds))))
        print('| wake-ups of the Launcher while hidden for %d s (context switches, all threads) '
              '| %s | none beyond the Engine\'s lines |' % (
                  WAKE_WINDOW_S, spread([r['wakeups'] for r in rounds], '', 0)))
        print('| shown again: first frame, from the tray\'s request | %s (colours: %s) | the page\'s '
              'blue |' % (spread([r['frame_ms'] for r in rounds], 'ms', 0),
                         '; '.join(sorted(set(' → '.join(r['colours']) for r in rounds)))))
        print('| shown again: first content | %s | ≤ the floor\'s first content at start |' %
              spread([r['content_ms'] for r in rounds], 'ms', 0))
        print('| the floor: first content at start, from the exec | %s | — |' %
              spread(floor, 'ms', 0))
    finally:
        desktop.close()


if __name__ == '__main__':
    main()
