#!/usr/bin/python3
"""Start-up (the window's first frame, and the page's first content) and
memory of the Launcher against the floor: a bare web view showing the same page.

  dbus-run-session --config-file=tests/gui/session-bus.conf -- \\
    python3 bench/webview_startup.py <bench build> <Launcher> [runs] [<earlier Launcher>] [--variants]

<bench build> holds the floor program and the probe (build/test); <Launcher>
is the Launcher's executable to measure (build/release/bin/tidewick for the
figures in RESULTS.md), with the demo Engine (tidewick-desk, which writes a
status line as soon as it starts) from the same folder; an earlier Launcher,
if given, is measured beside it the same way, with the same Engine. With
--variants, the floor with one of the Launcher's pieces at a time, and the
Launcher with no Engine and with no session bus, are measured too. On a private Xvfb screen the size of the window (420 x 640, so the window
sits at its origin) and the session bus this runs under, every program is run
once per round, in the same order, for `runs` rounds. Both moments are timed
from just before the exec, read from the X server by first_paint_probe: the
window's first frame (whatever its colour: the colours it shows until the
page's content are listed), and the page's first content (a pixel of each of
the login screen's two buttons). Memory is PSS, private (USS) and RSS summed
over the process and its WebKit children (the Engine apart), and the same for
the program's own process alone, 5 s after the exec. Prints a Markdown table
of the medians and ranges, and the Brotli decoding time of the page.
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

# The window's first frame: where it covers the bare screen. Blue on the
# login screen: the corners and the middle of the top edge.
FRAME = ['4,4', '415,4', '4,635', '415,635', '210,8']
# The page's first content: a pixel of each of the login screen's buttons
# (black, then white).
CONTENT = ['000000@60,446', 'ffffff@60,510']
PROBE_ARGUMENTS = ['--frame'] + FRAME + ['--content'] + CONTENT + ['--']
# Memory is taken this long after the exec.
MEMORY_AFTER_S = 5
COLOUR_NAMES = {'0915ff': 'blue', 'f6f5f4': 'grey', 'ffffff': 'white'}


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
    raise RuntimeError('%s: the page did not show' % argv[0])


def run_probed(build, argv, env):
    """One run, or None when the probe could not start it."""
    probe = subprocess.Popen(
        [os.path.join(build, 'bin', 'first_paint_probe')] + PROBE_ARGUMENTS + argv,
        env=env, stdout=subprocess.PIPE, text=True)
    pid = None
    try:
        line = probe.stdout.readline()
        if not line:
            print('%s: the page did not show (probe status %s)' % (argv[0], probe.wait()), file=sys.stderr)
            return None
        result = json.loads(line)
        pid = result['pid']
        time.sleep(max(0.0, MEMORY_AFTER_S - result['first_content_ms'] / 1000))
        pss = rss = uss = engine_pss = own_pss = own_uss = 0
        for p in [pid] + children(pid):
            try:
                figures = rollup(p)
                program = name(p)
            except OSError:
                continue  # ended meanwhile
            if program == 'tidewick-desk':
                engine_pss += figures['Pss:']
                continue
            private = figures['Private_Clean:'] + figures['Private_Dirty:']
            if p == pid:
                own_pss, own_uss = figures['Pss:'], private
            pss += figures['Pss:']
            rss += figures['Rss:']
            uss += private
        return {'frame_ms': result['first_frame_ms'], 'ms': result['first_content_ms'],
                'colours': result['colours'], 'pss': pss / 1024, 'rss': rss / 1024,
                'uss': uss / 1024, 'own_pss': own_pss / 1024, 'own_uss': own_uss / 1024,
                'engine_pss': engine_pss / 1024}
    finally:
        if pid:
            os.killpg(pid, signal.SIGKILL)
        probe.wait()


def copy_launcher(folder, sub, program, engine_beside=None):
    """`program` as folder/sub/tidewick with its HTTPS helper, and the Engine
    that stands beside `engine_beside` next to it (none when it is None)."""
    os.makedirs(os.path.join(folder, sub))
    shutil.copy2(program, os.path.join(folder, sub, 'tidewick'))
    helper = os.path.join(os.path.dirname(program), 'tidewick-https')
    if os.path.exists(helper):  # the HTTPS helper it runs for its requests
        shutil.copy2(helper, os.path.join(folder, sub, 'tidewick-https'))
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


def milestones(rows):
    """The medians and ranges of both moments, and the colours of the first
    frames (each sequence with the number of runs that showed it)."""
    frame = [r['frame_ms'] for r in rows]
    content = [r['ms'] for r in rows]
    sequences = {}
    for r in rows:
        key = ' → '.join(COLOUR_NAMES.get(c, c) for c in r['colours'])
        sequences[key] = sequences.get(key, 0) + 1
    colours = '; '.join('%s (%d)' % item for item in sorted(sequences.items(),
                                                              key=lambda item: -item[1]))
    return ('%.0f ms (%.0f–%.0f)' % (statistics.median(frame), min(frame), max(frame)), colours,
            statistics.median(content), '%.0f ms (%.0f–%.0f)' % (statistics.median(content),
                                                               min(content), max(content)))


def main():
    arguments = [a for a in sys.argv[1:] if a != '--variants']
    variants = '--variants' in sys.argv[1:]
    bench = os.path.abspath(arguments[0])
    launcher = os.path.abspath(arguments[1])
    runs = int(arguments[2]) if len(arguments) > 2 else 7
    earlier = os.path.abspath(arguments[3]) if len(arguments) > 3 else None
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
        programs = [("the floor: web view, the Launcher's settings", [floor, 'tuned', 'stay'], env)]
        if variants:
            programs += [
                ("web view, WebKit's defaults", [floor, 'defaults', 'stay'], env),
                ('the floor in a GtkApplication', [floor, 'tuned', 'stay', 'application'], env),
                ('the floor with the bridge script', [floor, 'tuned', 'stay', 'bridge'], env),
                ("the floor with the bridge script and the Launcher's other libraries",
                 [floor, 'tuned', 'stay', 'bridge'], with_libraries),
            ]
        programs.append(('the Launcher, with the Engine',
                         [os.path.join(folder, 'with-engine', 'tidewick')], env))
        if variants:
            programs += [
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
        floor_ms = statistics.median(r['ms'] for r in results[0])
        floor_pss = statistics.median(r['pss'] for r in results[0])
        floor_own = statistics.median(r['own_uss'] for r in results[0])
        print('| what | window\'s first frame, median (range) | its colours until the content '
              '(runs) | first content, median (range) | against the floor | tree PSS, median | '
              'tree private (USS) | own process: private, PSS | RSS |')
        print('|---|---|---|---|---|---|---|---|---|')
        for (label, _, _), rows in zip(programs, results):
            frame, colours, content_ms, content = milestones(rows)
            pss = statistics.median(r['pss'] for r in rows)
            own_uss = statistics.median(r['own_uss'] for r in rows)
            print('| %s | %s | %s | %s | %.2f× | %.1f MiB (%+.1f) | %.1f MiB | %.1f MiB (%+.1f), '
                  '%.1f MiB | %.1f MiB |' % (
                      label, frame, colours, content, content_ms / floor_ms, pss, pss - floor_pss,
                      statistics.median(r['uss'] for r in rows), own_uss, own_uss - floor_own,
                      statistics.median(r['own_pss'] for r in rows),
                      statistics.median(r['rss'] for r in rows)))
            print('%s: tree PSS %.1f–%.1f MiB' % (label, min(r['pss'] for r in rows),
                                                 max(r['pss'] for r in rows)), file=sys.stderr)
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
