#!/usr/bin/env python3
"""End-to-end tests of QVplayer.exe under wine: the real program, engine and a fixture clip,
driven from outside through the controls' names (qvdrive.exe) and the keyboard.

  e2e_player.py --bin DIR --testbin DIR --wine-run PATH --fixture CLIP --work DIR

Network addresses come from a loopback server of this script. Every wait is bounded.
"""
import argparse
import http.server
import os
import re
import shutil
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "driver"))
import qvdrive  # noqa: E402
from qvdrive import windows_path  # noqa: E402

A = None  # parsed arguments

FRAME = "QVplayer窗口EX1"
IDLE_CAPTION = "QVplayer"
OPENING = "KDplayer   正在打开请等待..."
LOADING = re.compile(r"^KDplayer      加载中 (\d+)%$")
PLAYING = "KDplayer   正在播放:"
FAILED = "KDplayer   打开失败..."
# Screen rectangles (the main window sits at 50, 50): the video window inside it.
VIDEO_RECT = "50 100 1000 488"


def drive(*args, timeout=60):
    """Runs qvdrive; gives (exit code, its output without the final newline)."""
    return qvdrive.Drive(A.testbin).run(*args, timeout=timeout, check=False)


def read(what, name, window="MainWindow"):
    try:
        return qvdrive.Drive(A.testbin).run("--in", window, what, name)[1]
    except qvdrive.DriveError as e:  # what qvdrive or wine said is in the message
        raise AssertionError("cannot read %s of %s: %s" % (what, name, e))


def wait_for(what, name, *, equals=None, contains=None, not_equals=None, timeout_ms=15000, window="MainWindow"):
    args = ["--in", window, "--timeout", str(timeout_ms)]
    if equals is not None:
        args += ["--equals", equals]
    if contains is not None:
        args += ["--contains", contains]
    if not_equals is not None:
        args += ["--not-equals", not_equals]
    rc, out = drive(*args, "wait", what, name, timeout=timeout_ms / 1000 + 60)
    return rc == 0, out


def slider(name):
    """pos, max, pos2, max2, idle of a slider."""
    return [int(v) for v in read("slider", name).split()]


def registry_value_present():
    return qvdrive.wine("reg", "query", "HKCU", "/v", "QV-player")[0] == 0


def screen_size():
    out = subprocess.run(["xdpyinfo"], capture_output=True, text=True, timeout=10).stdout
    m = re.search(r"dimensions:\s+(\d+)x(\d+) pixels", out)
    return int(m.group(1)), int(m.group(2))


# The subtitle service's reply: two entries, HTML-escaped JSON language lists, then the fields.
SUBTITLE_REPLY = (
    "<ul><li><AG>{&quot;CHS&quot;:[&quot;a.srt&quot;]}</AG><span>x</span>\n<AW>http://dl.example/clip30.zip</AW>"
    "<div>\n<TF>剪辑三十</TF>\n<TI>clip30.chs.srt</TI></li>\n"
    "<li><AG>{&quot;ENG&quot;:[&quot;b.srt&quot;]}</AG>\n<AW>http://dl.example/clip30en.zip</AW>"
    "\n<TF>Clip Thirty</TF>\n<TI>clip30.eng.srt</TI></li></ul>")


class MediaServer:
    """Serves the fixture clip for any path under /media/ (byte ranges honoured); /slow/ paths
    wait before answering and send in small paced pieces, so the opening captions last.
    /subs/subtitle_search answers as the subtitle service; every request path is kept."""

    def __init__(self, clip):
        with open(clip, "rb") as f:
            data = f.read()
        requests = self.requests = []

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                try:
                    self.serve()
                except OSError:
                    self.close_connection = True

            def serve(self):
                requests.append(self.path)
                if self.path.startswith("/subs/subtitle_search?"):
                    body = SUBTITLE_REPLY.encode("utf-8")
                    self.send_response(200)
                    self.send_header("Content-Type", "text/html; charset=utf-8")
                    self.send_header("Content-Length", str(len(body)))
                    self.end_headers()
                    self.wfile.write(body)
                    return
                slow = self.path.startswith("/slow/")
                if not (slow or self.path.startswith("/media/")):
                    self.send_response(404)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                start, end = 0, len(data)
                m = re.match(r"bytes=(\d+)-(\d*)", self.headers.get("Range", ""))
                if m:
                    start = int(m.group(1))
                    end = min(len(data), int(m.group(2)) + 1) if m.group(2) else len(data)
                if slow:
                    time.sleep(1.5)
                self.send_response(206 if m else 200)
                self.send_header("Content-Type", "video/mp4")
                self.send_header("Accept-Ranges", "bytes")
                self.send_header("Content-Length", str(end - start))
                if m:
                    self.send_header("Content-Range", "bytes %d-%d/%d" % (start, end - 1, len(data)))
                self.end_headers()
                piece = 16384 if slow else len(data)
                for at in range(start, end, piece):
                    self.wfile.write(data[at:min(end, at + piece)])
                    if slow:
                        time.sleep(0.05)

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class Player:
    """One QVplayer.exe process from a program directory."""

    def __init__(self, program_dir, args=(), env=None):
        self.exe = os.path.join(program_dir, "QVplayer.exe")
        # wine's messages (a crash report among them) go to a log beside the other test files.
        self.log = open(os.path.join(A.work, "player-%d.log" % int(time.time() * 1000)), "wb")
        env = dict(os.environ, WINEDEBUG=os.environ.get("QV_PLAYER_WINEDEBUG", "-all"), **(env or {}))
        self.proc = subprocess.Popen([A.wine_run, "win64", self.exe, *args], stdout=self.log, stderr=self.log, env=env)

    def wait_ready(self):
        ok, _ = wait_for("text", FRAME, equals=IDLE_CAPTION, timeout_ms=60000)
        if not ok:
            raise AssertionError("the player window did not come up")
        # The open panel is the last thing start-up shows.
        ok, _ = wait_for("visible", "本地文件", equals="1", timeout_ms=10000)
        if not ok:
            raise AssertionError("the open panel did not come up")

    def wait_exit(self, timeout):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None

    def close(self):
        if self.proc.poll() is None:
            drive("close", "MainWindow")
            if self.wait_exit(20) is None:
                self.proc.kill()
                self.proc.wait(10)
        return self.proc.returncode


def start_player(program_dir=None):
    p = Player(program_dir or A.bin)
    try:
        p.wait_ready()
    except Exception:
        p.proc.kill()
        p.proc.wait(10)
        raise
    return p


def open_network(address, cookie=None):
    """Types an address (and a cookie) into the open panel's network row and presses 打开."""
    if read("visible", "地址编辑框") != "1":
        drive("--in", "MainWindow", "click", "网络文件")
        ok, _ = wait_for("visible", "地址编辑框", equals="1", timeout_ms=5000)
        assert ok, "the network row did not show"
    drive("--in", "MainWindow", "settext", "地址编辑框", address)
    if cookie is not None:
        drive("--in", "MainWindow", "settext", "cookies编辑框", cookie)
    drive("--in", "MainWindow", "click", "播放网络文件按钮")


def open_local_file(path):
    """本地文件, then the system file dialog: the full path typed into its file name box."""
    drive("--in", "MainWindow", "click", "本地文件")
    rc, _ = drive("--class", "#32770", "--timeout", "15000", "wait-window", "QVplayer")
    assert rc == 0, "no file dialog"
    time.sleep(1.0)
    # The dialog is the system's own: keyboard input through the X server reaches it.
    subprocess.run(["xdotool", "type", "--delay", "15", windows_path(path)], check=True, timeout=60)
    subprocess.run(["xdotool", "key", "Return"], check=True, timeout=10)


class TextWatch:
    """Records every text a control shows (with the time it appeared) until one contains `until`
    ("-": until the time-out or the end of the with-block)."""

    def __init__(self, control=FRAME, until=PLAYING, timeout_ms=60000, wait_end=True):
        self.control, self.until, self.timeout_ms, self.wait_end = control, until, timeout_ms, wait_end

    def __enter__(self):
        self.log = os.path.join(A.work, "watch-%s.txt" % time.time())
        with open(self.log, "wb") as out:
            self.proc = subprocess.Popen(
                [A.wine_run, "win64", os.path.join(A.testbin, "watch_text.exe"), "MainWindow", self.control,
                 self.until, str(self.timeout_ms)], stdout=out, stderr=subprocess.DEVNULL)
        # A wine program can take long to start on a busy machine: wait for it as long as it waits
        # for the control, and say so when it never gets there (the texts would be missed).
        deadline = time.time() + self.timeout_ms / 1000 + 10
        while time.time() < deadline and not self.read().startswith("ready"):
            if self.proc.poll() is not None:
                raise AssertionError("the text watch ended (%s) before it found %s" % (self.proc.returncode, self.control))
            time.sleep(0.1)
        if not self.read().startswith("ready"):
            raise AssertionError("the text watch never found %s" % self.control)
        return self

    def read(self):
        with open(self.log, "rb") as f:
            return f.read().replace(b"\r", b"").decode("utf-8", "replace")

    def __exit__(self, *exc):
        if self.wait_end:
            try:
                self.proc.wait(timeout=self.timeout_ms / 1000 + 30)
            except subprocess.TimeoutExpired:
                pass
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(10)
        lines = [l for l in self.read().split("\n") if l]
        if lines and lines[0] == "ready":
            lines = lines[1:]
        self.timed = [(int(l.split("\t", 1)[0]), l.split("\t", 1)[1].replace("\\n", "\n")) for l in lines]
        self.seen = [t for _, t in self.timed]
        return False


def wait_playing(title_part="", timeout_ms=20000):
    ok, caption = wait_for("text", FRAME, contains=PLAYING + title_part, timeout_ms=timeout_ms)
    assert ok, "not playing; caption: %r" % caption
    ok, _ = wait_for("picture", "播放暂停按钮", equals="pause", timeout_ms=5000)
    assert ok, "the pause picture did not show"
    return caption


def label_times():
    """(position s, duration s, date text) from the time label."""
    text = read("text", "时间标签")
    m = re.match(r"^播放进度：(\d+):(\d+):(\d+)\\(\d+):(\d+):(\d+)\r?\n(.*)$", text, re.S)
    assert m, "time label reads %r" % text
    v = [int(x) for x in m.groups()[:6]]
    return v[0] * 3600 + v[1] * 60 + v[2], v[3] * 3600 + v[4] * 60 + v[5], m.group(7)


class PlayerCase(unittest.TestCase):
    server = None

    @classmethod
    def setUpClass(cls):
        rc, out = drive("windows")
        if "MainWindow" in out:
            raise RuntimeError("a QVplayer already runs in this wine prefix; these tests need it closed")
        cls.server = MediaServer(A.fixture)
        os.makedirs(A.work, exist_ok=True)

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def setUp(self):
        self.players = []
        # Each test starts from the built-in volume and mute.
        if os.path.exists(os.path.join(A.bin, "QVplayer.ini")):
            os.remove(os.path.join(A.bin, "QVplayer.ini"))

    def tearDown(self):
        for p in self.players:
            if p.proc.poll() is None:
                p.proc.kill()
                p.proc.wait(10)
            p.log.close()
        # The next test starts a first instance again: wait until this one is really gone.
        drive("--timeout", "20000", "--gone", "wait-window", "MainWindow")

    def start(self, program_dir=None):
        p = start_player(program_dir)
        self.players.append(p)
        return p

    def start_playing(self, path, program_dir=None):
        """The player started with a file argument, once it plays that file."""
        p = Player(program_dir or A.bin, args=[windows_path(path)])
        self.players.append(p)
        wait_playing(os.path.basename(path), timeout_ms=60000)
        return p


    def assert_step_forward_then_back(self, watch):
        """The time label's samples show one jump of about +3 s, then one of about -3 s."""
        samples = []
        for ms, text in watch.timed:
            m = re.match(r"^播放进度：(\d+):(\d+):(\d+)\\", text)
            if m:
                samples.append((ms / 1000.0, int(m.group(1)) * 3600 + int(m.group(2)) * 60 + int(m.group(3))))
        jumps = [round((p1 - p0) - (t1 - t0)) for (t0, p0), (t1, p1) in zip(samples, samples[1:])]
        big = [j for j in jumps if abs(j) >= 2]
        self.assertEqual(len(big), 2, (samples, jumps))
        self.assertTrue(2 <= big[0] <= 4 and -4 <= big[1] <= -2, (samples, jumps))


class PlayerE2E(PlayerCase):
    # --- start-up and shutdown ---------------------------------------------------------------

    def test_missing_engine_box_then_exit_0(self):
        noengine = os.path.join(A.work, "noengine")
        shutil.rmtree(noengine, ignore_errors=True)
        os.makedirs(noengine)
        shutil.copy(os.path.join(A.bin, "QVplayer.exe"), noengine)
        p = Player(noengine)
        self.players.append(p)
        rc, _ = drive("--timeout", "30000", "wait-window", "告警 :")
        self.assertEqual(rc, 0, "no warning box")
        # The box closes by itself after 10 s; the program then ends with 0.
        self.assertEqual(read("text", "消息文本", window="告警 :"), "   程序目录下APlayer.dll丢失文件")
        self.assertEqual(p.wait_exit(40), 0)
        # The wrapper was written out before the check; nothing after it ran.
        self.assertTrue(os.path.isfile(os.path.join(noengine, "APlayerCaller.dll")))
        self.assertFalse(os.path.exists(os.path.join(noengine, "plugin")))

    def test_second_instance_restores_first_and_exits_0_then_close_cleans_up(self):
        first = self.start()
        self.assertTrue(registry_value_present())
        drive("minimize", "MainWindow")
        ok, rect = wait_for("rect", "MainWindow", not_equals="50 50 1000 600", timeout_ms=10000)
        self.assertTrue(ok, "not minimized: %s" % rect)
        second = Player(A.bin)
        self.players.append(second)
        self.assertEqual(second.wait_exit(30), 0, "the second instance did not end with 0")
        self.assertIsNone(first.proc.poll(), "the first instance ended")
        # Restored: full size again, and not left topmost.
        ok, rect = wait_for("rect", "MainWindow", equals="50 50 1000 600", timeout_ms=10000)
        self.assertTrue(ok, "not restored: %s" % rect)
        # Closing the main window: registry value gone, exit code 0.
        drive("close", "MainWindow")
        self.assertEqual(first.wait_exit(30), 0)
        self.assertFalse(registry_value_present())

    # --- opening ----------------------------------------------------------------------------

    def test_network_open_captions_in_order_and_title_cut(self):
        p = self.start()
        # 54 bytes of ASCII after the last "/", then a two-byte character: the caption's 55-byte
        # share must stop before it instead of showing half of it.
        tail = "t" * 50 + ".mp4" + "播放测试"
        address = self.server.url("/slow/" + tail)
        with TextWatch() as watch:
            open_network(address)
        seen = watch.seen
        # Opening, then the loading percentages rising, then playing. The engine reports 0 %
        # together with the start of opening, so the opening caption may be replaced before
        # anyone outside can read it.
        self.assertTrue(seen[-1].startswith(PLAYING), seen)
        steps = seen[1:-1]
        if steps and steps[0] == OPENING:
            steps = steps[1:]
        self.assertTrue(steps and all(LOADING.match(c) for c in steps), seen)
        loading = [int(LOADING.match(c).group(1)) for c in steps]
        self.assertEqual(loading, sorted(loading), seen)
        self.assertEqual(seen[-1], PLAYING + "t" * 50 + ".mp4")
        # Playing: the panel is gone, the slider has the clip's length in seconds.
        self.assertEqual(read("visible", "OpenPanel"), "0")
        pos, mx, pos2, mx2, idle = slider("进度滑块条")
        self.assertEqual((mx, mx2, idle), (30, 30, 0))
        self.assertEqual(p.close(), 0)

    def test_network_open_failure_and_empty_address(self):
        p = self.start()
        drive("--in", "MainWindow", "click", "网络文件")
        drive("--in", "MainWindow", "settext", "地址编辑框", "")
        drive("--in", "MainWindow", "click", "播放网络文件按钮")
        ok, caption = wait_for("text", FRAME, equals="QVplayer   豆逼你根本没填好不...", timeout_ms=5000)
        self.assertTrue(ok, caption)
        self.assertEqual(read("visible", "OpenPanel"), "1")
        open_network(self.server.url("/missing/nothing.mp4"))
        ok, caption = wait_for("text", FRAME, equals=FAILED, timeout_ms=20000)
        self.assertTrue(ok, caption)
        ok, _ = wait_for("visible", "OpenPanel", equals="1", timeout_ms=5000)
        self.assertTrue(ok)

        # The main menu from the frame's first title-bar button, at (left + 900, top + 35).
        drive("--in", "MainWindow", "frame-button", FRAME, "1")
        ok, count = wait_for("row-count", "主菜单", equals="15", window="主菜单", timeout_ms=5000)
        self.assertTrue(ok, count)
        # Its own items, then the viewer's: the playlist, recent files and the player's submenu.
        self.assertEqual(read("rows", "主菜单", window="主菜单").split("\n"),
                         ["赞助Vexa", "分割线", "检测更新", "解码器下载", "分割线", "联系我", "交流群",
                          "反馈意见", "帮助教程", "免责声明", "关于....", "分割线", "播放列表", "最近播放", "播放控制"])
        self.assertTrue(read("rect", "主菜单", window="主菜单").startswith("950 85 "))
        # The last entry: the about box with its three lines.
        drive("--in", "主菜单", "click-row", "主菜单", "11")
        rc, _ = drive("--timeout", "10000", "wait-window", "关于： ")
        self.assertEqual(rc, 0, "no about box")
        lines = read("text", "消息文本", window="关于： ").replace("\r", "").split("\n")
        self.assertEqual(len(lines), 3, lines)
        self.assertTrue(lines[0].startswith("Vexa离不开您的支持 有手机或平板用户请前去赞助页面赞助我们"), lines)
        self.assertTrue(lines[1].startswith("Vexa官方地址："), lines)
        self.assertTrue(lines[2].startswith("QQ："), lines)
        drive("--in", "关于： ", "click", "确定按钮")
        rc, _ = drive("--timeout", "10000", "--gone", "wait-window", "关于： ")
        self.assertEqual(rc, 0, "the about box stayed")
        self.assertEqual(p.close(), 0)

    def test_local_file_controls_and_shortcuts(self):
        p = self.start()
        with TextWatch() as watch:
            open_local_file(A.fixture)
        # A local file: the opening caption, then the file name as the title.
        self.assertEqual(watch.seen, [IDLE_CAPTION, OPENING, PLAYING + os.path.basename(A.fixture)])
        wait_playing()
        self.assertEqual(read("visible", "OpenPanel"), "0")

        # Time label: position, duration and the date; the slider follows the position.
        ok, _ = wait_for("text", "时间标签", contains="\\0:0:30", timeout_ms=5000)
        self.assertTrue(ok)
        time.sleep(2.5)
        pos, dur, date = label_times()
        self.assertEqual(dur, 30)
        self.assertGreaterEqual(pos, 1)
        self.assertRegex(date, r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$")
        slider_pos = slider("进度滑块条")[0]
        self.assertLessEqual(abs(slider_pos - pos), 2)

        # Steps while playing: 3 s each way. Watched from a sampler, so the driver's own pace
        # does not count: a step shows as a jump of the position against the clock.
        with TextWatch("时间标签", "-", 20000, wait_end=False) as watch:
            time.sleep(2)
            drive("--in", "MainWindow", "click", "右快进按钮")
            time.sleep(3)
            drive("--in", "MainWindow", "click", "左快进按钮")
            time.sleep(3)
        self.assert_step_forward_then_back(watch)

        # Paused at 3 s or more: the steps do nothing.
        drive("--in", "MainWindow", "click", "播放暂停按钮")
        ok, _ = wait_for("picture", "播放暂停按钮", equals="play", timeout_ms=5000)
        self.assertTrue(ok)
        time.sleep(1.5)
        paused_at = label_times()[0]
        self.assertGreaterEqual(paused_at, 3)
        drive("--in", "MainWindow", "click", "右快进按钮")
        drive("--in", "MainWindow", "click", "左快进按钮")
        time.sleep(1.5)
        self.assertEqual(label_times()[0], paused_at)

        # Paused below 3 s: they step, exactly 3 s each way. Seek to 1 s with the slider first.
        drive("--in", "MainWindow", "slide", "进度滑块条", "1")
        ok, _ = wait_for("text", "时间标签", contains="播放进度：0:0:1\\", timeout_ms=5000)
        self.assertTrue(ok, "the slider did not seek")
        drive("--in", "MainWindow", "click", "右快进按钮")
        ok, text = wait_for("text", "时间标签", contains="播放进度：0:0:4\\", timeout_ms=5000)
        self.assertTrue(ok, text)
        # Now at 4 s and paused: no more steps.
        drive("--in", "MainWindow", "click", "左快进按钮")
        time.sleep(1.5)
        self.assertEqual(label_times()[0], 4)
        drive("--in", "MainWindow", "click", "播放暂停按钮")
        ok, _ = wait_for("picture", "播放暂停按钮", equals="pause", timeout_ms=5000)
        self.assertTrue(ok)

        # Mute twice: the muted picture, then the sound picture again.
        drive("--in", "MainWindow", "click", "静音按钮")
        self.assertEqual(read("picture", "静音按钮"), "muted")
        drive("--in", "MainWindow", "click", "静音按钮")
        self.assertEqual(read("picture", "静音按钮"), "sound")

        # Space while the video window is active toggles pause; the caption stays.
        drive("--in", "MainWindow", "click", "VideoWindow")
        time.sleep(0.5)
        drive("key", "space")
        ok, _ = wait_for("picture", "播放暂停按钮", equals="play", timeout_ms=5000)
        self.assertTrue(ok, "Space did not pause")
        self.assertTrue(read("text", FRAME).startswith(PLAYING))
        drive("key", "space")
        ok, _ = wait_for("picture", "播放暂停按钮", equals="pause", timeout_ms=5000)
        self.assertTrue(ok, "Space did not resume")

        # Full screen by the button, out by Esc.
        self.check_full_screen(lambda: drive("--in", "MainWindow", "click", "全屏按钮"),
                               lambda: drive("key", "esc"))
        # In and out by double-clicks in the video.
        self.check_full_screen(lambda: drive("--in", "MainWindow", "dblclick", "VideoWindow"),
                               lambda: drive("--in", "VideoWindow", "dblclick", "VideoWindow"))

        # Keep on top twice.
        drive("--in", "MainWindow", "click", "前置按钮")
        self.assertEqual(read("picture", "前置按钮"), "ontop")
        drive("--in", "MainWindow", "click", "前置按钮")
        self.assertEqual(read("picture", "前置按钮"), "notop")

        # Tools: the plug-in panel at (width - 195, height - 245) of the main window, then gone.
        drive("--in", "MainWindow", "click", "工具按钮")
        ok, rect = wait_for("rect", "PluginPanel", equals="855 405 190 180", timeout_ms=5000)
        self.assertTrue(ok, rect)
        drive("--in", "MainWindow", "click", "工具按钮")
        rc, _ = drive("--in", "MainWindow", "rect", "PluginPanel")
        self.assertNotEqual(rc, 0, "the panel is still there")

        # Stop resets: idle caption, slider idle at 0, play picture, the open panel back.
        drive("--in", "MainWindow", "click", "停止按钮")
        ok, caption = wait_for("text", FRAME, equals=IDLE_CAPTION, timeout_ms=10000)
        self.assertTrue(ok, caption)
        pos, mx, pos2, mx2, idle = slider("进度滑块条")
        self.assertEqual((pos, pos2, idle), (0, 0, 1))
        self.assertEqual(read("picture", "播放暂停按钮"), "play")
        self.assertEqual(read("visible", "OpenPanel"), "1")
        ok, text = wait_for("text", "时间标签", contains="播放进度：0:0:0\\0:0:0", timeout_ms=5000)
        self.assertTrue(ok, text)

        # Idle: full screen and the steps do nothing.
        drive("--in", "MainWindow", "click", "全屏按钮")
        time.sleep(1.0)
        self.assertEqual(read("rect", "VideoWindow"), VIDEO_RECT)
        self.assertEqual(p.close(), 0)

    # --- subtitles ----------------------------------------------------------------------------

    def test_subtitle_search_then_load_shows_the_cue_over_the_playing_clip(self):
        # A program directory of its own, whose QVplayer.ini points at this script's service.
        program = qvdrive.copy_program(A.bin, os.path.join(A.work, "subs-bin"), plugins=[])
        with open(os.path.join(program, "QVplayer.ini"), "w") as f:
            f.write("[QVplayer]\r\nSubtitleServiceBase=%s\r\n" % self.server.url("/subs/"))
        srt = os.path.join(A.work, "剪辑 三十.srt")
        with open(srt, "w", encoding="utf-8", newline="\r\n") as f:
            f.write("1\n00:00:00,000 --> 00:01:00,000\n第一句字幕\nQV subtitle line\n\n")

        p = self.start(program)
        open_local_file(A.fixture)
        wait_playing()

        drive("--in", "MainWindow", "click", "字幕按钮")
        rc, _ = drive("--timeout", "10000", "wait-window", "字幕窗口")
        self.assertEqual(rc, 0, "no subtitle window")
        self.assertEqual(read("text", "字幕搜索编辑框EX", window="字幕窗口"), "请输入需要搜索的电影名")
        drive("--in", "字幕窗口", "settext", "字幕搜索编辑框EX", "Clip 三十")
        del self.server.requests[:]
        drive("--in", "字幕窗口", "click", "字幕搜索按钮EX")
        ok, count = wait_for("row-count", "字幕搜索超级列表框EX", equals="2", window="字幕窗口")
        self.assertTrue(ok, count)
        self.assertIn("/subs/subtitle_search?query=%43%6C%69%70%20%E4%B8%89%E5%8D%81&lang=0&hash=&platform=pc",
                      self.server.requests)
        self.assertEqual(read("rows", "字幕搜索超级列表框EX", window="字幕窗口").split("\n"),
                         ["1\t剪辑三十\tclip30.chs.srt\t简体中文\thttp://dl.example/clip30.zip",
                          "2\tClip Thirty\tclip30.eng.srt\t英文字幕\thttp://dl.example/clip30en.zip"])
        self.assertEqual(read("text", "字幕标签", window="字幕窗口"), "请双击自行解压,点击【加载字幕】按钮导入！")

        # The load button: the system's file dialog, then the engine shows the cue while playing.
        drive("--in", "字幕窗口", "click", "字幕加载按钮")
        rc, _ = drive("--timeout", "15000", "file-dialog", windows_path(srt))
        self.assertEqual(rc, 0, "no file dialog")
        rc, cue = drive("--in", "MainWindow", "--timeout", "10000", "--equals", "第一句字幕\r\nQV subtitle line",
                        "wait", "inner-text", "VideoWindow", "QVAPlayerVideo")
        self.assertEqual(rc, 0, "the engine shows no cue: %r" % cue)
        self.assertTrue(read("text", FRAME).startswith(PLAYING), "playback stopped")
        # A picture for the eye: the cue drawn over the clip.
        drive("--in", "MainWindow", "capture", "MainWindow", windows_path(os.path.join(A.work, "subtitle.bmp")))

        drive("close", "字幕窗口")
        rc, _ = drive("--timeout", "10000", "--gone", "wait-window", "字幕窗口")
        self.assertEqual(rc, 0, "the subtitle window stayed")
        self.assertEqual(p.close(), 0)

    def check_full_screen(self, enter, leave):
        enter()
        ok, rect = wait_for("rect", "VideoWindow", equals="0 0 %d %d" % screen_size(), window="VideoWindow",
                            timeout_ms=8000)
        self.assertTrue(ok, "no full screen: %s" % rect)
        rc, out = drive("--in", "MainWindow", "visible", "QVplayer窗口EX1")
        self.assertEqual(out, "0", "the main window is still shown")
        time.sleep(0.5)
        leave()
        ok, rect = wait_for("rect", "VideoWindow", equals=VIDEO_RECT, timeout_ms=8000)
        self.assertTrue(ok, "still full screen: %s" % rect)
        self.assertEqual(read("visible", "QVplayer窗口EX1"), "1")


def execution_state():
    """What the main window shows of the execution state it asked for (hex, "0": never asked)."""
    return drive("--in", "MainWindow", "prop", "MainWindow", "QVExecutionState")[1]


def wait_execution_state(value, timeout_ms=8000):
    rc, out = drive("--in", "MainWindow", "--timeout", str(timeout_ms), "--equals", value, "wait", "prop",
                    "MainWindow", "QVExecutionState", timeout=timeout_ms / 1000 + 60)
    return rc == 0, out


KEEP_AWAKE = "80000003"  # ES_CONTINUOUS | ES_DISPLAY_REQUIRED | ES_SYSTEM_REQUIRED
RELEASED = "80000000"    # ES_CONTINUOUS alone


class HabitsE2E(PlayerCase):
    """Opening from outside, keys and wheel, the display kept awake, remembered settings, full screen."""

    def test_file_argument_then_a_second_start_hands_over_its_file(self):
        first = self.start_playing(A.fixture)
        # A name outside GBK: the engine opens it through its wide open; the caption shows "?" for the tick.
        other = os.path.join(A.work, "第二段 ✓.mp4")
        shutil.copy(A.fixture, other)
        second = Player(A.bin, args=[windows_path(other)])
        self.players.append(second)
        self.assertEqual(second.wait_exit(30), 0, "the second start did not end with 0")
        wait_playing("第二段 ?.mp4")
        self.assertIsNone(first.proc.poll(), "the first player ended")
        windows = [l for l in drive("windows")[1].split("\n") if l.startswith("MainWindow\t")]
        self.assertEqual(len(windows), 1, windows)
        # A start with several files hands over all of them, as the playlist in their order: the
        # next file is the second one named, not the next one in the folder.
        last = os.path.join(A.work, "a-第三段.mp4")
        shutil.copy(A.fixture, last)
        third = Player(A.bin, args=[windows_path(other), windows_path(last)])
        self.players.append(third)
        self.assertEqual(third.wait_exit(30), 0, "the third start did not end with 0")
        time.sleep(2)  # the handed-over list is opened after the sender is let go
        drive("activate", "MainWindow")
        drive("--in", "MainWindow", "click", "VideoWindow")
        drive("key", "pgdn")
        wait_playing("a-第三段.mp4")
        self.assertEqual(first.close(), 0)

    def test_drops_open_media_and_a_dropped_srt_is_the_subtitle(self):
        self.start()
        rc, _ = drive("drop", "VideoWindow", windows_path(A.fixture))
        self.assertEqual(rc, 0)
        wait_playing("clip30.mp4")
        srt = os.path.join(A.work, "拖放字幕.srt")
        with open(srt, "w", encoding="utf-8", newline="\r\n") as f:
            f.write("1\n00:00:00,000 --> 00:01:00,000\n拖进来的字幕\n\n")
        drive("drop", "MainWindow", windows_path(srt))
        rc, cue = drive("--in", "MainWindow", "--timeout", "10000", "--equals", "拖进来的字幕", "wait", "inner-text",
                        "VideoWindow", "QVAPlayerVideo")
        self.assertEqual(rc, 0, "no cue: %r" % cue)
        self.assertEqual(read("text", FRAME), PLAYING + "clip30.mp4", "the subtitle replaced the media")

    def test_keys_and_wheel_while_the_player_is_active(self):
        self.start_playing(A.fixture)
        # In front, as after a click on it (the driver's clicks are messages, which activate nothing).
        drive("activate", "MainWindow")
        drive("--in", "MainWindow", "click", "VideoWindow")
        # The slider runs to 200 % over 100 pixels: a drag lands on every other percent.
        drive("--in", "MainWindow", "slide", "声音滑块条", "60")
        self.assertEqual(slider("声音滑块条")[0], 60)
        for keys, notches, expected in [(["up"], 0, 65), (["down", "down"], 0, 55), ([], 2, 65), ([], -1, 60)]:
            if keys:
                drive("key", *keys)
            else:
                drive("wheel", "VideoWindow", str(notches))
            ok, value = wait_for("slider", "声音滑块条", contains="%d 200 %d 200" % (expected, expected), timeout_ms=5000)
            self.assertTrue(ok, "after %s%s: %s" % (keys, notches or "", value))
        drive("key", "m")
        ok, _ = wait_for("picture", "静音按钮", equals="muted", timeout_ms=5000)
        self.assertTrue(ok, "M did not mute")
        drive("key", "m")
        ok, _ = wait_for("picture", "静音按钮", equals="sound", timeout_ms=5000)
        self.assertTrue(ok, "M did not unmute")

        # Right, then Left: a jump of the position by the step each way, seen against the clock.
        with TextWatch("时间标签", "-", 14000, wait_end=False) as watch:
            time.sleep(2)
            drive("key", "right")
            time.sleep(3)
            drive("key", "left")
            time.sleep(3)
        self.assert_step_forward_then_back(watch)

        # Another window of ours in front (the about box): the keys are its own.
        drive("--in", "MainWindow", "frame-button", FRAME, "1")
        wait_for("row-count", "主菜单", equals="15", window="主菜单", timeout_ms=5000)
        drive("--in", "主菜单", "click-row", "主菜单", "11")
        rc, _ = drive("--timeout", "10000", "wait-window", "关于： ")
        self.assertEqual(rc, 0, "no about box")
        drive("key", "up")
        time.sleep(1.0)
        self.assertEqual(slider("声音滑块条")[0], 60)
        drive("--in", "关于： ", "click", "确定按钮")

    def test_display_kept_awake_while_video_plays_only(self):
        # Sound alone asks nothing.
        self.start_playing(os.path.join(os.path.dirname(A.fixture), "tone4.m4a"))
        time.sleep(2)
        self.assertEqual(execution_state(), "0")
        drive("drop", "VideoWindow", windows_path(A.fixture))
        wait_playing("clip30.mp4")
        # Playing, paused, playing again, stopped.
        for action, expected in [(None, KEEP_AWAKE), ("播放暂停按钮", RELEASED), ("播放暂停按钮", KEEP_AWAKE),
                                 ("停止按钮", RELEASED)]:
            if action:
                drive("--in", "MainWindow", "click", action)
            ok, value = wait_execution_state(expected)
            self.assertTrue(ok, "after %s: %s" % (action or "the start", value))

    def test_volume_mute_and_folder_survive_a_restart(self):
        program = qvdrive.copy_program(A.bin, os.path.join(A.work, "remember-bin"), plugins=[])
        p = self.start(program)
        drive("--in", "MainWindow", "slide", "声音滑块条", "40")
        drive("--in", "MainWindow", "click", "静音按钮")
        open_local_file(A.fixture)
        wait_playing("clip30.mp4")
        self.assertEqual(p.close(), 0)
        with open(os.path.join(program, "QVplayer.ini"), "rb") as f:
            ini = f.read().decode("gbk").split("\r\n")
        self.assertEqual(ini[0], "[QVplayer]", ini)
        for line in ["Volume=40", "Mute=1", "LastFolder=" + windows_path(os.path.dirname(A.fixture))]:
            self.assertIn(line, ini)
        self.assertFalse(os.path.exists(os.path.join(program, "QVplayer.ini.tmp")))

        self.start(program)
        self.assertEqual(slider("声音滑块条")[0], 40)
        self.assertEqual(read("picture", "静音按钮"), "muted")
        # The engine has it too: playing shows the engine's own volume on the slider.
        drive("drop", "VideoWindow", windows_path(A.fixture))
        wait_playing("clip30.mp4")
        self.assertEqual(slider("声音滑块条")[0], 40)

    def test_enter_toggles_full_screen_and_the_pointer_hides_when_still(self):
        self.start_playing(A.fixture)
        drive("activate", "MainWindow")
        drive("--in", "MainWindow", "click", "VideoWindow")
        drive("key", "enter")
        # One monitor here: the rectangle choice between monitors has its unit test.
        ok, rect = wait_for("rect", "VideoWindow", equals="0 0 %d %d" % screen_size(), window="VideoWindow",
                            timeout_ms=8000)
        self.assertTrue(ok, "no full screen: %s" % rect)
        subprocess.run(["xdotool", "mousemove", "400", "300"], check=True, timeout=10)
        rc, state = drive("--timeout", "8000", "--equals", "hidden", "wait", "cursor", timeout=70)
        self.assertEqual(rc, 0, "the pointer stayed: %s" % state)
        subprocess.run(["xdotool", "mousemove", "420", "320"], check=True, timeout=10)
        rc, state = drive("--timeout", "5000", "--equals", "shown", "wait", "cursor", timeout=70)
        self.assertEqual(rc, 0, "the pointer did not come back: %s" % state)
        drive("key", "enter")
        ok, rect = wait_for("rect", "VideoWindow", equals=VIDEO_RECT, timeout_ms=8000)
        self.assertTrue(ok, "still full screen: %s" % rect)

    def test_starts_from_a_chinese_folder_under_another_code_page(self):
        program = qvdrive.copy_program(A.bin, os.path.join(A.work, "视频 播放器"), plugins=[])
        os.remove(os.path.join(program, "APlayerCaller.dll"))
        # Code page 1252: wine under any UTF-8 locale but a Chinese one (C.UTF-8 is on every Debian).
        locale = {"QV_WINE_LOCALE": "C.UTF-8"}
        self.assertNotEqual(qvdrive.Drive(A.testbin, env=dict(os.environ, **locale)).run("acp")[1], "936")
        p = Player(program, env=locale)
        self.players.append(p)
        p.wait_ready()
        self.assertTrue(os.path.isfile(os.path.join(program, "APlayerCaller.dll")), "no engine wrapper written")
        self.assertTrue(os.path.isdir(os.path.join(program, "plugin")))
        drive("drop", "VideoWindow", windows_path(A.fixture))
        wait_playing("clip30.mp4")
        self.assertEqual(p.close(), 0)


def main():
    global A
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--testbin", required=True)
    ap.add_argument("--wine-run", required=True)
    ap.add_argument("--fixture", required=True)
    ap.add_argument("--work", required=True)
    A, rest = ap.parse_known_args()
    os.makedirs(A.work, exist_ok=True)
    # A copy of the program: what the player writes beside itself (QVplayer.ini) stays here.
    A.bin = qvdrive.copy_program(A.bin, os.path.join(A.work, "bin"))
    # A warm wine server for the whole run saves a start per driver call.
    subprocess.run([A.wine_run, "win64", "--warm"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
