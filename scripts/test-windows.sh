#!/usr/bin/env bash
# The 32-bit Windows build, tested under Wine. Cross-builds Htone32.dll,
# KVZBlur.dll and the test host into build-win32/, checks the export and
# import tables, shows that the filter refuses to load without its blur
# component, then runs the planning table and the table of whole jobs with
# the Windows host under Wine and with the Linux host on libhtone32.so, and
# compares what the two print and write, byte for byte. Runs headless.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc 2>/dev/null || echo 2)

# The packages, and the Linux build in build/ whose output is the reference.
./scripts/setup.sh --windows >/dev/null

win=$root/build-win32
cmake --no-warn-unused-cli -S . -B "$win" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release \
      -DDESCREEN_BUILD_TESTS=OFF -DDESCREEN_BUILD_BENCH=OFF -DDESCREEN_BUILD_CLI=OFF \
      -DDESCREEN_GTEST_SOURCE=/usr/src/googletest >/dev/null
cmake --build "$win" -j"$jobs" >/dev/null

linux_host=$root/build/bin/htone_host
linux_filter=$root/build/lib/libhtone32.so
objdump=i686-w64-mingw32-objdump

# A Wine prefix of its own inside the build folder, made once; no display.
export WINEPREFIX=$win/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "test-windows: making the Wine prefix (once)"
    wineboot -i >/dev/null 2>&1 || true
    wineserver -w
fi
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT

passed=0
failed=0
pass() { passed=$((passed + 1)); echo "ok    $1"; }
fail() { failed=$((failed + 1)); echo "FAIL  $1"; }
check() {  # check <name> <command...>: passes when the command succeeds
    local name=$1
    shift
    if "$@"; then pass "$name"; else fail "$name"; fi
}

out=$win/test-output
rm -rf "$out"
mkdir -p "$out"

# Runs the Windows host from a folder: wine <folder> <arguments...>
wine_host() {
    local folder=$1
    shift
    (cd "$folder" && wine ./htone_host.exe "$@")
}

# ---- Export and import tables
exports() {  # the names in a DLL's export table, one a line, sorted
    "$objdump" -p "$1" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
        sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p' | sort
}
imports_only_system() {  # every imported DLL is part of Windows itself
    local dll
    for dll in $("$objdump" -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p'); do
        case ${dll,,} in
            kernel32.dll | user32.dll | msvcrt.dll) ;;
            *) echo "  $1 imports $dll"; return 1 ;;
        esac
    done
}
check "Htone32.dll exports exactly the five functions, undecorated" \
    test "$(exports "$win/bin/Htone32.dll")" = "$(printf '%s\n' HTONE_Continue HTONE_Finish \
        HTONE_Negotiate HTONE_Parameter HTONE_Start)"
check "KVZBlur.dll exports exactly ENTRYPOINT1, undecorated" \
    test "$(exports "$win/bin/KVZBlur.dll")" = ENTRYPOINT1
for file in Htone32.dll KVZBlur.dll htone_host.exe; do
    check "$file needs only Windows system libraries" imports_only_system "$win/bin/$file"
done

# ---- The test suites built for Windows: the platform layer against the
# system, and the engines', planning and band-flow suites
suite() {  # suite <program>: runs one GoogleTest program under Wine
    local log=$out/${1%.exe}.txt
    (cd "$win/bin" && wine "./$1") >"$log" 2>&1 || { grep -E "FAILED|Unhandled" "$log" | head -10 | sed 's/^/  /'; return 1; }
}
for program in "$win"/bin/platform_win32_test.exe "$win"/bin/test_*.exe; do
    name=$(basename "$program")
    check "$name under Wine" suite "$name"
done

# ---- Loading
loads() {  # loads <folder> <library> <expected first word> <expected status>
    local status=0 said
    said=$(wine_host "$1" load "$2") || status=$?
    [ "${said%%:*}" = "$3" ] && [ "$status" -eq "$4" ] || { echo "  said '$said', status $status"; return 1; }
}
check "the filter loads beside its blur component" loads "$win/bin" Htone32.dll loaded 0

alone=$out/without-component
mkdir -p "$alone"
cp "$win/bin/htone_host.exe" "$win/bin/Htone32.dll" "$alone/"
check "the filter refuses to load without KVZBlur.dll" loads "$alone" Htone32.dll refused 3

renamed=$out/renamed
mkdir -p "$renamed"
cp "$win/bin/htone_host.exe" "$win/bin/KVZBlur.dll" "$renamed/"
cp "$win/bin/Htone32.dll" "$renamed/Descreen.dll"
check "the filter loads under another file name" loads "$renamed" Descreen.dll loaded 0

# ---- The planning table, Windows against Linux
same_text() {  # same_text <windows file> <linux file>
    cmp -s "$1" "$2" && return 0
    echo "  $(diff "$1" "$2" | grep -c '^<') lines differ; the first:"
    diff "$1" "$2" | head -6 | sed 's/^/  /'
    return 1
}
plan_windows() { wine_host "$win/bin" plan Htone32.dll >"$out/plan-windows.txt"; }
plan_linux() { "$linux_host" plan "$linux_filter" >"$out/plan-linux.txt"; }
check "planning table runs on Windows" plan_windows
check "planning table runs on Linux" plan_linux
check "planning table: Windows equals Linux" same_text "$out/plan-windows.txt" "$out/plan-linux.txt"

# ---- Whole jobs, each path and pixel type: Windows against Linux
report() {  # report <host run> <report file>: runs the job table, shows what broke
    "$1" >"$2" || { grep BROKEN "$2" | head -10 | sed 's/^/  /'; return 1; }
}
jobs_windows() { wine_host "$win/bin" jobs Htone32.dll ../test-output/jobs-windows; }
jobs_linux() { "$linux_host" jobs "$linux_filter" "$out/jobs-linux"; }
mkdir -p "$out/jobs-windows" "$out/jobs-linux"
check "job table runs on Windows" report jobs_windows "$out/jobs-windows.txt"
check "job table runs on Linux" report jobs_linux "$out/jobs-linux.txt"
check "job reports: Windows equals Linux" same_text "$out/jobs-windows.txt" "$out/jobs-linux.txt"
for image in "$out/jobs-linux"/*.raw; do
    [ -e "$image" ] || continue
    name=$(basename "$image" .raw)
    check "job $name: Windows output equals Linux output" cmp -s "$out/jobs-windows/$name.raw" "$image"
done

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
