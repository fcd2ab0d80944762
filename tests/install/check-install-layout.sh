#!/usr/bin/env bash
# `cmake --install` lays out the versioned tree the updater keeps, and the programs run through
# their links. The analysis bridge's packages (a component of their own) are left out: copying
# them proves nothing here.
#   check-install-layout.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "install layout: $*" >&2; exit 1; }

for round in first again; do
  cmake --install "$build" --prefix "$prefix" --component Unspecified >/dev/null || fail "$round install failed"
  [ "$(readlink "$prefix/lib/quorvane/current")" = "$version" ] || fail "current does not name $version"
  for name in quorvane quorvane-dev; do
    [ -e "$build/$name" ] || continue
    [ "$(readlink "$prefix/bin/$name")" = "../lib/quorvane/current/bin/$name" ] || fail "bin/$name is not a link into current"
    [ -x "$prefix/lib/quorvane/$version/bin/$name" ] || fail "lib/quorvane/$version/bin/$name missing"
  done
  [ -f "$prefix/lib/quorvane/$version/share/quorvane/scripts/analyze-session.mjs" ] || fail "the shipped scripts are missing"
  [ -f "$prefix/share/applications/quorvane.desktop" ] || fail "the desktop entry is missing"
  status=0
  "$prefix/bin/quorvane-dev" >/dev/null 2>"$prefix/usage" || status=$?
  [ "$status" = 2 ] && grep -q '^usage: quorvane-dev' "$prefix/usage" || fail "bin/quorvane-dev does not run through its link"
done
echo "install layout: ok"
