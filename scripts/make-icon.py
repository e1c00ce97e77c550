#!/usr/bin/env python3
"""Writes resources/zorva.ico: a 32x32, 16-colour icon of a floppy disk with a Z.

Kept so that the icon can be redrawn; the build uses the committed file."""
import struct
import sys

W = H = 32
# palette index: 0 black, 1 dark blue, 7 light grey, 14 yellow, 15 white
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128),
    (0, 128, 128), (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0),
    (255, 255, 0), (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLUE, GREY, YELLOW, WHITE, BLACK = 4, 7, 11, 15, 0

pixels = [[None] * W for _ in range(H)]  # None = transparent
for y in range(2, 30):
    for x in range(2, 30):
        pixels[y][x] = BLUE
for y in range(2, 11):  # shutter
    for x in range(9, 23):
        pixels[y][x] = GREY
for y in range(4, 9):
    for x in range(17, 20):
        pixels[y][x] = BLUE
for y in range(15, 28):  # label
    for x in range(6, 26):
        pixels[y][x] = WHITE
for x in range(10, 22):  # the Z
    pixels[17][x] = BLACK
    pixels[25][x] = BLACK
for i in range(7):
    x = 20 - i * 10 // 6
    pixels[18 + i][x] = BLACK
    pixels[18 + i][x + 1] = BLACK

xor = bytearray()
for y in reversed(range(H)):
    row = bytearray()
    for x in range(0, W, 2):
        a = pixels[y][x] or 0
        b = pixels[y][x + 1] or 0
        row.append((a << 4) | b)
    xor += row
andmask = bytearray()
for y in reversed(range(H)):
    bits = 0
    for x in range(W):
        bits = (bits << 1) | (1 if pixels[y][x] is None else 0)
    andmask += struct.pack(">I", bits)

header = struct.pack("<IiiHHIIiiII", 40, W, H * 2, 1, 4, 0, len(xor) + len(andmask), 0, 0, 16, 0)
palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in PALETTE)
image = header + palette + bytes(xor) + bytes(andmask)
ico = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", W, H, 16, 0, 1, 4, len(image), 22) + image

out = sys.argv[1] if len(sys.argv) > 1 else "resources/zorva.ico"
with open(out, "wb") as f:
    f.write(ico)
