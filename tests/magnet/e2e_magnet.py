#!/usr/bin/env python3
"""End-to-end: the magnet path through the real QVplayer.exe under wine. Tools button -> the
magnet tile -> paste a magnet link -> parse -> rows -> double-click -> "获取成功！" -> the
player plays the file served by a transfer server that insists on the FTN5K cookie.

  e2e_magnet.py --bin PROGRAM_DIR --testbin DIR --fixture CLIP --work DIR --key K

The file-list service, the resolution endpoint and thirty transfer servers (127.0.0.2 ..
127.0.0.31, only 127.0.0.4 answers "200 OK") are the fake service of tests/services, run in
this process. Every wait is bounded.
"""
import argparse
import os
import sys
import time
import unittest
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "driver"))
sys.path.insert(0, HERE)
import magnet_fake  # noqa: E402,F401  (routes may name the cookie they need)
import qvfake  # noqa: E402
from qvdrive import Drive, Program, copy_program, wait_until  # noqa: E402

A = None
FRAME = "QVplayer窗口EX1"
HASH = "456A749858EED16D4A0C5519F8749C098EE4B53A"
TITLE = "中文片.mp4"
RESOLVER = "磁力链接解析"


class MagnetEndToEnd(unittest.TestCase):
    def setUp(self):
        size = os.path.getsize(A.fixture)
        entry = '{"name": "%s", "index": 7, "file_size": %d, "cid": "x"}' % (
            urllib.parse.quote(TITLE.encode("utf-8")), size)
        routes = [
            {"path": "/req_subBT/info_hash/%s/req_num/1000/req_offset/0" % HASH,
             "body": '{"resp": {"subfile_list": [%s]}}' % entry},
            {"path": "/hq.php?hash=%s&index=%%207" % HASH,
             "body": qvfake.plugin_cipher("ftn:CLIP1;cookie:K9;size:%d;" % size, A.key)},
            {"host": "127.0.0.4", "prefix": "/ftn_handler/CLIP1?", "cookie": "FTN5K=K9", "file": A.fixture,
             "content_type": "video/mp4"},
            {"host": "127.0.0.4", "prefix": "/ftn_handler/", "status": "403 Forbidden"},
            {"host": "127.0.0.3", "prefix": "/ftn_handler/", "status": "200 Ok"},
            {"path": "/update.html",
             "body": "////QVJX最新版本=1.2<br>下载地址=http://127.0.0.1/<br>更新说明=x<br>////QVJX"},
        ]
        hosts = ["127.0.0.1"] + ["127.0.0.%d" % i for i in range(2, 32)]
        self.fake = qvfake.FakeServer(routes, hosts, 0).start()
        # The player runs from a copy of the program directory whose plug-in settings point here.
        self.program = copy_program(A.bin, os.path.join(A.work, "program"))
        base = "http://127.0.0.1:%d" % self.fake.port
        servers = "|".join("http://127.0.0.%d:%d/" % (i, self.fake.port) for i in range(2, 32))
        with open(os.path.join(self.program, "plugin", "QVmagnet.ini"), "w", encoding="gbk", newline="\r\n") as f:
            f.write("[QVmagnet]\nFileListServiceBase=%s\nResolverEndpointBase=%s\nTransferServerList=%s\n"
                    "TransferCookieSite=127.0.0.4\nPluginUpdatePageAddress=%s/update.html\n"
                    "PluginUpdateFallbackAddress=C:\\qv-no-such-folder\\x.htm\n" % (base, base, servers, base))
        self.d = Drive(A.testbin)
        self.player = Program.start(self.program)

    def tearDown(self):
        try:
            if self.d.wait_window(RESOLVER, timeout=1):
                self.d.run("close", RESOLVER, check=False)
            self.d.run("close", "MainWindow", check=False)
            if self.player.wait_exit(20) is None:
                self.player.kill()
        finally:
            self.fake.stop()

    def test_magnet_link_to_a_playing_stream(self):
        d = self.d
        self.assertTrue(d.wait("text", FRAME, equals="QVplayer", timeout=60), "the player did not come up")
        d.click("工具按钮")
        # The tile whose caption is the plug-in's name.
        tile = None
        for n in range(1, 7):
            code, caption = d.run("text", "标签ex%d" % n, check=False)
            if code == 0 and caption == "磁力链接":
                tile = n
                break
        self.assertIsNotNone(tile, "no magnet tile in the plug-in panel")
        d.click("插件图片框EX%d" % tile)
        self.assertTrue(d.wait_window(RESOLVER, timeout=20), "the resolver window did not open")
        self.assertEqual(d.text("透明标签提示", within=RESOLVER), "输入磁力链接后点击解析 ↓双击即可播放↓")

        d.settext("编辑框磁力链接", "magnet:?xt=urn:btih:%s&dn=x" % HASH, within=RESOLVER)
        d.click("按钮解析种子", within=RESOLVER)
        self.assertTrue(d.wait("rows", "超级列表框1", contains=TITLE, timeout=20, within=RESOLVER))
        rows = d.rows("超级列表框1", within=RESOLVER)
        self.assertEqual(rows[0][:2], ["1", TITLE])
        self.assertEqual(d.text("编辑框磁力链接", within=RESOLVER), HASH)

        d.dblclick_row("超级列表框1", 1, within=RESOLVER)
        self.assertTrue(d.wait("text", "透明标签提示", equals="获取成功！", timeout=30, within=RESOLVER))
        self.assertTrue(d.wait("text", FRAME, contains=TITLE, timeout=60), "the player did not show the title")
        self.assertTrue(d.wait("text", FRAME, contains="正在播放", timeout=60), "the stream did not play")

        # The stream came from the transfer server, with the cookie, past the probes.
        served = [r for r in self.fake.log() if r["local"] == "127.0.0.4"]
        self.assertGreaterEqual(len(served), 2)
        self.assertTrue(all(r["cookies"].get("FTN5K") == "K9" for r in served))
        self.assertEqual([r for r in self.fake.log() if r["local"] in ("127.0.0.%d" % i for i in range(5, 32))], [])


def main():
    global A
    ap = argparse.ArgumentParser()
    for name in ("--bin", "--testbin", "--fixture", "--work", "--key"):
        ap.add_argument(name, required=True)
    A, rest = ap.parse_known_args()
    os.makedirs(A.work, exist_ok=True)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
