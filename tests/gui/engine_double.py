#!/usr/bin/python3
"""Stands in for the Engine in the GUI tests.

Records every line it reads to $ENGINE_DOUBLE_RECORD and writes to its output
every line that a test puts into the FIFO $ENGINE_DOUBLE_FEED. Ends at the end
of its input or after a quit line, like the Engine. With $ENGINE_DOUBLE_FIRST_OUTPUT
set it first writes that file's content to its output, as soon as it starts.
Its process id, arguments and the time (seconds since the epoch) by which
that first output was written go to $ENGINE_DOUBLE_RECORD.start.
"""
import json
import os
import sys
import threading
import time


def copy_feed_to_output():
    # Opened for reading and writing, so the feed never reaches its end.
    with os.fdopen(os.open(os.environ['ENGINE_DOUBLE_FEED'], os.O_RDWR), 'rb', buffering=0) as feed:
        for line in feed:
            sys.stdout.buffer.write(line)
            sys.stdout.buffer.flush()


def main():
    record_path = os.environ['ENGINE_DOUBLE_RECORD']
    first = os.environ.get('ENGINE_DOUBLE_FIRST_OUTPUT')
    if first:
        with open(first, 'rb') as f:
            sys.stdout.buffer.write(f.read())
        sys.stdout.buffer.flush()
    with open(record_path + '.start', 'w', encoding='utf-8') as start:
        json.dump({'pid': os.getpid(), 'args': sys.argv[1:], 'first_output_by': time.time()}, start)
    threading.Thread(target=copy_feed_to_output, daemon=True).start()
    with open(record_path, 'ab', buffering=0) as record:
        for line in sys.stdin.buffer:
            record.write(line)
            if line == b'{"cmd":"quit"}\n':
                break


if __name__ == '__main__':
    main()
