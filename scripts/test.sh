#!/usr/bin/env bash
# Sets everything up and runs every test: the release build, then the
# Python package's tests, then the whole suite again under AddressSanitizer
# and UndefinedBehaviorSanitizer, then the job library's threaded tests under
# ThreadSanitizer, then a short run of each fuzz target, then the Windows
# build under Wine where its script is present. Stops at the first stage
# that fails. Whatever happens, the last line sums up the stages that ran,
# e.g. "test: release 253/253, python 35/35, sanitizers 253/253, threads
# 10/10, fuzz 3/3, Windows 99/99".
#
# A new stage runs through `stage NAME COMMAND...`, which shows the stage's
# output and reads its count from it: ctest's "N tests failed out of M" line
# or a "P passed, F failed" line, the last one printed; a stage that prints
# neither counts as one test.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

summary=()
current=""  # the stage running, whose count is still to be recorded
log=$(mktemp)

record() {  # record <status>: reads the count of the current stage from its log
    local status=$1 counts passed total failed
    counts=$(sed -n -e 's/.* \([0-9][0-9]*\) tests\{0,1\} failed out of \([0-9][0-9]*\).*/ctest \1 \2/p' \
                    -e 's/^\([0-9][0-9]*\) passed, \([0-9][0-9]*\) failed$/count \1 \2/p' "$log" | tail -1)
    case $counts in
        ctest\ *) read -r _ failed total <<<"$counts"; passed=$((total - failed)) ;;
        count\ *) read -r _ passed failed <<<"$counts"; total=$((passed + failed)) ;;
        *) total=1; passed=$((status == 0 ? 1 : 0)) ;;
    esac
    # A stage that failed with all its tests passed (a build that broke
    # after them, say) must not read as a clean count.
    if [ "$status" -ne 0 ] && [ "$passed" -eq "$total" ]; then
        summary+=("$current $passed/$total, then failed")
    else
        summary+=("$current $passed/$total")
    fi
    current=""
}

summarise() {
    local status=$? line="test: "
    [ -n "$current" ] && record "$status"
    rm -f "$log"
    if [ ${#summary[@]} -eq 0 ]; then
        line+="no stage ran"
    else
        line+=$(printf '%s, ' "${summary[@]}")
        line=${line%, }
    fi
    [ "$status" -ne 0 ] && line+=" (FAILED)"
    echo "$line"
}
trap summarise EXIT

# stage <name> <command...>: runs one stage, showing its output. A failing
# stage ends the script (set -e holds inside it too, so a stage made of a
# function stops at its first failing command); the summary then records it.
stage() {
    current=$1
    shift
    "$@" | tee "$log"
    record 0
}

./scripts/setup.sh
echo "== tests (release build)"
stage release ctest --test-dir build --output-on-failure -j"$jobs"

echo "== tests (the Python package, with Debian's interpreter)"
python_package() {
    # The interpreter the build found (Debian's, which has numpy and Dask).
    local python
    python=$(sed -n 's/^DESCREEN_PYTHON:INTERNAL=//p' build/CMakeCache.txt)
    PYTHONPATH=build/python "${python:-/usr/bin/python3}" -m pytest -q -p no:cacheprovider python/tests
}
stage python python_package

echo "== tests (AddressSanitizer and UndefinedBehaviorSanitizer)"
sanitizers() {
    cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDESCREEN_SANITIZE=ON \
          -DDESCREEN_BUILD_BENCH=OFF >/dev/null
    cmake --build build-sanitize -j"$jobs"
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
        ctest --test-dir build-sanitize --output-on-failure -j"$jobs"
}
stage sanitizers sanitizers

echo "== tests (ThreadSanitizer: many jobs on many threads at once)"
threads() {
    cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDESCREEN_SANITIZE_THREAD=ON \
          -DDESCREEN_BUILD_BENCH=OFF -DDESCREEN_BUILD_CLI=ON >/dev/null
    # Only the tests whose jobs run on several threads and what they run:
    # the job library's test, the command's --threads table, the block
    # means (spread over threads, or in ranges of columns), the resampler's
    # bands, scan rows and TIFF strips made side by side, and TIFF rows read
    # where they lie by many threads at once.
    cmake --build build-tsan -j"$jobs" --target test_jobapi descreen test_cli test_reduce test_resample
    TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan --output-on-failure -j"$jobs" \
        -R '^JobApiTest|ThreadsTest|SpreadOverThreads|InRangesOfColumns|InBlocks|DecodedApart|UncompressedStrips|LinesMadeAhead'
}
stage threads threads

echo "== fuzz targets (libFuzzer, 60000 executions each from a fixed seed)"
FUZZ_RUNS=60000 stage fuzz ./scripts/fuzz.sh 120

if [ -x scripts/test-windows.sh ]; then
    echo "== tests (32-bit Windows build under Wine)"
    stage Windows ./scripts/test-windows.sh
fi
