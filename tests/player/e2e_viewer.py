#!/usr/bin/env python3
"""End-to-end tests of what the player does for the viewer: the folder's playlist (order, PgDn /
PgUp, the next file at the end, the panel), resume after a restart, recent files, the key map
from QVplayer.ini, and the engine's abilities through the right-click menu and the keys.

  e2e_viewer.py --bin DIR --testbin DIR --wine-run PATH --fixture CLIP --work DIR

The engine's abilities are reached through configuration ids; while the engine refuses an id
(the player then says so on screen), the test of it is skipped and says which id.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_player as base  # noqa: E402
from e2e_player import FRAME, IDLE_CAPTION, PLAYING, drive, read, wait_for, wait_playing, label_times  # noqa: E402
from qvdrive import windows_path  # noqa: E402

NOTE = "屏幕提示"


def ini_section(program, section):
    path = os.path.join(program, "QVplayer.ini")
    if not os.path.exists(path):
        return []
    lines, inside = [], False
    with open(path, "rb") as f:
        for line in f.read().decode("gbk").split("\r\n"):
            if line.startswith("["):
                inside = line == "[%s]" % section
            elif inside and "=" in line:
                lines.append(line)
    return lines


def wait_note(contains, timeout_ms=3000):
    """The note over the picture (shown for two seconds) once it holds `contains`."""
    ok, text = wait_for("text", NOTE, contains=contains, timeout_ms=timeout_ms)
    return ok, text


def menu_rows(name):
    ok, _ = wait_for("visible", name, equals="1", window=name, timeout_ms=5000)
    assert ok, "menu %s did not open" % name
    return read("rows", name, window=name).split("\n")


class ViewerE2E(base.PlayerCase):
    def program(self, name, ini=None):
        program = base.qvdrive.copy_program(base.A.bin, os.path.join(base.A.work, name), plugins=[])
        if ini:
            with open(os.path.join(program, "QVplayer.ini"), "wb") as f:
                f.write(ini.replace("\n", "\r\n").encode("gbk"))
        return program

    def test_folder_playlist_keys_panel_next_at_the_end_and_recent_files(self):
        folder = os.path.join(base.A.work, "剧集")
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        for name in ["ep10.mp4", "ep2.mp4", "ep1.mp4"]:
            shutil.copy(base.A.fixture, os.path.join(folder, name))
        with open(os.path.join(folder, "notes.txt"), "w") as f:
            f.write("not media")
        # The key map from the ini: Previous moves from PgUp to B.
        program = self.program("playlist-bin", "[QVplayer]\nVolume=20\n[Keys]\nPrevious=B\n")
        self.start_playing(os.path.join(folder, "ep1.mp4"), program)
        drive("activate", "MainWindow")
        drive("--in", "MainWindow", "click", "VideoWindow")

        # The panel by its key: the folder's media in Explorer's order, the playing one marked.
        drive("key", "l")
        ok, rows = wait_for("rows", "播放列表框", equals="●\tep1.mp4\n\tep2.mp4\n\tep10.mp4", timeout_ms=5000)
        self.assertTrue(ok, rows)
        for keys, title in [(["pgdn"], "ep2.mp4"), (["pgdn"], "ep10.mp4"), (["pgup"], "ep10.mp4"), (["b"], "ep2.mp4")]:
            drive("key", *keys)
            time.sleep(1.0)
            wait_playing(title)
            self.assertEqual(read("text", FRAME), PLAYING + title, "after %s" % keys)
        self.assertEqual(read("rows", "播放列表框").split("\n")[1], "●\tep2.mp4")

        # ep2 plays to its end, then ep10 by itself; ep10 is the last: the player stops as before.
        drive("--in", "MainWindow", "slide", "进度滑块条", "27")
        ok, caption = wait_for("text", FRAME, equals=PLAYING + "ep10.mp4", timeout_ms=25000)
        self.assertTrue(ok, "the next file did not follow: %s" % caption)
        wait_playing("ep10.mp4")
        drive("--in", "MainWindow", "slide", "进度滑块条", "27")
        ok, caption = wait_for("text", FRAME, equals=IDLE_CAPTION, timeout_ms=25000)
        self.assertTrue(ok, "the last file did not end: %s" % caption)
        time.sleep(2.0)
        self.assertEqual(read("text", FRAME), IDLE_CAPTION)

        # Delete takes a file out of the list only; a double-click plays one.
        drive("--in", "MainWindow", "click-row", "播放列表框", "1")
        drive("--in", "MainWindow", "post-key", "播放列表框", "delete")
        ok, rows = wait_for("rows", "播放列表框", equals="\tep2.mp4\n●\tep10.mp4", timeout_ms=5000)
        self.assertTrue(ok, rows)
        self.assertTrue(os.path.exists(os.path.join(folder, "ep1.mp4")))
        drive("--in", "MainWindow", "dblclick-row", "播放列表框", "1")
        wait_playing("ep2.mp4")

        # Recent files in the main menu, the latest first; kept in the ini.
        drive("--in", "MainWindow", "frame-button", FRAME, "1")
        rows = menu_rows("主菜单")
        self.assertEqual(rows[:11], ["赞助Vexa", "分割线", "检测更新", "解码器下载", "分割线", "联系我", "交流群",
                                     "反馈意见", "帮助教程", "免责声明", "关于...."])
        self.assertEqual(rows[11:14], ["分割线", "播放列表\tchecked", "最近播放"])
        drive("--in", "主菜单", "click-row", "主菜单", "14")
        self.assertEqual(menu_rows("主菜单最近播放"), ["ep2.mp4", "ep10.mp4", "ep1.mp4"])
        drive("key", "esc")
        recent = ini_section(program, "Recent")
        self.assertEqual(recent[0], "1=" + windows_path(os.path.join(folder, "ep2.mp4")), recent)
        self.assertIn("Previous=B", ini_section(program, "Keys"))

    def test_resume_after_a_restart_home_and_forgotten_at_the_end(self):
        program = self.program("resume-bin")
        clip = os.path.join(base.A.work, "续播.mp4")
        shutil.copy(base.A.fixture, clip)
        p = self.start_playing(clip, program)
        drive("--in", "MainWindow", "slide", "进度滑块条", "7")
        time.sleep(2.5)
        self.assertTrue(7 <= label_times()[0] <= 18, read("text", "时间标签"))
        self.assertEqual(p.close(), 0)
        resume = ini_section(program, "Resume")
        self.assertEqual(len(resume), 1, resume)
        self.assertRegex(resume[0], r"^1=([7-9]|1\d)\d\d\d\|" + re.escape(windows_path(clip)) + "$")

        self.start(program)
        # The note lasts two seconds: watched from before the file is opened.
        with base.TextWatch(NOTE, "继续播放", 20000) as watch:
            drive("drop", "VideoWindow", windows_path(clip))
        wait_playing("续播.mp4")
        notes = [t for t in watch.seen if "继续播放" in t]
        self.assertTrue(notes, "no resume note: %r" % watch.seen)
        self.assertRegex(notes[0], r"^从 0:(0[7-9]|1\d) 继续播放$")
        # The time label follows on its next tick.
        deadline, at = time.time() + 3, 0
        while time.time() < deadline and at < 7:
            time.sleep(0.2)
            at = label_times()[0]
        self.assertGreaterEqual(at, 7, read("text", "时间标签"))
        # Home: back to the start.
        drive("activate", "MainWindow")
        drive("--in", "MainWindow", "click", "VideoWindow")
        drive("key", "home")
        deadline, at = time.time() + 6, None
        while time.time() < deadline:
            at = label_times()[0]
            if at <= 4:
                break
            time.sleep(0.3)
        self.assertLessEqual(at, 4, "Home did not go back to the start")
        # Played to the end: forgotten.
        drive("--in", "MainWindow", "slide", "进度滑块条", "27")
        ok, caption = wait_for("text", FRAME, equals=IDLE_CAPTION, timeout_ms=15000)
        self.assertTrue(ok, caption)
        ok = False
        for _ in range(20):
            if not ini_section(program, "Resume"):
                ok = True
                break
            time.sleep(0.25)
        self.assertTrue(ok, ini_section(program, "Resume"))

    def engine_takes(self, note, refused):
        """Skips the rest when the player's note says the engine refused the id."""
        if note.startswith(refused[0]):
            self.skipTest("the engine does not take id %s yet (%s)" % (refused[1], note))

    def test_engine_abilities_by_keys_and_the_right_click_menu(self):
        program = self.program("abilities-bin")
        clip = os.path.join(base.A.work, "tracks.mkv")
        make_tracks_clip(clip)
        self.start_playing(clip, program)
        drive("activate", "MainWindow")
        drive("--in", "MainWindow", "click", "VideoWindow")

        # The right-click menu is there whatever the engine can do.
        drive("rclick", "VideoWindow")
        rows = menu_rows("右键菜单")
        names = [r.split("\t")[0] for r in rows]
        for entry in ["音轨", "字幕", "字幕延迟", "音频延迟", "速度", "画面", "逐帧", "章节", "截图", "媒体信息",
                      "最近播放", "播放列表", "总在最前"]:
            self.assertIn(entry, names)
        drive("key", "esc")

        # The clip has two sound tracks: an engine that lists none (id 600) has not the viewer's
        # track, timing and speed abilities yet, and the rest of this scenario is about them.
        drive("rclick", "VideoWindow")
        menu_rows("右键菜单")
        drive("--in", "右键菜单", "click-row", "右键菜单", "1")
        sound = [r.split("\t")[0] for r in menu_rows("音轨菜单")]
        drive("key", "esc")
        drive("key", "esc")
        if sound == ["无音轨"]:
            self.skipTest("the engine lists no tracks (id 600), so not the abilities that come with them")

        # The engine's viewer abilities (ids 600-613) come together: an engine that answers no
        # media info (613) has none of them yet.
        drive("key", "i")
        ok, _ = wait_for("visible", "媒体信息窗口", equals="1", timeout_ms=4000)
        if not ok:
            self.skipTest("the engine does not answer id 613 (media info) yet, so not ids 600-612 either: %s"
                          % read("text", NOTE))
        self.assertGreater(int(read("row-count", "媒体信息列表")), 1)
        drive("--in", "MainWindow", "click", "复制按钮")
        drive("key", "i")

        # Speed by keys: 1.5x, seen in the time label's pace.
        for _ in range(5):
            drive("key", "]")
        ok, note = wait_note("速度")
        self.assertTrue(ok, note)
        self.engine_takes(note, ("无法调整速度", 607))
        ok, note = wait_note("速度 1.5×")
        self.assertTrue(ok, note)
        with base.TextWatch("时间标签", "-", 9000, wait_end=False) as watch:
            time.sleep(7)
        # The label shows whole seconds, read at each tick: the pace is the slope of a line
        # through all of them, not of two rounded ends.
        samples = []
        for ms, text in watch.timed:
            m = re.match(r"^播放进度：(\d+):(\d+):(\d+)\\", text)
            if m:
                samples.append((ms / 1000.0, int(m.group(2)) * 60 + int(m.group(3))))
        self.assertGreaterEqual(len(samples), 4, samples)
        mt = sum(t for t, _ in samples) / len(samples)
        mp = sum(p for _, p in samples) / len(samples)
        pace = sum((t - mt) * (p - mp) for t, p in samples) / sum((t - mt) ** 2 for t, _ in samples)
        self.assertTrue(1.2 <= pace <= 1.8, (pace, samples))
        drive("key", "backspace")
        ok, note = wait_note("速度 1×")
        self.assertTrue(ok, note)

        # Subtitle delay by keys, then through the menu.
        drive("key", "x", "x")
        ok, note = wait_note("字幕延迟")
        self.engine_takes(note, ("无法调整字幕延迟", 605))
        ok, note = wait_note("字幕延迟 +200 ms")
        self.assertTrue(ok, note)
        drive("rclick", "VideoWindow")
        menu_rows("右键菜单")
        drive("--in", "右键菜单", "click-row", "右键菜单", "3")
        self.assertEqual(menu_rows("字幕延迟菜单")[0], "推后 100 ms")
        drive("--in", "字幕延迟菜单", "click-row", "字幕延迟菜单", "1")
        ok, note = wait_note("字幕延迟 +300 ms")
        self.assertTrue(ok, note)
        drive("key", "ctrl+z")
        ok, note = wait_note("音频延迟")
        self.engine_takes(note, ("无法调整音频延迟", 606))
        self.assertEqual(note, "音频延迟 -100 ms")

        # Tracks: the next sound track by A, subtitles by S and by the menu's "无" (505 empties).
        drive("key", "a")
        ok, note = wait_note("音轨")
        self.engine_takes(note, ("音轨 无法切换", 601))
        self.assertEqual(note, "音轨 eng English")
        drive("rclick", "VideoWindow")
        menu_rows("右键菜单")
        drive("--in", "右键菜单", "click-row", "右键菜单", "2")
        subs = menu_rows("字幕菜单")
        texts = [r.split("\t")[0] for r in subs]
        for item in ("无", "加载字幕文件…", "自动同步", "恢复原始时间", "第二字幕"):
            self.assertIn(item, texts)
        drive("--in", "字幕菜单", "click-row", "字幕菜单", str(texts.index("无") + 1))
        ok, note = wait_note("字幕 关闭")
        self.engine_takes(note, ("字幕 无法切换", 603))
        rc, cue = drive("--in", "MainWindow", "--timeout", "5000", "--equals", "", "wait", "inner-text",
                        "VideoWindow", "QVAPlayerVideo")
        self.assertEqual(rc, 0, "a cue stayed: %r" % cue)
        drive("key", "s")
        ok, note = wait_note("字幕 chi")
        self.assertTrue(ok, note)
        rc, cue = drive("--in", "MainWindow", "--timeout", "5000", "--equals", "中文字幕", "wait", "inner-text",
                        "VideoWindow", "QVAPlayerVideo")
        self.assertEqual(rc, 0, "no Chinese cue: %r" % cue)

        # A file the engine refuses (not a subtitle) is said, never dropped silently.
        bad = os.path.join(base.A.work, "bad-subtitle.srt")
        shutil.copy(base.A.fixture, bad)
        drive("rclick", "VideoWindow")
        menu_rows("右键菜单")
        drive("--in", "右键菜单", "click-row", "右键菜单", "2")
        subs = menu_rows("字幕菜单")
        drive("--in", "字幕菜单", "click-row", "字幕菜单",
              str([r.split("\t")[0] for r in subs].index("加载字幕文件…") + 1))
        rc, _ = drive("--timeout", "15000", "file-dialog", windows_path(bad))
        self.assertEqual(rc, 0, "no file dialog")
        ok, note = wait_note("无法加载字幕文件")
        self.assertEqual(note, "无法加载字幕文件：bad-subtitle.srt")

        # A screenshot in the Pictures folder (here: the home folder), named in the note.
        drive("key", "shift+s")
        ok, note = wait_note("截图")
        self.engine_takes(note, ("截图失败", 609))
        m = re.match(r"^截图已保存: (tracks_\d\d-\d\d-\d\d\.\d\d\d\.png)$", note)
        self.assertTrue(m, note)
        shot = os.path.join(os.path.expanduser("~"), m.group(1))
        self.assertTrue(os.path.exists(shot), shot)
        with open(shot, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
        os.remove(shot)



def make_tracks_clip(path):
    """A 90 s clip (the scenario runs past 30 s of it, partly at 1.5x) with two sound tracks (chi, eng) and two subtitle tracks (chi, eng)."""
    if os.path.exists(path):
        return
    work = os.path.dirname(path)
    srt = {}
    for lang, text in [("chi", "中文字幕"), ("eng", "English line")]:
        srt[lang] = os.path.join(work, "track-%s.srt" % lang)
        with open(srt[lang], "w", encoding="utf-8") as f:
            # Cues of 2 s end to end, as a real track has them: a track switched on mid-way
            # shows from its next cue.
            f.write("".join("%d\n00:%02d:%02d,000 --> 00:%02d:%02d,000\n%s\n\n"
                            % (i + 1, 2 * i // 60, 2 * i % 60, (2 * i + 2) // 60, (2 * i + 2) % 60, text)
                            for i in range(45)))
    subprocess.run(
        ["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=90",
         "-f", "lavfi", "-i", "sine=frequency=440:duration=90", "-f", "lavfi", "-i", "sine=frequency=880:duration=90",
         "-i", srt["chi"], "-i", srt["eng"],
         "-map", "0:v", "-map", "1:a", "-map", "2:a", "-map", "3:s", "-map", "4:s",
         "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-c:s", "srt",
         "-metadata:s:a:0", "language=chi", "-metadata:s:a:0", "title=国语",
         "-metadata:s:a:1", "language=eng", "-metadata:s:a:1", "title=English",
         "-metadata:s:s:0", "language=chi", "-metadata:s:s:1", "language=eng",
         "-disposition:s:0", "0", "-disposition:s:1", "0", path], check=True, timeout=120)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--testbin", required=True)
    ap.add_argument("--wine-run", required=True)
    ap.add_argument("--fixture", required=True)
    ap.add_argument("--work", required=True)
    A, rest = ap.parse_known_args()
    os.makedirs(A.work, exist_ok=True)
    A.bin = base.qvdrive.copy_program(A.bin, os.path.join(A.work, "bin"))
    base.A = A
    subprocess.run([A.wine_run, "win64", "--warm"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
