#!/usr/bin/env python3
"""make_thumbnail_media.py OUTDIR

Media for the seek-bar pictures and the covers, made with the Debian ffmpeg program (only the
files missing):
  colours.mp4        8 s, 320x180 H.264, one plain colour a second (COLOURS), a key frame at
                     each second, a 440 Hz tone, and three chapters
  colours.ts         the same in MPEG-TS (no index: a seek lands anywhere)
  rotated.mp4        2 s, 320x180 stored with the left half red and the right half blue, its
                     track matrix turned a quarter clockwise as a phone writes it: upright the
                     picture is 180 wide and 320 tall, red on top
  cover.mp3          3 s of sound with an ID3 APIC front cover (magenta, 200x200) and artist and
                     title tags (ARTIST, TITLE)
  cover.m4a          3 s of AAC with an MP4 covr picture (yellow PNG, 120x120)
  cover.flac         3 s of FLAC with a PICTURE block (cyan PNG, 160x90)
  folder/song.flac   3 s of sound, no picture inside, with cover.jpg (green, 240x180) beside it
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

COLOURS = ["red", "lime", "blue", "yellow", "magenta", "cyan", "white", "black"]
ARTIST = "测试歌手"
TITLE = "封面之歌"
CHAPTERS = [(0, "开头"), (3000, "中段"), (6000, "结尾")]


def run(cmd):
    subprocess.run(["ffmpeg", "-v", "error", "-y"] + cmd, check=True)


def make_colours(path, tmp):
    parts = "".join(f"color=c={c}:s=320x180:r=25:d=1[v{i}];" for i, c in enumerate(COLOURS))
    concat = "".join(f"[v{i}]" for i in range(len(COLOURS)))
    graph = parts + f"{concat}concat=n={len(COLOURS)}:v=1:a=0,format=yuv420p[out]"
    meta = os.path.join(tmp, "chapters.txt")
    with open(meta, "w", encoding="utf-8") as f:
        f.write(";FFMETADATA1\n")
        ends = [c[0] for c in CHAPTERS[1:]] + [len(COLOURS) * 1000]
        for (start, title), end in zip(CHAPTERS, ends):
            f.write(f"[CHAPTER]\nTIMEBASE=1/1000\nSTART={start}\nEND={end}\ntitle={title}\n")
    run(["-filter_complex", graph, "-f", "lavfi", "-i", f"sine=f=440:d={len(COLOURS)}:r=48000",
         "-i", meta, "-map", "[out]", "-map", "0:a", "-map_chapters", "1",
         "-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-keyint_min", "25", "-sc_threshold", "0",
         "-force_key_frames", "expr:gte(t,n_forced)", "-c:a", "aac", "-b:a", "64k", "-shortest", path])


def make_colours_ts(path, tmp):
    mp4 = os.path.join(tmp, "colours.mp4")
    make_colours(mp4, tmp)
    run(["-i", mp4, "-map", "0:v", "-map", "0:a", "-c", "copy", "-f", "mpegts", path])


def set_quarter_turn(path):
    """Writes the clockwise quarter-turn matrix into the video track's tkhd (version 0 or 1)."""
    data = bytearray(open(path, "rb").read())

    def boxes(start, end):
        at = start
        while at + 8 <= end:
            size, kind = struct.unpack(">I4s", data[at:at + 8])
            header = 8
            if size == 1:
                size = struct.unpack(">Q", data[at + 8:at + 16])[0]
                header = 16
            if size < header:
                return
            yield kind, at, at + header, at + size
            at += size

    done = False
    for kind, _, body, end in boxes(0, len(data)):
        if kind != b"moov":
            continue
        for tkind, _, tbody, tend in boxes(body, end):
            if tkind != b"trak":
                continue
            children = {k: (b, e) for k, _, b, e in boxes(tbody, tend)}
            mdia = children.get(b"mdia")
            handler = None
            if mdia:
                for mk, _, mb, me in boxes(*mdia):
                    if mk == b"hdlr":
                        handler = bytes(data[mb + 8:mb + 12])
            if handler != b"vide" or b"tkhd" not in children:
                continue
            tb, _ = children[b"tkhd"]
            version = data[tb]
            matrix_at = tb + 4 + (32 if version == 1 else 20) + 8 + 8
            w, h = struct.unpack(">II", data[matrix_at + 36:matrix_at + 44])
            # a b u / c d v / x y w: x' = -y (rotate), translated by the stored height
            matrix = [0, 0x10000, 0, -0x10000, 0, 0, (h >> 16) << 16, 0, 0x40000000]
            data[matrix_at:matrix_at + 36] = struct.pack(">9i", *matrix)
            done = True
    if not done:
        raise SystemExit("no video tkhd in " + path)
    open(path, "wb").write(bytes(data))


def make_rotated(path, tmp):
    plain = os.path.join(tmp, "plain.mp4")
    run(["-f", "lavfi", "-i", "color=c=blue:s=320x180:r=25:d=2",
         "-vf", "drawbox=x=0:y=0:w=160:h=180:color=red:t=fill,format=yuv420p",
         "-c:v", "libx264", "-preset", "ultrafast", "-g", "25", plain])
    set_quarter_turn(plain)
    os.replace(plain, path)


def make_cover_mp3(path, tmp):
    cover = os.path.join(tmp, "front.jpg")
    run(["-f", "lavfi", "-i", "color=c=magenta:s=200x200:d=1", "-frames:v", "1", cover])
    run(["-f", "lavfi", "-i", "sine=f=660:d=3:r=44100", "-i", cover, "-map", "0:a", "-map", "1:v",
         "-c:a", "libmp3lame", "-b:a", "96k", "-c:v", "copy", "-id3v2_version", "3",
         "-metadata", f"artist={ARTIST}", "-metadata", f"title={TITLE}",
         "-metadata:s:v", "title=Album cover", "-metadata:s:v", "comment=Cover (front)",
         "-disposition:v", "attached_pic", path])


def make_cover_with(codec, colour, size):
    def make(path, tmp):
        picture = os.path.join(tmp, colour + ".png")
        run(["-f", "lavfi", "-i", f"color=c={colour}:s={size}:d=1", "-frames:v", "1", picture])
        run(["-f", "lavfi", "-i", "sine=f=660:d=3:r=44100", "-i", picture, "-map", "0:a", "-map", "1:v",
             "-c:a", codec, "-c:v", "copy", "-disposition:v", "attached_pic", path])
    return make


def make_folder_song(folder, tmp):
    os.makedirs(folder, exist_ok=True)
    song = os.path.join(folder, "song.flac")
    if not os.path.exists(song):
        run(["-f", "lavfi", "-i", "sine=f=550:d=3:r=44100", "-c:a", "flac", song + ".part.flac"])
        os.replace(song + ".part.flac", song)
    cover = os.path.join(folder, "cover.jpg")
    if not os.path.exists(cover):
        run(["-f", "lavfi", "-i", "color=c=lime:s=240x180:d=1", "-frames:v", "1", cover + ".part.jpg"])
        os.replace(cover + ".part.jpg", cover)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        for name, make in [("colours.mp4", make_colours), ("colours.ts", make_colours_ts), ("rotated.mp4", make_rotated),
                           ("cover.mp3", make_cover_mp3), ("cover.m4a", make_cover_with("aac", "yellow", "120x120")),
                           ("cover.flac", make_cover_with("flac", "cyan", "160x90"))]:
            path = os.path.join(out, name)
            if os.path.exists(path):
                continue
            part = os.path.join(tmp, "part." + name)
            make(part, tmp)
            shutil.move(part, path)
        make_folder_song(os.path.join(out, "folder"), tmp)


if __name__ == "__main__":
    main()
