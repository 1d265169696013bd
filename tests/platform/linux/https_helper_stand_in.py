#!/usr/bin/env python3
"""A stand-in for the HTTPS helper (tidewick-https) that fails as a helper
can: the test picks how through HTTPS_STAND_IN in the environment, which the
Launcher's side passes on unchanged. It speaks the helper's frames: a line
"<name> <length>\\n" and the payload, both ways."""
import os
import sys
import time

out = sys.stdout.buffer


def frame(name, payload=b''):
    return b'%s %d\n' % (name.encode(), len(payload)) + payload


def read_request():
    """The request's frames as the Launcher sent them, up to "end"."""
    stdin = sys.stdin.buffer
    frames = []
    while True:
        heading = stdin.readline()
        if not heading:
            sys.exit(9)
        name, length = heading.decode().split()
        payload = stdin.read(int(length))
        frames.append((name, payload))
        if name == 'end':
            return frames


def write(data):
    out.write(data)
    out.flush()


def main():
    how = os.environ.get('HTTPS_STAND_IN', '')
    if how == 'dies-at-once':
        os._exit(7)
    request = read_request()
    if how == 'answers':
        write(frame('body', b'hello ') + frame('alive') + frame('body', b'world') +
              frame('done', b'201'))
    elif how == 'fails':
        write(frame('fail', b'Could not connect to server'))
    elif how == 'proxy-refuses':
        write(frame('proxy', b'proxy.corp:3128') +
              frame('proxy-fail', '프록시(proxy.corp:3128)가 로그인을 요구합니다 (407)'.encode()))
    elif how == 'dies-mid-body':
        write(frame('body', b'first') + b'body 100\npart of the second')
        os._exit(1)
    elif how == 'dies-before-answer':
        write(frame('body', b'all of it'))
        os.kill(os.getpid(), 9)
    elif how == 'hangs':
        time.sleep(3600)
    elif how == 'hangs-alive':
        while True:  # a sign of life now and then, and never an answer
            write(frame('alive'))
            time.sleep(0.2)
    elif how == 'garbage':
        write(b'HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok')
        time.sleep(3600)
    elif how == 'huge-frame':
        write(b'body 99999999999\n')
        time.sleep(3600)
    elif how == 'unknown-frame':
        write(frame('status', b'200'))
        time.sleep(3600)
    elif how == 'bad-status':
        write(frame('done', b'2x0'))
    elif how == 'writes-after-answer':
        write(frame('done', b'200') + frame('body', b'more'))
        time.sleep(3600)
    elif how == 'endless-body':
        while True:
            write(frame('body', b'x' * 65536))
    elif how == 'lingers':
        write(frame('done', b'200'))
        os.close(1)
        time.sleep(3600)
    elif how == 'reports':
        # What a process of the same user could read about it, and what it
        # was told over its input.
        fds = sorted(int(fd) for fd in os.listdir('/proc/self/fd'))
        fds = [fd for fd in fds if fd > 2 and os.path.exists('/proc/self/fd/%d' % fd)]
        with open('/proc/self/cmdline', 'rb') as f:
            cmdline = f.read()
        with open('/proc/self/environ', 'rb') as f:
            environ = f.read()
        seen = b''.join(frame(name, payload) for name, payload in request)
        write(frame('body', b'fds:%s\n' % ','.join(map(str, fds)).encode()) +
              frame('body', b'cmdline:' + cmdline + b'\n') + frame('body', b'environ:' + environ + b'\n') +
              frame('body', b'request:' + seen) + frame('done', b'200'))
    else:
        sys.exit(8)


main()
