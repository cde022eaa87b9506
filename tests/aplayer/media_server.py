#!/usr/bin/env python3
"""Loopback media server for the engine's network tests.

  media_server.py --root DIR [--cookie TEXT] -- command ...

Serves the files of --root (and of each --extra-root). Starts on 127.0.0.1 (free port), runs
the command with QV_MEDIA_PORT set, stops, and exits with the command's status. Routes:
  /media/NAME   the file, only with the cookie (else 403); honours "Range: bytes=a-b" (206)
  /slow/NAME    like /media, sent at about 256 KiB/s
  /drop/NAME    headers for the whole file, then a part of the body and a closed connection
  /cut/NAME?at=N    like /slow, but the first response to reach byte N stops there and closes
                    the connection (once: later requests are served whole)
  /stall/NAME?at=N  like /media without the cookie, but the first response to reach byte N
                    pauses there for STALL_SECONDS, then goes on
  /gone/NAME?at=N   like /cut, but from then on every request for NAME is closed unanswered
  /norange/NAME like /media without the cookie, but ignores Range: always 200 and the whole file,
                at NORANGE_PACE
  /link/NAME    like /media without the cookie, over a slow link: each response waits
                --link-rtt-ms, then comes at --link-kbit (defaults 200 ms, 12000 kbit/s)
  /served       bytes written so far per route: "kind bytes" lines
  /log          one line per /media request so far: "start end" (end exclusive)
  /requests     one line per request for a file (not /drop) so far: "kind start end"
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

LOG = []
REQUESTS = []
SERVED = {}  # route -> bytes of bodies written
TRIPPED = set()  # (kind, name) whose cut or stall has happened
LOCK = threading.Lock()
PACE = 256 * 1024  # bytes a second on the paced routes
STALL_SECONDS = 8
NORANGE_PACE = 32 * 1024 * 1024  # bytes a second on /norange


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    root = "."
    extra_roots = []
    cookie = ""
    link_rtt = 0.2          # seconds before a /link response starts
    link_rate = 1500000     # bytes a second on /link

    def log_message(self, *args):
        pass

    def send_plain(self, code, body=b""):
        self.send_response(code)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def file_bytes(self, name):
        for root in [self.root] + self.extra_roots:
            path = os.path.join(root, os.path.basename(name))
            if os.path.isfile(path):
                with open(path, "rb") as f:
                    return f.read()
        return None

    def do_GET(self):
        try:
            self.serve()
        except (ConnectionError, OSError):
            self.close_connection = True  # the client went away: nothing to report

    def serve(self):
        if self.path == "/log":
            with LOCK:
                body = "".join("%d %d\n" % e for e in LOG).encode()
            return self.send_plain(200, body)
        if self.path == "/requests":
            with LOCK:
                body = "".join("%s %d %d\n" % e for e in REQUESTS).encode()
            return self.send_plain(200, body)
        if self.path == "/served":
            with LOCK:
                body = "".join("%s %d\n" % e for e in sorted(SERVED.items())).encode()
            return self.send_plain(200, body)
        m = re.match(r"^/(media|slow|drop|norange|link)/([^/?]+)$", self.path) or \
            re.match(r"^/(cut|stall|gone)/([^/?]+)\?at=(\d+)$", self.path)
        if not m:
            return self.send_plain(404, b"not found")
        kind, name = m.groups()[:2]
        at = int(m.group(3)) if kind in ("cut", "stall", "gone") else None
        if kind == "gone":
            with LOCK:
                gone = (kind, name) in TRIPPED
            if gone:
                self.close_connection = True  # the server is gone: no answer at all
                return
        if kind in ("media", "slow"):
            cookies = self.headers.get("Cookie", "")
            if self.cookie not in [c.strip() for c in cookies.split(";")]:
                return self.send_plain(403, b"forbidden")
        data = self.file_bytes(name)
        if data is None:
            return self.send_plain(404, b"not found")
        size = len(data)
        start, end = 0, size
        rng = self.headers.get("Range") if kind != "norange" else None
        partial = False
        if rng:
            r = re.match(r"^bytes=(\d+)-(\d*)$", rng.strip())
            if not r or int(r.group(1)) >= size:
                self.send_response(416)
                self.send_header("Content-Range", "bytes */%d" % size)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            start = int(r.group(1))
            end = min(size, int(r.group(2)) + 1) if r.group(2) else size
            partial = True
        with LOCK:
            if kind in ("media", "slow"):
                LOG.append((start, end))
            if kind != "drop":
                REQUESTS.append((kind, start, end))
        self.send_response(206 if partial else 200)
        self.send_header("Content-Type", "video/mp4")
        self.send_header("Accept-Ranges", "bytes")
        if partial:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, end - 1, size))
        self.send_header("Content-Length", str(end - start))
        self.end_headers()
        if kind == "drop":
            self.wfile.write(data[start:start + min(4096, end - start) // 2])
            self.wfile.flush()
            self.close_connection = True
            return
        if kind in ("slow", "cut", "stall", "gone"):
            return self.send_paced(data, start, end, kind, name, at)
        if kind == "link":
            return self.send_link(data, start, end)
        self.send_body(kind, data[start:end])

    def send_body(self, kind, body):
        # In pieces, each counted once the socket took it: a client that goes away midway
        # was still served what it got. /norange comes at NORANGE_PACE like a fast network:
        # at loopback speed wine's WinInet, closing a response, drains whatever keeps arriving.
        began = time.monotonic()
        for i in range(0, len(body), 65536):
            piece = body[i:i + 65536]
            self.wfile.write(piece)
            with LOCK:
                SERVED[kind] = SERVED.get(kind, 0) + len(piece)
            if kind == "norange":
                ahead = began + (i + len(piece)) / NORANGE_PACE - time.monotonic()
                if ahead > 0:
                    time.sleep(ahead)

    def send_link(self, data, start, end):
        # Headers went out already; the round trip shows as the wait for the first byte.
        time.sleep(self.link_rtt)
        began, i = time.monotonic(), start
        while i < end:
            n = min(end, i + 16384) - i
            self.send_body("link", data[i:i + n])
            self.wfile.flush()
            i += n
            ahead = began + (i - start) / self.link_rate - time.monotonic()
            if ahead > 0:
                time.sleep(ahead)


    def send_paced(self, data, start, end, kind, name, at):
        i = start
        while i < end:
            n = min(end, i + 16384) - i
            if at is not None and i <= at < i + n:
                with LOCK:
                    trip = (kind, name) not in TRIPPED
                    TRIPPED.add((kind, name))
                if trip:
                    self.wfile.write(data[i:at])
                    self.wfile.flush()
                    if kind in ("cut", "gone"):
                        self.close_connection = True
                        return
                    time.sleep(STALL_SECONDS)
                    i = at
                    continue
            self.wfile.write(data[i:i + n])
            self.wfile.flush()
            if kind != "stall":
                time.sleep(n / PACE)
            i += n


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--extra-root", action="append", default=[],
                    help="another folder to serve from (test programs write big files there)")
    ap.add_argument("--cookie", default="FTN5K=qvtest")
    ap.add_argument("--timeout", type=int, default=110)
    ap.add_argument("--link-rtt-ms", type=int, default=200)
    ap.add_argument("--link-kbit", type=int, default=12000)
    ap.add_argument("command", nargs=argparse.REMAINDER)
    args = ap.parse_args()
    cmd = args.command[1:] if args.command[:1] == ["--"] else args.command
    Handler.root = args.root
    Handler.extra_roots = args.extra_root
    Handler.cookie = args.cookie
    Handler.link_rtt = args.link_rtt_ms / 1000.0
    Handler.link_rate = args.link_kbit * 1000 / 8
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    env = dict(os.environ, QV_MEDIA_PORT=str(server.server_address[1]), QV_MEDIA_COOKIE=args.cookie)
    try:
        rc = subprocess.run(cmd, env=env, timeout=args.timeout).returncode
    except subprocess.TimeoutExpired:
        print("media_server: command timed out", file=sys.stderr)
        rc = 1
    server.shutdown()
    return rc


if __name__ == "__main__":
    sys.exit(main())
