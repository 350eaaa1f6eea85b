#!/usr/bin/env bash
# The main job: builds the filter and the descreen command, makes the bundled
# sample (a photograph printed as a 150 lpi halftone and scanned at 600 dpi)
# and descreens it to 300 dpi, through the blur path.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh >/dev/null
mkdir -p build/sample
scan=build/sample/macaws-600dpi-150lpi.tif
result=build/sample/macaws-descreened-300dpi.tif
build/bin/descreen-sample cli/sample/macaws.png "$scan"
build/bin/descreen "$scan" "$result" --screen 150 --dpi 300
echo "descreen: the halftoned scan is $scan"
echo "descreen: the descreened result is $result"
