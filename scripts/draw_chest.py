#!/usr/bin/env python3
"""Draws the action's icon, a closed wooden chest, as a 48 x 44 RGBA PNG."""
import struct
import sys
import zlib

W, H = 48, 44
px = [[(0, 0, 0, 0)] * W for _ in range(H)]


def put(x, y, c):
    if 0 <= x < W and 0 <= y < H:
        px[y][x] = c


def rect(x0, y0, x1, y1, c):
    for y in range(y0, y1 + 1):
        for x in range(x0, x1 + 1):
            put(x, y, c)


OUTLINE = (58, 32, 14, 255)
WOOD = (150, 88, 42, 255)
WOOD_DARK = (118, 66, 30, 255)
WOOD_LIGHT = (178, 112, 58, 255)
BAND = (120, 126, 134, 255)
BAND_LIGHT = (176, 182, 190, 255)
GOLD = (226, 180, 52, 255)
GOLD_DARK = (150, 110, 20, 255)

# Lid: a half-barrel on top of the body.
for y in range(4, 19):
    t = (y - 4) / 14.0
    inset = int(round(6 * (1 - t) ** 2))
    for x in range(3 + inset, 45 - inset):
        shade = WOOD_LIGHT if y < 9 else WOOD
        put(x, y, shade)
    put(2 + inset, y, OUTLINE)
    put(45 - inset, y, OUTLINE)
rect(9, 3, 38, 3, OUTLINE)
# Body.
rect(3, 19, 44, 40, WOOD)
for y in (25, 31, 37):  # planks
    rect(4, y, 43, y, WOOD_DARK)
rect(2, 18, 45, 18, OUTLINE)
rect(2, 19, 2, 41, OUTLINE)
rect(45, 19, 45, 41, OUTLINE)
rect(2, 41, 45, 41, OUTLINE)
# Metal bands over lid and body.
for bx in (8, 37):
    rect(bx, 4, bx + 3, 40, BAND)
    rect(bx, 4, bx, 40, BAND_LIGHT)
    for ry in (7, 14, 23, 30, 37):
        put(bx + 2, ry, BAND_LIGHT)
rect(3, 17, 44, 19, BAND)
rect(3, 17, 44, 17, BAND_LIGHT)
# Lock.
rect(20, 15, 27, 26, GOLD)
rect(20, 15, 27, 15, GOLD_DARK)
rect(20, 26, 27, 26, GOLD_DARK)
rect(20, 15, 20, 26, GOLD_DARK)
rect(27, 15, 27, 26, GOLD_DARK)
rect(23, 19, 24, 20, OUTLINE)
rect(23, 21, 23, 23, OUTLINE)
rect(24, 21, 24, 23, OUTLINE)

raw = b"".join(b"\0" + bytes(v for p in row for v in p) for row in px)


def chunk(tag, data):
    body = tag + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


png = b"\x89PNG\r\n\x1a\n"
png += chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 6, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(raw, 9))
png += chunk(b"IEND", b"")
with open(sys.argv[1] if len(sys.argv) > 1 else "resources/chest.png", "wb") as f:
    f.write(png)
