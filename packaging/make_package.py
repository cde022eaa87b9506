#!/usr/bin/env python3
"""Makes the portable zip and the setup program of one build:

    make_package.py --version 1.0 --arch win64 --bin build/win64/bin --strip <strip tool>
                    --ffmpeg-src build/ffmpeg-src --libass-src build/libass-src
                    --out build/win64/package

Writes QVplayer-<version>-<arch>.zip and QVplayer-<version>-<arch>-setup.exe into --out. The
program directory is copied without debugging symbols; the zip and the setup program carry the
same files."""
import argparse
import os
import pathlib
import shutil
import subprocess
import sys
import zipfile

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
# What the program directory ships: the rest of a build's bin folder (settings written by tests,
# test plug-ins) stays out.
MODULES = ['QVplayer.exe', 'APlayer.dll', 'APlayerCaller.dll', 'plugin/QVmagnet.dll']


def licence_sources(ffmpeg_src, libass_src):
    """(file in licenses/, source file) for everything the modules link."""
    doc = pathlib.Path('/usr/share/doc')
    return [
        ('libass-COPYING.txt', libass_src / 'libass' / 'COPYING'),
        ('FreeType-FTL.txt', libass_src / 'freetype' / 'docs' / 'FTL.TXT'),
        ('FriBidi-COPYING.txt', libass_src / 'fribidi' / 'COPYING'),
        ('HarfBuzz-COPYING.txt', libass_src / 'harfbuzz' / 'COPYING'),
        ('FFmpeg-LGPL-2.1.txt', ffmpeg_src / 'ffmpeg' / 'COPYING.LGPLv2.1'),
        ('FFmpeg-LICENSE.md', ffmpeg_src / 'ffmpeg' / 'LICENSE.md'),
        ('dav1d-COPYING.txt', ffmpeg_src / 'dav1d' / 'COPYING'),
        ('zlib.txt', doc / 'libz-mingw-w64-dev' / 'copyright'),
        ('mingw-w64-runtime.txt', doc / 'mingw-w64-common' / 'copyright'),
        ('gcc-runtime.txt', doc / 'gcc-mingw-w64-base' / 'copyright'),
    ]


def dos_text(text):
    """UTF-8 with a byte-order mark and CRLF lines: Notepad of every Windows reads it right."""
    return b'\xef\xbb\xbf' + text.replace('\r\n', '\n').replace('\n', '\r\n').encode('utf-8')


def source_version(src, name):
    """The Debian version of an unpacked source package (its debian/changelog's first line)."""
    try:
        first = (src / name / 'debian' / 'changelog').read_text(errors='replace').split('\n')[0]
        return first.split('(')[1].split(')')[0].split(':')[-1]  # without the epoch
    except (OSError, IndexError):
        return 'unknown'


def stage(args, dest):
    if dest.exists():
        shutil.rmtree(dest)
    (dest / 'codecs').mkdir(parents=True)
    (dest / 'plugin').mkdir()
    for m in MODULES:
        src = args.bin / m
        if not src.is_file():
            sys.exit('make_package: %s is missing: build the program first' % src)
        shutil.copy2(src, dest / m)
        subprocess.run([args.strip, '--strip-all', str(dest / m)], check=True)
    lic = dest / 'licenses'
    lic.mkdir()
    for name, src in licence_sources(args.ffmpeg_src, args.libass_src):
        if not src.is_file():
            sys.exit('make_package: licence text %s is missing (sources: %s and %s, set QV_FFMPEG_SRC'
                     ' and QV_LIBASS_SRC)' % (src, args.ffmpeg_src, args.libass_src))
        (lic / name).write_bytes(dos_text(src.read_text(errors='replace')))
    fill = {'@VERSION@': args.version, '@ARCH@': args.arch,
            '@FFMPEG_VERSION@': source_version(args.ffmpeg_src, 'ffmpeg'),
            '@DAV1D_VERSION@': source_version(args.ffmpeg_src, 'dav1d')}
    for name in ('libass', 'freetype', 'fribidi', 'harfbuzz'):
        fill['@%s_VERSION@' % name.upper()] = source_version(args.libass_src, name)
    for template, target in (('readme.txt', dest / 'readme.txt'),
                             ('third-party.txt', lic / 'README.txt')):
        text = (HERE / template).read_text(encoding='utf-8')
        for k, v in fill.items():
            text = text.replace(k, v)
        target.write_bytes(dos_text(text))


def program_files(dest):
    """Files and folders of the staged program directory, relative, in a stable order."""
    dirs, files = [], []
    for p in sorted(dest.rglob('*')):
        (dirs if p.is_dir() else files).append(p.relative_to(dest))
    return dirs, files


def write_zip(dest, zip_path):
    dirs, files = program_files(dest)
    tmp = zip_path.with_suffix('.tmp')
    with zipfile.ZipFile(tmp, 'w', zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        for d in dirs:
            z.write(dest / d, 'QVplayer/%s/' % d.as_posix())
        for f in files:
            z.write(dest / f, 'QVplayer/%s' % f.as_posix())
    os.replace(tmp, zip_path)


def nsis_file_lists(dest, out):
    """The install and uninstall lists: the uninstaller removes exactly what was installed."""
    dirs, files = program_files(dest)
    win = lambda p: str(p).replace('/', '\\')
    lines = ['!macro QV_INSTALL_FILES']
    for d in [pathlib.Path('.')] + dirs:
        here = [f for f in files if f.parent == d]
        lines.append('  SetOutPath "$INSTDIR%s"' % ('' if str(d) == '.' else '\\' + win(d)))
        lines += ['  File "%s"' % (dest / f) for f in here]
    lines += ['  SetOutPath "$INSTDIR"', '!macroend', '', '!macro QV_UNINSTALL_FILES']
    lines += ['  Delete "$INSTDIR\\%s"' % win(f) for f in files]
    # Deepest first; a folder still holding something of the user's stays.
    lines += ['  RMDir "$INSTDIR\\%s"' % win(d) for d in sorted(dirs, key=lambda d: -len(d.parts))]
    lines.append('!macroend')
    out.write_text('\n'.join(lines) + '\n', encoding='utf-8')


def write_setup(args, dest, setup_path):
    lists = args.out / ('files-%s.nsh' % args.arch)
    nsis_file_lists(dest, lists)
    parts = [int(p) for p in args.version.split('.')]
    version4 = '.'.join(str(p) for p in (parts + [0, 0, 0, 0])[:4])
    cmd = [args.makensis, '-V2', '-INPUTCHARSET', 'UTF8',
           '-DVERSION=' + args.version, '-DVERSION4=' + version4, '-DARCH=' + args.arch,
           '-DFILES=' + str(lists), '-DICON=' + str(ROOT / 'assets' / 'appicon.ico'),
           '-DOUTFILE=' + str(setup_path), str(HERE / 'QVplayer.nsi')]
    if subprocess.run(cmd).returncode != 0:
        sys.exit('make_package: makensis failed')


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--version', required=True)
    ap.add_argument('--arch', required=True, choices=['win32', 'win64'])
    ap.add_argument('--bin', required=True, type=pathlib.Path)
    ap.add_argument('--strip', required=True)
    ap.add_argument('--ffmpeg-src', required=True, type=pathlib.Path)
    ap.add_argument('--libass-src', required=True, type=pathlib.Path)
    ap.add_argument('--out', required=True, type=pathlib.Path)
    ap.add_argument('--makensis', default='makensis')
    args = ap.parse_args()
    args.out.mkdir(parents=True, exist_ok=True)
    base = 'QVplayer-%s-%s' % (args.version, args.arch)
    dest = args.out / 'QVplayer'
    stage(args, dest)
    write_zip(dest, args.out / (base + '.zip'))
    write_setup(args, dest, args.out / (base + '-setup.exe'))
    print('packaged %s: %s.zip, %s-setup.exe in %s' % (args.arch, base, base, args.out))


if __name__ == '__main__':
    main()
