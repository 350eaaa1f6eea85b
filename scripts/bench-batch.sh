#!/usr/bin/env bash
# Times the Dask batch (python3 -m descreen.batch, a cluster of this machine)
# against the command run one file per core (xargs -P N descreen --threads 1)
# over the same folder of scans, and prints both times and the ratio of their
# throughputs. Not a test: run it by hand on a quiet machine, after the
# default build (./scripts/setup.sh). Scans and results go to build/bench-batch/.
#
#   scripts/bench-batch.sh [--files F] [--cores N] [--repeat R] [--workers W]
set -euo pipefail
cd "$(dirname "$0")/.."

files=600
cores=$(nproc 2>/dev/null || echo 2)
repeat=3
workers=()
while [ $# -gt 0 ]; do
    case "$1" in
        --files) files=$2; shift 2 ;;
        --cores) cores=$2; shift 2 ;;
        --repeat) repeat=$2; shift 2 ;;
        --workers) workers=(--workers "$2"); shift 2 ;;
        *) echo "usage: scripts/bench-batch.sh [--files F] [--cores N] [--repeat R] [--workers W]" >&2; exit 2 ;;
    esac
done
for tool in build/bin/descreen build/bin/descreen-sample build/python/descreen/__init__.py; do
    [ -e "$tool" ] || { echo "bench-batch: $tool is missing; run ./scripts/setup.sh" >&2; exit 1; }
done

work=build/bench-batch
scans=$work/scans
mkdir -p "$scans"
# Ten A5 pages at 600 dpi, half gray and half RGB, each printed at a ruling of
# its own, linked under as many names as --files asks (printing them takes
# far longer than descreening them).
prints=$work/prints
mkdir -p "$prints"
for ((i = 0; i < 10; i++)); do
    path=$prints/print-$i.tif
    [ -f "$path" ] && continue
    flags=()
    ((i % 2)) && flags+=(--gray)
    build/bin/descreen-sample cli/sample/macaws.png "$path" --dpi 600 --lpi $((120 + i / 2 * 10)) \
        --width-in 5.83 --height-in 8.27 "${flags[@]}" >/dev/null
done
rm -f "$scans"/*
for ((i = 0; i < files; i++)); do
    # Links, not copies: a thousand pages would take tens of gigabytes.
    ln "$prints/print-$((i % 10)).tif" "$(printf '%s/page-%04d.tif' "$scans" "$i")"
done

now() { date +%s.%N; }
best_xargs="" best_dask=""
for ((r = 0; r < repeat; r++)); do
    rm -rf "$work/xargs" "$work/dask"
    mkdir -p "$work/xargs"
    start=$(now)
    (cd "$scans" && ls) | xargs -P "$cores" -I{} build/bin/descreen --threads 1 "$scans/{}" "$work/xargs/{}" \
        --screen 150 --dpi 300
    t=$(echo "$(now) - $start" | bc)
    [ -z "$best_xargs" ] || (($(echo "$t < $best_xargs" | bc))) && best_xargs=$t
    start=$(now)
    PYTHONPATH=build/python /usr/bin/python3 -m descreen.batch "$scans" "$work/dask" --screen 150 --dpi 300 \
        -q "${workers[@]}" 2>/dev/null
    t=$(echo "$(now) - $start" | bc)
    [ -z "$best_dask" ] || (($(echo "$t < $best_dask" | bc))) && best_dask=$t
    for f in "$work/xargs"/*; do
        cmp -s "$f" "$work/dask/$(basename "$f")" || { echo "bench-batch: $(basename "$f") differs" >&2; exit 1; }
    done
done
rm -rf "$work/xargs" "$work/dask"  # several gigabytes
printf '%d files on %d cores, best of %d:\n' "$files" "$cores" "$repeat"
printf '  xargs -P %d descreen --threads 1   %6.2f s\n' "$cores" "$best_xargs"
printf '  python3 -m descreen.batch          %6.2f s (cluster start and stop included)\n' "$best_dask"
printf '  Dask throughput / xargs throughput %6.1f %%\n' "$(echo "100 * $best_xargs / $best_dask" | bc -l)"
