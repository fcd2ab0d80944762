#!/usr/bin/env bash
# Starts the application on the user's Codex home. Until the window exists this runs the
# headless harness: one full pass over the Codex home, with a short report.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build}
exec "$BUILD_DIR/quorvane-dev" run
