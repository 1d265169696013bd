#!/usr/bin/python3
"""Where the Launcher's own process holds more memory than the floor's: both
programs' own processes, 5 s after the exec, mapping by mapping
(/proc/PID/smaps), in groups: the executable, each shared library, the main
heap, the malloc arenas of other threads, thread stacks, other anonymous
memory. Also the threads each process runs, by name.

  dbus-run-session --config-file=tests/gui/session-bus.conf -- \\
    python3 bench/startup_memory.py <bench build> <Launcher> [runs] [NAME=VALUE …]

As bench/webview_startup.py: the floor (the web view with the Launcher's
settings) and the Launcher with the demo Engine beside it, alternating, on a
private Xvfb screen the size of the window. NAME=VALUE settings go into the
Launcher's environment only (MALLOC_ARENA_MAX=1, say, to see what a setting
would save). Prints, per group, the medians over the runs of PSS and private
memory (KiB) of each, and the difference.
"""
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from webview_startup import (MEMORY_AFTER_S, PROBE_ARGUMENTS, copy_launcher,  # noqa: E402
                             start_window_sized_display)

HEADER = re.compile(r'^([0-9a-f]+)-([0-9a-f]+) (\S{4}) \S+ \S+ \d+\s*(.*)$')
# glibc keeps the heap of each arena but the main one in a region of its own,
# aligned to its maximum size (64 MiB on 64-bit systems).
ARENA_ALIGNMENT = 64 << 20


def mappings(pid):
    """[(start, end, permissions, name, {field: KiB})] of /proc/PID/smaps."""
    out = []
    with open('/proc/%d/smaps' % pid) as f:
        for line in f:
            header = HEADER.match(line)
            if header:
                start, end, perms, name = header.groups()
                out.append((int(start, 16), int(end, 16), perms, name.strip(), {}))
            elif out and line.split()[0].endswith(':') and len(line.split()) >= 2 \
                    and line.split()[1].isdigit():
                out[-1][4][line.split()[0][:-1]] = int(line.split()[1])
    return out


def thread_names(pid):
    names = {}
    for task in os.listdir('/proc/%d/task' % pid):
        try:
            with open('/proc/%d/task/%s/comm' % (pid, task)) as f:
                name = f.read().strip()
        except OSError:
            continue
        names[name] = names.get(name, 0) + 1
    return names


def groups(pid, executable):
    """{group: (PSS KiB, private KiB)} for one process."""
    maps = mappings(pid)
    out = {}

    def add(group, fields):
        pss, private = out.get(group, (0, 0))
        out[group] = (pss + fields.get('Pss', 0),
                      private + fields.get('Private_Clean', 0) + fields.get('Private_Dirty', 0))

    for i, (start, end, perms, name, fields) in enumerate(maps):
        if name == executable or os.path.basename(name) == os.path.basename(executable):
            add('the executable', fields)
        elif name.startswith('/'):
            add('library ' + os.path.basename(name), fields)
        elif name == '[heap]':
            add('main malloc heap ([heap])', fields)
        elif name.startswith('[stack'):
            add('main thread stack', fields)
        elif name:
            add(name, fields)
        elif start % ARENA_ALIGNMENT == 0 and 'rw' in perms:
            add("other threads' malloc arenas", fields)
        elif (i > 0 and maps[i - 1][2] == '---p' and not maps[i - 1][3]
              and maps[i - 1][1] == start and maps[i - 1][1] - maps[i - 1][0] <= 64 << 10
              and 'rw' in perms):
            # A guard page just below: a thread's stack.
            add('thread stacks', fields)
        else:
            add('other anonymous memory', fields)
    return out


def measure(bench, argv, env):
    probe = subprocess.Popen([os.path.join(bench, 'bin', 'first_paint_probe')] +
                             PROBE_ARGUMENTS + argv, env=env, stdout=subprocess.PIPE, text=True)
    pid = None
    try:
        result = json.loads(probe.stdout.readline())
        pid = result['pid']
        time.sleep(max(0.0, MEMORY_AFTER_S - result['first_content_ms'] / 1000))
        return groups(pid, argv[0]), thread_names(pid)
    finally:
        if pid:
            os.killpg(pid, signal.SIGKILL)
        probe.wait()


def main():
    bench = os.path.abspath(sys.argv[1])
    launcher = os.path.abspath(sys.argv[2])
    rest = sys.argv[3:]
    runs = int(rest.pop(0)) if rest and rest[0].isdigit() else 5
    settings = dict(item.split('=', 1) for item in rest)
    folder = tempfile.mkdtemp(prefix='startup-memory-')
    xvfb = None
    try:
        copy_launcher(folder, 'launcher', launcher, launcher)
        xvfb, display = start_window_sized_display()
        env = dict(os.environ, DISPLAY=display, NO_AT_BRIDGE='1',
                   XDG_CACHE_HOME=os.path.join(folder, 'cache'),
                   XDG_DATA_HOME=os.path.join(folder, 'data'))
        programs = [
            ('floor', [os.path.join(bench, 'bin', 'webview_startup_bench'), 'tuned', 'stay'], env),
            ('Launcher', [os.path.join(folder, 'launcher', 'tidewick')], dict(env, **settings)),
        ]
        results = {label: [] for label, _, _ in programs}
        threads = {}
        for _ in range(runs):
            for label, argv, program_env in programs:
                figures, names = measure(bench, argv, program_env)
                results[label].append(figures)
                threads[label] = names
        every = sorted({g for rows in results.values() for r in rows for g in r})

        def median(label, group, index):
            return statistics.median(r.get(group, (0, 0))[index] for r in results[label])

        rows = []
        for group in every:
            floor_pss, floor_private = median('floor', group, 0), median('floor', group, 1)
            ours_pss, ours_private = median('Launcher', group, 0), median('Launcher', group, 1)
            rows.append((ours_pss - floor_pss, group, floor_pss, floor_private, ours_pss,
                         ours_private, ours_private - floor_private))
        rows.sort(key=lambda r: -abs(r[0]))
        print('Settings for the Launcher: %s; %d runs each' % (settings or 'none', runs))
        print('| what | floor: PSS, private (KiB) | Launcher: PSS, private (KiB) | '
              'difference: PSS, private (KiB) |')
        print('|---|---|---|---|')
        for diff_pss, group, fp, fpr, op, opr, diff_private in rows:
            if abs(diff_pss) < 20 and abs(diff_private) < 20:
                continue
            print('| %s | %.0f, %.0f | %.0f, %.0f | %+.0f, %+.0f |' % (
                group, fp, fpr, op, opr, diff_pss, diff_private))
        total = [sum(r[i] for r in rows) for i in (2, 3, 4, 5)]
        print('| **the whole process** (sum of the medians) | %.0f, %.0f | %.0f, %.0f | %+.0f, %+.0f |' % (
            total[0], total[1], total[2], total[3], total[2] - total[0], total[3] - total[1]))
        for label, names in threads.items():
            print('%s threads (%d): %s' % (label, sum(names.values()), ', '.join(
                '%s×%d' % (n, c) if c > 1 else n for n, c in sorted(names.items()))))
    finally:
        if xvfb:
            os.killpg(xvfb.pid, signal.SIGTERM)
            xvfb.wait()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == '__main__':
    main()
