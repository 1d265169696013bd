#!/usr/bin/python3
"""Stand-in web browser of the tidewick development stack.

On a machine without a desktop browser, scripts/run (and the end-to-end GUI
test) register this script as the system's browser for their private session
only. When the Launcher opens the demo account service's sign-in page, it
walks it as a person would: it loads the page, presses "계속 (Continue)" (or
"거부 (Deny)" with --decision deny) and follows the redirect back to the
Launcher's loopback callback, http://127.0.0.1:PORT/?code=…, whose result page
it reads.

It opens nothing else: an address that is neither one of the demo service's
own pages nor the loopback callback it redirects to is refused (exit status 3),
and so is a redirect anywhere else. Every step goes to the log (--log, and
standard error), with codes left out.

Usage:
  demo_browser.py --service http://127.0.0.1:47615 [--log FILE]
                  [--decision continue|deny] URL

Standard library only.
"""

import argparse
import datetime
import html.parser
import sys
import urllib.error
import urllib.parse
import urllib.request

AUTH_PATH = "/o/oauth2/v2/auth"
DECISION_PATH = "/o/oauth2/v2/auth/decision"
TIMEOUT = 30  # seconds for each request
MAX_PAGE = 256 * 1024


class Refused(Exception):
    """An address this browser will not open."""


class Log:
    def __init__(self, path):
        self.file = open(path, "a", encoding="utf-8") if path else None

    def __call__(self, text):
        line = f"{datetime.datetime.now().isoformat(timespec='seconds')} demo-browser: {text}"
        print(line, file=sys.stderr, flush=True)
        if self.file:
            self.file.write(line + "\n")
            self.file.flush()


def origin(url):
    parts = urllib.parse.urlsplit(url)
    return (parts.scheme, parts.hostname, parts.port)


def without_query(url):
    """The address as it may be logged: codes travel in queries."""
    parts = urllib.parse.urlsplit(url)
    return urllib.parse.urlunsplit((parts.scheme, parts.netloc, parts.path, "", ""))


def is_loopback_callback(url):
    """http://127.0.0.1:PORT/ with a query: where the Launcher waits."""
    try:
        parts = urllib.parse.urlsplit(url)
        port = parts.port
    except ValueError:
        return False
    return (parts.scheme == "http" and parts.hostname == "127.0.0.1" and port is not None
            and parts.path == "/" and not parts.username and not parts.password
            and not parts.fragment)


class ConsentForm(html.parser.HTMLParser):
    """The sign-in page's form: where it posts, its hidden fields, its buttons."""

    def __init__(self):
        super().__init__()
        self.action = None
        self.fields = {}
        self.buttons = {}  # value -> label
        self.title = ""
        self._in_form = False
        self._in_title = False
        self._button = None

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "form" and self.action is None:
            self.action = a.get("action", "")
            self._in_form = True
        elif tag == "input" and self._in_form and a.get("type") == "hidden" and a.get("name"):
            self.fields[a["name"]] = a.get("value", "")
        elif tag == "button" and self._in_form and a.get("name") == "decision":
            self._button = a.get("value", "")
            self.buttons[self._button] = ""
        elif tag == "title":
            self._in_title = True

    def handle_endtag(self, tag):
        if tag == "form":
            self._in_form = False
        elif tag == "button":
            self._button = None
        elif tag == "title":
            self._in_title = False

    def handle_data(self, data):
        if self._button is not None:
            self.buttons[self._button] += data.strip()
        if self._in_title:
            self.title += data


class NoRedirects(urllib.request.HTTPRedirectHandler):
    """Redirects are looked at and followed by hand, one checked step at a time."""

    def redirect_request(self, *args, **kwargs):
        return None


class Browser:
    def __init__(self, service, decision, log):
        self.service = service.rstrip("/")
        self.decision = decision
        self.log = log
        self.opener = urllib.request.build_opener(NoRedirects(),
                                                  urllib.request.ProxyHandler({}))

    def is_service_page(self, url):
        try:
            return (origin(url) == origin(self.service)
                    and urllib.parse.urlsplit(url).path in (AUTH_PATH, DECISION_PATH))
        except ValueError:
            return False

    def request(self, url, form=None):
        """(status, headers, body text) of one request, redirects not followed."""
        data = urllib.parse.urlencode(form).encode() if form is not None else None
        request = urllib.request.Request(url, data=data, headers={
            "Accept-Language": "ko-KR,ko;q=0.9,en;q=0.8", "User-Agent": "tidewick-demo-browser"})
        try:
            response = self.opener.open(request, timeout=TIMEOUT)
        except urllib.error.HTTPError as error:
            response = error
        with response:
            body = response.read(MAX_PAGE).decode("utf-8", "replace")
            return response.status, response.headers, body

    def follow(self, status, headers, what):
        """The checked target of a redirect answer."""
        if status not in (301, 302, 303, 307, 308) or not headers.get("Location"):
            raise Refused(f"{what} answered {status}, not a redirect")
        target = headers["Location"]
        if not is_loopback_callback(target):
            raise Refused(f"{what} redirects to {without_query(target)}, not the loopback callback")
        return target

    def open(self, url):
        if not self.is_service_page(url) or urllib.parse.urlsplit(url).path != AUTH_PATH:
            raise Refused(f"not the demo account service's sign-in page: {without_query(url)}")
        self.log(f"opening the sign-in page {without_query(url)}")
        status, headers, body = self.request(url)
        if status == 200:
            form = ConsentForm()
            form.feed(body)
            self.log(f"the page says {form.title.strip()!r} (status 200)")
            action = urllib.parse.urljoin(url, form.action or "")
            if not self.is_service_page(action) or urllib.parse.urlsplit(action).path != DECISION_PATH:
                raise Refused(f"the page's form posts to {without_query(action)}")
            if self.decision not in form.buttons:
                raise Refused(f"the page has no {self.decision!r} button")
            self.log(f"pressing {form.buttons[self.decision]!r}")
            status, headers, body = self.request(action, {**form.fields, "decision": self.decision})
            target = self.follow(status, headers, "the button")
        else:
            # The service's --auto mode redirects at once.
            target = self.follow(status, headers, "the sign-in page")
        self.log(f"following the redirect back to the Launcher at {without_query(target)}"
                 f" ({'with a code' if 'code=' in target else 'without a code'})")
        status, _, body = self.request(target)
        title = ConsentForm()
        title.feed(body)
        self.log(f"the Launcher answered {status}: {title.title.strip()!r}")
        return 0 if status == 200 else 1


def main(argv=None):
    parser = argparse.ArgumentParser(
        description="Stand-in browser for the demo account service's sign-in page.")
    parser.add_argument("--service", required=True,
                        help="the demo account service's base URL, e.g. http://127.0.0.1:47615")
    parser.add_argument("--decision", choices=("continue", "deny"), default="continue")
    parser.add_argument("--log", help="a file the steps are appended to")
    parser.add_argument("url")
    options = parser.parse_args(argv)
    log = Log(options.log)
    browser = Browser(options.service, options.decision, log)
    try:
        return browser.open(options.url)
    except Refused as refused:
        log(f"refused: {refused}")
        return 3
    except (OSError, ValueError) as error:
        log(f"failed: {error}")
        return 1


if __name__ == "__main__":
    sys.exit(main())
