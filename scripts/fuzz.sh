#!/usr/bin/env bash
# Builds the decoder's libFuzzer target with clang (address and undefined-behaviour sanitizers) in
# its own build directory and runs it for FUZZ_SECONDS (default 60), seeded with the real Codex
# export bodies. Ends with one line: runs, crashes. With --build-only it stops after the build
# (`make test` compiles the target so that it keeps building). CMAKE_ARGS reach the configuration.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_ONLY=0
[ "${1:-}" = --build-only ] && BUILD_ONLY=1
BUILD_DIR=${FUZZ_BUILD_DIR:-build-fuzz}
JOBS=${JOBS:-3}
SECONDS_TO_RUN=${FUZZ_SECONDS:-60}

need=()
command -v clang++ >/dev/null 2>&1 || need+=(clang)
dpkg-query -W -f='${Status}' libclang-rt-14-dev 2>/dev/null | grep -q 'install ok installed' || need+=(libclang-rt-14-dev)
if [ ${#need[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUORVANE_BUILD_FUZZ=ON -DQUORVANE_BUILD_TESTS=OFF -DQUORVANE_BUILD_BENCH=OFF ${CMAKE_ARGS:-} >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS" --target otlp_decode_fuzz
[ "$BUILD_ONLY" = 1 ] && exit 0

corpus="$BUILD_DIR/fuzz-corpus/otlp_decode"
mkdir -p "$corpus" "$BUILD_DIR/fuzz-artifacts"
cp -n tests/observability/fixtures/otlp/* "$corpus/" 2>/dev/null || true
log="$BUILD_DIR/fuzz-otlp_decode.log"
set +e
"$BUILD_DIR/otlp_decode_fuzz" -max_total_time="$SECONDS_TO_RUN" -print_final_stats=1 \
  -artifact_prefix="$BUILD_DIR/fuzz-artifacts/" "$corpus" 2>&1 | tee "$log" | grep -E "^#[0-9]+ +(DONE|INITED)|ERROR|SUMMARY" 
status=${PIPESTATUS[0]}
set -e
runs=$(grep -Eo 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -Eo '[0-9]+$' || echo 0)
crashes=$(ls "$BUILD_DIR/fuzz-artifacts" | grep -c -E '^(crash|leak|timeout|oom)-' || true)
echo "otlp_decode_fuzz: $runs runs in ${SECONDS_TO_RUN} s, $crashes crashes"
exit "$status"
