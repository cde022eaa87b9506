#!/usr/bin/env python3
"""End-to-end tests of playlist files and folders: an .m3u8 with titles and a Chinese subfolder
(its order, PgDn / PgUp past a missing entry, the titles in the panel and the title bar, the list
saved again), a dropped folder, a network address whose reply is a playlist, and an .m3u8
address that is an HLS stream (handed over by a second start, played by the engine).

  e2e_lists.py --bin DIR --testbin DIR --wine-run PATH --fixture CLIP --work DIR
"""
import http.server
import os
import re
import shutil
import subprocess
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_player as base  # noqa: E402
import e2e_viewer  # noqa: E402
from e2e_player import FRAME, PLAYING, drive, read, wait_for, wait_playing  # noqa: E402
from e2e_viewer import wait_note  # noqa: E402
from qvdrive import windows_path  # noqa: E402

LIST = "播放列表框"


class ListServer:
    """/tv/channels: a playlist under a name without extension (its Content-Type says what it is),
    with a relative entry and one that names a local file; /tv/*.mp4: the clip (byte ranges);
    /tv/hls/*: the clip as an HLS stream (cut by the ffmpeg program into `hls_dir`)."""

    def __init__(self, clip, hls_dir):
        with open(clip, "rb") as f:
            data = f.read()
        os.makedirs(hls_dir, exist_ok=True)
        subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", clip, "-c", "copy", "-f", "hls",
                        "-hls_time", "10", "-hls_playlist_type", "vod", "-hls_segment_filename",
                        os.path.join(hls_dir, "seg%d.ts"), os.path.join(hls_dir, "index.m3u8")],
                       check=True, timeout=60)
        listing = ("#EXTM3U\n#EXTINF:-1,频道一\nstreams/one.mp4\n"
                   "C:\\windows\\win.ini\n").encode("utf-8")

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                hls = re.match(r"^/tv/hls/(index\.m3u8|seg\d+\.ts)$", self.path)
                if self.path == "/tv/channels":
                    body, kind, start, end = listing, "audio/x-mpegurl", 0, len(listing)
                elif hls:
                    with open(os.path.join(hls_dir, hls.group(1)), "rb") as f:
                        body = f.read()
                    kind, start, end = "application/vnd.apple.mpegurl", 0, len(body)
                elif re.match(r"^/tv/streams/\w+\.mp4$", self.path):
                    body, kind, start, end = data, "video/mp4", 0, len(data)
                    m = re.match(r"bytes=(\d+)-(\d*)", self.headers.get("Range", ""))
                    if m:
                        start = int(m.group(1))
                        end = min(len(data), int(m.group(2)) + 1) if m.group(2) else len(data)
                else:
                    self.send_response(404)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                ranged = kind == "video/mp4" and "Range" in self.headers
                self.send_response(206 if ranged else 200)
                self.send_header("Content-Type", kind)
                self.send_header("Accept-Ranges", "bytes")
                self.send_header("Content-Length", str(end - start))
                if ranged:
                    self.send_header("Content-Range", "bytes %d-%d/%d" % (start, end - 1, len(body)))
                self.end_headers()
                try:
                    self.wfile.write(body[start:end])
                except OSError:
                    self.close_connection = True

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.server.server_address[1], path)

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class ListsE2E(base.PlayerCase):
    def make_folder(self):
        """列表集\\: intro.mp4, list.m3u8, and 第二季\\ with ep3.mp4 and ep12.mp4."""
        folder = os.path.join(base.A.work, "列表集")
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(os.path.join(folder, "第二季"))
        for name in ["intro.mp4", os.path.join("第二季", "ep12.mp4"), os.path.join("第二季", "ep3.mp4")]:
            shutil.copy(base.A.fixture, os.path.join(folder, name))
        return folder

    def start_with(self, argument, title):
        p = base.Player(base.A.bin, args=[windows_path(argument)])
        self.players.append(p)
        wait_playing(title, timeout_ms=60000)
        drive("activate", "MainWindow")
        drive("--in", "MainWindow", "click", "VideoWindow")
        return p

    def test_m3u8_order_titles_a_missing_entry_and_the_saved_list(self):
        folder = self.make_folder()
        listing = os.path.join(folder, "list.m3u8")
        with open(listing, "wb") as f:
            f.write("\ufeff#EXTM3U\r\n#EXTINF:30,片头\r\nintro.mp4\r\n#EXTINF:30,第二集\r\n第二季/ep12.mp4\r\n"
                    "gone.mp4\r\n第二季\\ep3.mp4\r\n".encode("utf-8"))
        # The list's own order and titles, in the title bar and the panel.
        self.start_with(listing, "片头")
        self.assertEqual(read("text", FRAME), PLAYING + "片头")
        drive("key", "l")
        ok, rows = wait_for("rows", LIST, equals="●\t片头\n\t第二集\n\tgone.mp4\n\tep3.mp4", timeout_ms=5000)
        self.assertTrue(ok, rows)

        # PgDn and PgUp go by the list; the missing entry is passed over either way, with a note.
        for key, title, note in [("pgdn", "第二集", None), ("pgdn", "ep3.mp4", "找不到文件，已跳过：gone.mp4"),
                                 ("pgup", "第二集", "找不到文件，已跳过：gone.mp4")]:
            drive("key", key)
            if note:
                ok, text = wait_note(note)
                self.assertTrue(ok, "after %s: note %r" % (key, text))
            wait_playing(title)
            self.assertEqual(read("text", FRAME), PLAYING + title, "after %s" % key)
        ok, rows = wait_for("rows", LIST, equals="\t片头\n●\t第二集\n\tgone.mp4\n\tep3.mp4", timeout_ms=5000)
        self.assertTrue(ok, rows)

        # Saved again beside the files: UTF-8, relative entries, the titles kept.
        saved = os.path.join(folder, "再存.m3u8")
        drive("--in", "MainWindow", "click", "保存列表按钮")
        rc, _ = drive("--timeout", "15000", "file-dialog", windows_path(saved))
        self.assertEqual(rc, 0, "no save dialog")
        ok, text = wait_note("播放列表已保存")
        self.assertEqual(text, "播放列表已保存：再存.m3u8")
        with open(saved, "rb") as f:
            written = f.read().decode("utf-8")
        self.assertEqual(written, "#EXTM3U\r\n#EXTINF:-1,片头\r\nintro.mp4\r\n#EXTINF:-1,第二集\r\n第二季\\ep12.mp4\r\n"
                                  "#EXTINF:-1,gone.mp4\r\ngone.mp4\r\n#EXTINF:-1,ep3.mp4\r\n第二季\\ep3.mp4\r\n")

    def test_a_dropped_folder_plays_its_media_then_its_subfolders(self):
        folder = self.make_folder()
        with open(os.path.join(folder, "notes.txt"), "w") as f:
            f.write("not media")
        self.start()
        rc, _ = drive("drop", "VideoWindow", windows_path(folder))
        self.assertEqual(rc, 0)
        wait_playing("intro.mp4")
        drive("activate", "MainWindow")
        drive("--in", "MainWindow", "click", "VideoWindow")
        drive("key", "l")
        # Explorer's order in the subfolder: ep3 before ep12.
        ok, rows = wait_for("rows", LIST, equals="●\tintro.mp4\n\tep3.mp4\n\tep12.mp4", timeout_ms=5000)
        self.assertTrue(ok, rows)
        drive("key", "pgdn")
        wait_playing("ep3.mp4")

    def test_an_address_whose_reply_is_a_playlist_and_one_that_is_a_stream(self):
        server = ListServer(base.A.fixture, os.path.join(base.A.work, "hls"))
        try:
            self.start()
            base.open_network(server.url("/tv/channels"))
            # The entry relative to the list's address plays under its title; the local path a
            # list from the network names is left out, and said.
            ok, text = wait_note("无法打开", timeout_ms=20000)
            self.assertEqual(text, "播放列表中有 1 项无法打开，已略过")
            wait_playing("频道一")
            # An .m3u8 whose reply is a stream's playlist is no list: the engine plays it. Handed
            # over by a second start.
            second = base.Player(base.A.bin, args=[server.url("/tv/hls/index.m3u8")])
            self.players.append(second)
            self.assertEqual(second.wait_exit(30), 0)
            wait_playing("index.m3u8")
        finally:
            server.close()


if __name__ == "__main__":
    e2e_viewer.main()
