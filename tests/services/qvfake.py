#!/usr/bin/env python3
"""Scripted loopback HTTP server for the tests (Python standard library only).

Replies are scripted per path (see README.md beside this file). Every request is logged
with what it carried, for the tests to read back through the control endpoints under
/__qv/ or from a JSON-lines log file.

As a program:  qvfake.py --routes routes.json [--host 127.0.0.1 ...] [--port 0]
               [--port-file F] [--log F]
As a module:   srv = FakeServer(routes, hosts=["127.0.0.1"], port=0); srv.start(); ...; srv.stop()
"""

import errno
import argparse
import base64
import ipaddress
import json
import os
import re
import socket
import socketserver
import sys
import threading
import time
import urllib.parse

CONTROL = "/__qv/"
MAX_HEAD = 1 << 20
MAX_BODY = 64 << 20


def expand_hosts(specs):
    """'127.0.0.2-127.0.0.31' or '127.0.0.2-31' -> every address of the range."""
    hosts = []
    for spec in specs:
        for part in str(spec).split(","):
            part = part.strip()
            if not part:
                continue
            if "-" in part:
                lo, hi = part.split("-", 1)
                if "." not in hi:
                    hi = lo.rsplit(".", 1)[0] + "." + hi
                a, b = int(ipaddress.IPv4Address(lo)), int(ipaddress.IPv4Address(hi))
                hosts += [str(ipaddress.IPv4Address(n)) for n in range(a, b + 1)]
            else:
                hosts.append(part)
    return hosts or ["127.0.0.1"]


def load_routes(source):
    """A file name, a JSON text, a dict {"routes": [...]} or a list of routes."""
    if isinstance(source, (list, dict)):
        data = source
    elif isinstance(source, str) and os.path.exists(source):
        with open(source, "r", encoding="utf-8") as f:
            data = json.load(f)
    else:
        data = json.loads(source)
    if isinstance(data, dict):
        data = data.get("routes", [])
    return list(data)


class Request:
    def __init__(self, method, target, version, header_lines, raw_head, body, local, client):
        self.method = method
        self.target = target
        self.version = version
        self.header_lines = header_lines  # [(name, value)] in the order received
        self.raw_head = raw_head  # bytes: request line and header lines, up to the empty line
        self.body = body
        self.local = local
        self.client = client
        parsed = urllib.parse.urlsplit(target)
        self.path = parsed.path or target
        self.query = parsed.query

    def header(self, name, default=None):
        name = name.lower()
        for n, v in self.header_lines:
            if n.lower() == name:
                return v
        return default

    def cookies(self):
        jar = {}
        for n, v in self.header_lines:
            if n.lower() != "cookie":
                continue
            for pair in v.split(";"):
                if "=" in pair:
                    k, val = pair.split("=", 1)
                    jar[k.strip()] = val.strip()
                elif pair.strip():
                    jar[pair.strip()] = ""
        return jar

    def record(self, seq):
        return {
            "seq": seq,
            "time": time.time(),
            "local": self.local,
            "client": self.client,
            "method": self.method,
            "target": self.target,
            "path": self.path,
            "query": self.query,
            "version": self.version,
            "headers": [[n, v] for n, v in self.header_lines],
            "raw_headers": self.raw_head.decode("latin-1"),
            "cookie": self.header("Cookie", ""),
            "cookies": self.cookies(),
            "body": self.body.decode("utf-8", "replace"),
            "body_b64": base64.b64encode(self.body).decode("ascii"),
        }


def plugin_cipher(plain, key):
    """The plug-in's text cipher: RC4 under the key's GBK bytes, each byte in decimal, joined by ","."""
    data, k = plain.encode("gbk"), key.encode("gbk")
    s, j = list(range(256)), 0
    for i in range(256):
        j = (j + s[i] + k[i % len(k)]) % 256
        s[i], s[j] = s[j], s[i]
    out, i, j = [], 0, 0
    for b in data:
        i = (i + 1) % 256
        j = (j + s[i]) % 256
        s[i], s[j] = s[j], s[i]
        out.append(b ^ s[(s[i] + s[j]) % 256])
    return ",".join(str(b) for b in out)


# Services that misbehave on purpose. A route names one with "hostile"; its own keys still win.
_UPDATE_BLOCK = "最新版本=9.9<br>下载地址=http://{host}:{port}/new\" --x.zip<br>更新说明=x<br>"
HOSTILE = {
    # one byte a second, for ever as far as a client can tell
    "trickle": {"body": "x" * 100000, "rate": 1},
    # 64 MiB, far over any reply cap, sent in pieces
    "flood": {"body": "x" * 65536, "repeat": 1024},
    # the subtitle entry's opening marker without a partner, 100 000 times
    "ag-flood": {"body": "<AG>" * 100000},
    # Content-Length announces 100 000 bytes; the connection closes after 1000
    "dropped-body": {"body": "y" * 100000, "close_after": 1000},
    # a resolution reply (the route's "key" enciphers it) whose cookie value carries an attribute
    "cookie-domain": {"cipher_plain": "ftn:F1;cookie:K1, domain=evil.example;"},
    # an update page, for the player's and the plug-in's markers, whose download address holds a quote
    "update-quote": {"body": "<p>////KD " + _UPDATE_BLOCK + "////KD</p><p>////QVJX" + _UPDATE_BLOCK + "////QVJX</p>",
                     "template": True, "content_type": "text/html; charset=utf-8"},
}


def with_hostile(route):
    """The route with its hostile preset filled in under its own keys."""
    name = route.get("hostile")
    if not name:
        return route
    if name not in HOSTILE:
        raise ValueError("unknown hostile service %r" % name)
    merged = dict(HOSTILE[name])
    merged.update(route)
    return merged


def route_body(reply, req, server):
    if "cipher_plain" in reply:
        return plugin_cipher(reply["cipher_plain"], reply["key"]).encode("ascii")
    if "body_hex" in reply:
        return bytes.fromhex(reply["body_hex"])
    if "body_b64" in reply:
        return base64.b64decode(reply["body_b64"])
    if "body_gbk" in reply:
        text = reply["body_gbk"]
        return (substitute(text, req, server, True) if reply.get("template") else text).encode("gbk")
    if "file" in reply:
        with open(reply["file"], "rb") as f:
            return f.read()
    if reply.get("echo"):
        return json.dumps(req.record(0), ensure_ascii=False).encode("utf-8")
    body = reply.get("body", "")
    if isinstance(body, bytes):
        return body
    if reply.get("template"):
        body = substitute(body, req, server, True)
    return body.encode(reply.get("encoding", "utf-8"))


def substitute(text, req, server, full=False):
    """{host} {port} {base} are filled in everywhere; {path} and {query} too when full
    (bodies of routes with "template": true)."""
    values = [("{base}", "http://%s:%d" % (req.local, server.port)), ("{host}", req.local),
              ("{port}", str(server.port))]
    if full:
        values += [("{path}", req.path), ("{query}", req.query)]
    for k, v in values:
        text = text.replace(k, v)
    return text


def parse_range(spec, size):
    """'bytes=a-b' -> (start, end) inclusive, None when unsatisfiable, False when absent/odd."""
    m = re.fullmatch(r"\s*bytes\s*=\s*(\d*)\s*-\s*(\d*)\s*", spec or "")
    if not m or (m.group(1) == "" and m.group(2) == ""):
        return False
    if m.group(1) == "":
        n = int(m.group(2))
        if n == 0:
            return None
        return (max(0, size - n), size - 1)
    start = int(m.group(1))
    end = int(m.group(2)) if m.group(2) else size - 1
    if start >= size or end < start:
        return None
    return (start, min(end, size - 1))


class FakeServer:
    def __init__(self, routes=None, hosts=None, port=0, log_file=None):
        self.routes = load_routes(routes) if routes is not None else []
        self.hosts = expand_hosts(hosts or ["127.0.0.1"])
        self.port = port
        self.log_file = log_file
        self._log = []
        self._counters = {}
        self._lock = threading.Lock()
        self._servers = []
        self._threads = []

    # ---- life cycle -------------------------------------------------------------------
    def start(self):
        outer = self

        class Handler(socketserver.BaseRequestHandler):
            def handle(self):
                try:
                    outer._serve_connection(self.request, self.server.server_address[0], self.client_address)
                except (ConnectionError, socket.timeout, OSError):
                    pass

        class Server(socketserver.ThreadingMixIn, socketserver.TCPServer):
            allow_reuse_address = True
            daemon_threads = True

        # A port the system hands out free on the first address may be taken on another one
        # by a test running beside this one: then every address tries a new port together.
        wanted = self.port
        for attempt in range(20):
            servers = []
            try:
                for host in self.hosts:
                    srv = Server((host, self.port), Handler)
                    servers.append(srv)
                    if self.port == 0:
                        self.port = srv.server_address[1]
                break
            except OSError as e:
                for srv in servers:
                    srv.server_close()
                if wanted != 0 or e.errno != errno.EADDRINUSE or attempt == 19:
                    raise
                self.port = 0
        for srv in servers:
            self._servers.append(srv)
            t = threading.Thread(target=srv.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True)
            t.start()
            self._threads.append(t)
        return self

    def stop(self):
        for srv in self._servers:
            srv.shutdown()
            srv.server_close()
        self._servers = []

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    @property
    def base(self):
        return "http://%s:%d" % (self.hosts[0], self.port)

    def url(self, path="/", host=None):
        return "http://%s:%d%s" % (host or self.hosts[0], self.port, path)

    # ---- routes and log ---------------------------------------------------------------
    def set_routes(self, routes):
        with self._lock:
            self.routes = load_routes(routes)
            self._counters = {}

    def add_route(self, route):
        with self._lock:
            self.routes.insert(0, route)

    def log(self):
        with self._lock:
            return list(self._log)

    def requests_to(self, path):
        return [r for r in self.log() if r["path"] == path or r["target"] == path]

    def reset_log(self):
        with self._lock:
            self._log = []

    def _remember(self, req):
        with self._lock:
            rec = req.record(len(self._log) + 1)
            self._log.append(rec)
        if self.log_file:
            with self._lock, open(self.log_file, "a", encoding="utf-8") as f:
                f.write(json.dumps(rec, ensure_ascii=False) + "\n")
        return rec

    def _find_route(self, req):
        with self._lock:
            routes = list(self.routes)
        for exact in (True, False):
            for i, r in enumerate(routes):
                if r.get("method") and r["method"].upper() != req.method.upper():
                    continue
                if r.get("host") and r["host"] != req.local:
                    continue
                if exact and "path" in r:
                    want = r["path"]
                    if want == req.target or ("?" not in want and want == req.path):
                        return i, r
                if not exact and "prefix" in r and req.target.startswith(r["prefix"]):
                    return i, r
        return None, None

    def _next_reply(self, index, route):
        replies = route.get("replies")
        if not replies:
            return route
        key = (index, id(route))
        with self._lock:
            n = self._counters.get(key, 0)
            self._counters[key] = n + 1
        reply = dict(route)
        reply.pop("replies")
        reply.update(replies[min(n, len(replies) - 1)])
        return reply

    # ---- the protocol -----------------------------------------------------------------
    def _serve_connection(self, sock, local, client):
        sock.settimeout(30)
        buf = b""
        while True:
            while b"\r\n\r\n" not in buf:
                chunk = sock.recv(65536)
                if not chunk:
                    return
                buf += chunk
                if len(buf) > MAX_HEAD:
                    return
            head, buf = buf.split(b"\r\n\r\n", 1)
            lines = head.split(b"\r\n")
            parts = lines[0].decode("latin-1").split(" ")
            if len(parts) != 3:
                sock.sendall(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                return
            method, target, version = parts
            header_lines = []
            for raw in lines[1:]:
                text = raw.decode("latin-1")
                if ":" in text:
                    n, v = text.split(":", 1)
                    header_lines.append((n.strip(), v.strip()))
            body, buf = self._read_body(sock, header_lines, buf)
            if body is None:
                return
            req = Request(method, target, version, header_lines, head + b"\r\n", body, local, client[0])
            keep = self._respond(sock, req)
            conn = (req.header("Connection") or "").lower()
            if not keep or conn == "close" or (version == "HTTP/1.0" and conn != "keep-alive"):
                return

    def _read_body(self, sock, header_lines, buf):
        req = Request("", "/", "", header_lines, b"", b"", "", "")
        if (req.header("Transfer-Encoding") or "").lower() == "chunked":
            body = b""
            while True:
                while b"\r\n" not in buf:
                    chunk = sock.recv(65536)
                    if not chunk:
                        return None, b""
                    buf += chunk
                size_line, buf = buf.split(b"\r\n", 1)
                size = int(size_line.split(b";")[0].strip() or b"0", 16)
                while len(buf) < size + 2:
                    chunk = sock.recv(65536)
                    if not chunk:
                        return None, b""
                    buf += chunk
                if size == 0:
                    # Skip trailers up to the empty line.
                    while not buf.startswith(b"\r\n") and b"\r\n\r\n" not in buf:
                        chunk = sock.recv(65536)
                        if not chunk:
                            break
                        buf += chunk
                    buf = buf.split(b"\r\n\r\n", 1)[1] if b"\r\n\r\n" in buf else buf[2:]
                    return body, buf
                body += buf[:size]
                buf = buf[size + 2:]
                if len(body) > MAX_BODY:
                    return None, b""
        try:
            length = int(req.header("Content-Length") or 0)
        except ValueError:
            length = 0
        if length < 0 or length > MAX_BODY:
            return None, b""
        parts, have = [buf], len(buf)
        while have < length:
            chunk = sock.recv(1 << 20)
            if not chunk:
                return None, b""
            parts.append(chunk)
            have += len(chunk)
        buf = b"".join(parts)
        return buf[:length], buf[length:]

    def _control(self, req):
        name = req.path[len(CONTROL):]
        q = urllib.parse.parse_qs(req.query)
        if name == "ping":
            return 200, "text/plain", b"ok"
        if name == "log":
            return 200, "application/json", json.dumps(self.log(), ensure_ascii=False).encode("utf-8")
        if name == "last":
            path = q.get("path", [None])[0]
            recs = [r for r in self.log() if path is None or r["path"] == path or r["target"] == path]
            if not recs:
                return 404, "text/plain", b"no such request"
            r = recs[-1]
            return 200, "application/octet-stream", r["raw_headers"].encode("latin-1") + b"\r\n" + base64.b64decode(r["body_b64"])
        if name == "count":
            path = q.get("path", [None])[0]
            n = len([r for r in self.log() if path is None or r["path"] == path or r["target"] == path])
            return 200, "text/plain", str(n).encode()
        if name == "reset":
            self.reset_log()
            return 200, "text/plain", b"ok"
        if name == "routes":
            self.set_routes(json.loads(req.body.decode("utf-8")))
            return 200, "text/plain", b"ok"
        if name == "route":
            self.add_route(json.loads(req.body.decode("utf-8")))
            return 200, "text/plain", b"ok"
        return 404, "text/plain", b"unknown control"

    def _respond(self, sock, req):
        if req.path.startswith(CONTROL):
            code, ctype, body = self._control(req)
            reason = "OK" if code == 200 else "Not Found"
            head = "HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %d\r\n\r\n" % (code, reason, ctype, len(body))
            sock.sendall(head.encode("latin-1") + body)
            return True

        self._remember(req)
        index, route = self._find_route(req)
        if route is None:
            body = b"not found"
            sock.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
            return True
        reply = with_hostile(self._next_reply(index, route))

        if reply.get("delay"):
            time.sleep(float(reply["delay"]))
        if reply.get("drop"):
            return False  # close without a reply

        status = reply.get("status", "200 OK")
        if "redirect" in reply and "status" not in reply:
            status = "302 Found"
        status_line = reply.get("status_line", "HTTP/1.1 " + status)
        body = route_body(reply, req, self)

        extra = []
        if "redirect" in reply:
            extra.append("Location: " + substitute(reply["redirect"], req, self))
        for h in reply.get("headers", []):
            line = h if isinstance(h, str) else "%s: %s" % (h[0], h[1])
            extra.append(substitute(line, req, self))
        if reply.get("pad_headers"):
            # Filler header lines until the header block is at least this many bytes.
            size = len(status_line) + 2 + sum(len(x) + 2 for x in extra) + 2
            i = 0
            while size < int(reply["pad_headers"]):
                line = "X-Pad-%03d: %s" % (i, "p" * 90)
                extra.append(line)
                size += len(line) + 2
                i += 1
        for line in reply.get("tail_headers", []):
            extra.append(substitute(line, req, self))
        if reply.get("content_type"):
            extra.append("Content-Type: " + reply["content_type"])

        code = status.split(" ", 1)[0]
        ranged = reply.get("ranges", "file" in reply) and code == "200"
        if ranged:
            extra.append("Accept-Ranges: bytes")
            r = parse_range(req.header("Range"), len(body))
            if r is None:
                status_line = "HTTP/1.1 416 Range Not Satisfiable"
                extra.append("Content-Range: bytes */%d" % len(body))
                body = b""
            elif r:
                status_line = "HTTP/1.1 206 Partial Content"
                extra.append("Content-Range: bytes %d-%d/%d" % (r[0], r[1], len(body)))
                body = body[r[0]:r[1] + 1]

        repeat = int(reply.get("repeat", 1))
        keep = not reply.get("no_content_length") and "close_after" not in reply
        if not reply.get("no_content_length"):
            extra.append("Content-Length: %d" % (len(body) * repeat))
        if not keep:
            extra.append("Connection: close")
        head = status_line + "\r\n" + "".join(x + "\r\n" for x in extra) + "\r\n"
        head_bytes = head.encode(reply.get("header_encoding", "latin-1"))
        if reply.get("head_rate"):
            # The status line and headers a byte at a time (bytes per second).
            try:
                for i in range(len(head_bytes)):
                    sock.sendall(head_bytes[i:i + 1])
                    time.sleep(1.0 / float(reply["head_rate"]))
            except OSError:
                return False
        else:
            sock.sendall(head_bytes)
        if req.method.upper() == "HEAD":
            return keep
        if reply.get("delay_body"):
            time.sleep(float(reply["delay_body"]))
        if "close_after" in reply:
            body = body[: int(reply["close_after"])]
        rate = reply.get("rate")  # bytes per second
        try:
            if rate:
                step = max(1, int(rate) // 20)
                for i in range(0, len(body), step):
                    sock.sendall(body[i:i + step])
                    time.sleep(step / float(rate))
            else:
                for _ in range(repeat):
                    sock.sendall(body)
        except OSError:
            return False  # the client gave up on a trickle or a flood
        if not keep:
            try:
                sock.shutdown(socket.SHUT_WR)
            except OSError:
                pass
        return keep


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--routes", default="[]", help="JSON file or JSON text")
    ap.add_argument("--host", action="append", default=[], help="address or range a.b.c.d-e (repeatable)")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--port-file")
    ap.add_argument("--log")
    a = ap.parse_args(argv)
    srv = FakeServer(a.routes, a.host, a.port, a.log).start()
    if a.port_file:
        with open(a.port_file + ".tmp", "w") as f:
            f.write(str(srv.port))
        os.replace(a.port_file + ".tmp", a.port_file)
    print("QVFAKE LISTENING %s %d" % (",".join(srv.hosts), srv.port), flush=True)
    try:
        while True:
            time.sleep(3600)
    except KeyboardInterrupt:
        pass
    finally:
        srv.stop()


if __name__ == "__main__":
    main()
