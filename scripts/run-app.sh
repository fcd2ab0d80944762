#!/usr/bin/env bash
# Starts the application window on the user's Codex home (`quorvane-dev run` is the headless form).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build}
if [ ! -x "$BUILD_DIR/quorvane" ]; then
  echo "no $BUILD_DIR/quorvane: GTK 3, WebKitGTK 4.1 or libayatana-appindicator3 were missing when it was configured (make setup installs them)" >&2
  exit 1
fi
exec "$BUILD_DIR/quorvane"
