#!/usr/bin/env python3
"""End-to-end: the real QVmagnet plug-in in the real QVplayer (wine64, Xvfb) pointed at qvgate,
which fetches the torrent from a throttled libtorrent seeder on loopback.

  e2e_magnet.py --bin PROGRAM_DIR --testbin WIN_TESTBIN --native NATIVE_BUILD --fixture CLIP --work DIR

The gateway and the seeder are native programs of the native build (gateway/qvgate,
testbin/qvgate_seed); without them the test is skipped (exit 77). Every wait is bounded.
"""
import argparse
import os
import shutil
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "driver"))
import qvdrive  # noqa: E402

FRAME = "QVplayer窗口EX1"
PLAYING = "KDplayer   正在播放:"
SKIP = 77
# The 30 s clip (~180 KB) trickles in over about six seconds, so the player's reads are served
# while the gateway downloads. (Above the 16 KiB block size: a per-torrent limit at or below it
# never lets a block through.)
SEED_LIMIT = 32 * 1024


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def read_line(proc, prefix, timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        line = proc.stdout.readline()
        if not line:
            break
        if line.startswith(prefix):
            return line[len(prefix):].strip()
    raise AssertionError("no %r line" % prefix)


def main():
    ap = argparse.ArgumentParser()
    for name in ("--bin", "--testbin", "--native", "--fixture", "--work"):
        ap.add_argument(name, required=True)
    a = ap.parse_args()

    qvgate = os.path.join(a.native, "gateway", "qvgate")
    seed = os.path.join(a.native, "testbin", "qvgate_seed")
    if not (os.access(qvgate, os.X_OK) and os.access(seed, os.X_OK)):
        print("SKIP: build the native preset's qvgate and qvgate_seed first (%s)" % a.native)
        return SKIP

    shutil.rmtree(a.work, ignore_errors=True)
    os.makedirs(a.work)
    # A copy of the program directory, so the plug-in's settings here touch no other test.
    program = qvdrive.copy_program(a.bin, os.path.join(a.work, "program"))
    others = os.path.join(a.work, "chinese.bin")
    with open(others, "wb") as f:
        f.write(os.urandom(20000))

    clip = os.path.basename(a.fixture)
    procs = []
    player = None
    drive = qvdrive.Drive(a.testbin)
    try:
        seeder = subprocess.Popen([seed, os.path.join(a.work, "seed"), "e2e种子", str(SEED_LIMIT),
                                   a.fixture + "=" + clip, others + "=中文 影片.bin"],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        procs.append(seeder)
        seed_port = read_line(seeder, "port ", 30)
        info_hash = read_line(seeder, "hash ", 5)

        port = free_port()
        conf = os.path.join(a.work, "qvgate.conf")
        with open(conf, "w") as f:
            f.write("listen_address = 127.0.0.1\nlisten_port = %d\ndownload_dir = %s\n"
                    "torrent_listen = 127.0.0.1:0\ndht = off\nlsd = off\ntrackers = off\n"
                    "peer = 127.0.0.1:%s\nmetadata_timeout = 30\n" % (port, os.path.join(a.work, "gw"), seed_port))
        log = open(os.path.join(a.work, "qvgate.log"), "w")
        gateway = subprocess.Popen([qvgate, "-c", conf], stdout=subprocess.PIPE, stderr=log, text=True)
        procs.append(gateway)
        read_line(gateway, "qvgate listening on ", 30)

        base = "http://127.0.0.1:%d" % port
        with open(os.path.join(program, "plugin", "QVmagnet.ini"), "w") as f:
            f.write("[QVmagnet]\nFileListServiceBase=%s\nResolverEndpointBase=%s\nTransferServerList=%s\n"
                    "TransferCookieSite=127.0.0.1\n" % (base, base, "|".join([base + "/"] * 30)))

        player = qvdrive.Program.start(program)
        assert drive.wait("text", FRAME, equals="QVplayer", timeout=40), "the player did not come up"

        # The plug-in panel, then the magnet plug-in's tile (the only plug-in there).
        drive.click("工具按钮", within="MainWindow")
        assert drive.wait("visible", "插件图片框EX1", equals="1", timeout=15), "no plug-in tile"
        drive.click("插件图片框EX1")
        assert drive.wait_window("ResolverWindow", timeout=20), "the resolver window did not open"

        drive.settext("编辑框磁力链接", "magnet:?xt=urn:btih:%s&dn=e2e" % info_hash.upper(), within="ResolverWindow")
        drive.click("按钮解析种子", within="ResolverWindow")
        ok = drive.wait("text", "透明标签提示", equals="解析成功！", timeout=60, within="ResolverWindow")
        assert ok, "parse failed: %r" % drive.text("透明标签提示", within="ResolverWindow")
        assert drive.wait("row-count", "超级列表框1", equals="2", timeout=20, within="ResolverWindow")
        rows = drive.rows("超级列表框1", within="ResolverWindow")
        names = [r[1] for r in rows]
        assert sorted(names) == sorted([clip, "中文 影片.bin"]), rows
        sizes = {r[1]: r[2] for r in rows}
        assert sizes["中文 影片.bin"] == "0M", rows

        # Double-click the clip: resolution, probe, hand-off, and the player plays it.
        started = time.monotonic()
        drive.dblclick_row("超级列表框1", names.index(clip) + 1, within="ResolverWindow")
        ok = drive.wait("text", FRAME, contains=PLAYING, timeout=90, within="MainWindow")
        took = time.monotonic() - started
        caption = drive.text(FRAME, within="MainWindow")
        status = drive.text("透明标签提示", within="ResolverWindow")
        assert ok, "not playing; caption %r, status %r" % (caption, status)
        assert clip in caption, caption
        assert status == "获取成功！", status
        assert drive.wait("picture", "播放暂停按钮", equals="pause", timeout=10, within="MainWindow"), \
            "the pause picture did not show"
        # What the user saw, kept beside the logs.
        drive.run("capture", "MainWindow", qvdrive.windows_path(os.path.join(a.work, "playing.bmp")), check=False)

        log.flush()
        with open(os.path.join(a.work, "qvgate.log"), encoding="utf-8", errors="replace") as f:
            lines = f.read()
        assert "/ftn_handler/" in lines and "-> 200" in lines, "no transfer in the gateway's log"
        whole = os.path.getsize(a.fixture) / SEED_LIMIT
        print("%s playing %.1f s after the double-click; the whole file takes ~%.1f s from the seeder"
              % (clip, took, whole))
        return 0
    finally:
        if player is not None:
            for title in ("ResolverWindow", "MainWindow"):
                drive.run("close", title, check=False, timeout=30)
            if player.wait_exit(20) is None:
                player.kill()
        for p in reversed(procs):
            if p.poll() is None:
                if p.stdin:
                    p.stdin.close()
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait(10)


if __name__ == "__main__":
    sys.exit(main())
