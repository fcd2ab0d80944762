#!/usr/bin/env bash
# Runs every benchmark executable found in the build directory (builds nothing), then prints the
# performance table from the rows they reported (lines "table-row<TAB>figure<TAB>value<TAB>anchor<TAB>ratio",
# see bench/table_row.h): one line per figure, in the order measured.
#   bench/run.sh [BUILD_DIR]    (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build}
found=0
rows=$(mktemp)
log=$(mktemp)
trap 'rm -f "$rows" "$log"' EXIT
for exe in "$BUILD_DIR"/*_bench; do
  [ -x "$exe" ] || continue
  found=1
  echo "== $(basename "$exe")"
  "$exe" | tee "$log"
  grep -a "^table-row"$'\t' "$log" >> "$rows" || true
done
if [ "$found" = 0 ]; then
  echo "no benchmarks in $BUILD_DIR (build it first: make build)" >&2
  exit 1
fi
echo
echo "| Figure | Value | Anchor | Ratio |"
echo "|---|---|---|---|"
awk -F'\t' '{ printf "| %s | %s | %s | %s |\n", $2, $3, $4, $5 }' "$rows"
