#!/usr/bin/env bash
# Resize on a 4 MP photograph by 0.7, 0.5 and 0.1, side by side in one run: CPU
# seconds (user + sys, the best of RUNS runs, one thread each) of imageops, of a
# second imageops build when given (the code before a change), of ImageMagick
# (convert -limit thread 1, its default Lanczos), of libvips (vips resize, one
# thread) and of OpenCV (cv2.resize INTER_AREA, one thread). The command-line
# tools are timed as whole processes, file reading and writing included; OpenCV
# is timed around its resize call alone.
#
#   bench/resize_versus_peers.sh IMAGEOPS [OTHER_IMAGEOPS] [RUNS]
#
# scripts/install-bench-deps installs the peers.
set -euo pipefail
imageops=$1
other=${2:-}
runs=${3:-3}
here=$(cd "$(dirname "$0")" && pwd)
python=${PYTHON:-/usr/bin/python3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The sample photograph enlarged to 2448 x 1632 (4.0 MP) with a fixed fine grain,
# so that the picture has a real photograph's detail at that size.
convert "$here/../data/rocket.jpg" -filter Triangle -resize '2448x1632!' -seed 1 -attenuate 0.3 \
    +noise Gaussian "$work/photo.ppm"

# Prints the least CPU seconds (user + sys, to the millisecond, from the child's
# resource usage) of RUNS runs of a command.
cpu_seconds() {
    "$python" - "$runs" "$@" <<'PY'
import os, subprocess, sys
runs, command = int(sys.argv[1]), sys.argv[2:]
best = None
for _ in range(runs):
    child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    if status != 0:
        sys.exit("failed: " + " ".join(command))
    spent = usage.ru_utime + usage.ru_stime
    best = spent if best is None or spent < best else best
print(f"{best:.3f}")
PY
}

opencv_seconds() {
    "$python" - "$work/photo.ppm" "$1" "$runs" <<'PY'
import sys, time, cv2
cv2.setNumThreads(1)
image = cv2.imread(sys.argv[1])
factor, best = float(sys.argv[2]), None
for _ in range(int(sys.argv[3])):
    start = time.process_time()
    cv2.resize(image, None, fx=factor, fy=factor, interpolation=cv2.INTER_AREA)
    spent = time.process_time() - start
    best = spent if best is None or spent < best else best
print(f"{best:.3f}")
PY
}

# One emulated coprocessor, like the peers' one thread, where the build has the
# choice (builds from before --jobs run on one anyway).
one_coprocessor() {
    if "$1" --help 2>&1 | grep -q -e '--jobs'; then echo "--jobs 1"; fi
}

printf '| factor | imageops |%s ImageMagick | libvips | OpenCV INTER_AREA (call only) |\n' "${other:+ imageops before |}"
printf '|---|---|%s---|---|---|\n' "${other:+---|}"
for factor in 0.7 0.5 0.1; do
    percent=$(awk -v f="$factor" 'BEGIN { printf "%g%%", f * 100 }')
    # shellcheck disable=SC2046 # the option is one word or none
    mine=$(cpu_seconds "$imageops" resize "$work/photo.ppm" "$work/out.ppm" --scale "$factor" --quiet $(one_coprocessor "$imageops"))
    before=""
    # shellcheck disable=SC2046
    [ -n "$other" ] && before="$(cpu_seconds "$other" resize "$work/photo.ppm" "$work/out.ppm" --scale "$factor" --quiet $(one_coprocessor "$other")) |"
    magick=$(cpu_seconds convert -limit thread 1 "$work/photo.ppm" -resize "$percent" "$work/out.ppm")
    vips=$(VIPS_CONCURRENCY=1 cpu_seconds vips resize "$work/photo.ppm" "$work/out.ppm" "$factor")
    printf '| %s | %s |%s %s | %s | %s |\n' "$factor" "$mine" "${before:+ $before}" "$magick" "$vips" "$(opencv_seconds "$factor")"
done
