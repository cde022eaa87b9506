#!/usr/bin/env python3
"""What a build's packages hold, without running them:

  package_files.py --setup QVplayer-1.0-win32-setup.exe --zip QVplayer-1.0-win32.zip
                   --version 1.0 --arch win32 --work DIR

The zip's program directory: the modules with the version (symbols stripped), the licence texts
of what they link, the readme. The setup program: made for the build's processor, carrying the
version in Chinese and English."""
import argparse
import os
import shutil
import sys
import unittest
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'pe'))
import pe  # noqa: E402
import pe_version  # noqa: E402

A = None
MACHINE = {'win32': 0x14C, 'win64': 0x8664}


class Packages(unittest.TestCase):
    def test_zip_holds_the_program_directory(self):
        target = os.path.join(A.work, 'unpacked-' + A.arch)
        shutil.rmtree(target, ignore_errors=True)
        with zipfile.ZipFile(A.zip) as z:
            self.assertIsNone(z.testzip())
            z.extractall(target)
        self.assertEqual(os.listdir(target), ['QVplayer'])
        root = os.path.join(target, 'QVplayer')
        self.assertEqual(pe_version.program_dir_problems(root, A.version), [])
        for module in ('QVplayer.exe', 'APlayer.dll', 'APlayerCaller.dll', 'plugin/QVmagnet.dll'):
            self.assertEqual(pe.PE(os.path.join(root, module)).machine, MACHINE[A.arch], module)
        self.assertTrue(os.path.isdir(os.path.join(root, 'codecs')))
        self.assertFalse(os.path.exists(os.path.join(root, 'QVplayer.ini')))

        def text(name):
            with open(os.path.join(root, name), encoding='utf-8-sig', newline='') as f:
                return f.read()
        lgpl = text('licenses/FFmpeg-LGPL-2.1.txt')
        self.assertIn('GNU LESSER GENERAL PUBLIC LICENSE', lgpl)
        self.assertIn('Version 2.1', lgpl)
        self.assertIn('\r\n', lgpl)  # Notepad of older Windows shows bare LF lines as one
        self.assertIn('Redistribution and use in source and binary forms', text('licenses/dav1d-COPYING.txt'))
        for name in ('zlib.txt', 'mingw-w64-runtime.txt', 'gcc-runtime.txt', 'libass-COPYING.txt',
                     'FreeType-FTL.txt', 'FriBidi-COPYING.txt', 'HarfBuzz-COPYING.txt'):
            self.assertGreater(len(text('licenses/' + name)), 500, name)
        index = text('licenses/README.txt')
        self.assertIn('LGPL', index)
        self.assertRegex(index, r'ffmpeg \d+\.\d+')
        self.assertNotIn('@', index)  # every placeholder filled
        readme = text('readme.txt')
        self.assertIn('QVplayer %s (%s)' % (A.version, A.arch), readme)

    def test_setup_is_for_this_processor_and_carries_the_version(self):
        setup = pe.PE(A.setup)
        self.assertEqual(setup.machine, MACHINE[A.arch])
        info = pe.version_info(setup)
        self.assertEqual(info['file_version'], pe_version.version_tuple(A.version))
        self.assertEqual(sorted(info['strings']), ['040904e4', '080403a8'])  # English, Chinese
        for table in info['strings'].values():
            self.assertEqual(table['ProductVersion'], A.version)
            self.assertEqual(table['ProductName'], 'QVplayer')
        self.assertIn('安装程序', info['strings']['080403a8']['FileDescription'])


def main():
    global A
    ap = argparse.ArgumentParser()
    for arg in ('--setup', '--zip', '--version', '--arch', '--work'):
        ap.add_argument(arg, required=True)
    A, rest = ap.parse_known_args()
    for f in (A.setup, A.zip):
        if not os.path.isfile(f):
            sys.exit('%s is missing: build it first (./dev package, or the qvpackage target)' % f)
    os.makedirs(A.work, exist_ok=True)
    result = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2).result
    return 0 if result.wasSuccessful() else 1


if __name__ == '__main__':
    sys.exit(main())
