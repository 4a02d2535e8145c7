#!/usr/bin/env bash
# Takes the picture of the main window for the README (docs/window.png, or the
# file given): builds the tool, writes the demo installation into
# build/screenshot-demo and starts the window on it under a virtual X server
# (Xvfb); the window saves its own picture once shown and closes.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh -DKESTREL_BUILD_UI=ON
explorer=build/cli/kestrel-explorer
demo=build/screenshot-demo
out=${1:-docs/window.png}
rm -rf "$demo"
"$explorer" demo "$demo" >/dev/null
mkdir -p "$(dirname "$out")"
QT_QPA_PLATFORM=xcb xvfb-run --auto-servernum --server-args="-screen 0 1280x1024x24" \
  "$explorer" --config "$demo/tyrCatalog.ini" --home "$demo/home" --unc-root "$demo/unc" \
  gui --screenshot "$out"
echo "$out"
