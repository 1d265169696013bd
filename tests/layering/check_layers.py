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
    'platform': {'common', 'config', 'runtime', 'platform'},  # the interface headers
    'engine': {'common', 'config', 'runtime', 'platform', 'engine'},
    'signin': {'common', 'config', 'runtime', 'platform', 'signin'},
    'update': {'common', 'config', 'runtime', 'platform', 'update'},
    'shell': {'common', 'config', 'runtime', 'platform', 'engine', 'signin', 'update', 'shell'},
}
SYSTEM_FOLDERS = ('platform/linux/', 'platform/windows/')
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
        in_system_folder = rel.startswith(SYSTEM_FOLDERS)
        layer = 'platform' if rel.startswith('platform/') else rel.split('/')[0]
        for kind, name in INCLUDE.findall(path.read_text(encoding='utf-8')):
            if kind == '<' and OS_HEADER.search(name) and not in_system_folder:
                faults.append(f'{rel}: includes the system header <{name}> outside {SYSTEM_FOLDERS}')
            if kind == '"' and '/' in name and not in_system_folder:
                target = name.split('/')[0]
                if name.startswith(SYSTEM_FOLDERS):
                    faults.append(f'{rel}: includes "{name}", a system folder\'s header')
                elif target in ALLOWED and target not in ALLOWED.get(layer, set()):
                    faults.append(f'{rel}: a {layer}/ file includes "{name}" from {target}/')
    for fault in faults:
        print(fault)
    print(f'{len(faults)} layering faults' if faults else 'layering: every include points down')
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
