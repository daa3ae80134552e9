#!/usr/bin/python3
"""Resize a zone plate by 0.7, 0.5, 0.4 and 0.25 with imageops, ImageMagick (convert,
its default Lanczos), libvips (vips resize) and OpenCV (INTER_AREA), and measure, as
tests/host/resize_test.cpp does,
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

import cv2
import numpy as np


def zone(x, y, n):
    dx, dy = x - (n - 1) / 2, y - (n - 1) / 2
    return 127.5 + 120 * np.cos(np.pi * (dx * dx + dy * dy) / n)


def write_pgm(path, pixels):
    cv2.imwrite(path, pixels.astype(np.uint8))


def read_pgm(path):
    return cv2.imread(path, cv2.IMREAD_GRAYSCALE).astype(float)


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
        tools = {
            "imageops": lambda f, out: subprocess.run(
                [imageops, "resize", plate, out, "--scale", str(f), "--quiet"], check=True),
            "ImageMagick": lambda f, out: subprocess.run(
                ["convert", plate, "-resize", "%g%%" % (f * 100), out], check=True),
            "libvips": lambda f, out: subprocess.run(["vips", "resize", plate, out, str(f)], check=True),
            "OpenCV INTER_AREA": lambda f, out: write_pgm(out, cv2.resize(
                read_pgm(plate), None, fx=f, fy=f, interpolation=cv2.INTER_AREA).round().clip(0, 255)),
        }
        print("| factor | " + " | ".join("aliasing, " + t for t in tools) + " | "
              + " | ".join("detail, " + t for t in tools) + " |")
        print("|---|" + "---|" * (2 * len(tools)))
        for factor in (0.7, 0.5, 0.4, 0.25):
            results = []
            for name, run in tools.items():
                out = os.path.join(work, "out.pgm")
                run(factor, out)
                results.append(measure(read_pgm(out), n, 1 / factor))
            print("| %g | " % factor + " | ".join("%.2f" % r[0] for r in results) + " | "
                  + " | ".join("%.3f" % r[1] for r in results) + " |")

main()
