#!/usr/bin/env python3
"""Makes the picture fixtures (files only when missing) with the ffmpeg program.

  make_pictures.py OUTDIR

  rotate_<deg>.mp4   320x180 H.264, quadrants red / lime over blue / white, no sound, whose
                     video tkhd matrix turns it by <deg> clockwise (0, 90, 180, 270) or mirrors
                     it (mirror: left and right swapped). The matrix is written here: ffmpeg 5.1
                     no longer writes one from a "rotate" tag.
  pq_patches.mkv     HEVC 10-bit BT.2020 PQ, left half a flat grey at 203 nits, right half at
                     1000 nits (mastering display 1000 nits, MaxCLL 1000), 2 s.
  pq_bare.mkv        the same picture without mastering or content-light metadata.
  hlg_patch.mkv      HEVC 10-bit BT.2020 HLG, the whole picture at 75 % signal (reference white).
  hdr_scene.mkv      HDR10 640x360, 10 s: a grey ramp from black to 1000 nits over colour bars at 400
                     nits (the README's picture of the tone mapping).
  interlaced.ts      H.264 1080-line style interlaced (top field first) 320x240 at 25 frames
                     (50 fields) a second, a white bar on black moving 8 px a field (from x 40 to 240, again and again).
  gradient10.mkv     HEVC 10-bit (lossless) 640x64, a horizontal ramp of 64 ten-bit codes
                     (16 eight-bit steps): drawn without dither it bands 40 px wide.
  short_picture.mkv  picture for 3 s (frames 0.25 s apart at the end too), sound for 12 s.
"""
import hashlib
import os
import struct
import subprocess
import sys
import tempfile

FFMPEG = ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"]

# Clockwise display rotations as ISO/IEC 14496-12 matrices (a b u / c d v / x y w; a-d and x, y
# in 16.16, u, v, w in 2.30), with the translation that keeps the picture in the first quadrant.
ONE, W_ONE = 0x10000, 0x40000000


def matrix(kind, w, h):
    a, b, c, d, x, y = {
        "0": (ONE, 0, 0, ONE, 0, 0),
        "90": (0, ONE, -ONE, 0, h * ONE, 0),
        "180": (-ONE, 0, 0, -ONE, w * ONE, h * ONE),
        "270": (0, -ONE, ONE, 0, 0, w * ONE),
        "mirror": (-ONE, 0, 0, ONE, w * ONE, 0),
    }[kind]
    return struct.pack(">9i", a, b, 0, c, d, 0, x, y, W_ONE)


def boxes(data, start, end):
    """(type, box start, payload start, box end) of the boxes between start and end."""
    at = start
    while at + 8 <= end:
        size, kind = struct.unpack(">I4s", data[at:at + 8])
        head = 8
        if size == 1:
            size = struct.unpack(">Q", data[at + 8:at + 16])[0]
            head = 16
        elif size == 0:
            size = end - at
        if size < head or at + size > end:
            raise ValueError("broken box at %d" % at)
        yield kind, at, at + head, at + size
        at += size


def set_video_matrix(data, kind, w, h):
    data = bytearray(data)
    for k, _, body, end in boxes(data, 0, len(data)):
        if k != b"moov":
            continue
        for tk, _, tbody, tend in boxes(data, body, end):
            if tk != b"trak":
                continue
            inner = list(boxes(data, tbody, tend))
            if not any(data[s:e].find(b"vide") >= 0 for t, _, s, e in inner if t == b"mdia"):
                continue
            for t, _, s, _ in inner:
                if t == b"tkhd":
                    # version and flags, times, track id, duration, reserved, layer, group,
                    # volume: 40 bytes before the matrix (52 with version 1's 64-bit times)
                    offset = s + (40 if data[s] == 0 else 52)
                    data[offset:offset + 36] = matrix(kind, w, h)
                    return bytes(data)
    raise ValueError("no video tkhd")


def quadrants(w, h, seconds, fps):
    quad = "drawbox=x=%s:y=%s:w=iw/2:h=ih/2:color=%s:t=fill"
    return (f"color=c=white:s={w}x{h}:r={fps}:d={seconds},{quad % (0, 0, 'red')},"
            f"{quad % ('iw/2', 0, 'lime')},{quad % (0, 'ih/2', 'blue')},setsar=1,format=yuv420p")


def written(outdir, name, build):
    """Calls build(tmp) and moves tmp to outdir/name when it is whole; nothing when it exists."""
    path = os.path.join(outdir, name)
    if os.path.exists(path):
        return
    fd, tmp = tempfile.mkstemp(dir=outdir, prefix=".part-", suffix=os.path.splitext(name)[1])
    os.close(fd)
    try:
        build(tmp)
        os.chmod(tmp, 0o644)
        os.replace(tmp, path)
    finally:
        if os.path.exists(tmp):
            os.remove(tmp)


def make_rotated(outdir, kind):
    def build(tmp):
        subprocess.run(FFMPEG + ["-f", "lavfi", "-i", quadrants(320, 180, 2, 25), "-c:v", "libx264",
                                 "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "50", "-f", "mp4", tmp],
                       check=True)
        with open(tmp, "rb") as f:
            data = f.read()
        with open(tmp, "wb") as f:
            f.write(set_video_matrix(data, kind, 320, 180))
    written(outdir, "rotate_%s.mp4" % kind, build)


# SMPTE ST 2084 inverse EOTF: nits -> signal 0..1.
def pq_signal(nits):
    m1, m2, c1, c2, c3 = 2610 / 16384, 2523 / 4096 * 128, 3424 / 4096, 2413 / 4096 * 32, 2392 / 4096 * 32
    y = (nits / 10000.0) ** m1
    return ((c1 + c2 * y) / (1 + c3 * y)) ** m2


def limited10(signal):
    return int(round(64 + 876 * signal))


def raw_frames(w, h, frames, luma_of_x):
    """yuv420p10le frames: each column's luma from luma_of_x, chroma neutral."""
    row = b"".join(struct.pack("<H", luma_of_x(x)) for x in range(w))
    y = row * h
    c = struct.pack("<H", 512) * ((w // 2) * (h // 2))
    return (y + c + c) * frames


def hevc10(tmp, w, h, fps, frames, luma_of_x, trc, params, lossless=False):
    x265 = "log-level=error:" + ("lossless=1" if lossless else "crf=4") + (":" + params if params else "")
    subprocess.run(FFMPEG + ["-f", "rawvideo", "-pix_fmt", "yuv420p10le", "-s", "%dx%d" % (w, h), "-r", str(fps),
                             "-i", "-", "-c:v", "libx265", "-preset", "ultrafast", "-pix_fmt", "yuv420p10le",
                             "-x265-params", x265, "-color_primaries", "bt2020", "-color_trc", trc,
                             "-colorspace", "bt2020nc", "-color_range", "tv", tmp],
                   input=raw_frames(w, h, frames, luma_of_x), check=True)


HDR10 = ("hdr10=1:repeat-headers=1:colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc:"
         "master-display=G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,50):max-cll=1000,400")
PATCH_NITS = (203, 1000)


def make_pq(outdir, name, params):
    left, right = (limited10(pq_signal(n)) for n in PATCH_NITS)
    written(outdir, name, lambda tmp: hevc10(tmp, 320, 240, 25, 50, lambda x: left if x < 160 else right,
                                             "smpte2084", params))


def make_hlg(outdir):
    # HLG reference white (BT.2408): 75 % signal.
    code = limited10(0.75)
    written(outdir, "hlg_patch.mkv", lambda tmp: hevc10(tmp, 320, 240, 25, 50, lambda x: code, "arib-std-b67",
                                                       "colorprim=bt2020:transfer=arib-std-b67:colormatrix=bt2020nc"))


def make_hdr_scene(outdir):
    """The README's tone-mapping picture: a grey ramp from black to 1000 nits over colour bars
    at 400 nits (BT.2020 primaries and their mixes), HDR10, 640x360."""
    w, h = 640, 360
    bars = [(1, 0, 0), (0, 1, 0), (0, 0, 1), (0, 1, 1), (1, 0, 1), (1, 1, 0), (1, 1, 1), (0.2, 0.2, 0.2)]

    def yuv(r, g, b):
        r, g, b = (pq_signal(c) for c in (r, g, b))
        y = 0.2627 * r + 0.6780 * g + 0.0593 * b
        return (int(round(64 + 876 * y)), int(round(512 + 896 * (b - y) / 1.8814)),
                int(round(512 + 896 * (r - y) / 1.4746)))

    ys, us, vs = bytearray(), bytearray(), bytearray()
    rows = []
    for y in range(h):
        row = []
        for x in range(w):
            if y < h // 2:
                signal = pq_signal(1000) * x / (w - 1)  # even PQ steps up to the content's peak
                code = limited10(signal)
                row.append((code, 512, 512))
            else:
                c = bars[x * len(bars) // w]
                row.append(yuv(*(400 * v for v in c)))
        rows.append(row)
    for row in rows:
        ys += b"".join(struct.pack("<H", p[0]) for p in row)
    for y in range(0, h, 2):
        us += b"".join(struct.pack("<H", rows[y][x][1]) for x in range(0, w, 2))
        vs += b"".join(struct.pack("<H", rows[y][x][2]) for x in range(0, w, 2))
    frame = bytes(ys + us + vs)

    def build(tmp):
        subprocess.run(FFMPEG + ["-f", "rawvideo", "-pix_fmt", "yuv420p10le", "-s", "%dx%d" % (w, h), "-r", "25",
                                 "-i", "-", "-c:v", "libx265", "-preset", "ultrafast", "-pix_fmt", "yuv420p10le",
                                 "-x265-params", "log-level=error:crf=8:" + HDR10, "-color_primaries", "bt2020",
                                 "-color_trc", "smpte2084", "-colorspace", "bt2020nc", "-color_range", "tv", tmp],
                       input=frame * 250, check=True)  # 10 s: long enough to be seen playing
    written(outdir, "hdr_scene.mkv", build)


def make_gradient(outdir):
    base = 400
    written(outdir, "gradient10.mkv", lambda tmp: hevc10(tmp, 640, 64, 25, 25, lambda x: base + x * 64 // 640,
                                                        "bt709", "", lossless=True))


def make_interlaced(outdir):
    # 50 progressive pictures a second woven into 25 frames, top field first.
    graph = ("color=c=black:s=320x240:r=50:d=2[bg];color=c=white:s=40x240:r=50:d=2[bar];"
             "[bg][bar]overlay=x='mod(40+8*n\\,240)':y=0,interlace=scan=tff:lowpass=0,setsar=1,format=yuv420p")
    written(outdir, "interlaced.ts", lambda tmp: subprocess.run(
        FFMPEG + ["-f", "lavfi", "-i", graph, "-c:v", "libx264", "-preset", "ultrafast", "-qp", "10",
                  # -top 1: libx264 takes the field order from the frames, not from tff=1.
                  "-flags", "+ilme+ildct", "-x264-params", "tff=1", "-top", "1", "-field_order", "tt", "-r", "25",
                  "-f", "mpegts", tmp], check=True))


def make_short_picture(outdir):
    graph = quadrants(320, 240, 3, 4)
    written(outdir, "short_picture.mkv", lambda tmp: subprocess.run(
        FFMPEG + ["-f", "lavfi", "-i", graph, "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=12",
                  "-map", "0:v", "-map", "1:a", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                  "-c:a", "aac", "-b:a", "64k", tmp], check=True))


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    outdir = sys.argv[1]
    os.makedirs(outdir, exist_ok=True)
    # Clips made by another version of this script are made again: a fixed maker must not leave
    # the old clips in a build tree (they are kept otherwise, being slow to make).
    with open(os.path.abspath(__file__), "rb") as f:
        version = hashlib.sha256(f.read()).hexdigest()
    stamp = os.path.join(outdir, ".maker")
    if not os.path.exists(stamp) or open(stamp).read() != version:
        for name in os.listdir(outdir):
            if not name.startswith("."):
                os.remove(os.path.join(outdir, name))
    for kind in ("0", "90", "180", "270", "mirror"):
        make_rotated(outdir, kind)
    make_pq(outdir, "pq_patches.mkv", HDR10)
    make_pq(outdir, "pq_bare.mkv", "colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc")
    make_hlg(outdir)
    make_hdr_scene(outdir)
    make_gradient(outdir)
    make_interlaced(outdir)
    make_short_picture(outdir)
    with open(stamp, "w") as f:
        f.write(version)
    return 0


if __name__ == "__main__":
    sys.exit(main())
