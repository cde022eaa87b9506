#!/usr/bin/env python3
"""The setup program and the portable zip under wine64, in a fresh prefix:

  package_test.py --setup QVplayer-1.0-win64-setup.exe --zip QVplayer-1.0-win64.zip
                  --version 1.0 --testbin DIR --work DIR

Silent install, what it leaves on the system, the installed player starting, a reinstall keeping
the user's settings, a silent uninstall taking exactly its own things away; the same for all
users; and the zip's program directory starting."""
import argparse
import glob
import os
import pathlib
import re
import shutil
import subprocess
import sys
import time
import unittest
import zipfile

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / 'driver'))
sys.path.insert(0, str(HERE.parent / 'pe'))
import qvdrive  # noqa: E402
import pe_version  # noqa: E402

A = None
UNINST = r'Software\Microsoft\Windows\CurrentVersion\Uninstall\QVplayer'
CLASSES = r'Software\Classes'
# A default program of the user's own for a type the player also opens.
OTHER_PLAYER = 'OtherPlayer.mp4'


def wine(*cmd, timeout=120):
    code, out, err = qvdrive.wine(*cmd, timeout=timeout)
    return code, (out + err).decode('utf-8', 'replace')


def reg_export(key):
    """{key path: {value name ('' for the default): data}} under a registry key, or {} when it
    does not exist. Strings and DWORDs are decoded; other types are kept as their text."""
    out = os.path.join(A.work, 'export.reg')
    for _ in range(2):  # a missing key fails twice; once, reg.exe under wine was seen to fail alone
        if os.path.exists(out):
            os.remove(out)
        code, _ = wine('reg', 'export', key, qvdrive.windows_path(out), '/y')
        if code == 0 and os.path.exists(out):
            break
    else:
        return {}
    keys, current = {}, None
    for line in pathlib.Path(out).read_bytes().decode('utf-16').splitlines():
        if line.startswith('[') and line.endswith(']'):
            current = keys.setdefault(line[1:-1], {})
            continue
        m = re.match(r'^(@|"((?:[^"\\]|\\.)*)")=(.*)$', line)
        if not m or current is None:
            continue
        name = '' if m.group(1) == '@' else re.sub(r'\\(.)', r'\1', m.group(2))
        data = m.group(3)
        if data.startswith('"') and data.endswith('"'):
            data = re.sub(r'\\(.)', r'\1', data[1:-1])
        elif data.startswith('dword:'):
            data = int(data[6:], 16)
        current[name] = data
    return keys


def values(root, key):
    """The values of one key (not its subkeys), or None when it does not exist."""
    full = root + '\\' + key
    return reg_export(full).get(full)


def unix_path(win_path):
    """A C:\\ path of the prefix as a Linux path."""
    drive, rest = win_path.split(':', 1)
    assert drive.upper() == 'C', win_path
    parts = [p for p in rest.split('\\') if p]
    here = pathlib.Path(A.prefix) / 'drive_c'
    for part in parts:  # Windows paths ignore case; the prefix's folders have one spelling
        matches = [c for c in here.iterdir() if c.name.lower() == part.lower()] if here.is_dir() else []
        here = matches[0] if matches else here / part
    return here


def user_dir():
    users = [p for p in glob.glob(os.path.join(A.prefix, 'drive_c', 'users', '*'))
             if os.path.basename(p) != 'Public' and os.path.isdir(p)]
    assert len(users) == 1, users
    return pathlib.Path(users[0])


def start_player(program_dir):
    """Starts QVplayer.exe of a folder and waits for its window; gives the process."""
    p = qvdrive.Program.start(program_dir)
    d = qvdrive.Drive(A.testbin)
    ok = d.wait('text', 'QVplayer窗口EX1', equals='QVplayer', within='MainWindow', timeout=60)
    if not ok:
        p.kill()
        raise AssertionError('the player of %s did not show its window' % program_dir)
    return p


def close_player(p):
    qvdrive.Drive(A.testbin).run('close', 'MainWindow', check=False)
    if p.wait_exit(20) is None:
        p.kill()
        raise AssertionError('the player did not end when its window was closed')


def zip_files():
    """Relative Windows paths of the files the program directory ships (from the zip)."""
    with zipfile.ZipFile(A.zip) as z:
        names = [n for n in z.namelist() if not n.endswith('/')]
    assert all(n.startswith('QVplayer/') for n in names), names
    return sorted(n[len('QVplayer/'):] for n in names)


class Setup(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.files = zip_files()
        with zipfile.ZipFile(A.zip) as z:
            cls.contents = {n: z.read('QVplayer/' + n) for n in cls.files}

    def run_setup(self, *args):
        code, out = wine(A.setup, *args)
        self.assertEqual(code, 0, 'setup %s failed: %s' % (' '.join(args), out))

    def uninstall(self, root, *args):
        """Runs the uninstaller the Uninstall entry names, silently, as the system would. It
        copies itself away and returns at once, so wait for the copy to finish: it deletes
        Uninstall.exe last."""
        command = values(root, UNINST)['UninstallString']
        uninstaller = unix_path(command.strip('"'))
        code, out = wine(command.strip('"'), '/S', *args)
        self.assertEqual(code, 0, out)
        self.assertTrue(qvdrive.wait_until(lambda: not uninstaller.exists(), timeout=60),
                        'the uninstaller did not finish')
        time.sleep(1)  # the copy's own clean-up after that

    def check_installed(self, root, install_dir, start_menu, desktop):
        missing = [f for f in self.files if not (install_dir / f).is_file()]
        self.assertEqual(missing, [])
        changed = [f for f in self.files if (install_dir / f).read_bytes() != self.contents[f]]
        self.assertEqual(changed, [], 'installed files differ from the zip')
        self.assertTrue((install_dir / 'codecs').is_dir())
        modules = [f for f in self.files if f.endswith(('.exe', '.dll'))]
        self.assertEqual(len(modules), 4, modules)
        self.assertEqual([p for f in modules for p in pe_version.module_problems(str(install_dir / f), A.version)], [])
        for lnk in (start_menu, desktop):
            self.assertTrue(lnk.is_file(), '%s missing' % lnk)
            data = lnk.read_bytes()
            self.assertTrue(b'QVplayer.exe' in data or 'QVplayer.exe'.encode('utf-16-le') in data,
                            '%s does not point at QVplayer.exe' % lnk)

        entry = values(root, UNINST)
        self.assertIsNotNone(entry, 'no Uninstall entry under %s' % root)
        self.assertEqual(entry['DisplayName'], 'QVplayer')
        self.assertEqual(entry['DisplayVersion'], A.version)
        self.assertEqual(unix_path(entry['InstallLocation']), install_dir)
        exe = entry['UninstallString'].strip('"')
        self.assertEqual(unix_path(exe), install_dir / 'Uninstall.exe')
        self.assertTrue((install_dir / 'Uninstall.exe').is_file())
        self.assertIn('/S', entry['QuietUninstallString'])
        self.assertGreater(entry['EstimatedSize'], 1000)  # KB: the engine alone is megabytes

        command = '"%s\\QVplayer.exe" "%%1"' % entry['InstallLocation']
        app = values(root, CLASSES + r'\Applications\QVplayer.exe\shell\open\command')
        self.assertEqual(app, {'': command})
        prog = values(root, CLASSES + r'\QVplayer.Media\shell\open\command')
        self.assertEqual(prog, {'': command})
        types = values(root, CLASSES + r'\Applications\QVplayer.exe\SupportedTypes')
        self.assertTrue({'.mp4', '.mkv', '.mp3', '.avi', '.flv'} <= set(types), types)
        for ext in ('.mp4', '.mkv', '.mp3'):
            self.assertIn('QVplayer.Media', values(root, CLASSES + '\\' + ext + r'\OpenWithProgids'))

    def check_removed(self, root, install_dir, start_menu, desktop):
        left = [f for f in self.files if (install_dir / f).exists()]
        self.assertEqual(left, [])
        self.assertFalse((install_dir / 'Uninstall.exe').exists())
        self.assertFalse((install_dir / 'codecs').exists())
        self.assertFalse(start_menu.exists())
        self.assertFalse(desktop.exists())
        self.assertIsNone(values(root, UNINST))
        self.assertEqual(reg_export(root + '\\' + CLASSES + r'\Applications\QVplayer.exe'), {})
        self.assertEqual(reg_export(root + '\\' + CLASSES + r'\QVplayer.Media'), {})
        self.assertEqual(reg_export(root + '\\' + CLASSES + r'\.mkv'), {})

    def test_per_user_install_reinstall_uninstall(self):
        home = user_dir()
        install_dir = home / 'AppData' / 'Local' / 'Programs' / 'QVplayer'
        start_menu = home / 'AppData' / 'Roaming' / 'Microsoft' / 'Windows' / 'Start Menu' / 'Programs' / 'QVplayer.lnk'
        desktop = home / 'Desktop' / 'QVplayer.lnk'
        # The user already has a default program for .mp4: it must stay the default, and stay.
        code, out = wine('reg', 'add', r'HKCU\Software\Classes\.mp4', '/ve', '/d', OTHER_PLAYER, '/f')
        self.assertEqual(code, 0, out)

        self.run_setup('/S')
        self.check_installed('HKEY_CURRENT_USER', install_dir, start_menu, desktop)
        self.assertEqual(values('HKEY_CURRENT_USER', CLASSES + r'\.mp4'), {'': OTHER_PLAYER})
        self.assertIsNone(values('HKEY_LOCAL_MACHINE', UNINST))

        p = start_player(install_dir)
        close_player(p)

        # The user's settings and a plug-in of someone else's, then the same setup over it.
        ini = install_dir / 'QVplayer.ini'
        ini.write_bytes(b'[QVplayer]\r\nVolume=37\r\nMute=1\r\n')
        third = install_dir / 'plugin' / 'ThirdParty.dll'
        third.write_bytes(self.contents['plugin/QVmagnet.dll'])
        (install_dir / 'QVplayer.exe').write_bytes(b'damaged')
        self.run_setup('/S')
        self.assertEqual(ini.read_bytes(), b'[QVplayer]\r\nVolume=37\r\nMute=1\r\n')
        self.check_installed('HKEY_CURRENT_USER', install_dir, start_menu, desktop)

        self.uninstall('HKEY_CURRENT_USER')
        self.check_removed('HKEY_CURRENT_USER', install_dir, start_menu, desktop)
        self.assertEqual(ini.read_bytes(), b'[QVplayer]\r\nVolume=37\r\nMute=1\r\n')
        self.assertTrue(third.is_file(), 'a plug-in the setup did not install was removed')
        left = sorted(str(f.relative_to(install_dir)).replace(os.sep, '/') for f in install_dir.rglob('*'))
        self.assertEqual(left, ['QVplayer.ini', 'plugin', 'plugin/ThirdParty.dll'])
        self.assertEqual(values('HKEY_CURRENT_USER', CLASSES + r'\.mp4'), {'': OTHER_PLAYER})
        self.assertIsNone(values('HKEY_CURRENT_USER', CLASSES + r'\.mp4\OpenWithProgids'))

        # A folder of the user's choice (with Chinese in it); an update without /D goes there too.
        chosen = pathlib.Path(A.prefix) / 'drive_c' / '我的程序' / 'QVplayer'
        self.run_setup('/S', '/NODESKTOP', '/NOOPENWITH', '/D=C:\\我的程序\\QVplayer')
        self.assertFalse(desktop.exists())
        self.assertIsNone(values('HKEY_CURRENT_USER', CLASSES + r'\QVplayer.Media\shell\open\command'))
        (chosen / 'QVplayer.ini').write_bytes(b'[QVplayer]\r\nVolume=5\r\n')
        self.run_setup('/S', '/NODESKTOP')
        self.assertTrue((chosen / 'QVplayer.exe').is_file())
        self.assertFalse((install_dir / 'QVplayer.exe').exists(), 'the update went to the default folder')
        self.assertEqual(unix_path(values('HKEY_CURRENT_USER', UNINST)['InstallLocation']), chosen)
        # Asked to, the uninstaller takes the settings and the plug-in folder too.
        self.uninstall('HKEY_CURRENT_USER', '/PURGE')
        self.assertFalse(chosen.exists(), sorted(map(str, chosen.rglob('*'))))
        self.assertIsNone(values('HKEY_CURRENT_USER', CLASSES + r'\QVplayer.Media'))

    def test_all_users_install_uninstall(self):
        # wine's user is an administrator, as an elevated setup on Windows would be.
        install_dir = pathlib.Path(A.prefix) / 'drive_c' / 'Program Files' / 'QVplayer'
        common = pathlib.Path(A.prefix) / 'drive_c' / 'ProgramData' / 'Microsoft' / 'Windows' / 'Start Menu' / 'Programs'
        start_menu = common / 'QVplayer.lnk'
        desktop = pathlib.Path(A.prefix) / 'drive_c' / 'users' / 'Public' / 'Desktop' / 'QVplayer.lnk'
        self.run_setup('/S', '/ALLUSERS')
        self.check_installed('HKEY_LOCAL_MACHINE', install_dir, start_menu, desktop)
        self.assertIsNone(values('HKEY_CURRENT_USER', UNINST))
        self.uninstall('HKEY_LOCAL_MACHINE')
        self.check_removed('HKEY_LOCAL_MACHINE', install_dir, start_menu, desktop)
        self.assertFalse(install_dir.exists())


class Portable(unittest.TestCase):
    def test_zip_unpacks_to_a_program_directory_that_starts(self):
        target = pathlib.Path(A.work) / 'portable'
        shutil.rmtree(target, ignore_errors=True)
        with zipfile.ZipFile(A.zip) as z:
            z.extractall(target)
        program_dir = target / 'QVplayer'
        names = set(zip_files())
        p = start_player(program_dir)
        close_player(p)
        # The player wrote nothing it should not have: only its settings may appear.
        extra = {str(f.relative_to(program_dir)).replace(os.sep, '/') for f in program_dir.rglob('*')
                 if f.is_file()} - names - {'QVplayer.ini'}
        self.assertEqual(extra, set())


def main():
    global A
    ap = argparse.ArgumentParser()
    for arg in ('--setup', '--zip', '--version', '--testbin', '--work'):
        ap.add_argument(arg, required=True)
    A, rest = ap.parse_known_args()
    for f in (A.setup, A.zip):
        if not os.path.isfile(f):
            sys.exit('%s is missing: build it first (./dev package, or the qvpackage target)' % f)
    A.work = os.path.abspath(A.work)
    os.makedirs(A.work, exist_ok=True)
    A.prefix = os.path.join(A.work, 'wineprefix')
    # A fresh prefix each run; shortcuts must not reach the desktop menus of this machine.
    kill_server()
    shutil.rmtree(A.prefix, ignore_errors=True)
    os.environ['QV_WINEPREFIX64'] = A.prefix
    os.environ['WINEDLLOVERRIDES'] = 'mscoree,mshtml=;winemenubuilder.exe=d'
    subprocess.run([str(HERE.parents[1] / 'tools' / 'wine-prefix'), 'win64', A.prefix], check=True,
                   timeout=300)
    # wine links the user's Desktop and document folders to the Linux home: keep them inside.
    for link in glob.glob(os.path.join(A.prefix, 'drive_c', 'users', '*', '*')):
        if os.path.islink(link):
            os.remove(link)
            os.mkdir(link)
    try:
        result = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2).result
    finally:
        kill_server()
    return 0 if result.wasSuccessful() else 1


def kill_server():
    """Ends this prefix's own wineserver (and so its programs), nobody else's."""
    if os.path.isdir(A.prefix):
        subprocess.run(['/usr/lib/wine/wineserver', '-k'], env=dict(os.environ, WINEPREFIX=A.prefix),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)


if __name__ == '__main__':
    sys.exit(main())
