"""End-to-end test helpers: start Windows programs under wine and drive their windows.

    from qvdrive import Drive, Program
    d = Drive(testbin)                      # the folder holding qvdrive.exe
    p = Program.start(program_dir)          # QVplayer.exe under wine, cwd = program_dir
    d.wait_window('QVplayer', timeout=20)
    d.click('网络文件')
    d.type('地址编辑框', 'http://127.0.0.1:8000/clip.mp4')
    assert d.wait('text', 'QVplayer窗口EX1', contains='正在播放', timeout=15)
    p.wait_exit(10)

Names and texts are ordinary (unicode) Python strings; they travel as UTF-8. The environment
(wine prefix, display, sound) comes from tools/wine-run: set QV_WINEPREFIX64 / DISPLAY before.
"""

import os
import pathlib
import shutil
import subprocess
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
WINE_RUN = str(ROOT / 'tools' / 'wine-run')


def windows_path(path):
    """A Linux path as wine's Z: drive sees it (for arguments that Windows code opens)."""
    return 'Z:' + str(pathlib.Path(path).resolve()).replace('/', '\\')


def copy_program(bin_dir, target, plugins=None):
    """A fresh copy of the program directory at target, so settings written there touch no other
    test. plugins: None keeps the plugin folder as built; a list of files makes it hold just
    those (an empty list: no plugin folder, the player makes an empty one)."""
    shutil.rmtree(target, ignore_errors=True)
    shutil.copytree(bin_dir, target, ignore=None if plugins is None else shutil.ignore_patterns('plugin'))
    if plugins:
        os.makedirs(os.path.join(target, 'plugin'))
        for p in plugins:
            shutil.copy(p, os.path.join(target, 'plugin'))
    return target


def wine(*cmd, arch='win64', env=None, timeout=60):
    """Runs a Windows program to its end; returns (exit code, stdout bytes, stderr bytes)."""
    # Files, not pipes: a wineserver or system process started by this call could hold a pipe
    # open long after the program itself has exited.
    with tempfile.TemporaryFile() as out_f, tempfile.TemporaryFile() as err_f:
        proc = subprocess.run([WINE_RUN, arch, *map(str, cmd)], env=env, stdout=out_f, stderr=err_f,
                              timeout=timeout)
        out_f.seek(0)
        err_f.seek(0)
        return proc.returncode, out_f.read(), err_f.read()


class DriveError(RuntimeError):
    pass


class Drive:
    def __init__(self, testbin, arch='win64', env=None):
        self.exe = str(pathlib.Path(testbin).resolve() / 'qvdrive.exe')
        self.arch = arch
        self.env = dict(env if env is not None else os.environ)

    def run(self, *args, timeout=60, check=True):
        """Runs qvdrive with args; returns (exit code, UTF-8 stdout without the final newline)."""
        code, out, err = wine(self.exe, *args, arch=self.arch, env=self.env, timeout=timeout)
        out = out.decode('utf-8', 'replace')
        err = err.decode('utf-8', 'replace').strip()
        if out.endswith('\n'):
            out = out[:-1]
        if check and code != 0:
            raise DriveError('qvdrive %s: exit %d: %s' % (' '.join(map(str, args)), code, err))
        return code, out

    def _opts(self, within=None, timeout=None, tag=None):
        opts = [] if tag is None else ['--tag', tag]
        if within:
            opts += ['--in', within]
        if timeout is not None:
            opts += ['--timeout', str(int(timeout * 1000))]
        return opts

    # ---- reading ----
    def read(self, what, name, within=None, timeout=None):
        return self.run(*self._opts(within, timeout), what, name)[1]

    def text(self, name, **kw):
        return self.read('text', name, **kw)

    def window_text(self, title):
        return self.run('window-text', title)[1]

    def slider(self, name, **kw):
        pos, mx, pos2, max2, idle = (int(v) for v in self.read('slider', name, **kw).split())
        return {'pos': pos, 'max': mx, 'pos2': pos2, 'max2': max2, 'idle': bool(idle)}

    def rows(self, name, **kw):
        out = self.read('rows', name, **kw)
        return [line.split('\t') for line in out.split('\n')] if out else []

    def current_row(self, name, **kw):
        return int(self.read('current-row', name, **kw))

    def visible(self, name, **kw):
        return self.read('visible', name, **kw) == '1'

    def picture(self, name, **kw):
        return self.read('picture', name, **kw)

    def exists(self, name, within=None):
        return self.run(*self._opts(within, 0), 'kind', name, check=False)[0] == 0

    def controls(self, window):
        """[(name, kind, visible, geometry, text)] of every named control of a window."""
        out = self.run('list', window)[1]
        return [tuple(line.split('\t')) for line in out.split('\n') if line]

    # ---- acting ----
    def click(self, name, x=None, y=None, within=None, tag=None):
        xy = [] if x is None else [x, y]
        self.run(*self._opts(within, tag=tag), 'click', name, *xy)

    def file_dialog(self, path, title=None, timeout=15):
        """Chooses the (Linux) file path in the system's open-file dialog titled `title`."""
        self.run(*self._opts(title, timeout), 'file-dialog', windows_path(path))

    def dblclick(self, name, x=None, y=None, within=None):
        xy = [] if x is None else [x, y]
        self.run(*self._opts(within), 'dblclick', name, *xy)

    def click_row(self, name, row, within=None):
        self.run(*self._opts(within), 'click-row', name, row)

    def dblclick_row(self, name, row, within=None):
        self.run(*self._opts(within), 'dblclick-row', name, row)

    def frame_button(self, name, n, within=None):
        self.run(*self._opts(within), 'frame-button', name, n)

    def slide(self, name, value, hold_ms=0, within=None):
        self.run(*self._opts(within), 'slide', name, value, *([hold_ms] if hold_ms else []))

    def type(self, name, text, within=None):
        self.run(*self._opts(within), 'type', name, text)

    def settext(self, name, text, within=None):
        self.run(*self._opts(within), 'settext', name, text)

    def key(self, *keys):
        self.run('key', *keys)

    def post_key(self, name, key, within=None):
        self.run(*self._opts(within), 'post-key', name, key)

    def activate(self, title):
        self.run('activate', title)

    def close(self, title):
        self.run('close', title)

    def capture(self, name, path):
        """Saves the window or control as it shows on the screen to a BMP file."""
        self.run('capture', name, windows_path(path))

    # ---- waiting ----
    def wait(self, what, name, equals=None, contains=None, not_equals=None, timeout=10, within=None):
        """Waits until the read value (`text`, `slider`, `rows`, `visible`, ...) meets the condition."""
        cond = []
        if equals is not None:
            cond += ['--equals', equals]
        if contains is not None:
            cond += ['--contains', contains]
        if not_equals is not None:
            cond += ['--not-equals', not_equals]
        code, _ = self.run(*self._opts(within, timeout), *cond, 'wait', what, name,
                           timeout=timeout + 60, check=False)
        return code == 0

    def wait_window(self, title, timeout=20, gone=False, window_class=None):
        args = self._opts(None, timeout) + (['--gone'] if gone else [])
        if window_class:
            args += ['--class', window_class]
        return self.run(*args, 'wait-window', title, timeout=timeout + 60, check=False)[0] == 0


class Program:
    """A Windows program running under wine."""

    def __init__(self, popen):
        self.popen = popen

    @classmethod
    def start(cls, program_dir, exe='QVplayer.exe', args=(), arch='win64', env=None):
        program_dir = pathlib.Path(program_dir).resolve()
        popen = subprocess.Popen([WINE_RUN, arch, str(program_dir / exe), *map(str, args)],
                                 cwd=str(program_dir), env=dict(env if env is not None else os.environ),
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return cls(popen)

    def wait_exit(self, timeout):
        """The exit code, or None when it still runs after timeout seconds."""
        try:
            return self.popen.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None

    def running(self):
        return self.popen.poll() is None

    def kill(self):
        if self.running():
            self.popen.kill()
            self.popen.wait(timeout=10)


def wait_until(predicate, timeout=10, interval=0.2):
    """Polls predicate() until it is true; returns its last result."""
    end = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() >= end:
            return value
        time.sleep(interval)
