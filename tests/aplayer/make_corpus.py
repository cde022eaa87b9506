#!/usr/bin/env python3
"""Makes the engine's media corpus with the ffmpeg program (files only when missing).

  make_corpus.py [--bench] OUTDIR

Every video shows four solid quadrants (red top left, lime top right, blue bottom left,
white bottom right) with a grey box moving along the horizontal middle line, and every file
carries a 440 Hz tone. OUTDIR/corpus.tsv lists what was made, one file a line:
  name <TAB> width <TAB> height <TAB> duration_ms <TAB> fps      (0 0 and 0 fps: audio only)
  [<TAB> pixel aspect "16:15" when the pixels are not square]
OUTDIR/heavy.tsv lists, in the same form, clips too heavy for this machine to decode in real
time (the frame-dropping tests); the tone_* clips show four mid-tone quadrants with a tagged
matrix and range; --bench also makes the benchmark's 1080p60 clip and its HLS set.
Files for single tests (SEEK_CLIP, EXTRAS) are made beside it and left out of the list.

Besides the lists, tracks.mkv (for choosing tracks; not in corpus.tsv): the same picture with two
sound tracks, 600 Hz changing to 800 Hz at 4 s tagged "jpn" (default-flagged) and 1000 Hz tagged "chi", two SubRip tracks,
"eng" and "chi" (default-flagged, other texts: see TRACK_CUES), and three chapters (TRACK_CHAPTERS); size_change.ts:
MPEG-TS whose picture is 320x240 for 2 s, then 480x270 for 2 s (time stamps running on); the
LOUDNESS clips (1000 Hz at known levels, one with ReplayGain tags) for the sound's gain stages.
"""
import concurrent.futures
import os
import subprocess
import sys
import tempfile

SECONDS = 4
SHORT = 2  # the kinds that only have to open and decode right
HD_SECONDS = 22  # 20 s of A/V sync sampling, 10 s of benchmark playback

X264 = ["-c:v", "libx264", "-preset", "ultrafast"]
AAC = ["-c:a", "aac", "-b:a", "64k"]

# name, width, height, seconds, fps, output options (video kinds: None for audio only)
KINDS = [
    ("mp4_h264_aac.mp4", 320, 240, SECONDS, 25, X264 + ["-pix_fmt", "yuv420p"] + AAC + ["-movflags", "+faststart"]),
    ("mov_h264.mov", 320, 240, SECONDS, 25, X264 + ["-pix_fmt", "yuv420p"] + AAC),
    ("mkv_h264.mkv", 320, 240, SECONDS, 25, X264 + ["-pix_fmt", "yuv420p"] + AAC),
    ("mkv_hevc.mkv", 320, 240, SECONDS, 25,
     ["-c:v", "libx265", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-x265-params", "log-level=error"] + AAC),
    ("mkv_h264_10bit.mkv", 320, 240, SECONDS, 25, X264 + ["-pix_fmt", "yuv420p10le"] + AAC),
    ("webm_vp8_vorbis.webm", 320, 240, SECONDS, 25,
     ["-c:v", "libvpx", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "300k", "-c:a", "libvorbis"]),
    ("webm_vp9_opus.webm", 320, 240, SECONDS, 25,
     ["-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "300k", "-c:a", "libopus"]),
    ("webm_av1_opus.webm", 320, 240, SECONDS, 25,
     ["-c:v", "libaom-av1", "-usage", "realtime", "-cpu-used", "8", "-b:v", "200k", "-c:a", "libopus"]),
    ("avi_mpeg4_mp3.avi", 320, 240, SECONDS, 25, ["-c:v", "mpeg4", "-q:v", "4", "-c:a", "libmp3lame"]),
    ("flv_h264_aac.flv", 320, 240, SECONDS, 25, X264 + ["-pix_fmt", "yuv420p"] + AAC),
    ("ts_h264_aac.ts", 320, 240, SECONDS, 25, X264 + ["-pix_fmt", "yuv420p"] + AAC),
    ("mpg_mpeg2_mp2.mpg", 320, 240, SECONDS, 25,
     ["-c:v", "mpeg2video", "-q:v", "4", "-c:a", "mp2", "-b:a", "128k", "-f", "vob"]),
    ("wmv_wmv2_wma2.wmv", 320, 240, SECONDS, 25, ["-c:v", "wmv2", "-q:v", "4", "-c:a", "wmav2", "-b:a", "64k"]),
    ("rm_rv20_ac3.rm", 320, 240, SECONDS, 25, ["-c:v", "rv20", "-q:v", "4", "-c:a", "ac3", "-b:a", "96k"]),
    ("mkv_h264_ac3_srt.mkv", 320, 240, SECONDS, 25,
     X264 + ["-pix_fmt", "yuv420p", "-c:a", "ac3", "-b:a", "96k", "-c:s", "srt"]),
    ("mp4_h264_854x480.mp4", 854, 480, SECONDS, 25, X264 + ["-pix_fmt", "yuv420p"] + AAC),
    ("hd1080_h264.mp4", 1920, 1080, HD_SECONDS, 25,
     X264 + ["-pix_fmt", "yuv420p", "-b:v", "1M"] + AAC + ["-movflags", "+faststart"]),
    ("audio_mp3.mp3", 0, 0, SECONDS, 0, ["-c:a", "libmp3lame"]),
    ("audio_flac.flac", 0, 0, SECONDS, 0, ["-c:a", "flac"]),
    ("audio_wav.wav", 0, 0, SECONDS, 0, ["-c:a", "pcm_s16le"]),
    ("audio_vorbis.ogg", 0, 0, SECONDS, 0, ["-c:a", "libvorbis"]),
    ("audio_aac.m4a", 0, 0, SECONDS, 0, AAC),
    ("audio_opus.opus", 0, 0, SECONDS, 0, ["-c:a", "libopus"]),
    # Kinds from cameras, old web video, studios and audio collections: short, each adds seconds.
    ("dv_dvvideo_pcm.dv", 720, 576, SHORT, 25, ["-c:v", "dvvideo", "-pix_fmt", "yuv420p", "-c:a", "pcm_s16le"]),
    ("avi_cinepak_pcm.avi", 320, 240, SHORT, 25, ["-c:v", "cinepak", "-c:a", "pcm_s16le"]),
    ("mov_svq1_ima.mov", 320, 240, SHORT, 25, ["-c:v", "svq1", "-c:a", "adpcm_ima_qt"]),
    ("mov_prores_pcm.mov", 320, 240, SHORT, 25,
     ["-c:v", "prores_ks", "-profile:v", "0", "-pix_fmt", "yuv422p10le", "-c:a", "pcm_s16le"]),
    ("mxf_prores_pcm.mxf", 320, 240, SHORT, 25,
     # MXF takes the profile from prores_aw, not from prores_ks.
     ["-c:v", "prores_aw", "-profile:v", "2", "-pix_fmt", "yuv422p10le", "-c:a", "pcm_s16le", "-ac", "1"]),
    ("ivf_av1.ivf", 320, 240, SHORT, 25,
     ["-c:v", "libaom-av1", "-usage", "realtime", "-cpu-used", "8", "-b:v", "200k", "-an"]),
    ("flv_nellymoser.flv", 0, 0, SHORT, 0, ["-c:a", "nellymoser", "-ar", "22050", "-ac", "1"]),
    ("caf_alac.caf", 0, 0, SHORT, 0, ["-c:a", "alac"]),
    ("w64_pcm.w64", 0, 0, SHORT, 0, ["-c:a", "pcm_s16le"]),
    ("audio_tta.tta", 0, 0, SHORT, 0, ["-c:a", "tta"]),
    ("audio_wavpack.wv", 0, 0, SHORT, 0, ["-c:a", "wavpack"]),
]

# Pictures this machine cannot decode in full in real time: kept short, they cost minutes to make.
HEAVY = [
    ("uhd2160_hevc10.mkv", 3840, 2160, 3, 30,
     ["-c:v", "libx265", "-preset", "ultrafast", "-pix_fmt", "yuv420p10le", "-b:v", "6M",
      "-x265-params", "log-level=error"] + AAC),
]
# The picture's matrix and range: four mid-tone quadrants (where a wrong matrix or range shows;
# pure primaries would clip and hide it), 2 s, tagged as they were converted.
TONES = [
    ("tone_bt601_tv.mkv", "bt601", "tv", "smpte170m", "yuv420p"),
    ("tone_bt709_tv.mkv", "bt709", "tv", "bt709", "yuv420p"),
    ("tone_bt601_pc.mkv", "bt601", "pc", "smpte170m", "yuv420p"),
    ("tone_bt709_tv_10bit.mkv", "bt709", "tv", "bt709", "yuv420p10le"),
]
TONE_COLOURS = ["0xB43C3C", "0x3CB43C", "0x3C3CB4", "0x808080"]  # top left, top right, bottom left, bottom right

# Only for bench/engine: 1080p60; 1080i (25 interlaced frames, top field first); 4K HEVC
# 10-bit tagged HDR10 (PQ, BT.2020).
BENCH = [
    ("hd1080p60_h264.mp4", 1920, 1080, 10, 60,
     X264 + ["-pix_fmt", "yuv420p", "-b:v", "4M"] + AAC + ["-movflags", "+faststart"]),
    ("hd1080i_h264.ts", 1920, 1080, 10, 25,
     X264 + ["-pix_fmt", "yuv420p", "-b:v", "6M", "-flags", "+ilme+ildct", "-x264-params", "tff=1", "-top", "1",
             "-field_order", "tt"] + AAC),
    ("uhd2160_hevc10_hdr.mkv", 3840, 2160, 3, 30,
     ["-c:v", "libx265", "-preset", "ultrafast", "-pix_fmt", "yuv420p10le", "-b:v", "6M",
      "-color_primaries", "bt2020", "-color_trc", "smpte2084", "-colorspace", "bt2020nc",
      "-x265-params", "log-level=error:hdr10=1:colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc:"
      "master-display=G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,50):max-cll=1000,400"]
     + AAC),
]
# Made beside the corpus but not listed in corpus.tsv (not part of every kind's playback test):
# 720p at 6 Mbit/s with a key frame every 5 s, for seeks over a slow link.
SEEK_CLIP = ("seek720_h264.mp4", 1280, 720, 20, 25,
             X264 + ["-pix_fmt", "yuv420p", "-b:v", "6M", "-maxrate", "6M", "-bufsize", "6M",
                     "-g", "125", "-keyint_min", "125", "-sc_threshold", "0"] + AAC + ["-movflags", "+faststart"])

TRACKS = "tracks.mkv"
SIZE_CHANGE = "size_change.ts"
TRACKS_SECONDS = 8
# Per subtitle track of tracks.mkv: (language, default-flagged, cues as (start s, end s, text)).
# Cue times are the same on both tracks; the second cue overlaps nothing.
TRACK_CUES = [
    ("eng", False, [(0.5, 3.5, "english one"), (4.0, 7.5, "english two")]),
    ("chi", True, [(0.5, 3.5, "chinese one"), (4.0, 7.5, "chinese two")]),
]
TRACK_CHAPTERS = [(0, "Opening"), (3000, "Middle"), (6000, "Ending")]  # start ms, title
# mkv_chapters.mkv: 6 s, 320x240 tagged BT.709 limited range, Chinese-tagged sound, an
# English SubRip track, and these chapters (ms, title).
CHAPTERS = [(0, "第一章"), (2000, "第二章 Middle"), (4000, "End")]
EXTRAS = ["mkv_chapters.mkv"]

SRT = "1\n00:00:00,500 --> 00:00:02,000\nfirst cue\n\n2\n00:00:02,500 --> 00:00:03,500\nsecond cue\n"


def picture(w, h, seconds, fps, noise):
    """lavfi graph: the four quadrants and a box crossing the middle once per clip; with noise,
    grain that changes every frame (so a 1080p clip costs its decoder what real footage does)
    yet leaves each quadrant's colour plain."""
    bw, bh = max(16, w // 10), max(8, h // 16)
    quad = "drawbox=x=%s:y=%s:w=iw/2:h=ih/2:color=%s:t=fill"
    return (
        f"color=c=white:s={w}x{h}:r={fps}:d={seconds},"
        f"{quad % (0, 0, 'red')},{quad % ('iw/2', 0, 'lime')},{quad % (0, 'ih/2', 'blue')}[q];"
        f"color=c=gray:s={bw}x{bh}:r={fps}:d={seconds}[box];"
        f"[q][box]overlay=x='(W-w)*t/{seconds}':y=(H-h)/2,setsar=1,format=yuv420p"
        + (",noise=alls=12:allf=t" if noise else "")
    )


def make(outdir, name, w, h, seconds, fps, options):
    path = os.path.join(outdir, name)
    if os.path.exists(path):
        return
    cmd = ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"]
    if w:
        cmd += ["-f", "lavfi", "-i", picture(w, h, seconds, fps, noise=h >= 720)]
    cmd += ["-f", "lavfi", "-i", f"sine=frequency=440:sample_rate=48000:duration={seconds}"]
    srt = None
    if "-c:s" in options:  # a SubRip track from a small cue file
        srt = os.path.join(outdir, "cues.srt")
        with open(srt, "w") as f:
            f.write(SRT)
        cmd += ["-i", srt]
    if w:
        cmd += ["-map", "0:v", "-map", "1:a"] + (["-map", "2:s"] if srt else [])
        # One key frame every 4 s: a seek to the middle has to decode its way forward.
        cmd += ["-r", str(fps), "-g", str(4 * fps)]
    cmd += ["-ac", "2", "-t", str(seconds)] + options
    encode(cmd, outdir, name)


def make_chapters(outdir):
    name, seconds = EXTRAS[0], 6
    if os.path.exists(os.path.join(outdir, name)):
        return
    meta = os.path.join(outdir, "chapters.ffmeta")
    with open(meta, "w", encoding="utf-8") as f:
        f.write(";FFMETADATA1\n")
        ends = [start for start, _ in CHAPTERS[1:]] + [seconds * 1000]
        for (start, title), end in zip(CHAPTERS, ends):
            f.write("[CHAPTER]\nTIMEBASE=1/1000\nSTART=%d\nEND=%d\ntitle=%s\n" % (start, end, title))
    srt = os.path.join(outdir, "cues.srt")
    with open(srt, "w") as f:
        f.write(SRT)
    cmd = ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
           "-f", "lavfi", "-i", picture(320, 240, seconds, 25, noise=False),
           "-f", "lavfi", "-i", f"sine=frequency=440:sample_rate=48000:duration={seconds}",
           "-i", srt, "-i", meta,
           "-map", "0:v", "-map", "1:a", "-map", "2:s", "-map_chapters", "3",
           "-metadata:s:a:0", "language=chi", "-metadata:s:s:0", "language=eng",
           "-r", "25", "-g", "100", "-ac", "2", "-t", str(seconds)] + X264 + [
           "-pix_fmt", "yuv420p", "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709",
           "-color_range", "tv"] + AAC + ["-c:s", "srt"]
    encode(cmd, outdir, name)


def encode(cmd, outdir, name):
    path = os.path.join(outdir, name)
    # Written next to the target and renamed, so an interrupted run leaves no half file.
    fd, tmp = tempfile.mkstemp(dir=outdir, prefix=".part-", suffix=os.path.splitext(name)[1])
    os.close(fd)
    try:
        subprocess.run(cmd + [tmp], check=True)
        os.chmod(tmp, 0o644)
        os.replace(tmp, path)
    finally:
        if os.path.exists(tmp):
            os.remove(tmp)


def srt_time(seconds):
    ms = int(round(seconds * 1000))
    return "%02d:%02d:%02d,%03d" % (ms // 3600000, ms // 60000 % 60, ms // 1000 % 60, ms % 1000)


FFMPEG = ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"]


def make_from_parts(outdir, name, build):
    """Makes outdir/name (when missing) by build(work, tmp): the parts in a scratch folder, the
    result written to tmp and moved in place only when whole."""
    path = os.path.join(outdir, name)
    if os.path.exists(path):
        return
    work = tempfile.mkdtemp(dir=outdir, prefix=".parts-")
    try:
        tmp = os.path.join(work, name)
        build(work, tmp)
        os.chmod(tmp, 0o644)
        os.replace(tmp, path)
    finally:
        for entry in os.listdir(work):
            os.remove(os.path.join(work, entry))
        os.rmdir(work)


# For the sound's gain stages (FLAC keeps the ReplayGain tags as they are): 1000 Hz, name,
# amplitude expression over t, seconds, tags.
LOUDNESS = [
    ("tone_half.flac", "0.5", 12, []),
    # Loud for 3 s, then -30 dBFS: the quiet passage the normalisation raises.
    ("tone_loud_quiet.flac", "if(lt(t\\,3)\\,0.5\\,0.0316)", 12, []),
    ("tone_quiet_rg.flac", "0.0316", 8,
     ["-metadata", "REPLAYGAIN_TRACK_GAIN=+6.00 dB", "-metadata", "REPLAYGAIN_ALBUM_GAIN=+12.00 dB"]),
]


def make_loudness(outdir, name, amplitude, seconds, tags):
    def build(work, tmp):
        # Both channels in the expression: an upmix of one would lower the level by 3 dB.
        tone = "%s*sin(2*PI*1000*t)" % amplitude
        subprocess.run(FFMPEG + ["-f", "lavfi", "-i", "aevalsrc=%s|%s:s=48000:d=%d" % (tone, tone, seconds),
                                 "-c:a", "flac"] + tags + [tmp], check=True)
    make_from_parts(outdir, name, build)


def make_tracks(outdir):
    make_from_parts(outdir, TRACKS, build_tracks)


def build_tracks(work, tmp):
    subs = []
    for n, (_, _, cues) in enumerate(TRACK_CUES):
        sub = os.path.join(work, "s%d.srt" % n)
        with open(sub, "w") as f:
            for i, (a, b, text) in enumerate(cues, 1):
                f.write("%d\n%s --> %s\n%s\n\n" % (i, srt_time(a), srt_time(b), text))
        subs.append(sub)
    meta = os.path.join(work, "chapters.txt")
    with open(meta, "w") as f:
        f.write(";FFMETADATA1\n")
        ends = [c[0] for c in TRACK_CHAPTERS[1:]] + [TRACKS_SECONDS * 1000]
        for (start, title), end in zip(TRACK_CHAPTERS, ends):
            f.write("[CHAPTER]\nTIMEBASE=1/1000\nSTART=%d\nEND=%d\ntitle=%s\n" % (start, end, title))
    s, fps = TRACKS_SECONDS, 25
    cmd = FFMPEG + [
           "-f", "lavfi", "-i", picture(320, 240, s, fps, noise=False),
           # 600 Hz, from 4 s on 800 Hz: where the change is heard shows the sound's timing.
           "-f", "lavfi", "-i", "aevalsrc=0.5*sin(2*PI*if(lt(t\\,4)\\,600\\,800)*t):s=48000:d=%d" % s,
           "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000:duration=%d" % s,
           "-i", subs[0], "-i", subs[1], "-f", "ffmetadata", "-i", meta,
           "-map", "0:v", "-map", "1:a", "-map", "2:a", "-map", "3:s", "-map", "4:s", "-map_chapters", "5",
           "-r", str(fps), "-g", str(4 * fps), "-t", str(s)] + X264 + ["-pix_fmt", "yuv420p"] + AAC + [
           "-ac", "2", "-c:s", "srt",
           "-metadata:s:a:0", "language=jpn", "-metadata:s:a:0", "title=600/800 Hz",
           "-metadata:s:a:1", "language=chi", "-metadata:s:a:1", "title=1000 Hz",
           "-disposition:a:0", "default", "-disposition:a:1", "0"]
    for n, (language, default, _) in enumerate(TRACK_CUES):
        cmd += ["-metadata:s:s:%d" % n, "language=" + language,
                "-disposition:s:%d" % n, "default" if default else "0"]
    subprocess.run(cmd + [tmp], check=True)


# Only for bench/engine: the seek clip cut into HLS segments (at its key frames), the same media
# as one MP4 against many small requests.
HLS_BENCH = "hls720.m3u8"


def make_hls_bench(outdir):
    if os.path.exists(os.path.join(outdir, HLS_BENCH)):
        return
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", os.path.join(outdir, SEEK_CLIP[0]),
                    "-c", "copy", "-f", "hls", "-hls_time", "5", "-hls_playlist_type", "vod",
                    "-hls_segment_filename", os.path.join(outdir, "hls720_seg%d.ts"), os.path.join(outdir, HLS_BENCH)],
                   check=True, timeout=120)


def make_size_change(outdir):
    make_from_parts(outdir, SIZE_CHANGE, build_size_change)


def build_size_change(work, tmp):
    parts = []
    for n, (w, h) in enumerate([(320, 240), (480, 270)]):
        part = os.path.join(work, "p%d.ts" % n)
        subprocess.run(FFMPEG + ["-f", "lavfi", "-i", picture(w, h, 2, 25, noise=False),
                        "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2",
                        "-map", "0:v", "-map", "1:a", "-r", "25", "-g", "50", "-t", "2"] + X264 +
                       ["-pix_fmt", "yuv420p"] + AAC + ["-ac", "2", "-output_ts_offset", str(2 * n),
                                                        "-f", "mpegts", part], check=True)
        parts.append(part)
    subprocess.run(FFMPEG + ["-i", "concat:" + "|".join(parts), "-c", "copy", "-f", "mpegts", tmp], check=True)


def make_tone(outdir, name, matrix, rng, space, pix_fmt):
    path = os.path.join(outdir, name)
    if os.path.exists(path):
        return
    quad = "drawbox=x=%s:y=%s:w=iw/2:h=ih/2:color=%s:t=fill"
    c = TONE_COLOURS
    graph = (f"color=c={c[3]}:s=320x240:r=25:d=2,{quad % (0, 0, c[0])},{quad % ('iw/2', 0, c[1])},"
             f"{quad % (0, 'ih/2', c[2])},setsar=1,"
             f"scale=out_color_matrix={matrix}:out_range={rng},format={pix_fmt}")
    fd, tmp = tempfile.mkstemp(dir=outdir, prefix=".part-", suffix=".mkv")
    os.close(fd)
    try:
        subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", graph,
                        "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", pix_fmt, "-colorspace", space,
                        "-color_primaries", "bt709" if space == "bt709" else "smpte170m",
                        "-color_trc", "bt709" if space == "bt709" else "smpte170m", "-color_range", rng, tmp],
                       check=True)
        os.chmod(tmp, 0o644)
        os.replace(tmp, path)
    finally:
        if os.path.exists(tmp):
            os.remove(tmp)


# Clips whose pixels are not square: the pixel aspect, a sixth column of the list.
PIXEL_ASPECT = {"dv_dvvideo_pcm.dv": "16:15"}


def write_list(path, kinds):
    lines = ["%s\t%d\t%d\t%d\t%d%s\n" % (name, w, h, seconds * 1000, fps,
                                          "\t" + PIXEL_ASPECT[name] if name in PIXEL_ASPECT else "")
             for name, w, h, seconds, fps, _ in kinds]
    with open(path, "w") as f:
        f.writelines(lines)


def main():
    args = sys.argv[1:]
    bench = "--bench" in args
    args = [a for a in args if a != "--bench"]
    if len(args) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    outdir = args[0]
    os.makedirs(outdir, exist_ok=True)
    # Two at a time: most encoders here use one core.
    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        jobs = {pool.submit(make, outdir, *kind): kind[0]
                for kind in KINDS + [SEEK_CLIP] + HEAVY + (BENCH if bench else [])}
        jobs.update({pool.submit(make_tone, outdir, *tone): tone[0] for tone in TONES})
        jobs[pool.submit(make_chapters, outdir)] = EXTRAS[0]
        jobs[pool.submit(make_tracks, outdir)] = TRACKS
        jobs[pool.submit(make_size_change, outdir)] = SIZE_CHANGE
        jobs.update({pool.submit(make_loudness, outdir, *clip): clip[0] for clip in LOUDNESS})
        failed = [jobs[j] for j in jobs if j.exception()]
    if failed:
        print("make_corpus: ffmpeg failed for " + ", ".join(failed), file=sys.stderr)
        return 1
    if bench:
        make_hls_bench(outdir)  # from the seek clip, made above
    write_list(os.path.join(outdir, "corpus.tsv"), KINDS)
    write_list(os.path.join(outdir, "heavy.tsv"), HEAVY)
    return 0


if __name__ == "__main__":
    sys.exit(main())
