#!/usr/bin/env python3
"""Draws the logo of the About box, with no outside art:

  src/gui/common/resources/ZELVO-LOGO.png   420 x 180 RGBA PNG

The picture: the application icon's slanted blue "Z" on its dark tile at the
left, the word ZELVO in stroke letters of the primary text colour beside it,
on a transparent background. Every edge is smoothed by 4 x 4 samples per
pixel. Run from the source root; the output is committed, so the build never
runs this script.
"""
import math
import struct
import sys
import zlib
from pathlib import Path

WIDTH, HEIGHT = 420, 180
SAMPLES = 4

TILE_TOP = (0x14, 0x17, 0x1C)
TILE_BOTTOM = (0x26, 0x2E, 0x3A)
ACCENT_LEFT = (0x3F, 0x7F, 0xD6)
ACCENT_RIGHT = (0xA8, 0xC8, 0xF0)
TEXT = (0xC8, 0xD0, 0xD8)

TILE = (8, 15, 158, 165)  # left, top, right, bottom
TILE_RADIUS = 22
STROKE = 4.5  # half width of the letter strokes

# The letters as polylines in a 0..1 box each (x to the right, y downwards).
LETTERS = {
    "Z": [[(0, 0), (1, 0), (0, 1), (1, 1)]],
    "E": [[(1, 0), (0, 0), (0, 1), (1, 1)], [(0, 0.5), (0.8, 0.5)]],
    "L": [[(0, 0), (0, 1), (1, 1)]],
    "V": [[(0, 0), (0.5, 1), (1, 0)]],
}
WORD = "ZELVO"
WORD_BOX = (182, 60, 412, 120)  # left, top, right, bottom of the word
LETTER_WIDTH = 37
LETTER_GAP = (WORD_BOX[2] - WORD_BOX[0] - LETTER_WIDTH * len(WORD)) / (len(WORD) - 1)


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    length = dx * dx + dy * dy
    t = 0.0 if length == 0 else max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / length))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def word_segments():
    segments = []
    top, bottom = WORD_BOX[1] + STROKE, WORD_BOX[3] - STROKE
    for index, letter in enumerate(WORD):
        left = WORD_BOX[0] + index * (LETTER_WIDTH + LETTER_GAP) + STROKE
        right = left + LETTER_WIDTH - 2 * STROKE
        if letter == "O":
            segments.append(("ring", ((left + right) / 2, (top + bottom) / 2, (right - left) / 2, (bottom - top) / 2)))
            continue
        for line in LETTERS[letter]:
            points = [(left + u * (right - left), top + v * (bottom - top)) for u, v in line]
            for a, b in zip(points, points[1:]):
                segments.append(("line", (a[0], a[1], b[0], b[1])))
    return segments


SEGMENTS = word_segments()


def in_word(x, y):
    for kind, shape in SEGMENTS:
        if kind == "line":
            if segment_distance(x, y, *shape) <= STROKE:
                return True
        else:
            cx, cy, rx, ry = shape
            # Distance to the ellipse, close enough for a letter this round.
            radius = math.hypot((x - cx) / rx, (y - cy) / ry)
            if abs(radius - 1.0) * min(rx, ry) <= STROKE:
                return True
    return False


def in_tile(x, y):
    left, top, right, bottom = TILE
    if not (left <= x < right and top <= y < bottom):
        return False
    cx = min(max(x, left + TILE_RADIUS), right - TILE_RADIUS)
    cy = min(max(y, top + TILE_RADIUS), bottom - TILE_RADIUS)
    return math.hypot(x - cx, y - cy) <= TILE_RADIUS


def tile_colour(x, y):
    """The icon's picture over the tile: a slanted Z whose blue lightens to the right."""
    left, top, right, bottom = TILE
    u = (x - left) / (right - left)
    v = (y - top) / (bottom - top)
    zu, zv = (u - 0.18) / 0.64, (v - 0.16) / 0.68
    if 0 <= zu < 1 and 0 <= zv < 1:
        bar = 0.2
        if zv < bar or zv > 1 - bar or abs(zu - (1 - zv)) < 0.17:
            return mix(ACCENT_LEFT, ACCENT_RIGHT, zu)
    return mix(TILE_TOP, TILE_BOTTOM, v)


def pixel(x, y):
    """Premultiplied sums of the samples of pixel (x, y), then straight RGBA."""
    red = green = blue = alpha = 0.0
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            px, py = x + (sx + 0.5) / SAMPLES, y + (sy + 0.5) / SAMPLES
            if in_tile(px, py):
                colour = tile_colour(px, py)
            elif WORD_BOX[0] - 1 <= px <= WORD_BOX[2] + 1 and WORD_BOX[1] - 1 <= py <= WORD_BOX[3] + 1 and in_word(px, py):
                colour = TEXT
            else:
                continue
            red += colour[0]
            green += colour[1]
            blue += colour[2]
            alpha += 1
    if alpha == 0:
        return (0, 0, 0, 0)
    return (round(red / alpha), round(green / alpha), round(blue / alpha), round(255 * alpha / SAMPLES ** 2))


def write_png(path):
    rows = []
    for y in range(HEIGHT):
        rows.append(b"\0" + bytes(v for x in range(WIDTH) for v in pixel(x, y)))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 6, 0, 0, 0)) + \
        chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b"")
    Path(path).write_bytes(png)


def main():
    root = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(".")
    write_png(root / "src/gui/common/resources/ZELVO-LOGO.png")


if __name__ == "__main__":
    main()
