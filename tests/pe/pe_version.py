#!/usr/bin/env python3
"""Checks that every .exe/.dll of a program directory carries a version resource with the
project version, and that QVplayer.exe carries the program icon:
    pe_version.py <program dir> <version>"""
import os
import sys

from pe import PE, VFT_APP, VFT_DLL, icon_sizes, version_info  # noqa: F401 (used by other checks)

# Icon sizes Explorer picks from: lists, shortcuts, large tiles.
ICON_SIZES = {16, 32, 48, 256}


def version_tuple(text):
    parts = [int(p) for p in text.split('.')]
    return tuple((parts + [0, 0, 0, 0])[:4])


def module_problems(path, version):
    """What is wrong with one module's version resource (empty when nothing)."""
    name = os.path.basename(path)
    info = version_info(PE(path))
    if info is None:
        return ['%s: no version resource' % name]
    bad = []
    want = version_tuple(version)
    for field in ('file_version', 'product_version'):
        if info[field] != want:
            bad.append('%s: %s %s, expected %s' % (name, field, info[field], want))
    want_type = VFT_APP if name.lower().endswith('.exe') else VFT_DLL
    if info['file_type'] != want_type:
        bad.append('%s: file type %d, expected %d' % (name, info['file_type'], want_type))
    tables = ['%04x%04x' % t for t in info['translations']]
    if not tables or any(t not in info['strings'] for t in tables):
        bad.append('%s: translations %s do not match the string tables %s'
                   % (name, tables, sorted(info['strings'])))
        return bad
    strings = info['strings'][tables[0]]
    expected = {'FileVersion': version, 'ProductVersion': version, 'ProductName': 'QVplayer',
                'OriginalFilename': name}
    for key, value in expected.items():
        if strings.get(key) != value:
            bad.append('%s: %s is %r, expected %r' % (name, key, strings.get(key), value))
    if not strings.get('FileDescription', '').strip():
        bad.append('%s: empty FileDescription' % name)
    if name == 'QVplayer.exe':
        groups = icon_sizes(PE(path))
        first = groups[min(groups, key=str)] if groups else []
        if not ICON_SIZES <= set(first):
            bad.append('%s: program icon sizes %s, expected at least %s'
                       % (name, sorted(first), sorted(ICON_SIZES)))
    return bad


def program_dir_problems(root, version):
    bad, seen = [], []
    for dirpath, _, files in os.walk(root):
        for f in files:
            if f.lower().endswith(('.exe', '.dll')):
                seen.append(f)
                bad += module_problems(os.path.join(dirpath, f), version)
    for must in ('QVplayer.exe', 'APlayer.dll', 'APlayerCaller.dll', 'QVmagnet.dll'):
        if must not in seen:
            bad.append('%s missing from %s' % (must, root))
    return bad


def main():
    root, version = sys.argv[1], sys.argv[2]
    bad = program_dir_problems(root, version)
    for b in bad:
        print(b)
    print('version resources checked in %s: %d problems' % (root, len(bad)))
    return 1 if bad else 0


if __name__ == '__main__':
    sys.exit(main())
