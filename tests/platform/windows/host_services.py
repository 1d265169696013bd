#!/usr/bin/env python3
"""The servers that the Windows tests reach from inside Wine, run on the host
for the length of a test run (a CTest fixture): Wine programs cannot start
the host's programs themselves.

  host_services.py start STATE --tls DIR --keys DIR --minisign PATH --server PY --demo PY
                          --squid PY
  host_services.py stop STATE

`start` serves STATE/www over HTTPS with the test certificate (a signed
release and manifests for it), runs the demo account service over HTTPS and a
server whose certificate no one trusts, and writes their ports to
STATE/services.json. It also runs squid as three proxies, each with its
access log in STATE/proxy-MODE/access.log: "open", "basic" (asks for Basic
credentials no test has) and "no-tunnel" (refuses every CONNECT), and beside
them "sign-in" (sign_in_proxy.py: asks for the user's Windows sign-in and
never takes it); names a port with nothing listening on it as "dead", and
serves a proxy configuration script, /proxy.pac, that sends everything to
"open". `stop` ends them.
"""
import argparse
import base64
import importlib.util
import json
import os
import pathlib
import shutil
import signal
import socket
import subprocess
import sys
import time

PROXY_MODES = ("open", "basic", "no-tunnel")


def start_server(command, state, name):
    log = open(state / f"{name}.log", "w", encoding="utf-8")
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=log, text=True,
                               start_new_session=True)
    first = process.stdout.readline().strip()
    port = first.rsplit(":", 1)[-1].split("/")[0] if "listening" in first else first
    if not port.isdigit():
        process.kill()
        raise SystemExit(f"{name} did not start: {first!r}, see {state / (name + '.log')}")
    (state / f"{name}.pid").write_text(str(process.pid))
    return int(port)


def sign(minisign, key, path, comment):
    subprocess.run([minisign, "-S", "-s", key, "-m", path, "-x", f"{path}.minisig", "-t", comment],
                   check=True, capture_output=True)
    return base64.b64encode(pathlib.Path(f"{path}.minisig").read_bytes()).decode()


def start_proxies(squid_module, state, www):
    spec = importlib.util.spec_from_file_location("squid_proxy", squid_module)
    squid = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(squid)
    ports = {}
    for mode in PROXY_MODES + ("sign-in",):
        shutil.rmtree(state / f"proxy-{mode}", ignore_errors=True)
    for mode in PROXY_MODES:
        process, ports[mode] = squid.start(str(state / f"proxy-{mode}"), mode, "tidewick",
                                           "no-test-knows-this")
        (state / f"proxy-{mode}.proxypid").write_text(str(process.pid))
    (state / "proxy-sign-in").mkdir(exist_ok=True)
    (state / "proxy-sign-in" / "access.log").touch()
    ports["sign-in"] = start_server(
        [sys.executable, str(pathlib.Path(__file__).with_name("sign_in_proxy.py")), "--log",
         str(state / "proxy-sign-in" / "access.log")], state, "sign-in-proxy")
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        ports["dead"] = s.getsockname()[1]
    (www / "proxy.pac").write_text(
        'function FindProxyForURL(url, host) { return "PROXY 127.0.0.1:%d"; }\n' % ports["open"])
    return ports


def start(args):
    state = pathlib.Path(args.state)
    stop(args)
    www = state / "www"
    www.mkdir(parents=True, exist_ok=True)
    tls = pathlib.Path(args.tls)
    release = www / "tidewick-9.9.9-windows-x86_64-setup.exe"
    release.write_bytes(bytes((i * 7919) % 251 for i in range(200_000)))
    signature = sign(args.minisign, str(pathlib.Path(args.keys) / "test-key.key"), release,
                     "tidewick 9.9.9")

    port = start_server([sys.executable, args.server, "--root", str(www), "--cert",
                         str(tls / "server.pem"), "--key", str(tls / "server.key"),
                         "--trickle", "/trickle.json"],
                        state, "updates")
    # By name: Wine matches a certificate's DNS names but not its IP addresses.
    base = f"https://localhost:{port}"
    entry = {"url": f"{base}/{release.name}", "signature": signature}
    manifests = {
        "latest.json": {"version": "9.9.9", "platforms": {"windows-x86_64-nsis": entry}},
        "current.json": {"version": "0.0.1", "platforms": {"windows-x86_64": entry}},
        "linux-only.json": {"version": "9.9.9", "platforms": {"linux-x86_64-targz": entry}},
        "tampered.json": {"version": "9.9.9", "platforms": {
            "windows-x86_64-nsis": {"url": f"{base}/latest.json", "signature": signature}}},
    }
    for name, manifest in manifests.items():
        (www / name).write_text(json.dumps(manifest), encoding="utf-8")

    # A server whose certificate no one trusts: made here, signed by itself.
    untrusted = state / "untrusted"
    untrusted.mkdir(exist_ok=True)
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost",
                    "-keyout", str(untrusted / "key.pem"), "-out", str(untrusted / "cert.pem")],
                   check=True, capture_output=True)
    untrusted_port = start_server([sys.executable, args.server, "--root", str(www), "--cert",
                                   str(untrusted / "cert.pem"), "--key",
                                   str(untrusted / "key.pem")], state, "untrusted")

    demo_port = start_server([sys.executable, args.demo, "--host", "127.0.0.1", "--port", "0",
                              "--tls-cert", str(tls / "server.pem"), "--tls-key",
                              str(tls / "server.key"), "--auto", "approve"], state, "demo")

    proxies = start_proxies(args.squid, state, www)

    (state / "services.json").write_text(json.dumps({
        "updates": base,
        "untrusted": f"https://localhost:{untrusted_port}",
        "accounts": f"https://localhost:{demo_port}",
        "proxies": proxies,
    }))
    return 0


def stop(args):
    state = pathlib.Path(args.state)
    # The servers lead process groups of their own; squid is ended by its id.
    for suffix, kill in ((".pid", os.killpg), (".proxypid", os.kill)):
        for pid_file in state.glob("*" + suffix):
            try:
                kill(int(pid_file.read_text()), signal.SIGTERM)
            except (ProcessLookupError, ValueError):
                pass
            pid_file.unlink()
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("action", choices=["start", "stop"])
    parser.add_argument("state")
    parser.add_argument("--tls")
    parser.add_argument("--keys")
    parser.add_argument("--minisign")
    parser.add_argument("--server")
    parser.add_argument("--demo")
    parser.add_argument("--squid")
    args = parser.parse_args()
    pathlib.Path(args.state).mkdir(parents=True, exist_ok=True)
    return start(args) if args.action == "start" else stop(args)


if __name__ == "__main__":
    sys.exit(main())
