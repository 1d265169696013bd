#!/usr/bin/env python3
"""Serves a folder over plain HTTP on 127.0.0.1, as a PAC file is served on a
company network. Prints the port it listens on as its first line.
  pac_server.py --dir DIR"""
import argparse
import functools
import http.server


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    args = parser.parse_args()
    handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=args.dir)
    handler.extensions_map = {".pac": "application/x-ns-proxy-autoconfig"}
    server = http.server.HTTPServer(("127.0.0.1", 0), handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
