#!/usr/bin/env bash
# Runs every benchmark executable found in the build directory (builds nothing).
#   bench/run.sh [BUILD_DIR]    (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build}
found=0
for exe in "$BUILD_DIR"/*_bench; do
  [ -x "$exe" ] || continue
  found=1
  echo "== $(basename "$exe")"
  "$exe"
done
if [ "$found" = 0 ]; then
  echo "no benchmarks in $BUILD_DIR (build it first: make build)" >&2
  exit 1
fi
