#!/usr/bin/env python3
"""End-to-end tests of the main window's size: sizing by the border, maximise and restore, the
place kept and brought back onto the screen, the seek preview, full screen in a
resized window, and the window at 150 %. The real QVplayer.exe under wine, driven from outside.

  e2e_window.py --bin DIR --testbin DIR --wine-run PATH --fixture CLIP --work DIR

Shares the player's end-to-end helpers (e2e_player.py).
"""
import argparse
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "driver"))
import e2e_player as base  # noqa: E402
import qvdrive  # noqa: E402
from e2e_player import FRAME, drive, read, screen_size, wait_for  # noqa: E402

DESKTOP_KEY = r"HKCU\Control Panel\Desktop"


def rect(name, window="MainWindow"):
    return [int(v) for v in read("rect", name, window=window).split()]


def wait_rect(expected, name="MainWindow", timeout_ms=10000):
    rc, got = drive("--in", "MainWindow", "--timeout", str(timeout_ms), "--equals", " ".join(map(str, expected)),
                    "wait", "rect", name, timeout=timeout_ms / 1000 + 60)
    assert rc == 0, "%s: %r (exit %d), expected %s" % (name, got, rc, expected)


def xdotool(*args):
    subprocess.run(["xdotool", *map(str, args)], check=True, timeout=20)


def drag(start, end):
    """A real drag with the left button (through the X server, as a user's mouse)."""
    xdotool("mousemove", *start)
    time.sleep(0.3)
    xdotool("mousedown", "1")
    for k in (1, 2, 3, 4):  # in steps: the sizing loop follows the pointer
        time.sleep(0.15)
        xdotool("mousemove", start[0] + (end[0] - start[0]) * k // 4, start[1] + (end[1] - start[1]) * k // 4)
    time.sleep(0.3)
    xdotool("mouseup", "1")
    time.sleep(0.5)


def write_ini(program_dir, lines):
    with open(os.path.join(program_dir, "QVplayer.ini"), "wb") as f:
        f.write(("\r\n".join(["[QVplayer]"] + lines) + "\r\n").encode("gbk"))


def read_ini(program_dir):
    with open(os.path.join(program_dir, "QVplayer.ini"), "rb") as f:
        return f.read().decode("gbk").split("\r\n")


class WindowE2E(base.PlayerCase):
    def assert_laid_out(self, win, scale=1.0):
        """The controls where the layout puts them for a window at screen rectangle win."""
        s = lambda v: int(v * scale + 0.5)  # noqa: E731
        l, t, w, h = win
        self.assertEqual(rect("VideoWindow"), [l, t + s(50), w, h - s(50) - s(62)])
        self.assertEqual(rect("进度滑块条"), [l + s(5), t + h - s(67), w - 2 * s(5), s(22)])
        self.assertEqual(rect("时间标签")[1:], [t + h - s(49), s(200), s(49)])
        play = rect("播放暂停按钮")
        self.assertEqual(play[1] + play[3], t + h - s(3))
        self.assertEqual(play[2:], [s(40), s(40)])
        self.assertEqual(rect("全屏按钮")[:3], [l + w - s(144), t + h - s(38), s(25)])
        # The centre group in the middle when there is room, else between the other two.
        stop = rect("停止按钮")[0] - l
        self.assertEqual(stop, max(s(204), min(w // 2 - s(124), w - s(224) - s(4) - s(319))))

    def test_sizing_border_maximise_restore_and_the_place_kept(self):
        p = self.start()
        sw, sh = screen_size()
        win = [50, 50, 1000, 600]
        self.assertEqual(rect("MainWindow"), win)
        self.assert_laid_out(win)
        drive("activate", "MainWindow")
        # The bottom-right corner of the sizing border, dragged by a real mouse.
        drag((1048, 648), (1248, 748))
        win = [50, 50, 1200, 700]
        wait_rect(win)
        self.assert_laid_out(win)
        # Not below the smallest size, whatever the drag.
        drag((1248, 748), (200, 150))
        wait_rect([50, 50, 760, 420])
        self.assert_laid_out([50, 50, 760, 420])
        # The left edge.
        drag((51, 300), (11, 300))
        wait_rect([10, 50, 800, 420])
        drag((808, 468), (1248, 748))
        win = [10, 50, 1240, 700]
        wait_rect(win)

        # A double-click on the title bar maximises; the maximise button restores.
        drive("--in", "MainWindow", "dblclick", FRAME, "400", "25")
        wait_rect([0, 0, sw, sh])
        self.assert_laid_out([0, 0, sw, sh])
        drive("--in", "MainWindow", "frame-button", FRAME, "4")
        wait_rect(win)
        self.assert_laid_out(win)
        drive("--in", "MainWindow", "frame-button", FRAME, "4")
        wait_rect([0, 0, sw, sh])
        self.assertEqual(p.close(), 0)
        ini = read_ini(A.bin)
        self.assertIn("WindowRect=10,50,1240,700", ini)
        self.assertIn("WindowMaximized=1", ini)

    def test_a_place_on_a_monitor_gone_the_seek_preview_and_full_screen_in_a_sized_window(self):
        sw, sh = screen_size()
        # Kept on a second monitor to the right, which is gone now: brought onto this one.
        write_ini(A.bin, ["WindowRect=%d,300,1100,560" % (sw + 400), "WindowMaximized=0"])
        self.start_playing(A.fixture)
        win = [sw - 1100, 300, 1100, 560]
        wait_rect(win)
        self.assert_laid_out(win)

        # Hovering the progress bar: the time under the pointer, above the bar.
        self.assertEqual(read("visible", "进度预览标签"), "0")
        drive("activate", "MainWindow")
        bar = rect("进度滑块条")
        inset = 6
        x = bar[0] + inset + (bar[2] - 2 * inset) * 2 // 3  # two thirds of 30 s
        xdotool("mousemove", x, bar[1] + bar[3] // 2)
        ok, shown = wait_for("visible", "进度预览标签", equals="1", timeout_ms=5000)
        self.assertTrue(ok, "no seek preview")
        self.assertEqual(read("text", "进度预览标签"), "0:0:20")
        tip = rect("进度预览标签")
        self.assertEqual(tip[1] + tip[3], bar[1] - 2, (tip, bar))
        self.assertLessEqual(abs(tip[0] + tip[2] // 2 - x), 1, (tip, x))
        xdotool("mousemove", x, bar[1] - 200)
        ok, _ = wait_for("visible", "进度预览标签", equals="0", timeout_ms=5000)
        self.assertTrue(ok, "the seek preview stayed")

        # Full screen and back: the video where the sized window's layout puts it.
        drive("--in", "MainWindow", "click", "全屏按钮")
        ok, got = wait_for("rect", "VideoWindow", equals="0 0 %d %d" % (sw, sh), window="VideoWindow", timeout_ms=8000)
        self.assertTrue(ok, "no full screen: %s" % got)
        drive("key", "esc")
        ok, got = wait_for("rect", "VideoWindow", equals="%d %d %d %d" % (win[0], win[1] + 50, win[2], win[3] - 112),
                           timeout_ms=8000)
        self.assertTrue(ok, "not back in the window: %s" % got)
        self.assertEqual(rect("MainWindow"), win)

    def test_at_150_percent_the_window_and_its_controls_are_scaled(self):
        qvdrive.wine("reg", "add", DESKTOP_KEY, "/v", "LogPixels", "/t", "REG_DWORD", "/d", "144", "/f")
        try:
            p = self.start()
            # 1500 x 900 at (50, 50) is more than this screen: the first place is kept on it.
            sw, sh = screen_size()
            win = [max(0, min(50, sw - 1500)), max(0, min(50, sh - 900)), min(1500, sw), min(900, sh)]
            self.assertEqual(rect("MainWindow"), win)
            self.assert_laid_out(win, 1.5)
            self.assertEqual(rect(FRAME)[3], 75)
            # The right-click menu at the same scale: 25-pixel rows become 37 or 38.
            drive("rclick", "VideoWindow")
            ok, _ = wait_for("visible", "右键菜单", equals="1", window="右键菜单", timeout_ms=5000)
            self.assertTrue(ok, "no right-click menu")
            rows = [r for r in read("rows", "右键菜单", window="右键菜单").split("\n") if r != "分割线"]
            menu = rect("右键菜单", window="右键菜单")
            self.assertGreaterEqual(menu[3], 37 * len(rows), (menu, rows))
            self.assertGreaterEqual(menu[2], 240, menu)
            shot = os.path.join(A.work, "window-150.png")
            subprocess.run(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (win[2], win[3], win[0], win[1]), shot],
                           check=True, timeout=30)
            print("screenshot at 150 %%: %s" % shot)
            self.assertEqual(p.close(), 0)
        finally:
            qvdrive.wine("reg", "add", DESKTOP_KEY, "/v", "LogPixels", "/t", "REG_DWORD", "/d", "96", "/f")


def main():
    global A
    ap = argparse.ArgumentParser()
    for name in ("--bin", "--testbin", "--wine-run", "--fixture", "--work"):
        ap.add_argument(name, required=True)
    A, rest = ap.parse_known_args()
    os.makedirs(A.work, exist_ok=True)
    A.bin = qvdrive.copy_program(A.bin, os.path.join(A.work, "bin"))
    base.A = A
    subprocess.run([A.wine_run, "win64", "--warm"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
