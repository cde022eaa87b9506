#!/usr/bin/env python3
"""End-to-end tests of the pictures over the progress bar, the chapter marks and the covers of
sound-only media: the real QVplayer.exe under wine, its screen read back through qvdrive's capture.

  e2e_thumbs.py --bin DIR --testbin DIR --wine-run PATH --fixture CLIP --work DIR

The media come from tests/aplayer/make_thumbnail_media.py, made into the work folder.
Shares the player's end-to-end helpers (e2e_player.py).
"""
import argparse
import os
import struct
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "driver"))
import e2e_player as base  # noqa: E402
import qvdrive  # noqa: E402
from e2e_player import FRAME, PLAYING, drive, read, wait_for, wait_playing  # noqa: E402
from qvdrive import windows_path  # noqa: E402

A = None
TICK = (0xf0, 0xb4, 0x28)  # the chapter marks' colour (skin::color::kTick)
COLOURS = {"red": (255, 0, 0), "lime": (0, 255, 0), "blue": (0, 0, 255), "yellow": (255, 255, 0),
           "magenta": (255, 0, 255), "cyan": (0, 255, 255), "white": (255, 255, 255), "black": (0, 0, 0)}
SECONDS = ["red", "lime", "blue", "yellow", "magenta", "cyan", "white", "black"]  # colours.mp4


def rect(name, window="MainWindow"):
    return [int(v) for v in read("rect", name, window=window).split()]


def xdotool(*args):
    subprocess.run(["xdotool", *map(str, args)], check=True, timeout=20)


def capture(name):
    """(width, height, rows of (r, g, b)) of a control as it shows on the screen."""
    path = os.path.join(A.work, "capture-%s.bmp" % time.time())
    rc, out = drive("--in", "MainWindow", "capture", name, windows_path(path))
    assert rc == 0, "capture of %s failed: %s" % (name, out)
    with open(path, "rb") as f:
        data = f.read()
    os.remove(path)
    offset, = struct.unpack_from("<I", data, 10)
    w, h, _, bits = struct.unpack_from("<iiHH", data, 18)
    step = bits // 8
    stride = (w * step + 3) & ~3
    rows = []
    for y in range(abs(h)):
        src = y if h < 0 else abs(h) - 1 - y
        at = offset + src * stride
        rows.append([(data[at + x * step + 2], data[at + x * step + 1], data[at + x * step]) for x in range(w)])
    return w, abs(h), rows


def near(pixel, colour, tolerance=60):
    return all(abs(a - b) <= tolerance for a, b in zip(pixel, colour))


def share(rows, colour):
    pixels = [p for row in rows for p in row]
    return sum(1 for p in pixels if near(p, colour)) / max(1, len(pixels))


def bar_x(bar, seconds, duration):
    inset = 6  # half the 12-pixel thumb at 96 DPI
    return bar[0] + inset + (bar[2] - 2 * inset) * seconds // duration


class ThumbsE2E(base.PlayerCase):
    def play(self, path, caption_part):
        p = base.Player(A.bin, args=[windows_path(path)])
        self.players.append(p)
        return p, wait_playing(caption_part, timeout_ms=60000)

    def hover(self, x, bar):
        xdotool("mousemove", x, bar[1] + bar[3] // 2)

    def test_hover_picture_over_the_bar_follows_the_pointer_and_goes(self):
        p, _ = self.play(os.path.join(A.media, "colours.mp4"), "colours.mp4")
        # Paused near the start: the 8 s clip would end meanwhile, and the thumb stays off the marks.
        drive("--in", "MainWindow", "click", "播放暂停按钮")
        ok, _ = wait_for("picture", "播放暂停按钮", equals="play", timeout_ms=5000)
        self.assertTrue(ok, "not paused")
        drive("activate", "MainWindow")
        bar = rect("进度滑块条")
        self.assertEqual(read("visible", "进度预览图"), "0")
        seen = []
        for second, chapter in [(2, "开头"), (6, "结尾"), (4, "中段")]:
            x = bar_x(bar, second, 8)
            self.hover(x, bar)
            ok, text = wait_for("text", "进度预览标签", equals="0:0:%d  %s" % (second, chapter), timeout_ms=8000)
            self.assertTrue(ok, "the time box reads %r at %d s" % (text, second))
            want = COLOURS[SECONDS[second]]
            # The engine makes the picture on its own; it comes a moment later.
            deadline = time.time() + 15
            got = 0.0
            while time.time() < deadline:
                if read("visible", "进度预览图") == "1":
                    w, h, rows = capture("进度预览图")
                    got = share(rows, want)
                    if got > 0.9:
                        break
                time.sleep(0.2)
            self.assertGreater(got, 0.9, "the picture at %d s is not %s" % (second, SECONDS[second]))
            pic, tip = rect("进度预览图"), rect("进度预览标签")
            # Above the pointer: on top of the time box, which sits on the bar; centred on x.
            self.assertEqual(pic[1] + pic[3], tip[1], (pic, tip))
            self.assertEqual(tip[1] + tip[3], bar[1] - 2, (tip, bar))
            self.assertLessEqual(abs(pic[0] + pic[2] // 2 - x), 1, (pic, x))
            self.assertEqual(pic[2:], [160, 90])
            seen.append(pic[0])
        self.assertLess(seen[0], seen[2])
        self.assertLess(seen[2], seen[1])
        # Leaving the bar: both go.
        self.hover(bar[0] + bar[2] // 2, [bar[0], bar[1] - 250, bar[2], bar[3]])
        ok, _ = wait_for("visible", "进度预览图", equals="0", timeout_ms=5000)
        self.assertTrue(ok, "the picture stayed")
        self.assertEqual(read("visible", "进度预览标签"), "0")

        # The chapter marks at 3 s and 6 s of the 8 s clip; none at the start.
        w, h, rows = capture("进度滑块条")
        columns = sorted({x for row in rows for x, px in enumerate(row) if near(px, TICK, 40)})
        marks = []
        for x in columns:
            if not marks or x > marks[-1][-1] + 1:
                marks.append([x])
            else:
                marks[-1].append(x)
        centres = [bar[0] + (m[0] + m[-1]) // 2 for m in marks]
        self.assertEqual(len(centres), 2, (columns, bar))
        for got, second in zip(centres, (3, 6)):
            self.assertLessEqual(abs(got - bar_x(bar, second, 8)), 2, (centres, bar))
        self.assertEqual(p.close(), 0)

    def test_covers_of_sound_only_files_and_the_tagged_title(self):
        # An MP3 with its cover inside: the cover in the video area, "artist – title" in the caption.
        p, caption = self.play(os.path.join(A.media, "cover.mp3"), "测试歌手 – 封面之歌")
        deadline = time.time() + 10
        while time.time() < deadline:
            w, h, rows = capture("VideoWindow")
            if near(rows[h // 2][w // 2], COLOURS["magenta"]):
                break
            time.sleep(0.3)
        self.assertTrue(near(rows[h // 2][w // 2], COLOURS["magenta"]), rows[h // 2][w // 2])
        # Letter-boxed: a square cover in the wide video area leaves black at its sides.
        self.assertTrue(near(rows[h // 2][3], COLOURS["black"], 20), rows[h // 2][3])
        # The playlist (the folder's media) names it by its tags too; the others by their names.
        drive("activate", "MainWindow")
        drive("--in", "MainWindow", "click", "VideoWindow")
        drive("key", "l")
        ok, listed = wait_for("rows", "播放列表框", contains="●\t测试歌手 – 封面之歌", timeout_ms=5000)
        self.assertTrue(ok, listed)
        self.assertIn("\tcolours.mp4", listed.split("\n"))
        self.assertEqual(p.close(), 0)
        drive("--timeout", "20000", "--gone", "wait-window", "MainWindow")

        # No picture inside, cover.jpg beside it; no tags: the file name as before.
        p, _ = self.play(os.path.join(A.media, "folder", "song.flac"), "song.flac")
        deadline = time.time() + 10
        while time.time() < deadline:
            w, h, rows = capture("VideoWindow")
            if near(rows[h // 2][w // 2], COLOURS["lime"]):
                break
            time.sleep(0.3)
        self.assertTrue(near(rows[h // 2][w // 2], COLOURS["lime"]), rows[h // 2][w // 2])
        self.assertEqual(p.close(), 0)


def main():
    global A
    ap = argparse.ArgumentParser()
    for name in ("--bin", "--testbin", "--wine-run", "--fixture", "--work"):
        ap.add_argument(name, required=True)
    A, rest = ap.parse_known_args()
    os.makedirs(A.work, exist_ok=True)
    A.bin = qvdrive.copy_program(A.bin, os.path.join(A.work, "bin"))
    A.media = os.path.join(A.work, "media")
    subprocess.run([sys.executable, os.path.join(HERE, "..", "aplayer", "make_thumbnail_media.py"), A.media],
                   check=True, timeout=120)
    base.A = A
    subprocess.run([A.wine_run, "win64", "--warm"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
