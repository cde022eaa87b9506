#!/usr/bin/env python3
"""The fake service's own behaviour, as the network tests rely on it."""
import json
import os
import socket
import sys
import time
import unittest
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from qvfake import FakeServer, expand_hosts, parse_range, plugin_cipher  # noqa: E402


def raw(host, port, request, timeout=5):
    s = socket.create_connection((host, port), timeout=timeout)
    s.sendall(request)
    out = b""
    while True:
        try:
            chunk = s.recv(65536)
        except socket.timeout:
            break
        if not chunk:
            break
        out += chunk
    s.close()
    return out


def get(srv, path, host=None, headers=""):
    return raw(host or srv.hosts[0], srv.port,
               ("GET %s HTTP/1.1\r\nHost: x\r\nConnection: close\r\n%s\r\n" % (path, headers)).encode())


ROUTES = {"routes": [
    {"path": "/ok", "status": "200 Ok", "headers": [["Set-Cookie", "a=1; path=/"], "set-cookie: b=2"], "body": "hi"},
    {"path": "/gbk", "body_gbk": "\u4e2d\u6587"},
    {"path": "/r", "redirect": "{base}/ok"},
    {"path": "/big", "pad_headers": 6000, "headers": ["Location: /x"], "tail_headers": ["SET-COOKIE: t=1"]},
    {"path": "/cut", "body": "0123456789", "close_after": 4},
    {"prefix": "/f/", "body": "abcdefghij", "ranges": True},
    {"path": "/seq", "replies": [{"status": "500 Oops"}, {"body": "second"}]},
    {"path": "/where", "host": "127.0.0.3", "body": "three"},
    {"path": "/where", "body": "other"},
    {"path": "/slow", "delay": 0.3, "body": "late"},
    {"path": "/tpl", "template": True, "body": "{base}{path}?{query}"},
    {"path": "/h/trickle", "hostile": "trickle"},
    {"path": "/h/flood", "hostile": "flood"},
    {"path": "/h/ag-flood", "hostile": "ag-flood"},
    {"path": "/h/dropped-body", "hostile": "dropped-body"},
    {"path": "/h/cookie-domain", "hostile": "cookie-domain", "key": "k3y"},
    {"path": "/h/update-quote", "hostile": "update-quote"},
    {"path": "/h/own-body", "hostile": "trickle", "body": "ab", "rate": 1000},
]}


class FakeServiceTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv = FakeServer(ROUTES, hosts=["127.0.0.2-3"]).start()

    @classmethod
    def tearDownClass(cls):
        cls.srv.stop()

    def test_status_and_headers_are_sent_as_scripted(self):
        r = get(self.srv, "/ok")
        self.assertEqual(r, b"HTTP/1.1 200 Ok\r\nSet-Cookie: a=1; path=/\r\nset-cookie: b=2\r\n"
                            b"Content-Length: 2\r\n\r\nhi")
        self.assertTrue(get(self.srv, "/nothing").startswith(b"HTTP/1.1 404 Not Found\r\n"))
        self.assertTrue(get(self.srv, "/gbk").endswith("\u4e2d\u6587".encode("gbk")))

    def test_redirect_and_template_fill_the_address(self):
        base = "http://127.0.0.2:%d" % self.srv.port
        self.assertIn(("Location: %s/ok\r\n" % base).encode(), get(self.srv, "/r"))
        self.assertTrue(get(self.srv, "/tpl?q=1").endswith(("%s/tpl?q=1" % base).encode()))
        with urllib.request.urlopen(base + "/r", timeout=5) as f:
            self.assertEqual(f.read(), b"hi")

    def test_large_header_block(self):
        r = get(self.srv, "/big")
        head = r.split(b"\r\n\r\n", 1)[0]
        self.assertGreaterEqual(len(head) + 4, 6000)
        self.assertIn(b"\r\nLocation: /x\r\n", head)
        self.assertIn(b"\r\nSET-COOKIE: t=1\r\n", head)
        self.assertLess(head.index(b"X-Pad-000"), head.index(b"SET-COOKIE"))

    def test_close_mid_body_and_ranges(self):
        r = get(self.srv, "/cut")
        self.assertIn(b"Content-Length: 10\r\n", r)
        self.assertTrue(r.endswith(b"\r\n\r\n0123"))
        r = get(self.srv, "/f/x", headers="Range: bytes=2-4\r\n")
        self.assertTrue(r.startswith(b"HTTP/1.1 206 Partial Content\r\n"))
        self.assertIn(b"Content-Range: bytes 2-4/10\r\n", r)
        self.assertTrue(r.endswith(b"\r\n\r\ncde"))
        self.assertTrue(get(self.srv, "/f/x", headers="Range: bytes=20-\r\n").startswith(b"HTTP/1.1 416"))
        self.assertEqual(parse_range("bytes=-3", 10), (7, 9))
        self.assertEqual(parse_range("bytes=5-", 10), (5, 9))
        self.assertFalse(parse_range(None, 10))

    def test_replies_in_turn_and_per_host(self):
        self.assertTrue(get(self.srv, "/seq").startswith(b"HTTP/1.1 500 Oops"))
        self.assertTrue(get(self.srv, "/seq").endswith(b"second"))
        self.assertTrue(get(self.srv, "/seq").endswith(b"second"))
        self.assertTrue(get(self.srv, "/where", host="127.0.0.3").endswith(b"three"))
        self.assertTrue(get(self.srv, "/where", host="127.0.0.2").endswith(b"other"))

    def test_slow_reply_waits(self):
        t0 = time.monotonic()
        self.assertTrue(get(self.srv, "/slow").endswith(b"late"))
        self.assertGreaterEqual(time.monotonic() - t0, 0.3)

    def test_hostile_services(self):
        # The trickle: one byte a second (read with a short time-out).
        s = socket.create_connection((self.srv.hosts[0], self.srv.port), timeout=5)
        s.sendall(b"GET /h/trickle HTTP/1.1\r\nHost: x\r\n\r\n")
        r, end = b"", time.monotonic() + 2.5
        while time.monotonic() < end:
            r += s.recv(65536)
        s.close()
        head, body = r.split(b"\r\n\r\n", 1)
        self.assertIn(b"Content-Length: 100000", head)
        self.assertIn(len(body), (2, 3, 4))
        # The flood: 64 MiB announced and sent.
        s = socket.create_connection((self.srv.hosts[0], self.srv.port), timeout=10)
        s.sendall(b"GET /h/flood HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        got, start = 0, b""
        while True:
            chunk = s.recv(1 << 20)
            if not chunk:
                break
            if len(start) < 200:
                start += chunk[:200]
            got += len(chunk)
        s.close()
        self.assertIn(b"Content-Length: %d\r\n" % (64 << 20), start)
        self.assertEqual(got - len(start.split(b"\r\n\r\n", 1)[0]) - 4, 64 << 20)
        self.assertTrue(get(self.srv, "/h/ag-flood").endswith(b"\r\n\r\n" + b"<AG>" * 100000))
        r = get(self.srv, "/h/dropped-body")
        self.assertIn(b"Content-Length: 100000\r\n", r)
        self.assertTrue(r.endswith(b"\r\n\r\n" + b"y" * 1000))
        # The cookie reply: the enciphered text whose cookie value carries an attribute.
        cipher = get(self.srv, "/h/cookie-domain").split(b"\r\n\r\n", 1)[1].decode()
        self.assertEqual(plugin_cipher("ftn:F1;cookie:K1, domain=evil.example;", "k3y"), cipher)
        page = get(self.srv, "/h/update-quote").decode("utf-8")
        self.assertEqual(page.count('/new" --x.zip'), 2)
        self.assertIn("////KD", page)
        self.assertIn("////QVJX", page)
        self.assertIn("http://%s:%d/new" % (self.srv.hosts[0], self.srv.port), page)
        # A route's own keys win over its preset.
        self.assertTrue(get(self.srv, "/h/own-body").endswith(b"\r\n\r\nab"))

    def test_log_keeps_what_each_request_carried(self):
        req = (b"POST /ok?x=1 HTTP/1.1\r\nHost: h\r\nCookie: c=3; d=4\r\nX-Case: MiXed\r\n"
               b"Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n")
        raw("127.0.0.2", self.srv.port, req)
        rec = self.srv.requests_to("/ok")[-1]
        self.assertEqual((rec["method"], rec["target"], rec["query"]), ("POST", "/ok?x=1", "x=1"))
        self.assertEqual(rec["cookies"], {"c": "3", "d": "4"})
        self.assertEqual(rec["body"], "abcde")
        self.assertIn(["X-Case", "MiXed"], rec["headers"])
        last = get(self.srv, "/__qv/last?path=/ok")
        self.assertTrue(last.split(b"\r\n\r\n", 1)[1].startswith(b"POST /ok?x=1 HTTP/1.1\r\nHost: h\r\n"))
        self.assertTrue(last.endswith(b"\r\n\r\nabcde"))
        log = json.loads(get(self.srv, "/__qv/log").split(b"\r\n\r\n", 1)[1])
        self.assertFalse(any(r["path"].startswith("/__qv/") for r in log))

    def test_keep_alive_serves_several_requests_on_one_connection(self):
        r = raw("127.0.0.2", self.srv.port,
                b"GET /ok HTTP/1.1\r\nHost: x\r\n\r\nGET /gbk HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        self.assertEqual(r.count(b"HTTP/1.1 "), 2)

    def test_routes_can_be_added_while_running(self):
        body = json.dumps({"path": "/added", "status": "201 Made"}).encode()
        raw("127.0.0.2", self.srv.port, b"POST /__qv/route HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
            b"Content-Length: %d\r\n\r\n" % len(body) + body)
        self.assertTrue(get(self.srv, "/added").startswith(b"HTTP/1.1 201 Made\r\n"))

    def test_host_ranges(self):
        self.assertEqual(expand_hosts(["127.0.0.2-127.0.0.4"]), ["127.0.0.2", "127.0.0.3", "127.0.0.4"])
        self.assertEqual(len(expand_hosts(["127.0.0.2-31"])), 30)


if __name__ == "__main__":
    unittest.main()
