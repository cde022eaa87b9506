#!/usr/bin/env python3
"""Spoken test sound with known sentence times, made with espeak-ng and sox.

make_speech.py <out_dir> [--bed none|music|melody] [--seconds N] [--seed N] [--video [--track-shift MS]]
               [--long MINUTES]

Writes <out_dir>/speech.wav (8000 Hz mono, 16-bit), <out_dir>/cues.tsv (start_ms TAB end_ms of
every sentence as spoken), <out_dir>/other.tsv (the cue times of another film: the same kind
of sentences laid out by another seed), and with --video <out_dir>/speech.mkv (a grey picture
with the sound at 48 kHz; with --track-shift also <out_dir>/speech_track.mkv, the same with a SubRip
track of the sentences written MS earlier, so MS is the delay that puts them right). Only what is
missing is made. --long (for the benchmark) also writes <out_dir>/long.mkv: the sound looped to
that many minutes under a 10 fps grey picture, and <out_dir>/long.tsv, the sentences' times in it.
"""
import argparse
import array
import math
import os
import random
import subprocess
import sys
import wave

RATE = 8000
WORDS = ("the quick brown fox jumps over a lazy dog while seven small boats drift along the quiet "
         "river and nobody knows when the old train will come back to the station tonight "
         "please remember to close every window before the storm arrives from the north "
         "my sister painted a yellow house near the forest with a red door and tall chimney").split()


def run(*cmd):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def read_wav(path):
    with wave.open(path, "rb") as w:
        assert w.getframerate() == RATE and w.getnchannels() == 1 and w.getsampwidth() == 2
        data = array.array("h")
        data.frombytes(w.readframes(w.getnframes()))
        return data


def voiced_span(samples):
    """First and last sample louder than a whisper: espeak pads its sentences with silence."""
    loud = [i for i, v in enumerate(samples) if abs(v) > 800]
    return (loud[0], loud[-1] + 1) if loud else (0, 0)


def layout(rng, lengths, seconds):
    """Start sample of each sentence: irregular gaps, so only one offset fits."""
    starts, t = [], int(2.5 * RATE)
    for n in lengths:
        if t + n > seconds * RATE:
            break
        starts.append(t)
        t += n + int(rng.uniform(0.6, 4.5) * RATE)
    return starts


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--bed", default="none", choices=("none", "music", "melody"))
    ap.add_argument("--seconds", type=int, default=150)
    ap.add_argument("--seed", type=int, default=7)
    ap.add_argument("--video", action="store_true")
    ap.add_argument("--track-shift", type=int)
    ap.add_argument("--long", type=int)
    a = ap.parse_args()
    os.makedirs(a.out, exist_ok=True)
    wav = os.path.join(a.out, "speech.wav")
    mkv = os.path.join(a.out, "speech.mkv")
    track = os.path.join(a.out, "speech_track.mkv")
    if os.path.exists(wav) and (not a.video or os.path.exists(mkv)) and (a.track_shift is None or os.path.exists(track)):
        return make_long(a, wav)
    rng = random.Random(a.seed)
    tmp = os.path.join(a.out, "parts")
    os.makedirs(tmp, exist_ok=True)
    sentences = []
    for i in range(int(a.seconds / 4)):
        text = " ".join(rng.choice(WORDS) for _ in range(rng.randint(3, 12)))
        raw, part = os.path.join(tmp, f"{i}.raw.wav"), os.path.join(tmp, f"{i}.wav")
        run("espeak-ng", "-v", "en", "-s", str(rng.randint(140, 190)), "-w", raw, text)
        run("sox", raw, "-r", str(RATE), "-c", "1", "-b", "16", part)
        s = read_wav(part)
        lo, hi = voiced_span(s)
        sentences.append(s[lo:hi])
    starts = layout(rng, [len(s) for s in sentences], a.seconds)
    timeline = array.array("h", bytes(2 * a.seconds * RATE))
    with open(os.path.join(a.out, "cues.tsv"), "w") as f:
        for s, start in zip(sentences, starts):
            timeline[start:start + len(s)] = s
            f.write(f"{start * 1000 // RATE}\t{(start + len(s)) * 1000 // RATE}\n")
    other_rng = random.Random(a.seed + 1000)
    lengths = [len(s) for s in sentences]
    other_rng.shuffle(lengths)
    with open(os.path.join(a.out, "other.tsv"), "w") as f:
        for n, start in zip(lengths, layout(other_rng, lengths, a.seconds)):
            f.write(f"{start * 1000 // RATE}\t{(start + n) * 1000 // RATE}\n")
    dry = os.path.join(tmp, "dry.wav")
    with wave.open(dry, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(timeline.tobytes())
    if a.bed == "music":
        # Two wavering tones and pink noise under the voices, about as loud as they are.
        tones = os.path.join(tmp, "tones.wav")
        noise = os.path.join(tmp, "noise.wav")
        run("sox", "-n", "-r", str(RATE), "-c", "1", "-b", "16", tones, "synth", str(a.seconds),
            "sine", "220", "sine", "330", "remix", "1", "tremolo", "0.7", "60")
        run("sox", "-n", "-r", str(RATE), "-c", "1", "-b", "16", noise, "synth", str(a.seconds),
            "pinknoise")
        run("sox", "-m", "-v", "0.9", dry, "-v", "0.25", tones, "-v", "0.12", noise, wav + ".part.wav")
    elif a.bed == "melody":
        # Notes of a quarter to most of a second, with overtones, nearly as loud as the voices.
        melody = os.path.join(tmp, "melody.wav")
        write_melody(melody, a.seconds, random.Random(a.seed + 2000))
        run("sox", "-m", "-v", "0.9", dry, "-v", "0.7", melody, wav + ".part.wav")
    else:
        os.replace(dry, wav + ".part.wav")
    os.replace(wav + ".part.wav", wav)
    if a.video:
        run("ffmpeg", "-y", "-f", "lavfi", "-i", f"color=c=gray:s=320x240:r=25:d={a.seconds}",
            "-i", wav, "-c:v", "libx264", "-preset", "ultrafast", "-g", "50", "-c:a", "aac",
            "-ar", "48000", "-shortest", mkv + ".part.mkv")
        os.replace(mkv + ".part.mkv", mkv)
        if a.track_shift is not None:
            srt = os.path.join(tmp, "track.srt")
            with open(srt, "w") as f:
                n = 0
                for line in open(os.path.join(a.out, "cues.tsv")):
                    s, e = (int(x) - a.track_shift for x in line.split())
                    if s < 0:
                        continue
                    n += 1
                    f.write(f"{n}\n{stamp(s)} --> {stamp(e)}\nsentence {n}\n\n")
            run("ffmpeg", "-y", "-i", mkv, "-i", srt, "-map", "0", "-map", "1", "-c", "copy",
                "-metadata:s:s:0", "language=eng", track + ".part.mkv")
            os.replace(track + ".part.mkv", track)
    return make_long(a, wav)


def write_melody(path, seconds, rng):
    n = seconds * RATE
    out = array.array("h", bytes(2 * n))
    t = 0
    while t < n:
        length = int(rng.uniform(0.25, 0.8) * RATE)
        f = rng.choice((196, 220, 247, 262, 294, 330, 349, 392, 440, 494, 523))
        for i in range(min(length, n - t)):
            envelope = min(1.0, i / 200) * min(1.0, (length - i) / 400)
            x = sum(math.sin(2 * math.pi * f * k * (t + i) / RATE) / k for k in (1, 2, 3, 4))
            out[t + i] = int(6000 * envelope * x)
        t += length
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(out.tobytes())


def make_long(a, wav):
    if not a.long:
        return 0
    out = os.path.join(a.out, "long.mkv")
    if os.path.exists(out):
        return 0
    with wave.open(wav, "rb") as w:
        clip_ms = w.getnframes() * 1000 // w.getframerate()
    loops = a.long * 60000 // clip_ms + 1
    cues = [tuple(int(x) for x in line.split()) for line in open(os.path.join(a.out, "cues.tsv"))]
    with open(os.path.join(a.out, "long.tsv"), "w") as f:
        for n in range(loops):
            for s, e in cues:
                f.write(f"{n * clip_ms + s}\t{n * clip_ms + e}\n")
    # The sound is looped as samples, so every pass lies exactly one clip after the last.
    run("ffmpeg", "-y", "-stream_loop", str(loops - 1), "-i", wav, "-f", "lavfi", "-i",
        f"color=c=gray:s=320x240:r=10:d={loops * clip_ms / 1000}", "-map", "1:v", "-map", "0:a",
        "-c:v", "libx264", "-preset", "ultrafast", "-g", "100", "-c:a", "aac", "-ar", "48000", "-shortest",
        out + ".part.mkv")
    os.replace(out + ".part.mkv", out)
    return 0


def stamp(ms):
    return f"{ms // 3600000:02}:{ms // 60000 % 60:02}:{ms // 1000 % 60:02},{ms % 1000:03}"


if __name__ == "__main__":
    sys.exit(main())
