#!/usr/bin/python3
"""Start-up time and memory of the Launcher's web view under Xvfb.

  bench/webview_startup.py <build folder> [runs]

Runs webview_startup_bench in both modes, alternating, on a private Xvfb
display and session bus, and the Launcher itself (no Engine next to it);
prints the medians as a Markdown table. Time is from just before the exec to
the page's load-finished (the bench) or to the window on the screen (the
Launcher); memory is PSS/RSS summed over the process and its WebKit children,
1.5 s (bench) or 3 s (Launcher) after that.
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

HERE = os.path.dirname(os.path.abspath(__file__))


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


def rollup(pid):
    figures = {}
    with open('/proc/%d/smaps_rollup' % pid) as f:
        for line in f:
            key, value = line.split()[:2]
            if key in ('Pss:', 'Rss:'):
                figures[key] = int(value)
    return figures


def bench_run(build, mode, env):
    start = time.time_ns()
    out = subprocess.run([os.path.join(build, 'bin', 'webview_startup_bench'), mode], env=env,
                         capture_output=True, text=True, timeout=60, check=True).stdout
    result = json.loads(out.strip().splitlines()[-1])
    return {'ms': (result['loaded_ns'] - start) / 1e6,
            'pss': sum(result['pss_kib'].values()) / 1024,
            'rss': sum(result['rss_kib'].values()) / 1024}


def launcher_run(build, env, folder):
    program = os.path.join(folder, 'tidewick')
    shutil.copy2(os.path.join(build, 'bin', 'tidewick'), program)
    start = time.time_ns()
    process = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        while True:
            found = subprocess.run(['xdotool', 'search', '--onlyvisible', '--classname', '^tidewick$'],
                                   env=env, capture_output=True, text=True).stdout.strip()
            if found:
                break
            time.sleep(0.005)
        shown = time.time_ns()
        time.sleep(3)
        pids = [process.pid] + children(process.pid)
        figures = [rollup(p) for p in pids]
        return {'ms': (shown - start) / 1e6, 'pss': sum(f['Pss:'] for f in figures) / 1024,
                'rss': sum(f['Rss:'] for f in figures) / 1024}
    finally:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()


def main():
    build = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    folder = tempfile.mkdtemp(prefix='webview-bench-')
    xvfb = None
    try:
        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(['Xvfb', '-displayfd', str(write_end), '-screen', '0', '1280x800x24',
                                 '-nolisten', 'tcp'], pass_fds=(write_end,),
                                stderr=subprocess.DEVNULL, start_new_session=True)
        os.close(write_end)
        display = os.read(read_end, 16).decode().strip()
        os.close(read_end)
        env = dict(os.environ, DISPLAY=':' + display, NO_AT_BRIDGE='1',
                   XDG_CACHE_HOME=os.path.join(folder, 'cache'),
                   XDG_DATA_HOME=os.path.join(folder, 'data'))
        results = {'defaults': [], 'tuned': [], 'launcher': []}
        for _ in range(runs):
            for mode in ('defaults', 'tuned'):
                results[mode].append(bench_run(build, mode, env))
            results['launcher'].append(launcher_run(build, env, folder))
        print('| what | start-up (median ms) | PSS (median MiB) | RSS (median MiB) |')
        print('|---|---|---|---|')
        labels = {'defaults': "web view, WebKit's defaults (exec → page loaded)",
                  'tuned': "web view, the Launcher's settings (exec → page loaded)",
                  'launcher': 'the Launcher, no Engine (exec → window on screen)'}
        for mode, rows in results.items():
            print('| %s | %.0f (%.0f–%.0f) | %.1f | %.1f |' % (
                labels[mode], statistics.median(r['ms'] for r in rows), min(r['ms'] for r in rows),
                max(r['ms'] for r in rows), statistics.median(r['pss'] for r in rows),
                statistics.median(r['rss'] for r in rows)))
    finally:
        if xvfb:
            os.killpg(xvfb.pid, signal.SIGTERM)
            xvfb.wait()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == '__main__':
    main()
