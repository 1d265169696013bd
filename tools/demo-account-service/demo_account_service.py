#!/usr/bin/python3
"""Demo account service of the tidewick development stack.

One small local server that stands in for both ends of a desktop sign-in, so
the Launcher can be run and tested without real accounts:

  GET  /o/oauth2/v2/auth           a demo authorization page ("continue" / "deny")
  POST /o/oauth2/v2/auth/decision  the page's buttons: redirects to redirect_uri
                                   with a fresh one-time ?code=… or ?error=access_denied
  POST /api/auth/google/desktop    exchanges {"code","code_verifier","redirect_uri"}
                                   for {"jwt", "user"}; checks PKCE (S256) and the
                                   redirect URI, each code once and for 60 s only
  GET  /api/me                     the profile for "Authorization: Bearer <jwt>"

Usage:
  demo_account_service.py [--host 127.0.0.1] [--port N] [--tls-cert F --tls-key F]
                          [--auto approve|deny] [--exchange-error NAME] [--no-workspace]

  --port 0 (the default) takes any free port. The first line on standard
  output is "listening on http(s)://HOST:PORT".
  --auto approve|deny   the authorization page redirects at once, no click
  --exchange-error NAME every exchange answers with that error shape (below)
  --no-workspace        profiles have "activeWorkspaceId": null and no workspaces

Exchange error shapes (--exchange-error):
  error-only       401 {"error": "…"}
  empty            500 {}
  google-only      400 {"google_error": "invalid_grant", "google_status": 400}
  invalid-grant    400 with error, google_error, google_error_description,
                   google_status and google_raw all set
  status-string    400 like invalid-grant, but "google_status": "400"
  status-fraction  400 like invalid-grant, but "google_status": 400.5
  numeric-jwt      200 {"jwt": 12345, "user": {…}}
  not-json         502 with an HTML body

Standard library only. Never logs codes, verifiers or tokens.
"""

import argparse
import base64
import hashlib
import html
import http.server
import json
import re
import secrets
import ssl
import sys
import threading
import time
import urllib.parse

AUTH_PATH = "/o/oauth2/v2/auth"
DECISION_PATH = "/o/oauth2/v2/auth/decision"
EXCHANGE_PATH = "/api/auth/google/desktop"
PROFILE_PATH = "/api/me"

PAGE_TTL = 600  # seconds a shown authorization page stays usable
CODE_TTL = 60  # seconds an authorization code stays exchangeable
SESSION_TTL = 12 * 3600
MAX_BODY = 16 * 1024

DEMO_USER = {"id": "demo-user-1", "name": "Demo User", "email": "demo.user@tidewick.test"}
DEMO_WORKSPACE = {"id": "ws-demo-1", "name": "Demo workspace"}

CHALLENGE_RE = re.compile(r"^[A-Za-z0-9_-]{43}$")
VERIFIER_RE = re.compile(r"^[A-Za-z0-9._~-]{43,128}$")

_RAW_INVALID_GRANT = '{\n  "error": "invalid_grant",\n  "error_description": "Bad Request"\n}'
_FULL_ERROR = {
    "error": "토큰 교환 실패",
    "google_error": "invalid_grant",
    "google_error_description": "Bad Request",
    "google_status": 400,
    "google_raw": _RAW_INVALID_GRANT,
}
EXCHANGE_ERRORS = {
    "error-only": (401, {"error": "세션을 만들 수 없습니다."}),
    "empty": (500, {}),
    "google-only": (400, {"google_error": "invalid_grant", "google_status": 400}),
    "invalid-grant": (400, _FULL_ERROR),
    "status-string": (400, {**_FULL_ERROR, "google_status": "400"}),
    "status-fraction": (400, {**_FULL_ERROR, "google_status": 400.5}),
    "numeric-jwt": (200, {"jwt": 12345, "user": DEMO_USER}),
    "not-json": (502, "<html><body>502 Bad Gateway</body></html>"),
}


def s256(verifier):
    digest = hashlib.sha256(verifier.encode("ascii")).digest()
    return base64.urlsafe_b64encode(digest).rstrip(b"=").decode("ascii")


def loopback_redirect(uri):
    """True for http://127.0.0.1:PORT/ (or [::1]): the only places codes go."""
    try:
        parts = urllib.parse.urlsplit(uri)
        port = parts.port
    except ValueError:
        return False
    return (parts.scheme == "http" and parts.hostname in ("127.0.0.1", "::1") and port is not None
            and parts.path == "/" and not parts.query and not parts.fragment
            and not parts.username and not parts.password)


def grant_error(description, google_error="invalid_grant"):
    raw = json.dumps({"error": google_error, "error_description": description}, indent=2)
    return {"error": "토큰 교환 실패", "google_error": google_error,
            "google_error_description": description, "google_status": 400, "google_raw": raw}


class Store:
    """Shown pages, codes and sessions, each one-time or short-lived."""

    def __init__(self):
        self.lock = threading.Lock()
        self.pages = {}  # page id -> (expires, request)
        self.codes = {}  # code -> (expires, request)
        self.sessions = {}  # token -> expires

    @staticmethod
    def _take(table, key):
        entry = table.pop(key, None)
        if entry is None or entry[0] < time.monotonic():
            return None
        return entry[1]

    def _sweep(self, table):
        now = time.monotonic()
        for key in [k for k, (expires, _) in table.items() if expires < now]:
            del table[key]

    def add_page(self, request):
        page_id = secrets.token_urlsafe(18)
        with self.lock:
            self._sweep(self.pages)
            self.pages[page_id] = (time.monotonic() + PAGE_TTL, request)
        return page_id

    def take_page(self, page_id):
        with self.lock:
            return self._take(self.pages, page_id)

    def add_code(self, request):
        # Shaped like the codes the Launcher meets in production: a "/" that
        # the redirect percent-encodes.
        code = "4/0" + secrets.token_urlsafe(32)
        with self.lock:
            self._sweep(self.codes)
            self.codes[code] = (time.monotonic() + CODE_TTL, request)
        return code

    def take_code(self, code):
        with self.lock:
            return self._take(self.codes, code)

    def add_session(self):
        token = "demo-session." + secrets.token_urlsafe(32)
        with self.lock:
            self._sweep(self.sessions)
            self.sessions[token] = (time.monotonic() + SESSION_TTL, True)
        return token

    def has_session(self, token):
        with self.lock:
            entry = self.sessions.get(token)
            return entry is not None and entry[0] >= time.monotonic()


PAGE_STYLE = """
body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;
background:#f3f4f8;color:#1b1e2b;font:15px/1.5 system-ui,-apple-system,'Segoe UI',sans-serif}
.card{background:#fff;border-radius:14px;box-shadow:0 6px 24px rgba(9,21,255,.12);
padding:32px 36px;max-width:420px;width:calc(100% - 48px)}
.badge{display:inline-block;font-size:12px;font-weight:600;color:#0915FF;background:#e8eaff;
border-radius:999px;padding:2px 10px;margin-bottom:12px}
h1{font-size:20px;margin:0 0 8px}
p{margin:0 0 16px;color:#4a4f63}
dl{font-size:13px;margin:0 0 24px;display:grid;grid-template-columns:auto 1fr;gap:4px 12px}
dt{color:#7a7f93}dd{margin:0;word-break:break-all}
.buttons{display:flex;gap:12px}
button{flex:1;font:inherit;font-weight:600;border-radius:10px;padding:10px 0;cursor:pointer;
border:1px solid #c9cce0;background:#fff;color:#1b1e2b}
button.primary{background:#0915FF;border-color:#0915FF;color:#fff}
"""


def page(title, body):
    return (f'<!DOCTYPE html><html lang="ko"><head><meta charset="utf-8">'
            f'<meta name="viewport" content="width=device-width,initial-scale=1">'
            f"<title>{html.escape(title)}</title><style>{PAGE_STYLE}</style></head>"
            f'<body><main class="card"><span class="badge">tidewick 개발용 · demo</span>'
            f"{body}</main></body></html>")


def consent_page(page_id, request):
    rows = "".join(f"<dt>{html.escape(k)}</dt><dd>{html.escape(v)}</dd>" for k, v in (
        ("client", request["client_id"]), ("돌아갈 곳", request["redirect_uri"]),
        ("scope", request["scope"])))
    return page("tidewick 개발용 로그인 (demo)", f"""
<h1>tidewick 개발용 로그인</h1>
<p>tidewick 개발 환경의 데모 로그인입니다. 실제 계정은 쓰이지 않습니다.<br>
This is the demo sign-in of the tidewick development stack; no real account is involved.</p>
<dl>{rows}</dl>
<form method="post" action="{DECISION_PATH}" class="buttons">
<input type="hidden" name="request" value="{html.escape(page_id)}">
<button type="submit" name="decision" value="deny">거부 (Deny)</button>
<button type="submit" name="decision" value="continue" class="primary">계속 (Continue)</button>
</form>""")


class Handler(http.server.BaseHTTPRequestHandler):
    server_version = "tidewick-demo-account-service"
    sys_version = ""
    protocol_version = "HTTP/1.1"
    timeout = 30  # a silent client cannot hold a thread for long

    # -- plumbing -----------------------------------------------------------

    def setup(self):
        super().setup()
        if isinstance(self.connection, ssl.SSLSocket):
            self.connection.do_handshake()

    def log_message(self, fmt, *args):
        pass  # request lines carry codes; log_route logs the path alone

    def send_body(self, status, body, content_type, extra_headers=()):
        data = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Cache-Control", "no-store")
        for name, value in extra_headers:
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)

    def send_json(self, status, value):
        self.send_body(status, json.dumps(value, ensure_ascii=False), "application/json; charset=utf-8")

    def send_page(self, status, text):
        self.send_body(status, text, "text/html; charset=utf-8")

    def redirect(self, location):
        self.send_body(302, "", "text/plain; charset=utf-8", [("Location", location)])

    def read_body(self):
        length = self.headers.get("Content-Length")
        if length is None or not length.isdigit() or int(length) > MAX_BODY:
            return None
        return self.rfile.read(int(length))

    def log_route(self, path):
        print(f"{self.command} {path}", file=sys.stderr, flush=True)

    # -- routes -------------------------------------------------------------

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        self.log_route(url.path)
        if url.path == AUTH_PATH:
            return self.authorize(url.query)
        if url.path == PROFILE_PATH:
            return self.profile()
        self.send_json(404, {"error": "not found"})

    def do_POST(self):
        path = urllib.parse.urlsplit(self.path).path
        self.log_route(path)
        if path == DECISION_PATH:
            return self.decide()
        if path == EXCHANGE_PATH:
            return self.exchange()
        self.send_json(404, {"error": "not found"})

    def authorize(self, query):
        pairs = urllib.parse.parse_qsl(query, keep_blank_values=True)
        params = dict(pairs)
        problem = None
        if len(params) != len(pairs):
            problem = "a parameter appears twice"
        elif not params.get("client_id"):
            problem = "client_id is missing"
        elif not loopback_redirect(params.get("redirect_uri", "")):
            problem = "redirect_uri must be http://127.0.0.1:PORT/"
        elif params.get("response_type") != "code":
            problem = "response_type must be code"
        elif params.get("code_challenge_method") != "S256":
            problem = "code_challenge_method must be S256"
        elif not CHALLENGE_RE.match(params.get("code_challenge", "")):
            problem = "code_challenge must be 43 characters of base64url"
        if problem:
            # Never redirect a request that is not sound: the address may not be ours.
            return self.send_page(400, page("잘못된 로그인 요청 (demo)",
                                            f"<h1>잘못된 로그인 요청</h1><p>{html.escape(problem)}</p>"))
        request = {k: params.get(k, "") for k in
                   ("client_id", "redirect_uri", "scope", "code_challenge")}
        auto = self.server.options.auto
        if auto:
            return self.finish_decision(request, auto == "approve")
        self.send_page(200, consent_page(self.server.store.add_page(request), request))

    def decide(self):
        body = self.read_body()
        form = dict(urllib.parse.parse_qsl(body.decode("utf-8", "replace"))) if body else {}
        request = self.server.store.take_page(form.get("request", ""))
        if request is None or form.get("decision") not in ("continue", "deny"):
            return self.send_page(400, page("로그인 요청 만료 (demo)",
                                            "<h1>로그인 요청이 만료됐습니다</h1>"
                                            "<p>Launcher에서 다시 로그인을 시작하세요.</p>"))
        self.finish_decision(request, form["decision"] == "continue")

    def finish_decision(self, request, approved):
        if approved:
            code = self.server.store.add_code(request)
            query = "code=" + urllib.parse.quote(code, safe="") + "&scope=" + urllib.parse.quote(
                request["scope"] or "openid email profile", safe="")
        else:
            query = "error=access_denied"
        self.redirect(request["redirect_uri"] + "?" + query)

    def exchange(self):
        body = self.read_body()
        try:
            sent = json.loads(body) if body is not None else None
        except ValueError:
            sent = None
        if not isinstance(sent, dict) or not all(
                isinstance(sent.get(k), str) for k in ("code", "code_verifier", "redirect_uri")):
            return self.send_json(400, {"error": "로그인 요청이 올바르지 않습니다."})
        shape = self.server.options.exchange_error
        if shape:
            status, answer = EXCHANGE_ERRORS[shape]
            if isinstance(answer, str):
                return self.send_page(status, answer)
            return self.send_json(status, answer)

        # Taken out before any check: a code is good for one try only.
        request = self.server.store.take_code(sent["code"])
        if request is None:
            return self.send_json(400, grant_error("Bad Request"))
        if sent["redirect_uri"] != request["redirect_uri"]:
            return self.send_json(400, grant_error("Bad Request", "redirect_uri_mismatch"))
        verifier = sent["code_verifier"]
        if not VERIFIER_RE.match(verifier) or s256(verifier) != request["code_challenge"]:
            return self.send_json(400, grant_error("Invalid code verifier."))
        self.send_json(200, {"jwt": self.server.store.add_session(), "user": DEMO_USER})

    def profile(self):
        auth = self.headers.get("Authorization", "")
        token = auth[len("Bearer "):] if auth.startswith("Bearer ") else ""
        if not token or not self.server.store.has_session(token):
            return self.send_json(401, {"error": "인증이 필요합니다."})
        profile = dict(DEMO_USER)
        if self.server.options.no_workspace:
            profile.update(activeWorkspaceId=None, workspaces=[])
        else:
            profile.update(activeWorkspaceId=DEMO_WORKSPACE["id"], workspaces=[DEMO_WORKSPACE])
        self.send_json(200, profile)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        print(f"connection failed: {sys.exc_info()[1]}", file=sys.stderr, flush=True)


def main(argv=None):
    parser = argparse.ArgumentParser(
        description="Demo account service of the tidewick development stack.")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0, help="0 takes any free port")
    parser.add_argument("--tls-cert", help="PEM certificate: serve HTTPS")
    parser.add_argument("--tls-key", help="PEM private key of --tls-cert")
    parser.add_argument("--auto", choices=("approve", "deny"),
                        help="the authorization page redirects at once")
    parser.add_argument("--exchange-error", choices=sorted(EXCHANGE_ERRORS),
                        help="every exchange answers with this error shape")
    parser.add_argument("--no-workspace", action="store_true",
                        help="profiles carry no workspace")
    options = parser.parse_args(argv)
    if bool(options.tls_cert) != bool(options.tls_key):
        parser.error("--tls-cert and --tls-key go together")

    server = Server((options.host, options.port), Handler)
    server.options = options
    server.store = Store()
    scheme = "http"
    if options.tls_cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(options.tls_cert, options.tls_key)
        # The handshake happens on the connection's own thread (Handler.setup).
        server.socket = context.wrap_socket(server.socket, server_side=True,
                                            do_handshake_on_connect=False)
        scheme = "https"
    host, port = server.server_address[:2]
    print(f"listening on {scheme}://{host}:{port}", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()


if __name__ == "__main__":
    main()
