#!/usr/bin/python3
"""Stands in for the Engine in the GUI tests.

Records every line it reads to $ENGINE_DOUBLE_RECORD and writes to its output
every line that a test puts into the FIFO $ENGINE_DOUBLE_FEED. Ends at the end
of its input or after a quit line, like the Engine. Its process id and
arguments go to $ENGINE_DOUBLE_RECORD.start.
"""
import json
import os
import sys
import threading


def copy_feed_to_output():
    # Opened for reading and writing, so the feed never reaches its end.
    with os.fdopen(os.open(os.environ['ENGINE_DOUBLE_FEED'], os.O_RDWR), 'rb', buffering=0) as feed:
        for line in feed:
            sys.stdout.buffer.write(line)
            sys.stdout.buffer.flush()


def main():
    record_path = os.environ['ENGINE_DOUBLE_RECORD']
    with open(record_path + '.start', 'w', encoding='utf-8') as start:
        json.dump({'pid': os.getpid(), 'args': sys.argv[1:]}, start)
    threading.Thread(target=copy_feed_to_output, daemon=True).start()
    with open(record_path, 'ab', buffering=0) as record:
        for line in sys.stdin.buffer:
            record.write(line)
            if line == b'{"cmd":"quit"}\n':
                break


if __name__ == '__main__':
    main()
