#!/usr/bin/env python3
"""Listens to what the PulseAudio null sink plays and tells a test program which tones it hears.

  tone_probe.py [--source nul.monitor] -- COMMAND ...

Records the sink's monitor with parec (mono, 16 kHz), serves GET /tone?f=600,1000 on loopback
(the port is handed to COMMAND in QV_TONE_PORT): one line "600 0.412 1000 0.003", the
amplitude of each frequency over the last 200 ms. Runs COMMAND and exits with its status.
"""
import http.server
import math
import os
import socketserver
import subprocess
import sys
import threading
import urllib.parse

RATE = 16000
WINDOW = RATE // 5  # 200 ms


class Recorder:
    def __init__(self, source):
        self.lock = threading.Lock()
        self.samples = [0.0] * WINDOW
        self.proc = subprocess.Popen(
            ["parec", "-d", source, "--raw", "--format=s16le", "--rate=%d" % RATE, "--channels=1",
             "--latency-msec=20"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        fd = self.proc.stdout.fileno()
        odd = b""
        while True:
            chunk = os.read(fd, 4096)  # what is there now: a buffered read would wait to fill
            if not chunk:
                return
            chunk, odd = odd + chunk, b""
            if len(chunk) % 2:
                chunk, odd = chunk[:-1], chunk[-1:]
            values = [int.from_bytes(chunk[i:i + 2], "little", signed=True) / 32768.0
                      for i in range(0, len(chunk), 2)]
            with self.lock:
                self.samples = (self.samples + values)[-WINDOW:]

    def amplitude(self, freq):
        """Goertzel over the window (Hann-weighted, so a neighbouring tone does not leak in)."""
        with self.lock:
            x = list(self.samples)
        n = len(x)
        coeff = 2 * math.cos(2 * math.pi * freq / RATE)
        s1 = s2 = 0.0
        for i, v in enumerate(x):
            w = 0.5 - 0.5 * math.cos(2 * math.pi * i / (n - 1))
            s1, s2 = v * w + coeff * s1 - s2, s1
        power = s1 * s1 + s2 * s2 - coeff * s1 * s2
        return 4 * math.sqrt(max(power, 0)) / n  # a full-scale sine gives about 1


def main():
    args = sys.argv[1:]
    if not os.environ.get("QV_TONE_OWN_SINK"):
        # A sink of its own: what other tests play beside this one (ctest -j) is not heard.
        os.environ["QV_TONE_OWN_SINK"] = "1"
        own = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "own-session")
        os.execv(own, [own, "--sound", "--", sys.executable, os.path.abspath(__file__)] + args)
    source = "nul.monitor"
    if args[:1] == ["--source"]:
        source, args = args[1], args[2:]
    if args[:1] == ["--"]:
        args = args[1:]
    if not args:
        print(__doc__, file=sys.stderr)
        return 2
    recorder = Recorder(source)

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            query = urllib.parse.parse_qs(urllib.parse.urlparse(self.path).query)
            try:
                freqs = [float(f) for f in query.get("f", [""])[0].split(",") if f]
            except ValueError:
                freqs = []
            body = " ".join("%g %.4f" % (f, recorder.amplitude(f)) for f in freqs[:8]).encode()
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *a):
            pass

    server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    env = dict(os.environ, QV_TONE_PORT=str(server.server_address[1]))
    try:
        return subprocess.call(args, env=env)
    finally:
        server.shutdown()
        recorder.proc.kill()


if __name__ == "__main__":
    sys.exit(main())
