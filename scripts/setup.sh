#!/usr/bin/env bash
# Installs what the build needs (Debian packages, only those missing, as
# root), then configures and builds into build/. With --windows it also
# installs what the 32-bit Windows build and its Wine run need, with --fuzz
# what the fuzz targets need (clang and its libFuzzer and sanitizer runtimes).
set -euo pipefail
cd "$(dirname "$0")/.."

# libsane-dev is for descreen scan; libsane1 (its backends, the test one among
# them), libsane-common and sane-utils are for its tests.
packages=(cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev
          libtiff-dev libpng-dev libjpeg62-turbo-dev libcli11-dev zlib1g-dev time
          libsane-dev libsane1 libsane-common sane-utils
          python3-dev pybind11-dev python3-numpy python3-distributed python3-pytest
          libfreetype-dev fonts-dejavu-core)
windows_packages=(g++-mingw-w64-i686 wine wine32:i386 googletest)
fuzz_packages=(clang libclang-rt-14-dev)

missing_packages() {
    local pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || echo "$pkg"
    done
}

install_packages() {
    local missing
    missing=$(missing_packages "$@")
    [ -z "$missing" ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "setup: these Debian packages are missing; install them as root:" $missing >&2
        exit 1
    fi
    echo "setup: installing" $missing
    if [ -z "${DESCREEN_APT_UPDATED:-}" ]; then
        apt-get update -qq
        export DESCREEN_APT_UPDATED=1
    fi
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing
}

install_packages "${packages[@]}"
if [ "${1:-}" = "--windows" ]; then
    # wine32 is an i386 package: the architecture must be known to apt first.
    if [ -n "$(missing_packages "${windows_packages[@]}")" ] &&
       ! dpkg --print-foreign-architectures | grep -qx i386; then
        if [ "$(id -u)" -ne 0 ]; then
            echo "setup: the i386 architecture is needed for wine32; add it as root" >&2
            exit 1
        fi
        dpkg --add-architecture i386
        unset DESCREEN_APT_UPDATED
    fi
    install_packages "${windows_packages[@]}"
fi
if [ "${1:-}" = "--fuzz" ]; then
    install_packages "${fuzz_packages[@]}"
fi

jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$jobs"
