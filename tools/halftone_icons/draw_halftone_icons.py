#!/usr/bin/env python3
"""Draws the eight halftone pattern tiles of the window's halftone panel, with
no outside art, as 39 x 39 grey-on-transparent PNGs in
src/gui/qtui/shared/resources/halftone/ (the window tints them at run time, so only
their alpha matters). Run from the source root; the outputs are committed, so
the build never runs this script.
"""
import math
import struct
import zlib
from pathlib import Path

SIZE = 39
SAMPLES = 4  # per axis, for smooth edges
INK = (185, 190, 196)


def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def band(fn, half):
    """Inside when the distance from y to the curve fn(x) is at most half."""
    return lambda x, y: abs(y - fn(x)) <= half


def any_of(shapes):
    return lambda x, y: any(s(x, y) for s in shapes)


def grid(x, y):
    return (x % 13) < 2.4 or (y % 13) < 2.4


def grid_dots():
    shapes = [circle(6.5 + 13 * i, 6.5 + 13 * j, 2.8) for i in range(3) for j in range(3)]
    return any_of(shapes)


def lines(x, y):
    return (y % 8) < 2.6


def mesh_wave():
    curves = [band(lambda x, m=m: m + 3.5 * math.sin(x * 2 * math.pi / 19.5), 1.2) for m in (7, 19.5, 32)]
    return any_of(curves)


def dot_mesh():
    shapes = []
    for row, m in enumerate((7, 19.5, 32)):
        for i in range(7):
            x = 3 + 5.5 * i + (2.75 if row % 2 else 0)
            shapes.append(circle(x, m + 3.5 * math.sin(x * 2 * math.pi / 19.5), 1.8))
    return any_of(shapes)


def dot_wave():
    shapes = [circle(x, 19.5 + 8 * math.sin(0.35 * x), 2.3) for x in range(3, 39, 6)]
    return any_of(shapes)


def line_wave():
    return any_of([band(lambda x, m=m: m + 4 * math.sin(x * 2 * math.pi / 26), 1.3) for m in (6, 19.5, 33)])


def noise():
    # A fixed linear-congruential scatter, the same on every run.
    state, shapes = 12345, []
    for _ in range(46):
        state = (state * 1103515245 + 12345) % (1 << 31)
        x = state % 390 / 10
        state = (state * 1103515245 + 12345) % (1 << 31)
        y = state % 390 / 10
        shapes.append(circle(x, y, 0.9 + (state % 3) * 0.45))
    return any_of(shapes)


PATTERNS = {
    "grid.png": grid,
    "grid-dots.png": grid_dots(),
    "lines.png": lines,
    "mesh-wave.png": mesh_wave(),
    "dot-mesh.png": dot_mesh(),
    "dot-wave.png": dot_wave(),
    "line-wave.png": line_wave(),
    "noise.png": noise(),
}


def render(inside):
    rows = []
    for py in range(SIZE):
        row = bytearray([0])  # filter: none
        for px in range(SIZE):
            hits = sum(inside(px + (i + 0.5) / SAMPLES, py + (j + 0.5) / SAMPLES)
                       for i in range(SAMPLES) for j in range(SAMPLES))
            alpha = round(255 * hits / (SAMPLES * SAMPLES))
            row += bytes(INK) + bytes([alpha])
        rows.append(bytes(row))
    return b"".join(rows)


def png(raw):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def main():
    out = Path("src/gui/qtui/shared/resources/halftone")
    out.mkdir(parents=True, exist_ok=True)
    for name, inside in PATTERNS.items():
        (out / name).write_bytes(png(render(inside)))


if __name__ == "__main__":
    main()
