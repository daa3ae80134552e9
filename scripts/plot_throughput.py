#!/usr/bin/python3
"""Draws docs/performance.png from imageops_bench's --csv output: megapixels per
second through the modules and the emulated coprocessor against the image size,
one line per operation, and beside it how many times the peer library's time
the same operation takes.

    scripts/plot_throughput.py throughput.csv docs/performance.png

Runs under Debian's python3 (python3-matplotlib).
"""
import csv
import sys
from collections import defaultdict

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt


def main(source, target):
    rate = defaultdict(list)
    ratio = defaultdict(list)
    with open(source, newline="") as f:
        for row in csv.DictReader(f):
            mp = float(row["megapixels"])
            rate[row["operation"]].append((mp, float(row["mpixels_per_s"])))
            if row["time_over_peer"]:
                ratio[row["operation"]].append((mp, float(row["time_over_peer"])))

    fig, (left, right) = plt.subplots(1, 2, figsize=(12, 5))
    for op, points in sorted(rate.items()):
        points.sort()
        left.plot([p[0] for p in points], [p[1] for p in points], marker="o", label=op)
    left.set_xscale("log")
    left.set_yscale("log")
    left.set_xlabel("source image, megapixels")
    left.set_ylabel("output megapixels / s (modules + emulated coprocessor)")
    left.set_title("Throughput")
    left.grid(True, which="both", alpha=0.3)
    left.legend(fontsize="small")

    for op, points in sorted(ratio.items()):
        points.sort()
        right.plot([p[0] for p in points], [p[1] for p in points], marker="o", label=op)
    right.set_xscale("log")
    right.set_yscale("log")
    right.set_xlabel("source image, megapixels")
    right.set_ylabel("time / peer library's time (one thread)")
    right.set_title("Against OpenCV / littleCMS")
    right.grid(True, which="both", alpha=0.3)
    right.legend(fontsize="small")

    fig.tight_layout()
    fig.savefig(target, dpi=100)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
