#!/usr/bin/env python3
"""A proxy that asks every request for a Windows sign-in (Negotiate or NTLM)
and lets none through, for the tests of how often a client answers it.

  sign_in_proxy.py --log FILE

Prints the port it listens on (loopback) as its first line, then serves until
stopped. Every request is a line of FILE in squid's access log layout, its
last field the scheme the request signed in with ("-" for none); the sign-in
itself is never written.
"""
import argparse
import socketserver
import sys
import threading
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    args = parser.parse_args()
    lock = threading.Lock()

    class Handler(socketserver.StreamRequestHandler):
        def handle(self):
            while True:
                request = self.rfile.readline().decode("latin-1").split()
                if not request:
                    return
                scheme = "-"
                while True:
                    header = self.rfile.readline().decode("latin-1")
                    if header.strip() == "":
                        break
                    name, _, value = header.partition(":")
                    if name.strip().lower() == "proxy-authorization":
                        scheme = (value.split() or ["?"])[0]
                method, target = (request + ["-", "-"])[:2]
                with lock, open(args.log, "a", encoding="utf-8") as log:
                    log.write(f"{time.time():.3f} 0 127.0.0.1 TCP_DENIED/407 0 {method} {target}"
                              f" - HIER_NONE/- {scheme}\n")
                body = b"sign in\n"
                self.wfile.write(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                                 b"Proxy-Authenticate: Negotiate\r\nProxy-Authenticate: NTLM\r\n"
                                 b"Content-Length: %d\r\n\r\n%s" % (len(body), body))
                self.wfile.flush()

    socketserver.ThreadingTCPServer.daemon_threads = True
    server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
