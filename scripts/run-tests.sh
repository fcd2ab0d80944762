#!/usr/bin/env bash
# Runs every test (native through CTest, then the page's suites) and ends with one line
# "N passed, N failed". Exits non-zero when anything failed.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
JOBS=${JOBS:-$(nproc)}

passed=0
failed=0

log=$(mktemp)
ctest --test-dir "$BUILD_DIR" -j "$JOBS" --output-on-failure --timeout 300 2>&1 | tee "$log"
native_total=$(grep -Eo 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -1 | grep -Eo '[0-9]+$' || true)
native_failed=$(grep -Eo '[0-9]+ tests failed out of' "$log" | tail -1 | grep -Eo '^[0-9]+' || true)
if [ -z "$native_total" ]; then
  echo "native tests: ctest did not report a summary" >&2
  failed=$((failed + 1))
else
  passed=$((passed + native_total - native_failed))
  failed=$((failed + native_failed))
fi
rm -f "$log"

if [ -f web/package.json ] && [ "${QUORVANE_SKIP_WEB_TESTS:-0}" != 1 ]; then
  log=$(mktemp)
  QUORVANE_E2E_OUT="${QUORVANE_E2E_OUT:-$PWD/$BUILD_DIR/web-e2e}" npm --prefix web run --silent test:all 2>&1 | tee "$log"
  line=$(grep -E '^[0-9]+ passed, [0-9]+ failed' "$log" | tail -1)
  if [ -z "$line" ]; then
    echo "page tests: no summary line" >&2
    failed=$((failed + 1))
  else
    wp=$(echo "$line" | grep -Eo '^[0-9]+')
    wf=$(echo "$line" | grep -Eo '[0-9]+ failed' | grep -Eo '^[0-9]+')
    passed=$((passed + wp))
    failed=$((failed + wf))
  fi
  rm -f "$log"
fi

# The real window under a virtual display, through WebKitWebDriver; each check counts. It runs on a
# session bus of its own beside an unlocked test keyring, whose daemon keeps its files in a temporary
# HOME, so the cloud account's refresh token never reaches the user's keyring. A keyring that comes up
# locked (status 75) is a known gnome-keyring race: a new session is tried. The whole run is in a PID
# namespace of its own (tests/support/own-processes.sh), so the application sees no Codex process of
# anyone else on the machine.
window_suite() {
  keyring_home=$(mktemp -d)
  HOME="$keyring_home" XDG_DATA_HOME="$keyring_home/data" XDG_CONFIG_HOME="$keyring_home/config" \
    sh tests/support/own-processes.sh dbus-run-session -- sh tests/support/keyring-session.sh \
    xvfb-run -a -s "-screen 0 1600x1000x24" node tests/window/window_e2e.mjs --app "$BUILD_DIR/quorvane" \
    --out "$PWD/$BUILD_DIR/window-e2e"
  status=$?
  rm -rf "$keyring_home"
  return "$status"
}
if [ "${QUORVANE_SKIP_WINDOW_TESTS:-0}" != 1 ]; then
  if [ -x "$BUILD_DIR/quorvane" ] && command -v xvfb-run >/dev/null && command -v WebKitWebDriver >/dev/null &&
    command -v dbus-run-session >/dev/null && command -v gnome-keyring-daemon >/dev/null; then
    log=$(mktemp)
    for attempt in 1 2 3; do
      window_suite > "$log" 2>&1
      status=$?
      [ "$status" -ne 75 ] && break
      echo "window tests: the test keyring came up locked; new session ($attempt)" >&2
    done
    cat "$log"
    line=$(grep -E '^[0-9]+ passed, [0-9]+ failed' "$log" | tail -1)
    if [ -z "$line" ]; then
      echo "window tests: no summary line" >&2
      failed=$((failed + 1))
    else
      passed=$((passed + $(echo "$line" | grep -Eo '^[0-9]+')))
      failed=$((failed + $(echo "$line" | grep -Eo '[0-9]+ failed' | grep -Eo '^[0-9]+')))
    fi
    rm -f "$log"
  else
    echo "window tests: $BUILD_DIR/quorvane, xvfb-run, WebKitWebDriver, dbus-run-session or gnome-keyring-daemon missing" >&2
    failed=$((failed + 1))
  fi
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
