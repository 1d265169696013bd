#!/usr/bin/env python3
"""Checks the source tree's layering: which folders may include which, and
that every operating-system header is included only under its system's folder.

Usage: check_layers.py <src folder>
"""
import pathlib
import re
import sys

# What each folder of src/ may include from the others, bottom up.
ALLOWED = {
    'common': {'common'},
    'config': {'config'},
    'runtime': {'common', 'config', 'runtime'},
    'ports': {'common', 'config', 'runtime', 'ports'},
    'http': {'common', 'config', 'runtime', 'ports', 'http'},
    'diagnostics': {'common', 'config', 'runtime', 'ports', 'diagnostics'},
    'engine': {'common', 'config', 'runtime', 'ports', 'engine'},
    'signin': {'common', 'config', 'runtime', 'ports', 'http', 'signin'},
    'update': {'common', 'config', 'runtime', 'ports', 'http', 'diagnostics', 'update'},
    'shell': {'common', 'config', 'runtime', 'ports', 'http', 'diagnostics', 'engine', 'signin',
              'update', 'shell'},
}
# The systems' folders, on top: each may include every folder above and its own system's files.
ALLOWED['platform'] = set(ALLOWED) | {'platform'}
SYSTEMS = ('linux', 'windows')
OS_HEADER = re.compile(
    r'^(unistd|fcntl|spawn|poll|signal|sched|pthread|dlfcn|archive|archive_entry|windows|'
    r'winsock2|ws2tcpip|winhttp|shellapi|shlobj|shobjidl|shlwapi|ole2|WebView2)\.h$'
    r'|^(sys|gtk|gdk|gdk-pixbuf|gio|glib|webkit2|jsc|libsoup|curl|linux)/')
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)


def main():
    src = pathlib.Path(sys.argv[1])
    faults = []
    for path in sorted(src.rglob('*')):
        if path.suffix not in ('.h', '.cpp', '.in'):
            continue
        rel = path.relative_to(src).as_posix()
        parts = rel.split('/')
        layer = parts[0]
        system = parts[1] if layer == 'platform' and len(parts) > 2 else None
        for kind, name in INCLUDE.findall(path.read_text(encoding='utf-8')):
            if kind == '<' and OS_HEADER.search(name) and system is None:
                faults.append(f'{rel}: includes the system header <{name}> outside platform/')
            if kind == '"' and '/' in name:
                target = name.split('/')
                if target[0] in ALLOWED and target[0] not in ALLOWED.get(layer, set()):
                    faults.append(f'{rel}: a {layer}/ file includes "{name}" from {target[0]}/')
                elif target[0] == 'platform' and target[1] in SYSTEMS and target[1] != system:
                    faults.append(f'{rel}: includes "{name}", another system\'s file')
    for fault in faults:
        print(fault)
    print(f'{len(faults)} layering faults' if faults else 'layering: every include points down')
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
