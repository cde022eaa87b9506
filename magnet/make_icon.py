#!/usr/bin/env python3
"""Draws the plug-in's 50 x 50 RGBA icon (a horseshoe magnet on a blue tile) and writes it as
magnet_icon.png, padded with a text chunk to the 4433 bytes the plug-in reports."""
import math
import struct
import zlib

W = H = 50
SIZE = 4433


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def cover(x, y, inside):
    """Fraction of pixel (x, y) inside the shape, 4 x 4 supersampled."""
    n = 0
    for i in range(4):
        for j in range(4):
            if inside(x + (i + 0.5) / 4, y + (j + 0.5) / 4):
                n += 1
    return n / 16.0


def tile(px, py):
    r = 9.0
    qx = min(max(px, r + 1), W - 1 - r)
    qy = min(max(py, r + 1), H - 1 - r)
    return (px - qx) ** 2 + (py - qy) ** 2 <= r * r


CX, CY, RO, RI = 25.0, 24.0, 15.0, 7.5


def magnet(px, py):
    d = math.hypot(px - CX, py - CY)
    if py >= CY:
        return RI <= d <= RO
    return (CX - RO <= px <= CX - RI or CX + RI <= px <= CX + RO) and CY - 14 <= py


def poles(px, py):
    return magnet(px, py) and py < CY - 8


rows = []
for y in range(H):
    row = bytearray([0])
    for x in range(W):
        t = cover(x, y, tile)
        top = (0x2f, 0x9b, 0xff)
        bottom = (0x1a, 0x5f, 0xc8)
        k = y / (H - 1)
        base = [top[c] * (1 - k) + bottom[c] * k for c in range(3)]
        m = cover(x, y, magnet)
        p = cover(x, y, poles)
        body = [0xf2, 0xf4, 0xf8]
        pole = [0xe8, 0x3a, 0x3a]
        col = [base[c] * (1 - m) + (body[c] * (m - p) + pole[c] * p) for c in range(3)]
        row += bytes(int(round(min(255, max(0, v)))) for v in col) + bytes([int(round(255 * t))])
    rows.append(bytes(row))

raw = b"".join(rows)
ihdr = chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 6, 0, 0, 0))
idat = chunk(b"IDAT", zlib.compress(raw, 9))
iend = chunk(b"IEND", b"")
head = b"\x89PNG\r\n\x1a\n" + ihdr + idat
key = b"Comment\x00"
pad = SIZE - len(head) - len(iend) - 12 - len(key)
assert pad >= 0, len(head)
text = chunk(b"tEXt", key + b"QVmagnet " + b"." * (pad - 9))
png = head + text + iend
assert len(png) == SIZE
with open("magnet_icon.png", "wb") as f:
    f.write(png)
print(len(png))
