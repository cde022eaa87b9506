#!/usr/bin/env python3
"""Runs a command while a fake service is up: with_fake.py [server options] -- command ...

The command sees QV_FAKE_HOST, QV_FAKE_PORT, QV_FAKE_URL (http://host:port) and QV_FAKE_HOSTS
(comma-separated). Exit status: the command's; 124 when it outlived --timeout.
"""
import argparse
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from qvfake import FakeServer  # noqa: E402


def main():
    argv = sys.argv[1:]
    if "--" not in argv:
        print("usage: with_fake.py [--routes F] [--host H ...] [--port P] [--log F] [--timeout S] -- command ...",
              file=sys.stderr)
        return 2
    cut = argv.index("--")
    ap = argparse.ArgumentParser()
    ap.add_argument("--routes", default="[]")
    ap.add_argument("--host", action="append", default=[])
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--log")
    ap.add_argument("--timeout", type=float, default=600)
    ap.add_argument("--show-log-on-failure", action="store_true")
    a = ap.parse_args(argv[:cut])
    command = argv[cut + 1:]
    srv = FakeServer(a.routes, a.host, a.port, a.log).start()
    env = dict(os.environ)
    env.update(QV_FAKE_HOST=srv.hosts[0], QV_FAKE_PORT=str(srv.port), QV_FAKE_URL=srv.base,
               QV_FAKE_HOSTS=",".join(srv.hosts))
    try:
        rc = subprocess.run(command, env=env, timeout=a.timeout).returncode
    except subprocess.TimeoutExpired:
        print("with_fake: command timed out after %.0f s" % a.timeout, file=sys.stderr)
        rc = 124
    finally:
        srv.stop()
    if rc != 0 and a.show_log_on_failure:
        for rec in srv.log():
            print("with_fake: request %d %s %s" % (rec["seq"], rec["method"], rec["target"]), file=sys.stderr)
    return rc


if __name__ == "__main__":
    sys.exit(main())
