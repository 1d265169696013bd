#!/usr/bin/env python3
"""Serves a folder over HTTPS on 127.0.0.1 for the update tests and benchmarks.

Prints the port it listens on as its first line, then serves until stopped.
  --port N            listen on port N (by default one the system picks)
  --status PATH=CODE  answer PATH with status CODE and an empty body
  --log FILE          append "METHOD PATH ACCEPT-HEADER" for every request
  --trickle PATH      answer PATH with 1,000 bytes, one byte every half second
  --huge PATH=BYTES   answer PATH with BYTES zero bytes, streamed
  --redirect PATH=URL answer PATH with a redirect to URL
"""
import argparse
import functools
import http.server
import ssl
import sys
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--status", action="append", default=[])
    parser.add_argument("--log")
    parser.add_argument("--trickle", action="append", default=[])
    parser.add_argument("--huge", action="append", default=[])
    parser.add_argument("--redirect", action="append", default=[])
    args = parser.parse_args()
    huge = dict((path, int(size)) for path, size in (item.rsplit("=", 1) for item in args.huge))
    redirects = dict(item.split("=", 1) for item in args.redirect)
    overrides = {}
    for item in args.status:
        path, code = item.rsplit("=", 1)
        overrides[path] = int(code)

    class Handler(http.server.SimpleHTTPRequestHandler):
        def do_GET(self):
            # The whole address in the request line, as a client behind a
            # proxy may send it, and as a server must take it (RFC 9112 3.2.2).
            if self.path.startswith(("http://", "https://")):
                self.path = "/" + self.path.split("://", 1)[1].partition("/")[2]
            if args.log:
                with open(args.log, "a", encoding="utf-8") as log:
                    log.write(f"{self.command} {self.path} {self.headers.get('Accept', '')}\n")
            path = self.path.split("?", 1)[0]
            if path in redirects:
                self.send_response(302)
                self.send_header("Location", redirects[path])
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            if path in huge:
                self.send_response(200)
                self.send_header("Content-Length", str(huge[path]))
                self.end_headers()
                block = bytes(1 << 16)
                try:
                    for _ in range(0, huge[path], len(block)):
                        self.wfile.write(block)
                except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                    pass
                return
            if path in args.trickle:
                self.send_response(200)
                self.send_header("Content-Length", "1000")
                self.end_headers()
                try:
                    for _ in range(1000):
                        self.wfile.write(b"x")
                        self.wfile.flush()
                        time.sleep(0.5)
                except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                    pass
                return
            code = overrides.get(self.path.split("?", 1)[0])
            if code is None:
                super().do_GET()
                return
            self.send_response(code)
            if code != 204:
                self.send_header("Content-Length", "0")
            self.end_headers()

        def log_message(self, *unused):
            pass

    server = http.server.ThreadingHTTPServer(
        ("127.0.0.1", args.port), functools.partial(Handler, directory=args.root))
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
