#!/usr/bin/env bash
# Runs the whole suite (scripts/run-tests.sh: native, page, browser and window checks) again and
# again on a few cores that a CPU hog keeps busy, so a test that only passes on an idle machine
# fails here before it lands. Every round must pass; the run ends with the tests that failed in any
# round and "N passed, N failed" over the rounds.
#
#   bash scripts/stress-tests.sh [ROUNDS]        (3 unless given; `make stress`)
#
# QUORVANE_STRESS_CPUS  the cores the tests and the hog share (taskset list, "0,1" unless set)
# QUORVANE_STRESS_LOAD  stress-ng CPU workers beside the tests (4 unless set; 0 for none)
# QUORVANE_SKIP_WEB_TESTS=1 / QUORVANE_SKIP_WINDOW_TESTS=1 leave those suites out, as in run-tests.sh.
# The build must exist (`make stress` builds it first); each round's output is kept in
# BUILD_DIR/stress/round-N.log.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
ROUNDS=${1:-3}
CPUS=${QUORVANE_STRESS_CPUS:-0,1}
LOAD=${QUORVANE_STRESS_LOAD:-4}

for tool in taskset stress-ng; do
  command -v "$tool" >/dev/null || { echo "stress: $tool is missing (bash scripts/setup.sh installs it)" >&2; exit 2; }
done
[ -x "$BUILD_DIR/quorvane_tests" ] || { echo "stress: no test build in $BUILD_DIR (run make build)" >&2; exit 2; }
cores=$(taskset -c "$CPUS" nproc) || { echo "stress: cannot pin to cores $CPUS" >&2; exit 2; }

logs="$BUILD_DIR/stress"
mkdir -p "$logs"
hog=""
stop_hog() {
  if [ -n "$hog" ]; then
    kill "$hog" 2>/dev/null
    wait "$hog" 2>/dev/null
    hog=""
  fi
}
trap stop_hog EXIT
trap 'exit 130' INT TERM
if [ "$LOAD" -gt 0 ]; then
  taskset -c "$CPUS" stress-ng --cpu "$LOAD" --quiet &
  hog=$!
fi
echo "stress: $ROUNDS rounds on cores $CPUS ($cores), $LOAD stress-ng CPU workers beside them"

passed=0
failed=0
failures=()
for round in $(seq 1 "$ROUNDS"); do
  log="$logs/round-$round.log"
  started=$(date +%s)
  taskset -c "$CPUS" env BUILD_DIR="$BUILD_DIR" JOBS="$cores" bash scripts/run-tests.sh > "$log" 2>&1
  status=$?
  line=$(grep -E '^[0-9]+ passed, [0-9]+ failed' "$log" | tail -1)
  if [ -z "$line" ]; then
    line="0 passed, 1 failed"
    failures+=("round $round: no summary line (exit $status), see $log")
  fi
  rp=$(echo "$line" | grep -Eo '^[0-9]+')
  rf=$(echo "$line" | grep -Eo '[0-9]+ failed' | grep -Eo '^[0-9]+')
  passed=$((passed + rp))
  failed=$((failed + rf))
  # The names each runner gives a failure: CTest's list, the unit tests' lines of the page run's
  # list, and the FAIL line of a browser or window check.
  while IFS= read -r name; do
    [ -n "$name" ] && failures+=("round $round: $name")
  done < <(
    sed -n '/The following tests FAILED:/,/^Errors while running CTest/p' "$log" | grep -E '^\s+[0-9]+ - ' | sed -E 's/^\s+//'
    sed -n '/^== failures/,$p' "$log" | grep -E '^- (unit|typecheck|build)' | sed -E 's/^- //'
    grep -E '^  FAIL  ' "$log" | sed -E 's/^  FAIL  //'
  )
  echo "round $round: $line in $(($(date +%s) - started)) s, load $(cut -d' ' -f1-3 /proc/loadavg) ($log)"
done

if [ ${#failures[@]} -gt 0 ]; then
  echo "failed:"
  printf '  %s\n' "${failures[@]}" | sort -u
fi
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
