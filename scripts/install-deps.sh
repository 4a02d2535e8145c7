#!/usr/bin/env bash
# Installs the Debian 12 packages that the build, the tests and the tools need.
# As root it runs apt-get; otherwise it prints the apt-get line and stops.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libsqlite3-dev sqlite3
  qt6-base-dev libgl-dev
  libcli11-dev
  libgtest-dev libgmock-dev
  libbenchmark-dev
  clang-14 libclang-rt-14-dev llvm-14
  xvfb xauth
  fonts-dejavu-core
  mdbtools mdbtools-dev
  # The PostgreSQL target: libpq, and a server of its own per test program
  # (tests/support/postgres_server.h). The cluster the server package may
  # create and start on install is not used by anything here.
  postgresql-15 postgresql-client-15 libpq-dev
  dpkg-dev file python3
  # What a user opens the SQLite target with: a test reads its keys with it.
  sqlite-utils
  # The slow share of bench/slow_share.sh, a FUSE file system, and its
  # fusermount3.
  libfuse3-dev fuse3
)

# Node.js and npm run the npm package mdb-reader in the tests. Debian 12 calls
# them nodejs and npm; a node from elsewhere (NodeSource's nodejs package
# brings its own npm) is kept as it is.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages. Install them with:" >&2
  echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
