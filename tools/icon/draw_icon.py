#!/usr/bin/env python3
"""Draws the console's icon (resources/vorstal.ico): a teal tile with a white
thermometer and two signal arcs, at 16, 32 and 48 pixels, 32-bit with alpha.
Plain Python, no imaging library: run it again after changing the drawing."""
import math
import struct
import sys


def pixel(size, x, y):
    """Colour (r, g, b, a) of pixel x, y in a size-by-size icon; u, v in 0..1."""
    u, v = (x + 0.5) / size, (y + 0.5) / size
    # Rounded tile.
    r = 0.18
    cx, cy = min(max(u, r), 1 - r), min(max(v, r), 1 - r)
    if math.hypot(u - cx, v - cy) > r:
        return (0, 0, 0, 0)
    white = (255, 255, 255, 255)
    # Thermometer: a stem and a bulb, on the left.
    if abs(u - 0.36) < 0.07 and 0.16 < v < 0.66:
        return white
    if math.hypot(u - 0.36, v - 0.74) < 0.13:
        return (235, 80, 60, 255) if math.hypot(u - 0.36, v - 0.74) < 0.08 else white
    # Two radio arcs, upper right, around a point near the stem's top.
    d = math.hypot(u - 0.50, v - 0.50)
    ang = math.atan2(0.50 - v, u - 0.50)
    if -0.9 < ang < 0.9 and (0.17 < d < 0.23 or 0.30 < d < 0.36):
        return (255, 214, 90, 255)
    return (20, 128, 140, 255)


def image(size):
    """One icon image: BITMAPINFOHEADER, bottom-up BGRA rows, an all-clear AND mask."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    rows = bytearray()
    for y in reversed(range(size)):
        for x in range(size):
            r, g, b, a = pixel(size, x, y)
            rows += bytes((b, g, r, a))
    mask_row = ((size + 31) // 32) * 4
    return header + bytes(rows) + bytes(mask_row * size)


def main(path):
    sizes = (16, 32, 48)
    images = [image(s) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for s, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", s, s, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(path, "wb") as f:
        f.write(out + b"".join(images))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "resources/vorstal.ico")
