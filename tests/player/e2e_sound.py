#!/usr/bin/env python3
"""End-to-end tests of the player in Windows beyond its window, and of what plays again: media
keys (WM_APPCOMMAND) acting as their keys, the taskbar calls (through the player's recording
double, QV_TEST_TASKBAR_LOG), the A-B loop, repeat one and repeat all, and the after-playback
choice (close; shut down cancelled on its note; sleep after the note's 30 s: QV_TEST_POWER_LOG
records what would be done to the computer).

  e2e_sound.py --bin DIR --testbin DIR --wine-run PATH --fixture CLIP --work DIR
"""
import os
import shutil
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_player as base  # noqa: E402
from e2e_player import FRAME, IDLE_CAPTION, PLAYING, drive, read, wait_for, wait_playing, label_times  # noqa: E402
from qvdrive import windows_path  # noqa: E402

# WM_APPCOMMAND commands (winuser.h).
PLAY_PAUSE, STOP, NEXT, PREVIOUS, VOLUME_UP, MUTE = 14, 13, 11, 12, 10, 8


def lines(path):
    if not os.path.exists(path):
        return []
    with open(path, "r", encoding="utf-8") as f:
        return [l.strip() for l in f if l.strip()]


def wait_lines(path, want, timeout_s=10):
    """The log once it holds every line of `want` (or as it is at the time-out)."""
    deadline = time.time() + timeout_s
    while time.time() < deadline:
        got = lines(path)
        if all(w in got for w in want):
            return got
        time.sleep(0.2)
    return lines(path)


def menu_row(name, text):
    """1-based row of the item whose text starts with `text` in the open menu `name`."""
    ok, _ = wait_for("visible", name, equals="1", window=name, timeout_ms=5000)
    assert ok, "menu %s did not open" % name
    rows = read("rows", name, window=name).split("\n")
    for i, r in enumerate(rows):
        if r.split("\t")[0] == text:
            return i + 1
    raise AssertionError("no %r in %s: %r" % (text, name, rows))


def choose(path_texts):
    """Opens the right-click menu and walks (menu, item text) down to the last item, clicked."""
    drive("--in", "MainWindow", "rclick", "VideoWindow")
    for name, text in path_texts:
        row = menu_row(name, text)
        drive("--in", name, "click-row", name, str(row))


class SoundE2E(base.PlayerCase):
    def program(self, name, ini=None):
        program = base.qvdrive.copy_program(base.A.bin, os.path.join(base.A.work, name), plugins=[])
        if ini:
            with open(os.path.join(program, "QVplayer.ini"), "wb") as f:
                f.write(ini.replace("\n", "\r\n").encode("gbk"))
        return program

    def folder(self, name, files):
        folder = os.path.join(base.A.work, name)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        for f in files:
            shutil.copy(base.A.fixture, os.path.join(folder, f))
        return folder

    def play(self, path, program, env=None):
        p = base.Player(program, args=[windows_path(path)], env=env)
        self.players.append(p)
        wait_playing(os.path.basename(path), timeout_ms=60000)
        return p

    def test_media_keys_act_as_their_keys_and_the_taskbar_follows(self):
        folder = self.folder("媒体键", ["ep1.mp4", "ep2.mp4"])
        log = os.path.join(base.A.work, "taskbar.log")
        if os.path.exists(log):
            os.remove(log)
        program = self.program("keys-bin", "[QVplayer]\nVolume=150\n")
        self.play(os.path.join(folder, "ep1.mp4"), program, env={"QV_TEST_TASKBAR_LOG": windows_path(log)})
        # Explorer's message that the taskbar button exists (wine's shell sends it at times, not
        # always): the three buttons, the pause one in the middle, and the 30 s clip's progress.
        drive("post-registered", "MainWindow", "TaskbarButtonCreated")
        got = wait_lines(log, ["buttons pause", "state normal"])
        self.assertIn("buttons pause", got)
        self.assertTrue(any(l.startswith("value ") and l.endswith("/30") for l in got), got)
        # The volume above 100 came back from the ini, and the slider goes to 200.
        self.assertEqual(base.slider("声音滑块条")[:2], [150, 200])
        self.assertEqual(read("marks", "声音滑块条"), "100")

        drive("appcommand", "MainWindow", str(PLAY_PAUSE))
        ok, _ = wait_for("picture", "播放暂停按钮", equals="play", timeout_ms=5000)
        self.assertTrue(ok, "the play/pause key did not pause")
        got = wait_lines(log, ["button play", "state paused"])
        self.assertIn("state paused", got)
        drive("appcommand", "MainWindow", str(PLAY_PAUSE))
        ok, _ = wait_for("picture", "播放暂停按钮", equals="pause", timeout_ms=5000)
        self.assertTrue(ok, "the play/pause key did not resume")

        drive("appcommand", "MainWindow", str(VOLUME_UP))
        self.assertEqual(base.slider("声音滑块条")[0], 155)
        drive("appcommand", "MainWindow", str(MUTE))
        self.assertEqual(read("picture", "静音按钮"), "muted")
        drive("appcommand", "MainWindow", str(MUTE))
        self.assertEqual(read("picture", "静音按钮"), "sound")

        drive("appcommand", "MainWindow", str(NEXT))
        wait_playing("ep2.mp4")
        drive("appcommand", "MainWindow", str(PREVIOUS))
        wait_playing("ep1.mp4")

        # Explorer restarted (its message again): the buttons are made anew.
        before = lines(log).count("buttons pause")
        drive("post-registered", "MainWindow", "TaskbarButtonCreated")
        deadline = time.time() + 5
        while time.time() < deadline and lines(log).count("buttons pause") == before:
            time.sleep(0.2)
        self.assertEqual(lines(log).count("buttons pause"), before + 1)

        drive("appcommand", "MainWindow", str(STOP))
        ok, caption = wait_for("text", FRAME, equals=IDLE_CAPTION, timeout_ms=10000)
        self.assertTrue(ok, caption)
        self.assertEqual(wait_lines(log, ["state none"])[-1], "state none")

    def test_ab_loop_returns_to_a_until_cleared(self):
        program = self.program("loop-bin")
        clip = os.path.join(base.A.work, "循环.mp4")
        shutil.copy(base.A.fixture, clip)
        self.play(clip, program)
        drive("activate", "MainWindow")
        drive("--in", "MainWindow", "click", "VideoWindow")
        drive("--in", "MainWindow", "slide", "进度滑块条", "5")
        time.sleep(1.0)
        drive("key", "b")
        ok, note = wait_for("text", "屏幕提示", contains="A-B 循环: A", timeout_ms=3000)
        self.assertTrue(ok, "no note for A: %r" % note)
        a = label_times()[0]
        deadline = time.time() + 10
        while time.time() < deadline and label_times()[0] < a + 3:
            time.sleep(0.2)
        drive("key", "b")
        ok, note = wait_for("text", "屏幕提示", contains=" - ", timeout_ms=3000)
        self.assertTrue(ok, "no note for B: %r" % note)
        b = label_times()[0]
        self.assertGreaterEqual(b - a, 3, note)
        # Both marks on the progress bar, in its whole seconds.
        marks = [int(m) for m in read("marks", "进度滑块条").split()]
        self.assertEqual(len(marks), 2, marks)
        self.assertTrue(abs(marks[0] - a) <= 1 and abs(marks[1] - b) <= 1, (a, b, marks))
        # For twice the loop's length the time stays between A and B (a second of slack each way:
        # the label shows whole seconds a tick late), and it does come back to A.
        seen = []
        deadline = time.time() + 2 * (b - a) + 3
        while time.time() < deadline:
            seen.append(label_times()[0])
            time.sleep(0.3)
        self.assertTrue(all(a - 1 <= t <= b + 1 for t in seen), (a, b, seen))
        self.assertTrue(any(t2 < t1 for t1, t2 in zip(seen, seen[1:])), "never went back to A: %r" % seen)
        drive("key", "b")  # cleared: playback runs on past B, the marks gone
        time.sleep(b - a + 3)
        self.assertGreater(label_times()[0], b + 1)
        self.assertEqual(read("marks", "进度滑块条"), "")

    def test_repeat_one_and_repeat_all(self):
        folder = self.folder("循环播放", ["ep1.mp4", "ep2.mp4"])
        for repeat, start, then in [("one", "ep1.mp4", "ep1.mp4"), ("all", "ep2.mp4", "ep1.mp4")]:
            program = self.program("repeat-%s-bin" % repeat, "[QVplayer]\nRepeat=%s\n" % repeat)
            p = self.play(os.path.join(folder, start), program)
            drive("--in", "MainWindow", "slide", "进度滑块条", "28")
            ok, caption = wait_for("text", FRAME, equals=IDLE_CAPTION, timeout_ms=15000)
            self.assertTrue(ok, "%s: did not end: %s" % (repeat, caption))
            wait_playing(then, timeout_ms=20000)
            time.sleep(1.5)
            self.assertLess(label_times()[0], 10, "%s: not from the start" % repeat)
            self.assertEqual(p.close(), 0)
            self.tearDown()
            self.players = []

    def test_after_playback_a_cancelled_shutdown_a_sleep_and_close(self):
        power = os.path.join(base.A.work, "power.log")
        if os.path.exists(power):
            os.remove(power)
        folder = self.folder("播完", ["only.mp4"])
        clip = os.path.join(folder, "only.mp4")
        program = self.program("after-bin")
        p = self.play(clip, program, env={"QV_TEST_POWER_LOG": windows_path(power)})
        # Shut down: the note counts down from 30 s; its button cancels.
        choose([("右键菜单", "循环"), ("循环菜单", "播放完成后"), ("播放完成后菜单", "关机")])
        drive("--in", "MainWindow", "slide", "进度滑块条", "28")
        ok, text = wait_for("text", "关机提示", contains="秒后关机，点击取消", window="关机提示窗口", timeout_ms=15000)
        self.assertTrue(ok, text)
        self.assertRegex(text, r"^(30|29|28) 秒后关机，点击取消$")
        drive("--in", "关机提示窗口", "click", "取消按钮")
        rc, _ = drive("--timeout", "5000", "--gone", "wait-window", "关机提示窗口")
        self.assertEqual(rc, 0, "the note stayed after 取消")

        # Sleep, left to run: done once the 30 s are over, and only that (the shut down,
        # cancelled earlier, never comes).
        drive("drop", "VideoWindow", windows_path(clip))
        wait_playing("only.mp4")
        choose([("右键菜单", "循环"), ("循环菜单", "播放完成后"), ("播放完成后菜单", "睡眠")])
        drive("--in", "MainWindow", "slide", "进度滑块条", "28")
        ok, text = wait_for("text", "关机提示", contains="秒后睡眠", window="关机提示窗口", timeout_ms=15000)
        self.assertTrue(ok, text)
        deadline = time.time() + 45
        while time.time() < deadline and not lines(power):
            time.sleep(0.5)
        self.assertEqual(lines(power), ["sleep"])
        rc, _ = drive("--timeout", "5000", "--gone", "wait-window", "关机提示窗口")
        self.assertEqual(rc, 0, "the note stayed after the sleep")

        # Close: the player ends by itself once the last file has played.
        drive("drop", "VideoWindow", windows_path(clip))
        wait_playing("only.mp4")
        choose([("右键菜单", "循环"), ("循环菜单", "播放完成后"), ("播放完成后菜单", "关闭播放器")])
        drive("--in", "MainWindow", "slide", "进度滑块条", "28")
        self.assertEqual(p.wait_exit(30), 0, "the player did not close after playback")
        self.assertEqual(lines(power), ["sleep"])

    def test_sound_menu_devices_normalisation_and_replaygain_kept(self):
        program = self.program("sound-bin")
        clip = os.path.join(base.A.work, "声音.mp4")
        shutil.copy(base.A.fixture, clip)
        p = self.play(clip, program)
        # The devices: "default" first (chosen), then the system's by name.
        drive("--in", "MainWindow", "rclick", "VideoWindow")
        drive("--in", "右键菜单", "click-row", "右键菜单", str(menu_row("右键菜单", "声音")))
        rows = read("rows", "声音菜单", window="声音菜单").split("\n")
        self.assertEqual([r.split("\t")[0] for r in rows[:2]], ["音量平衡", "分割线"], rows)
        self.assertIn("ReplayGain: 关闭\tchecked", rows)
        drive("--in", "声音菜单", "click-row", "声音菜单", str(menu_row("声音菜单", "音频设备")))
        devices = read("rows", "音频设备菜单", window="音频设备菜单").split("\n")
        self.assertEqual(devices[0], "default\tchecked", devices)
        self.assertGreaterEqual(len(devices), 2, "no device listed: %r" % devices)
        drive("--in", "音频设备菜单", "click-row", "音频设备菜单", "2")
        ok, note = wait_for("text", "屏幕提示", contains="音频设备: ", timeout_ms=3000)
        self.assertTrue(ok, note)
        # The key and the menu for the rest; all three kept in the ini.
        drive("activate", "MainWindow")
        drive("--in", "MainWindow", "click", "VideoWindow")
        drive("key", "n")
        ok, note = wait_for("text", "屏幕提示", equals="音量平衡 开", timeout_ms=3000)
        self.assertTrue(ok, note)
        choose([("右键菜单", "声音"), ("声音菜单", "ReplayGain: 专辑")])
        ok, note = wait_for("text", "屏幕提示", equals="ReplayGain: 专辑", timeout_ms=3000)
        self.assertTrue(ok, note)
        self.assertEqual(p.close(), 0)
        with open(os.path.join(program, "QVplayer.ini"), "rb") as f:
            ini = f.read().decode("gbk").split("\r\n")
        self.assertIn("Normalize=1", ini)
        self.assertIn("ReplayGain=album", ini)
        chosen = [l for l in ini if l.startswith("AudioDevice=")]
        self.assertEqual(len(chosen), 1, ini)
        self.assertGreater(len(chosen[0]), len("AudioDevice="), ini)


if __name__ == "__main__":
    base.main()
