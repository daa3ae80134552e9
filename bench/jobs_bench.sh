#!/usr/bin/env bash
# Wall and CPU time of every imageops command on a 4 MP photograph with one
# emulated coprocessor against two (--jobs 1, --jobs 2), side by side in one run,
# each the best of N runs. CPU time is user + system of the tool and its workers.
# Run it on an otherwise idle machine for wall times that mean anything.
#   bench/jobs_bench.sh <build-dir> [runs]
set -euo pipefail
build=${1:?usage: bench/jobs_bench.sh <build-dir> [runs]}
runs=${2:-3}
tool=$build/host/imageops
here=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# The sample photograph enlarged to about 4 MP (2448 x 1632).
"$tool" resize "$here/data/rocket.jpg" "$scratch/photo.png" --width 2448 --quiet --jobs 1
profile=/usr/share/color/icc/ghostscript/default_cmyk.icc
commands=(
    "blur --sigma 2"
    "convolve --preset emboss"
    "sharpen --sigma 1.5 --amount 120"
    "resize --scale 1.5"
    "resize --scale 0.37"
    "shear --angle 20"
    "rotate --angle 12"
    "cmyk --profile $profile"
)
best() { # prints "wall cpu" of the fastest of $runs runs of the arguments
    local best_wall=999999 best_cpu=0
    for _ in $(seq "$runs"); do
        read -r wall cpu < <(/usr/bin/time -f "%e %U %S" "$@" 2>&1 >/dev/null | tail -1 | awk '{print $1, $2 + $3}')
        if awk "BEGIN{exit !($wall < $best_wall)}"; then best_wall=$wall; best_cpu=$cpu; fi
    done
    echo "$best_wall $best_cpu"
}
printf '%-34s %9s %9s %9s %9s %7s\n' command "wall j1" "cpu j1" "wall j2" "cpu j2" "j1/j2"
for c in "${commands[@]}"; do
    name=${c%% *}
    ext=png
    [ "$name" = cmyk ] && ext=tif
    read -r w1 c1 < <(best "$tool" $name "$scratch/photo.png" "$scratch/out1.$ext" ${c#* } --quiet --jobs 1)
    read -r w2 c2 < <(best "$tool" $name "$scratch/photo.png" "$scratch/out2.$ext" ${c#* } --quiet --jobs 2)
    cmp -s "$scratch/out1.$ext" "$scratch/out2.$ext" || echo "  $c: --jobs 2 differs from --jobs 1" >&2
    printf '%-34s %9s %9s %9s %9s %7.2f\n' "${c:0:34}" "$w1" "$c1" "$w2" "$c2" "$(awk "BEGIN{print $w1 / $w2}")"
done
