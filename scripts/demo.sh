#!/usr/bin/env bash
# The main job: builds the filter and the descreen command, makes the bundled
# sample (a photograph printed as a 150 lpi halftone and scanned at 600 dpi),
# descreens it to 300 dpi, through the blur path, and writes a PNG picture of
# the scan and the result side by side.
# JOBS=N builds with N parallel jobs (the default: one per processor).
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}
if ! [[ $JOBS =~ ^[1-9][0-9]*$ ]]; then
    echo "demo: JOBS must be a whole number from 1 up, not '$JOBS'" >&2
    exit 2
fi
export JOBS
echo "demo: building into build/ with $JOBS jobs (first installing the Debian packages that are missing)"
./scripts/setup.sh >/dev/null
mkdir -p build/sample
scan=build/sample/macaws-600dpi-150lpi.tif
result=build/sample/macaws-descreened-300dpi.tif
picture=build/sample/before-after.png
build/bin/descreen-sample cli/sample/macaws.png "$scan"
build/bin/descreen "$scan" "$result" --screen 150 --dpi 300
build/bin/descreen-before-after "$scan" "$result" "$picture"
echo "descreen: the halftoned scan is $scan"
echo "descreen: the descreened result is $result"
echo "descreen: the two side by side, for a browser, are in $picture"
