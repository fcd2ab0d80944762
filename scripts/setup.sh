#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12, then the page's npm packages.
# Idempotent: packages already present are not touched; npm ci runs only when the lockfile changed.
set -euo pipefail
cd "$(dirname "$0")/.."

DEBIAN_PACKAGES=(
  build-essential cmake ninja-build pkg-config git ccache clang libclang-rt-14-dev
  nlohmann-json3-dev libsimdjson-dev libhowardhinnant-date-dev libfmt-dev
  libsqlite3-dev sqlite3 libssl-dev libicu-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libcurl4-openssl-dev libmicrohttpd-dev libcpp-httplib-dev libprotobuf-dev protobuf-compiler
  libglib2.0-dev
  libsecret-1-dev zlib1g-dev libsodium-dev libarchive-dev minisign libtomlplusplus-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libbrotli-dev brotli
  nodejs npm chromium
  xvfb xauth webkit2gtk-driver
  dbus gnome-keyring
  stress-ng util-linux
)

missing=()
for pkg in "${DEBIAN_PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    # npm ships inside some nodejs builds; a working npm counts as installed.
    if [ "$pkg" = npm ] && command -v npm >/dev/null 2>&1; then continue; fi
    missing+=("$pkg")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null 2>&1 || { echo "setup: need root or sudo to install ${missing[*]}" >&2; exit 1; }
    SUDO=sudo
  fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

node_major=$(node -p 'process.versions.node.split(".")[0]' 2>/dev/null || echo 0)
if [ "$node_major" -lt 20 ]; then
  echo "setup: Node.js 20 or newer is needed for the page build (found $(node -v 2>/dev/null || echo none))" >&2
  exit 1
fi

if [ -f web/package-lock.json ]; then
  stamp=web/node_modules/.quorvane-lock-hash
  want=$(sha256sum web/package-lock.json | cut -d' ' -f1)
  if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
    echo "setup: installing the page's npm packages"
    (cd web && npm ci --no-audit --no-fund --loglevel=error)
    echo "$want" > "$stamp"
  fi
fi

# The session-analysis bridge's packages (the Codex SDK) live beside scripts/ in the checkout.
if [ -f package-lock.json ]; then
  stamp=node_modules/.quorvane-lock-hash
  want=$(sha256sum package-lock.json | cut -d' ' -f1)
  if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
    echo "setup: installing the analysis bridge's npm packages"
    npm ci --no-audit --no-fund --loglevel=error
    echo "$want" > "$stamp"
  fi
fi
