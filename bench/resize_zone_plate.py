#!/usr/bin/python3
"""Resize a zone plate by 0.7, 0.5, 0.4 and 0.25 with imageops and with ImageMagick
(convert, its default Lanczos) and measure, as tests/host/resize_test.cpp does,
the aliasing (RMS of the result where either axis's frequency is at or above the
new Nyquist limit, where the ideal result is flat grey) and the detail kept (the
result's share of the ideal plate below 0.8 of that limit).

    bench/resize_zone_plate.py IMAGEOPS [SIZE]

(numpy, from Debian's python3-numpy, comes with python3-opencv.)
"""
import os
import subprocess
import sys
import tempfile

import numpy as np


def zone(x, y, n):
    dx, dy = x - (n - 1) / 2, y - (n - 1) / 2
    return 127.5 + 120 * np.cos(np.pi * (dx * dx + dy * dy) / n)


def write_pgm(path, pixels):
    with open(path, "wb") as f:
        f.write(b"P5\n%d %d\n255\n" % (pixels.shape[1], pixels.shape[0]))
        f.write(pixels.astype(np.uint8).tobytes())


def read_pgm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    width, height = int(fields[1]), int(fields[2])
    return np.frombuffer(data[pos + 1:pos + 1 + width * height], np.uint8).reshape(height, width).astype(float)


def measure(out, n, step):
    m = out.shape[0]
    c = (np.arange(m) + 0.5) * step - 0.5
    cx, cy = np.meshgrid(c, c)
    f = np.maximum(abs(cx - (n - 1) / 2), abs(cy - (n - 1) / 2)) / n
    inner = np.zeros_like(out, bool)
    inner[4:m - 4, 4:m - 4] = True
    v, z = out - 127.5, zone(cx, cy, n) - 127.5
    alias = inner & (f >= 0.5 / step)
    kept = inner & (f < 0.4 / step)
    return np.sqrt((v[alias] ** 2).mean()), (v[kept] * z[kept]).sum() / (z[kept] ** 2).sum()


def main():
    imageops = sys.argv[1]
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 1000  # every factor gives a whole size
    y, x = np.mgrid[0:n, 0:n]
    with tempfile.TemporaryDirectory() as work:
        plate = os.path.join(work, "plate.pgm")
        write_pgm(plate, np.rint(zone(x, y, n)))
        print("| factor | aliasing, imageops | aliasing, ImageMagick | detail, imageops | detail, ImageMagick |")
        print("|---|---|---|---|---|")
        for factor in (0.7, 0.5, 0.4, 0.25):
            ours, theirs = os.path.join(work, "ours.pgm"), os.path.join(work, "theirs.pgm")
            subprocess.run([imageops, "resize", plate, ours, "--scale", str(factor), "--quiet"], check=True)
            subprocess.run(["convert", plate, "-resize", "%g%%" % (factor * 100), theirs], check=True)
            a = measure(read_pgm(ours), n, 1 / factor)
            b = measure(read_pgm(theirs), n, 1 / factor)
            print("| %g | %.2f | %.2f | %.3f | %.3f |" % (factor, a[0], b[0], a[1], b[1]))


main()
