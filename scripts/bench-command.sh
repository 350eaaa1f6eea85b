#!/usr/bin/env bash
# Times the whole descreen command against vips (gaussblur at sigma 0.4 of
# the screen period, then shrink to the output resolution) on A4 pages of a
# 150 lpi print at 600 and 1200 dpi, gray and RGB, to 300 dpi, at one
# thread and at all of them, with the peak memory of each (/usr/bin/time -v),
# and prints a Markdown table. Each tool's output of the run before is
# removed before a timed run, outside the timing. Not a test: run it by
# hand, after scripts/bench-setup.sh. Pages and results go to
# build/bench-command/.
# --against BINARY times another build of descreen (an earlier commit's, say)
# in the same run, on the same pages, beside this one; a build without
# --threads runs every page on one thread.
#
#   scripts/bench-command.sh [--threads N] [--repeat R] [--against BINARY]
set -euo pipefail
cd "$(dirname "$0")/.."

threads=$(nproc 2>/dev/null || echo 2)
repeat=3
against=
while [ $# -gt 0 ]; do
    case "$1" in
        --threads) threads=$2; shift 2 ;;
        --repeat) repeat=$2; shift 2 ;;
        --against) against=$2; shift 2 ;;
        *) echo "usage: scripts/bench-command.sh [--threads N] [--repeat R] [--against BINARY]" >&2; exit 2 ;;
    esac
done

for tool in build/bin/descreen build/bin/descreen-sample; do
    [ -x "$tool" ] || { echo "bench-command: $tool is missing; run scripts/bench-setup.sh" >&2; exit 1; }
done
for tool in vips /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "bench-command: $tool is missing; run scripts/bench-setup.sh" >&2; exit 1; }
done

work=build/bench-command
mkdir -p "$work"
lpi=150
dpi=300
[ -z "$against" ] || [ -x "$against" ] || { echo "bench-command: $against is not a program" >&2; exit 1; }
# A build takes --threads when it runs a page on several threads; without
# it every run is on one.
takes_threads() { "$1" --help 2>&1 | grep -q -- '--threads'; }
if takes_threads build/bin/descreen; then has_threads=1; else has_threads=0; fi
if [ -n "$against" ] && takes_threads "$against"; then against_threads=1; else against_threads=0; fi

# Uncompressed pages, so that both read the same bytes at memory speed.
page() {  # page RES KIND -> path
    local res=$1 kind=$2 path="$work/a4-$1-$2.tif"
    if [ ! -f "$path" ]; then
        local flags=()
        [ "$kind" = gray ] && flags+=(--gray)
        build/bin/descreen-sample cli/sample/macaws.png "$work/deflated.tif" --dpi "$res" --lpi "$lpi" \
            --width-in 8.27 --height-in 11.69 "${flags[@]}" >/dev/null
        vips copy "$work/deflated.tif" "$path"
        rm -f "$work/deflated.tif"
    fi
    echo "$path"
}

# Runs a command R times under /usr/bin/time -v; prints "SECONDS MEGABYTES",
# the best wall time (to the millisecond) and the largest peak resident
# size. The files that the command writes (OUTPUTS, space-separated) are
# removed before each run, outside the timing: every run writes new files,
# as a user's does, rather than replacing the run before's, which on some
# file systems costs the time of discarding the old file's blocks.
#
#   measure OUTPUTS COMMAND...
measure() {
    local outputs=$1 best="" peak=0 i log="$work/time.log"
    shift
    for ((i = 0; i < repeat; i++)); do
        # shellcheck disable=SC2086
        rm -f $outputs
        # The wall time to the millisecond from the clock around the run
        # (GNU time gives hundredths), its start of the time program included.
        local start end wall kb
        start=$(date +%s%N)
        /usr/bin/time -v -o "$log" "$@" >/dev/null 2>&1 || { echo "bench-command: failed: $*" >&2; exit 1; }
        end=$(date +%s%N)
        wall=$(awk "BEGIN { print ($end - $start) / 1e9 }")
        kb=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$log")
        if [ -z "$best" ] || awk "BEGIN { exit !($wall < $best) }"; then best=$wall; fi
        [ "$kb" -gt "$peak" ] && peak=$kb
    done
    awk "BEGIN { printf \"%.3f %.1f\", $best, $peak / 1024 }"
}

echo "A4 pages of a ${lpi} lpi print to ${dpi} dpi; best of ${repeat}; peak resident memory"
[ -n "$against" ] && echo "before: $against"
echo
if [ -n "$against" ]; then
    echo "| page | kind | threads | descreen s | descreen MB | before s | before MB | before / descreen | vips s | vips MB | vips / descreen |"
    echo "|---|---|---|---|---|---|---|---|---|---|---|"
else
    echo "| page | kind | threads | descreen s | descreen MB | vips s | vips MB | vips / descreen |"
    echo "|---|---|---|---|---|---|---|---|"
fi
for res in 600 1200; do
    for kind in gray rgb; do
        input=$(page "$res" "$kind")
        # The screen period at the file's resolution, and the shrink to the output.
        period=$(( (res + lpi - 1) / lpi ))
        sigma=$(awk "BEGIN { print 0.4 * $period }")
        shrink=$(( res / dpi ))
        for n in 1 "$threads"; do
            ours_flags=(--screen "$lpi" --dpi "$dpi" --scanner-dpi "$res" --compression none --quiet)
            [ "$has_threads" = 1 ] && ours_flags+=(--threads "$n")
            if [ "$has_threads" = 0 ] && [ "$n" != 1 ]; then
                ours="- -"
            else
                ours=$(measure "$work/descreened.tif" build/bin/descreen "$input" "$work/descreened.tif" "${ours_flags[@]}")
            fi
            theirs=$(measure "$work/blurred.v $work/shrunk.tif" env VIPS_CONCURRENCY="$n" sh -c "vips gaussblur '$input' '$work/blurred.v' $sigma &&
                vips shrink '$work/blurred.v' '$work/shrunk.tif' $shrink $shrink")
            read -r os om <<<"$ours"
            read -r ts tm <<<"$theirs"
            ratio=$([ "$os" = - ] && echo - || awk "BEGIN { printf \"%.2f\", $ts / $os }")
            if [ -z "$against" ]; then
                echo "| $res dpi | $kind | $n | $os | $om | $ts | $tm | $ratio |"
                continue
            fi
            before_flags=(--screen "$lpi" --dpi "$dpi" --scanner-dpi "$res" --compression none --quiet)
            [ "$against_threads" = 1 ] && before_flags+=(--threads "$n")
            before=$(measure "$work/before.tif" "$against" "$input" "$work/before.tif" "${before_flags[@]}")
            read -r bs bm <<<"$before"
            bratio=$([ "$os" = - ] && echo - || awk "BEGIN { printf \"%.2f\", $bs / $os }")
            echo "| $res dpi | $kind | $n | $os | $om | $bs | $bm | $bratio | $ts | $tm | $ratio |"
        done
    done
done
rm -f "$work/blurred.v" "$work/shrunk.tif" "$work/descreened.tif" "$work/before.tif" "$work/time.log"
