#!/usr/bin/env bash
# Prints the path of the Codex CLI the tests run, installing it into BUILD_DIR/codex-cli/ first when it
# is missing. One pinned version, installed once per build directory (about 400 MB), never globally.
# Test processes running in parallel may call it at once: a lock lets one install while the others wait.
# usage: scripts/codex-cli.sh BUILD_DIR
set -euo pipefail
CODEX_VERSION=0.177.3
[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
mkdir -p "$1"
dir="$(cd "$1" && pwd)/codex-cli"
bin="$dir/node_modules/.bin/codex"
stamp="$dir/.quorvane-codex-version"
mkdir -p "$dir"
exec 9>"$dir/.install.lock"
flock 9
if [ ! -x "$bin" ] || [ "$(cat "$stamp" 2>/dev/null)" != "$CODEX_VERSION" ]; then
  echo "codex-cli: installing @openai/codex@$CODEX_VERSION into $dir (about 400 MB, once)" >&2
  # A private package.json keeps npm from walking up into the checkout's own packages.
  [ -f "$dir/package.json" ] || echo '{"name":"quorvane-test-codex","private":true}' > "$dir/package.json"
  npm install --prefix "$dir" --no-audit --no-fund --loglevel=error --save-exact \
    "@openai/codex@$CODEX_VERSION" >&2
  echo "$CODEX_VERSION" > "$stamp"
fi
echo "$bin"
