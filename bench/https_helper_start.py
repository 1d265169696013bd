#!/usr/bin/env python3
"""How long one request through the HTTPS helper takes, start to exit, for
helpers side by side (alternating, in one run), under the proxy settings a
user may have: none at all, and GNOME's "no proxy".

  python3 bench/https_helper_start.py ROUNDS HELPER [HELPER…]

The request is a GET of a small file from a plain HTTP server on loopback, so
that what differs between helpers is their start and the proxy lookup.
"""
import http.server
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time


def frame(name, payload=b''):
    return b'%s %d\n' % (name.encode(), len(payload)) + payload


def request(url):
    fields = [('parent', str(os.getpid()).encode()), ('method', b'GET'), ('url', url.encode()),
              ('body', b''), ('https-only', b'0'), ('connect-timeout', b'5'), ('timeout', b'10'),
              ('stall-seconds', b'0'), ('min-rate', b'0'), ('end', b'')]
    return b''.join(frame(name, payload) for name, payload in fields)


def one(helper, wire, env):
    # Its input stays open until it has answered, as the Launcher keeps it:
    # its end tells the helper that the Launcher has gone.
    start = time.perf_counter()
    process = subprocess.Popen([helper], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
    process.stdin.write(wire)
    process.stdin.flush()
    out = process.stdout.read()
    process.stdin.close()
    process.wait()
    elapsed = time.perf_counter() - start
    if b'done 3\n200' not in out:
        raise RuntimeError(f'{helper} did not answer 200: {out[-200:]!r}')
    return elapsed * 1000


def main():
    rounds = int(sys.argv[1])
    helpers = sys.argv[2:]
    folder = tempfile.mkdtemp()
    with open(os.path.join(folder, 'latest.json'), 'w') as f:
        f.write('{"version":"0.1.0"}')

    class Quiet(http.server.SimpleHTTPRequestHandler):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, directory=folder, **kwargs)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Quiet)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    wire = request(f'http://127.0.0.1:{server.server_address[1]}/latest.json')

    base = {k: v for k, v in os.environ.items()
            if not k.lower().endswith('_proxy') and k != 'XDG_CURRENT_DESKTOP'}
    gnome_config = tempfile.mkdtemp()
    os.makedirs(os.path.join(gnome_config, 'glib-2.0/settings'))
    with open(os.path.join(gnome_config, 'glib-2.0/settings/keyfile'), 'w') as f:
        f.write("[system/proxy]\nmode='none'\n")
    settings = {
        'no desktop settings, no variables': dict(base),
        'GNOME, "no proxy"': dict(base, XDG_CURRENT_DESKTOP='GNOME', GSETTINGS_BACKEND='keyfile',
                                  XDG_CONFIG_HOME=gnome_config),
    }
    times = {(h, s): [] for h in helpers for s in settings}
    for _ in range(rounds):
        for name, env in settings.items():
            for helper in helpers:
                times[(helper, name)].append(one(helper, wire, env))
    print(f'{rounds} rounds')
    print('| helper | settings | median | p90 | min |')
    print('|---|---|---|---|---|')
    for (helper, name), values in times.items():
        values.sort()
        p90 = values[int(len(values) * 0.9) - 1] if len(values) >= 10 else values[-1]
        print(f'| {helper} | {name} | {statistics.median(values):.1f} ms | {p90:.1f} ms | '
              f'{values[0]:.1f} ms |')
    server.shutdown()


if __name__ == '__main__':
    main()
