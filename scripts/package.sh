#!/usr/bin/env bash
# Builds the Debian package of kestrel-explorer:
#
#   bash scripts/package.sh [OUT_DIR]
#
# installs what the build needs (scripts/install-deps.sh), makes a Release
# build without tests in build-package/ (or $BUILD_DIR, relative to the top of
# the repository), packs it with CPack (cpack -G DEB; dpkg-shlibdeps works out
# Depends) and copies kestrel-explorer_VERSION_ARCH.deb into OUT_DIR (relative
# to the current folder; the build folder when not given). The package's path
# is the last line printed. Install it with
#
#   sudo apt install ./build-package/kestrel-explorer_0.1.0_amd64.deb
set -euo pipefail
out=${1:+$(realpath -m -- "$1")}
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build_dir=$(realpath -m -- "${BUILD_DIR:-build-package}")
out=${out:-$build_dir}

cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DKESTREL_BUILD_TESTS=OFF -DKESTREL_BUILD_UI=ON \
  -DKESTREL_BUILD_FUZZ=OFF -DKESTREL_SANITIZE=OFF >/dev/null
cmake --build "$build_dir" -j"$(nproc)"

# CPack works in its own folder, so that a package of an older version left
# there is not taken for this one.
staging=$build_dir/cpack
rm -rf "$staging"
cpack --config "$build_dir/CPackConfig.cmake" -G DEB -B "$staging" >/dev/null
debs=("$staging"/*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  echo "package.sh: expected one .deb in $staging, found: ${debs[*]}" >&2
  exit 1
fi
mkdir -p "$out"
cp -- "${debs[0]}" "$out/"
echo "$out/$(basename "${debs[0]}")"
