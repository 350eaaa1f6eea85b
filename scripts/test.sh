#!/usr/bin/env bash
# Sets everything up and runs every test: the release build, then the whole
# suite again under AddressSanitizer and UndefinedBehaviorSanitizer, then the
# Windows build under Wine where its script is present.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

./scripts/setup.sh
echo "== tests (release build)"
ctest --test-dir build --output-on-failure -j"$jobs"

echo "== tests (AddressSanitizer and UndefinedBehaviorSanitizer)"
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDESCREEN_SANITIZE=ON \
      -DDESCREEN_BUILD_BENCH=OFF >/dev/null
cmake --build build-sanitize -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-sanitize --output-on-failure -j"$jobs"

if [ -x scripts/test-windows.sh ]; then
    echo "== tests (32-bit Windows build under Wine)"
    ./scripts/test-windows.sh
fi
