#!/usr/bin/env bash
# The main job: builds the filter and runs it on the bundled sample.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh >/dev/null
echo "descreen: built into build/ (the descreen command arrives with its own change)"
