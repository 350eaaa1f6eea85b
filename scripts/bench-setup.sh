#!/usr/bin/env bash
# Installs what the benchmarks need beyond the build's own packages
# (OpenCV for bench_side_by_side, vips for scripts/bench-command.sh,
# GNU time for peak memory), as root, then builds the command and the
# benchmarks into build/. The test command needs none of these.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(libopencv-dev libvips-tools time)
missing=()
for pkg in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "bench-setup: these Debian packages are missing; install them as root:" "${missing[@]}" >&2
        exit 1
    fi
    echo "bench-setup: installing" "${missing[@]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

./scripts/setup.sh
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
# setup.sh configured build/ before OpenCV may have been there: look again.
cmake -S . -B build >/dev/null
cmake --build build -j"$jobs" --target descreen descreen-sample bench_side_by_side
