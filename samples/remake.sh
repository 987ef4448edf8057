#!/usr/bin/env bash
# remake.sh - remakes the samples of this directory from the pictures make_samples draws.
# Usage: samples/remake.sh [BUILD_DIR]   (default: build/native; configured if needed)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/native}
[ -f "$build/CMakeCache.txt" ] || cmake --preset native -B "$build" >/dev/null
cmake --build "$build" --target make_samples >/dev/null
"$build/bin/make_samples" samples
ls -l samples/*.pda
