#!/usr/bin/env bash
# Takes the picture of the main window for the README (docs/window.png, or the
# file given): builds the tool, writes the demo installation into
# build/screenshot-demo and starts the window on it under a virtual X server
# (Xvfb); the window saves its own picture once shown and closes. With
# --run DIR it takes the README's three pictures of an Update instead
# (DIR/window.png after the start, window-update.png during the Update,
# window-results.png after it), on a demo with a larger parts table.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh -DKESTREL_BUILD_UI=ON
build=${BUILD_DIR:-build}
explorer=$build/cli/kestrel-explorer
demo=$build/screenshot-demo
if [[ ${1:-} == --run ]]; then
  out=${2:-docs}
  cmake --build "$build" --target kestrel-window-export >/dev/null
  rm -rf "$demo"
  "$explorer" demo "$demo" --records 400000 --seed 7 >/dev/null
  rm -f "$demo/run.db"
  QT_QPA_PLATFORM=xcb xvfb-run --auto-servernum --server-args="-screen 0 1280x1024x24" \
    "$build/ui/kestrel-window-export" --pictures "$out" --config "$demo/tyrCatalog.ini" --home "$demo/home" \
    --unc-root "$demo/unc" --target "$demo/run.db" \
    CUSTOMER_MASTER VENDOR_MASTER INVOICE_HISTORY INVOICE_HISTORY_DETAIL PARTS_MASTER >/dev/null
  echo "$out/window.png $out/window-update.png $out/window-results.png"
  exit 0
fi
out=${1:-docs/window.png}
rm -rf "$demo"
"$explorer" demo "$demo" >/dev/null
mkdir -p "$(dirname "$out")"
QT_QPA_PLATFORM=xcb xvfb-run --auto-servernum --server-args="-screen 0 1280x1024x24" \
  "$explorer" --config "$demo/tyrCatalog.ini" --home "$demo/home" --unc-root "$demo/unc" \
  gui --screenshot "$out"
echo "$out"
