#!/usr/bin/env bash
# The main job: builds the tool, writes the demo installation (a small parts
# business as the Kestrel system keeps it) into build/demo, runs the export
# command the demo prints into build/demo/demo.db and prints its summary.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
explorer=build/cli/kestrel-explorer
demo=build/demo
rm -rf "$demo"
echo "== kestrel-explorer demo $demo"
written=$("$explorer" demo "$demo")
echo "$written"
# Its last line is the export command, "kestrel-explorer --config ... export --all --target ...",
# with every path quoted for the shell where it needs it.
command=$(tail -n 1 <<<"$written")
echo "== ${command} --overwrite"
eval "\"\$explorer\" ${command#kestrel-explorer } --overwrite"
