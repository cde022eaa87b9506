#!/usr/bin/env python3
"""End-to-end: the real QVplayer.exe with a test plug-in in its plugin folder. The tools button
shows the panel, a click on the plug-in's tile makes the plug-in hand the player (through the
enciphered callback) a title, the address of a loopback media server and a cookie; the player
plays the stream with the plug-in's title in the caption and sends the cookie.

  media_server.py --root FIXTURES --cookie C -- e2e_plugins.py --bin DIR --testbin DIR \
      --plugins DIR --clip NAME --work DIR

The media server (tests/aplayer) answers only requests that carry its cookie, so playback proves
the plug-in's cookie reached the engine. Every wait is bounded. Needs QV_WINEPREFIX64 / DISPLAY
as for ctest.
"""
import argparse
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "driver"))
from qvdrive import Drive, Program, copy_program, wait_until  # noqa: E402

A = None
FRAME = "QVplayer窗口EX1"
PLAYING = "KDplayer   正在播放:"
TITLE = "插件送来的片子"


def program_dir(name, plugins):
    """A copy of the program directory whose plugin folder holds just `plugins`."""
    return copy_program(A.bin, os.path.join(A.work, name), [os.path.join(A.plugins, p) for p in plugins])


class PluginsE2E(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(A.work, exist_ok=True)
        cls.drive = Drive(A.testbin)

    def setUp(self):
        self.player = None

    def tearDown(self):
        if self.player and self.player.running():
            self.drive.run("close", "MainWindow", check=False)
            if self.player.wait_exit(20) is None:
                self.player.kill()

    def start(self, folder, env):
        self.player = Program.start(folder, env=env)
        d = self.drive
        self.assertTrue(d.wait("text", FRAME, equals="QVplayer", timeout=30, within="MainWindow"),
                        "the player window did not come up")
        self.assertTrue(d.wait("visible", "本地文件", equals="1", timeout=10, within="MainWindow"))

    def test_plugin_tile_plays_the_stream_it_hands_over(self):
        d = self.drive
        env = dict(os.environ)
        address = "http://127.0.0.1:%s/media/%s" % (os.environ["QV_MEDIA_PORT"], A.clip)
        env.update(QVTEST_PLAY_TITLE=TITLE, QVTEST_PLAY_ADDRESS=address,
                   QVTEST_PLAY_COOKIE=os.environ["QV_MEDIA_COOKIE"])
        self.start(program_dir("play", ["tp_play.dll", "tp_plainonly.dll"]), env)

        d.click("工具按钮", within="MainWindow")
        self.assertTrue(d.wait("visible", "插件图片框EX1", equals="1", timeout=15, within="MainWindow"),
                        "no tile for the plug-in")
        self.assertEqual(d.text("标签ex1", within="MainWindow"), "播放测试")
        self.assertEqual(d.picture("插件图片框EX1", within="MainWindow"), "icon")
        # tp_plainonly.dll has no info entry: no second tile.
        self.assertFalse(d.exists("插件图片框EX2", within="MainWindow"))

        d.click("插件图片框EX1", within="MainWindow")
        self.assertTrue(d.wait("text", FRAME, contains=PLAYING + TITLE, timeout=30, within="MainWindow"),
                        "not playing; caption %r" % d.text(FRAME, within="MainWindow"))

        # The tools button hides the panel again.
        d.click("工具按钮", within="MainWindow")
        self.assertTrue(wait_until(lambda: not d.exists("插件图片框EX1", within="MainWindow"), timeout=10),
                        "the panel stayed")

        # Shown again it scans anew; the player still ends cleanly with the panel open.
        d.click("工具按钮", within="MainWindow")
        self.assertTrue(d.wait("visible", "插件图片框EX1", equals="1", timeout=15, within="MainWindow"))
        d.run("close", "MainWindow")
        self.assertEqual(self.player.wait_exit(30), 0)


def main():
    global A
    p = argparse.ArgumentParser()
    p.add_argument("--bin", required=True)
    p.add_argument("--testbin", required=True)
    p.add_argument("--plugins", required=True)
    p.add_argument("--clip", required=True)
    p.add_argument("--work", required=True)
    A, rest = p.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
