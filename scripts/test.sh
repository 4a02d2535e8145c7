#!/usr/bin/env bash
# Builds and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh -DKESTREL_WERROR=ON
ctest --test-dir build --output-on-failure -j"$(nproc)"
