#!/usr/bin/env bash
# The command's allocation sweep: runs one descreen job once cleanly, counting
# the command's C++ allocations, then once for every n with the n-th failing.
# Every run must end either with exit status 1, one line on standard error
# and nothing left in the output folder, or with exit status 0 and the clean
# run's output, nothing else beside it.
#   sweep.sh <descreen> <fail_new module> <scan> <descreen options...>
set -uo pipefail
descreen=$1 module=$2 scan=$3
shift 3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ext=${scan##*.}

mkdir "$work/clean"
DESCREEN_NEW_COUNT=$work/count LD_PRELOAD=$module "$descreen" --quiet "$scan" "$work/clean/out.$ext" "$@" ||
    { echo "the clean run failed"; exit 1; }
count=$(cat "$work/count" 2>/dev/null || echo 0)
[ "$count" -gt 0 ] || { echo "no allocation was counted: the module did not take the place of operator new"; exit 1; }

passed=0 failed=0
for ((n = 1; n <= count; ++n)); do
    run=$work/run
    rm -rf "$run"
    mkdir "$run"
    DESCREEN_FAIL_NEW=$n LD_PRELOAD=$module "$descreen" --quiet "$scan" "$run/out.$ext" "$@" \
        >"$work/stdout" 2>"$work/stderr"
    status=$?
    left=$(ls -A "$run")
    why=""
    if [ "$status" -eq 1 ]; then
        [ -z "$left" ] || why="left $left behind"
        [ "$(wc -l <"$work/stderr")" -eq 1 ] || why="$why; $(wc -l <"$work/stderr") lines on standard error"
    elif [ "$status" -eq 0 ]; then
        [ "$left" = "out.$ext" ] && cmp -s "$run/out.$ext" "$work/clean/out.$ext" || why="exit 0 with $left"
    else
        why="exit status $status: $(head -c 160 "$work/stderr" | tr '\n' ' ')"
    fi
    if [ -z "$why" ]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "allocation $n of $count: $why"
    fi
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
