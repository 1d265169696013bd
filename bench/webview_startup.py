#!/usr/bin/python3
"""Start-up (to the first painted frame) and memory of the Launcher against
the floor: a bare web view showing the same page.

  dbus-run-session --config-file=tests/gui/session-bus.conf -- \\
    python3 bench/webview_startup.py <bench build> <Launcher> [runs] [<earlier Launcher>]

<bench build> holds the floor program and the probe (build/test); <Launcher>
is the Launcher's executable to measure (build/release/bin/tidewick for the
figures in RESULTS.md), with the demo Engine (tidewick-desk, which writes a
status line as soon as it starts) from the same folder; an earlier Launcher,
if given, is measured beside it the same way, with the same Engine. On a private Xvfb screen the size of the window
(420 x 640, so the window sits at its origin) and the session bus this runs
under, every program is run once per round, in the same order, for `runs`
rounds. Start-up is from just before the exec to the first frame in which
the page's blue is on the screen, read from the X server by
first_paint_probe; memory is PSS (and RSS) summed over the process and its
WebKit children 3 s after that (the Engine apart). Prints a Markdown table of
the medians and ranges, and the Brotli decoding time of the page.
"""
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

BLUE = '0915ff'
# Blue on the login screen in every frame that shows the page: the corners.
POINTS = ['4,4', '415,4', '4,635', '415,635', '210,8']
SETTLE_S = 3


def children(pid):
    out = []
    for entry in os.listdir('/proc'):
        if entry.isdigit():
            try:
                with open('/proc/%s/stat' % entry) as f:
                    if f.read().rsplit(')', 1)[1].split()[1] == str(pid):
                        out.append(int(entry))
            except OSError:
                pass
    return out


def name(pid):
    with open('/proc/%d/comm' % pid) as f:
        return f.read().strip()


def rollup(pid):
    figures = {}
    with open('/proc/%d/smaps_rollup' % pid) as f:
        for line in f:
            key, value = line.split()[:2]
            if key in ('Pss:', 'Rss:', 'Private_Clean:', 'Private_Dirty:'):
                figures[key] = int(value)
    return figures


def run_once(build, argv, env):
    for _ in range(3):
        result = run_probed(build, argv, env)
        if result:
            return result
        time.sleep(1)
    raise RuntimeError('%s: no first paint' % argv[0])


def run_probed(build, argv, env):
    """One run, or None when the probe could not start it."""
    probe = subprocess.Popen(
        [os.path.join(build, 'bin', 'first_paint_probe'), BLUE] + POINTS + ['--'] + argv,
        env=env, stdout=subprocess.PIPE, text=True)
    pid = None
    try:
        line = probe.stdout.readline()
        if not line:
            print('%s: no first paint (probe status %s)' % (argv[0], probe.wait()), file=sys.stderr)
            return None
        result = json.loads(line)
        pid = result['pid']
        time.sleep(SETTLE_S)
        pss = rss = uss = engine_pss = 0
        for p in [pid] + children(pid):
            try:
                figures = rollup(p)
                program = name(p)
            except OSError:
                continue  # ended meanwhile
            if program == 'tidewick-desk':
                engine_pss += figures['Pss:']
                continue
            pss += figures['Pss:']
            rss += figures['Rss:']
            uss += figures['Private_Clean:'] + figures['Private_Dirty:']
        return {'ms': result['first_paint_ms'], 'pss': pss / 1024, 'rss': rss / 1024,
                'uss': uss / 1024,
                'engine_pss': engine_pss / 1024}
    finally:
        if pid:
            os.killpg(pid, signal.SIGKILL)
        probe.wait()


def copy_launcher(folder, sub, program, engine_beside=None):
    """`program` as folder/sub/tidewick, with the Engine that stands beside
    `engine_beside` next to it (none when it is None)."""
    os.makedirs(os.path.join(folder, sub))
    shutil.copy2(program, os.path.join(folder, sub, 'tidewick'))
    if engine_beside:
        shutil.copy2(os.path.join(os.path.dirname(engine_beside), 'tidewick-desk'),
                     os.path.join(folder, sub, 'tidewick-desk'))


def start_window_sized_display():
    """A private Xvfb screen the size of the window: (its process, DISPLAY)."""
    read_end, write_end = os.pipe()
    # -noreset: the server stays as it is when its last client leaves.
    xvfb = subprocess.Popen(['Xvfb', '-displayfd', str(write_end), '-screen', '0', '420x640x24',
                             '-nolisten', 'tcp', '-noreset'], pass_fds=(write_end,),
                            stderr=subprocess.DEVNULL, start_new_session=True)
    os.close(write_end)
    display = b''
    try:
        while not display.endswith(b'\n'):
            chunk = os.read(read_end, 16)
            if not chunk:
                os.killpg(xvfb.pid, signal.SIGTERM)
                xvfb.wait()
                raise RuntimeError('Xvfb did not start')
            display += chunk
    finally:
        os.close(read_end)
    return xvfb, ':' + display.decode().strip()


def main():
    bench = os.path.abspath(sys.argv[1])
    launcher = os.path.abspath(sys.argv[2])
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 7
    earlier = os.path.abspath(sys.argv[4]) if len(sys.argv) > 4 else None
    folder = tempfile.mkdtemp(prefix='webview-bench-')
    xvfb = None
    try:
        # The Launcher twice: with the Engine next to it, and alone.
        copies = [('with-engine', launcher, True), ('alone', launcher, False)]
        if earlier:
            copies.append(('earlier', earlier, True))
        for sub, program, engine in copies:
            copy_launcher(folder, sub, program, launcher if engine else None)
        xvfb, display = start_window_sized_display()
        env = dict(os.environ, DISPLAY=display, NO_AT_BRIDGE='1',
                   XDG_CACHE_HOME=os.path.join(folder, 'cache'),
                   XDG_DATA_HOME=os.path.join(folder, 'data'))
        no_bus = dict(env, DBUS_SESSION_BUS_ADDRESS='unix:path=' + os.path.join(folder, 'no-bus'))
        floor = os.path.join(bench, 'bin', 'webview_startup_bench')
        # The shared libraries the Launcher loads and the floor does not
        # (libcurl and what it brings, libarchive, libsodium), preloaded.
        def libraries(program):
            listed = subprocess.run(['ldd', program], capture_output=True, text=True,
                                    check=True).stdout
            return {line.split()[0]: line.split()[2] for line in listed.splitlines()
                    if ' => /' in line}
        extra = libraries(launcher)
        for name in libraries(floor):
            extra.pop(name, None)
        with_libraries = dict(env, LD_PRELOAD=' '.join(sorted(extra.values())))
        programs = [
            ("web view, WebKit's defaults", [floor, 'defaults', 'stay'], env),
            ("the floor: web view, the Launcher's settings", [floor, 'tuned', 'stay'], env),
            ('the floor in a GtkApplication', [floor, 'tuned', 'stay', 'application'], env),
            ('the floor with the bridge script', [floor, 'tuned', 'stay', 'bridge'], env),
            ("the floor with the bridge script and the Launcher's other libraries",
             [floor, 'tuned', 'stay', 'bridge'], with_libraries),
            ('the Launcher, with the Engine',
             [os.path.join(folder, 'with-engine', 'tidewick')], env),
            ('the Launcher, no Engine', [os.path.join(folder, 'alone', 'tidewick')], env),
            ('the Launcher, with the Engine, no session bus',
             [os.path.join(folder, 'with-engine', 'tidewick')], no_bus),
        ]
        if earlier:
            programs.append(('the earlier Launcher, with the Engine',
                             [os.path.join(folder, 'earlier', 'tidewick')], env))
        results = [[] for _ in programs]
        for _ in range(runs):
            for i, (_, argv, program_env) in enumerate(programs):
                results[i].append(run_once(bench, argv, program_env))
        floor_ms = statistics.median(r['ms'] for r in results[1])
        floor_pss = statistics.median(r['pss'] for r in results[1])
        print('| what | first paint, median (range) | against the floor | PSS, median | '
              'private (USS), median | RSS, median |')
        print('|---|---|---|---|---|---|')
        for (label, _, _), rows in zip(programs, results):
            ms = statistics.median(r['ms'] for r in rows)
            pss = statistics.median(r['pss'] for r in rows)
            print('| %s | %.0f ms (%.0f–%.0f) | %.2f×, %+.1f MiB | %.1f MiB | %.1f MiB | %.1f MiB |' % (
                label, ms, min(r['ms'] for r in rows), max(r['ms'] for r in rows),
                ms / floor_ms, pss - floor_pss, pss, statistics.median(r['uss'] for r in rows),
                statistics.median(r['rss'] for r in rows)))
        decoded = json.loads(subprocess.run([floor, 'decode'], capture_output=True, text=True,
                                            check=True).stdout)
        print()
        print('Brotli decoding of the page: %.2f ms for %d files (%d → %d bytes); bridge script '
              '%d bytes' % (decoded['decode_ms'], len(decoded['files_ms']),
                            decoded['compressed_bytes'], decoded['bytes'],
                            decoded['bridge_bytes']))
        print('The Launcher\'s other libraries: %s' % ' '.join(sorted(extra)))
        print('Raw:', json.dumps([[label, rows] for (label, _, _), rows in zip(programs, results)]),
              file=sys.stderr)
    finally:
        if xvfb:
            os.killpg(xvfb.pid, signal.SIGTERM)
            xvfb.wait()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == '__main__':
    main()
