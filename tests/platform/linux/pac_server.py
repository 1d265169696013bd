#!/usr/bin/env python3
"""Serves a folder over plain HTTP on 127.0.0.1, as a PAC file is served on a
company network. Prints the port it listens on as its first line.
  pac_server.py --dir DIR [--delay SECONDS]
With --delay, each answer waits that long first, as a PAC file on a slow
network does."""
import argparse
import functools
import http.server
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--delay", type=float, default=0)
    args = parser.parse_args()

    class Handler(http.server.SimpleHTTPRequestHandler):
        extensions_map = {".pac": "application/x-ns-proxy-autoconfig"}

        def do_GET(self):
            time.sleep(args.delay)
            super().do_GET()

    handler = functools.partial(Handler, directory=args.dir)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
