#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) into build-fuzz/ and runs each for SECONDS
# (default 30) on the committed seeds (fuzz/corpus/) and what earlier runs
# found (build-fuzz/corpus/), after running it once on every input of
# fuzz/regressions/ (the inputs of faults they found that are mended).
# Fails when a target finds a crash, a leak, a sanitizer report or an input
# slower than the timeout; the input is saved in build-fuzz/artifacts/TARGET/.
# The last line counts the targets: "N passed, M failed".
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]    targets: scan_read exports job_api (default all)
#   scripts/fuzz.sh --seeds                  remakes fuzz/corpus/ with its generator
#
# Environment: FUZZ_JOBS=N runs N fuzzing processes per target (libFuzzer's
# fork mode; default 1); FUZZ_IGNORE_CRASHES=1 keeps a fork-mode run going
# past crashes (each is still saved); FUZZ_TIMEOUT is the slowest an input
# may be, in seconds (default 2); FUZZ_BUILD names the build folder (default
# build-fuzz), so that a long run can keep its binaries while others build.
# FUZZ_RUNS=N stops each target after N executions from the fixed seed
# FUZZ_SEED (default 1), SECONDS staying the cap: from a clean build folder
# such a run is the same on every machine, so one that passes here passes in
# continuous integration too, rather than failing on whatever a time-bound
# run happens to reach.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/${FUZZ_BUILD:-build-fuzz}
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 6 ] && jobs=6

./scripts/setup.sh --fuzz >/dev/null
mkdir -p "$build"
# The build's messages go to a log, shown when it fails.
if ! { CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDESCREEN_FUZZ=ON \
           -DDESCREEN_BUILD_TESTS=OFF -DDESCREEN_BUILD_BENCH=OFF &&
       cmake --build "$build" -j"$jobs" --target fuzz_scan_read fuzz_exports fuzz_job_api fuzz_make_seeds; } \
       >"$build/build.log" 2>&1; then
    tail -40 "$build/build.log" >&2
    echo "fuzz: the build failed; its log is $build/build.log" >&2
    exit 1
fi

if [ "${1:-}" = "--seeds" ]; then
    rm -rf fuzz/corpus/scan fuzz/corpus/exports
    mkdir -p fuzz/corpus/scan fuzz/corpus/exports
    "$build/bin/fuzz_make_seeds" fuzz/corpus/scan fuzz/corpus/exports
    echo "fuzz: seeds remade in fuzz/corpus/"
    exit 0
fi

seconds=${1:-30}
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(scan_read exports job_api)

workers=${FUZZ_JOBS:-1}
timeout=${FUZZ_TIMEOUT:-2}
status=0
passed=0
failed=0
for target in "${targets[@]}"; do
    case $target in
        scan_read) seeds=fuzz/corpus/scan; kind=scan_read; extra=(-dict=fuzz/scan.dict -max_len=16384) ;;
        # The job library's host reads the same programs as the exports'.
        exports | job_api) seeds=fuzz/corpus/exports; kind=exports; extra=(-max_len=1024) ;;
        *) echo "fuzz: unknown target $target (scan_read, exports, job_api)" >&2; exit 2 ;;
    esac
    corpus=$build/corpus/$target
    artifacts=$build/artifacts/$target
    mkdir -p "$corpus" "$artifacts"
    if [ -n "${FUZZ_RUNS:-}" ]; then
        extra+=(-runs="$FUZZ_RUNS" -seed="${FUZZ_SEED:-1}")
    fi
    if [ "$workers" -gt 1 ]; then
        extra+=(-fork="$workers")
        [ -n "${FUZZ_IGNORE_CRASHES:-}" ] && extra+=(-ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
    fi
    log=$build/fuzz-$target.log
    regressions=(fuzz/regressions/$kind/*)
    if [ -e "${regressions[0]}" ]; then
        echo "== fuzz $target: ${#regressions[@]} regression inputs"
        if ! ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
            "$build/bin/fuzz_$target" -timeout="$timeout" -rss_limit_mb=2048 "${regressions[@]}" >"$log" 2>&1; then
            status=1
            echo "fuzz: $target fails on a regression input; its log is $log" >&2
            grep -E 'Running:|ERROR|SUMMARY|runtime error|exports fuzzer|deadly signal' "$log" | tail -20 >&2
            failed=$((failed + 1))
            continue
        fi
    fi
    echo "== fuzz $target for ${seconds}s"
    if ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=0 UBSAN_OPTIONS=print_stacktrace=1 \
        "$build/bin/fuzz_$target" -max_total_time="$seconds" -timeout="$timeout" -rss_limit_mb=2048 \
            -print_final_stats=1 -artifact_prefix="$artifacts/" "${extra[@]}" "$corpus" "$seeds" >"$log" 2>&1; then
        # The last status line: executions, coverage (cov: edges, ft: features) and corpus.
        grep -E '^#[0-9]+' "$log" | tail -1
        grep -E '^stat::number_of_executed_units' "$log" || true
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        status=1
        echo "fuzz: $target failed; its log is $log, the input in $artifacts/" >&2
        grep -E 'ERROR|SUMMARY|runtime error|exports fuzzer|deadly signal|Test unit written' "$log" | head -20 >&2
    fi
done
echo "$passed passed, $failed failed"
exit $status
