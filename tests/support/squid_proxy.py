#!/usr/bin/env python3
"""Runs the system's squid as a proxy on a loopback port for the tests.

Prints the port it listens on as its first line, then runs until its standard
input ends or it is stopped (SIGTERM), and stops squid with it.
  --dir DIR        squid's configuration, logs and password file; the
                   access log is DIR/access.log, one line per request
  --mode MODE      open: any request from this machine
                   basic: only with the user and password below (Basic)
                   no-tunnel: refuses every CONNECT with 403
  --user, --password  the one account of "basic"

As a module: start(dir, mode, user, password) returns (process, port).
"""
import argparse
import os
import pwd
import signal
import socket
import subprocess
import sys
import tempfile
import time

SQUID = "/usr/sbin/squid"
NCSA = "/usr/lib/squid/basic_ncsa_auth"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def write_config(folder, mode, port, user, password):
    lines = [
        f"http_port 127.0.0.1:{port}",
        f"pid_filename {folder}/squid.pid",
        f"access_log stdio:{folder}/access.log squid",
        f"cache_log {folder}/cache.log",
        "cache deny all",
        "cache_mem 0",
        "pinger_enable off",
        "shutdown_lifetime 0 seconds",
        "dns_nameservers 127.0.0.1",
        # Requests from this machine alone, to any port: the test servers
        # listen on loopback ports that are not 443.
        "acl here src 127.0.0.1/32",
        "acl CONNECT method CONNECT",
    ]
    if mode == "basic":
        hashed = subprocess.run(
            ["/usr/bin/openssl", "passwd", "-apr1", "-stdin"], input=password,
            capture_output=True, text=True, check=True).stdout.strip()
        with open(os.path.join(folder, "passwd"), "w") as f:
            f.write(f"{user}:{hashed}\n")
        lines += [
            f"auth_param basic program {NCSA} {folder}/passwd",
            "auth_param basic realm tidewick-test",
            "acl signed_in proxy_auth REQUIRED",
            "http_access deny !signed_in",
        ]
    elif mode == "no-tunnel":
        lines.append("http_access deny CONNECT")
    elif mode != "open":
        raise ValueError(f"unknown mode {mode}")
    lines += ["http_access allow here", "http_access deny all"]
    path = os.path.join(folder, "squid.conf")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    return path


def start(folder, mode, user="", password=""):
    os.makedirs(folder, exist_ok=True)
    work = folder
    if os.getuid() == 0:
        # As root, squid works as its own user, which must reach its files:
        # they go in a folder of its own under the system's temporary folder
        # (the caller's may lie below one only root can enter), and the
        # caller's folder links to its logs.
        proxy = pwd.getpwnam("proxy")
        work = tempfile.mkdtemp(prefix="tidewick-squid-")
        os.chmod(work, 0o755)
        os.chown(work, proxy.pw_uid, proxy.pw_gid)
        for log in ("access.log", "cache.log"):
            link = os.path.join(folder, log)
            if os.path.lexists(link):
                os.remove(link)
            os.symlink(os.path.join(work, log), link)
    port = free_port()
    config = write_config(work, mode, port, user, password)
    process = subprocess.Popen([SQUID, "-N", "-f", config], stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise RuntimeError(f"squid ended at its start; see {folder}/cache.log")
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return process, port
        except OSError:
            time.sleep(0.05)
    process.kill()
    raise RuntimeError("squid did not start listening")


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--mode", choices=["open", "basic", "no-tunnel"], required=True)
    parser.add_argument("--user", default="")
    parser.add_argument("--password", default="")
    args = parser.parse_args()
    process, port = start(os.path.abspath(args.dir), args.mode, args.user, args.password)
    signal.signal(signal.SIGTERM, lambda *_: (stop(process), sys.exit(0)))
    print(port, flush=True)
    try:
        sys.stdin.read()
    finally:
        stop(process)


if __name__ == "__main__":
    main()
