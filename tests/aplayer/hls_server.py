#!/usr/bin/env python3
"""Loopback HLS server for the engine's stream tests.

  hls_server.py --work DIR [--timeout S] -- command ...

Makes its sets once in DIR with the ffmpeg program (2 s H.264 + AAC segments in MPEG-TS), starts
on 127.0.0.1 (a free port), runs the command with QV_HLS_PORT set, stops, and exits with the
command's status. Routes:
  /vod/index.m3u8, /vod/segN.ts      a VOD set of 10 segments (20 s)
  /aes/index.m3u8, /aes/..., /aes/key.bin   the same set, AES-128 encrypted
  /fail/index.m3u8, /fail/segN.ts    the VOD set whose segment 2 answers 503 the first time
  /gone/index.m3u8, /gone/segN.ts    the VOD set whose segment 2 is always 404
  /live/index.m3u8, /live/segN.ts    a live window of 8 segments that slides every 2 s (from the
                                     server's start) over the VOD set's segments
  /short/index.m3u8, /short/segN.ts  the same stream with a window of 3 segments
  /abr/master.m3u8                   two variants: high/ (2 Mbit/s, listed first) and low/
  /abr/high/..., /abr/low/...        their sets; high/ segments are sent at THROTTLE bytes/s
  /abr/up.m3u8                       low/ listed first, then fast/ (high/'s set, not throttled)
  /rend/master.m3u8                  one picture-only variant with two sound renditions,
                                     English (en/, default) and Chinese (zh/)
  /log      one line per request so far: "path<TAB>cookie" (cookie "-" when none)
  anything else 404
"""
import argparse
import os
import re
import subprocess
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

SEGMENTS = 10
SEGMENT_SECONDS = 2
THROTTLE = 80 * 1024  # bytes a second for the high variant: well under its 2 Mbit/s
LOG = []
FAILED_ONCE = set()
LOCK = threading.Lock()
START = time.time()
KEY = bytes(range(16))


def ffmpeg(args):
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y"] + args, check=True, timeout=300)


def make_set(folder, size, video_rate, extra=(), tone=440, video=True, sound=True):
    """20 s of moving colour bars and a tone, cut into 2 s segments (a key frame on each cut)."""
    if os.path.exists(os.path.join(folder, "index.m3u8")):
        return
    os.makedirs(folder, exist_ok=True)
    inputs = ["-f", "lavfi", "-i", "testsrc=size=%s:rate=25" % size] if video else []
    inputs += ["-f", "lavfi", "-i", "sine=frequency=%d:sample_rate=44100" % tone] if sound else []
    picture = ["-c:v", "libx264", "-preset", "ultrafast", "-b:v", video_rate, "-maxrate", video_rate,
               "-bufsize", video_rate, "-g", "50", "-keyint_min", "50", "-sc_threshold", "0"] if video else []
    ffmpeg(inputs + ["-t", str(SEGMENTS * SEGMENT_SECONDS)] + picture + (["-c:a", "aac", "-b:a", "64k"] if sound else [])
           + ["-f", "hls", "-hls_time", str(SEGMENT_SECONDS), "-hls_playlist_type", "vod",
              "-hls_segment_filename", os.path.join(folder, "seg%d.ts")]
           + list(extra) + [os.path.join(folder, "index.m3u8")])


def make_sets(work):
    make_set(os.path.join(work, "vod"), "320x240", "300k")
    aes = os.path.join(work, "aes")
    if not os.path.exists(os.path.join(aes, "index.m3u8")):
        os.makedirs(aes, exist_ok=True)
        with open(os.path.join(aes, "key.bin"), "wb") as f:
            f.write(KEY)
        with open(os.path.join(aes, "keyinfo"), "w") as f:
            f.write("key.bin\n%s\n%s\n" % (os.path.join(aes, "key.bin"), "00112233445566778899aabbccddeeff"))
        make_set(aes, "320x240", "300k", ["-hls_key_info_file", os.path.join(aes, "keyinfo")])
    make_set(os.path.join(work, "abr", "high"), "640x360", "1500k")
    make_set(os.path.join(work, "abr", "low"), "320x180", "150k")
    with open(os.path.join(work, "abr", "up.m3u8"), "w") as f:
        f.write("#EXTM3U\n#EXT-X-VERSION:3\n"
                "#EXT-X-STREAM-INF:BANDWIDTH=300000,RESOLUTION=320x180\nlow/index.m3u8\n"
                "#EXT-X-STREAM-INF:BANDWIDTH=2000000,RESOLUTION=640x360\nfast/index.m3u8\n")
    make_set(os.path.join(work, "rend", "video"), "320x240", "300k", sound=False)
    make_set(os.path.join(work, "rend", "en"), "", "", video=False, tone=440)
    make_set(os.path.join(work, "rend", "zh"), "", "", video=False, tone=880)
    with open(os.path.join(work, "rend", "master.m3u8"), "w", encoding="utf-8") as f:
        f.write("#EXTM3U\n#EXT-X-VERSION:3\n"
                '#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID="aud",NAME="English",LANGUAGE="en",DEFAULT=YES,AUTOSELECT=YES,'
                'URI="en/index.m3u8"\n'
                '#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID="aud",NAME="Chinese",LANGUAGE="zh",DEFAULT=NO,AUTOSELECT=YES,'
                'URI="zh/index.m3u8"\n'
                '#EXT-X-STREAM-INF:BANDWIDTH=400000,RESOLUTION=320x240,AUDIO="aud"\nvideo/index.m3u8\n')
    with open(os.path.join(work, "abr", "master.m3u8"), "w") as f:
        f.write("#EXTM3U\n#EXT-X-VERSION:3\n"
                "#EXT-X-STREAM-INF:BANDWIDTH=2000000,RESOLUTION=640x360\nhigh/index.m3u8\n"
                "#EXT-X-STREAM-INF:BANDWIDTH=300000,RESOLUTION=320x180\nlow/index.m3u8\n")


LIVE_WINDOW = 8


def live_playlist(now, window=LIVE_WINDOW):
    """The window of the live stream at `now`: the last `window` segments that have 'happened'."""
    newest = int((now - START) / SEGMENT_SECONDS) + LIVE_WINDOW - 1
    first = newest - window + 1
    lines = ["#EXTM3U", "#EXT-X-VERSION:3", "#EXT-X-TARGETDURATION:%d" % SEGMENT_SECONDS,
             "#EXT-X-MEDIA-SEQUENCE:%d" % first]
    for seq in range(first, newest + 1):
        lines += ["#EXTINF:%d.000000," % SEGMENT_SECONDS, "seg%d.ts" % seq]
    return ("\n".join(lines) + "\n").encode()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    work = "."

    def log_message(self, *args):
        pass

    def reply(self, code, body=b"", kind="text/plain", pace=0):
        self.send_response(code)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if not pace:
            self.wfile.write(body)
            return
        piece = max(1, pace // 10)
        for at in range(0, len(body), piece):
            self.wfile.write(body[at:at + piece])
            time.sleep(0.1)

    def do_GET(self):
        try:
            self.serve()
        except OSError:
            self.close_connection = True

    def file(self, *parts):
        path = os.path.join(self.work, *parts)
        if not os.path.isfile(path):
            return None
        with open(path, "rb") as f:
            return f.read()

    def serve(self):
        path = self.path.split("?")[0]
        if path == "/log":
            with LOCK:
                self.reply(200, "".join("%s\t%s\n" % entry for entry in LOG).encode())
            return
        with LOCK:
            LOG.append((self.path, self.headers.get("Cookie") or "-"))
        m = re.match(r"^/(vod|aes|fail|gone|live|short)/(index\.m3u8|seg(\d+)\.ts|key\.bin)$", path)
        a = re.match(r"^/(?:abr|rend)/(master\.m3u8|up\.m3u8|(high|fast|low|video|en|zh)/(index\.m3u8|seg\d+\.ts))$",
                     path)
        body, kind, pace = None, "video/mp2t", 0
        if m:
            route, name, seq = m.group(1), m.group(2), m.group(3)
            folder = "aes" if route == "aes" else "vod"
            if name == "index.m3u8":
                live = {"live": LIVE_WINDOW, "short": 3}.get(route)
                body = live_playlist(time.time(), live) if live else self.file(folder, name)
                kind = "application/vnd.apple.mpegurl"
            elif name == "key.bin":
                body = self.file(folder, name) if route == "aes" else None
                kind = "application/octet-stream"
            else:
                n = int(seq)
                if route in ("live", "short"):
                    n %= SEGMENTS
                if route == "gone" and n == 2:
                    return self.reply(404)
                if route == "fail" and n == 2:
                    with LOCK:
                        first = path not in FAILED_ONCE
                        FAILED_ONCE.add(path)
                    if first:
                        return self.reply(503)
                body = self.file(folder, "seg%d.ts" % n)
        elif a:
            # fast/ is high/ without the throttle.
            body = self.file(path.split("/")[1], *a.group(1).replace("fast/", "high/").split("/"))
            if a.group(1).endswith(".m3u8"):
                kind = "application/vnd.apple.mpegurl"
            elif a.group(2) == "high":
                pace = THROTTLE
        if body is None:
            return self.reply(404)
        self.reply(200, body, kind, pace)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--work", required=True)
    ap.add_argument("--timeout", type=float, default=170)
    ap.add_argument("command", nargs=argparse.REMAINDER)
    a = ap.parse_args()
    command = a.command[1:] if a.command and a.command[0] == "--" else a.command
    make_sets(a.work)
    Handler.work = a.work
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    env = dict(os.environ, QV_HLS_PORT=str(server.server_address[1]))
    global START
    START = time.time()
    try:
        rc = subprocess.run(command, env=env, timeout=a.timeout).returncode
    except subprocess.TimeoutExpired:
        print("hls_server: the command ran past %s s" % a.timeout, file=sys.stderr)
        rc = 1
    server.shutdown()
    server.server_close()
    sys.exit(rc)


if __name__ == "__main__":
    main()
