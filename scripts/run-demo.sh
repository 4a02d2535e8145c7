#!/usr/bin/env bash
# The main job: builds the tool, writes a small installation and looks at it
# through the record engine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
sample=build/sample-installation
rm -rf "$sample"
read -r -a flags <<<"$(build/forge/write-sample-installation "$sample")"
echo "== kestrel-explorer inspect system"
build/cli/kestrel-explorer "${flags[@]}" inspect system
echo "== kestrel-explorer inspect links"
build/cli/kestrel-explorer "${flags[@]}" inspect links
