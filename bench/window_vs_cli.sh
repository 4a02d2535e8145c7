#!/usr/bin/env bash
# What the window costs an export against the command line, on the same
# table of the same installation (by hand, not in CI).
#
#   bash bench/window_vs_cli.sh [RECORDS] [RUNS]     (default 200000 records, 3 runs)
#
# Writes a demo installation whose PARTS_MASTER holds RECORDS records and
# exports that table RUNS times each way; prints the best time of each:
#   - the whole program: `kestrel-explorer export --table PARTS_MASTER`, and
#     kestrel-window-export, which starts the real window on the offscreen
#     platform and clicks Select DB, the table's box and Update;
#   - the Update alone: in the window (its yield point and progress text),
#     and on the export controller with a front end that never yields
#     (kestrel-window-export --bare, the command line's way);
#   - the share of the window's Update that its yield point spent painting
#     progress and handling events (measured inside the window, so the
#     machine's noise does not blur it).
set -euo pipefail
cd "$(dirname "$0")/.."
records=${1:-200000}
runs=${2:-3}
table=PARTS_MASTER
work=${BENCH_DIR:-build/bench}/window-vs-cli

BUILD_DIR=build-release bash scripts/build.sh -DCMAKE_BUILD_TYPE=Release -DKESTREL_BUILD_TESTS=OFF -DKESTREL_BUILD_UI=ON
cmake --build build-release --target kestrel-window-export >/dev/null
cli=build-release/cli/kestrel-explorer
window=build-release/ui/kestrel-window-export

rm -rf "$work"
mkdir -p "$work"
"$cli" demo "$work/demo" --records "$records" --seed 7 >/dev/null
flags=(--config "$work/demo/tyrCatalog.ini" --home "$work/demo/home" --unc-root "$work/demo/unc")
export QT_QPA_PLATFORM=offscreen

now() { date +%s.%N; }
best() { printf '%s\n' "$@" | sort -g | head -n 1; }
ratio() { python3 -c "print('%.3f' % ($1 / $2))"; }
cli_all=() window_all=() window_update=() bare_update=() showing=()
for ((i = 0; i < runs; i++)); do
  start=$(now)
  "$cli" "${flags[@]}" export --table "$table" --target "$work/cli.db" --overwrite --no-progress >/dev/null
  cli_all+=("$(python3 -c "print($(now) - $start)")")

  rm -f "$work/window.db"
  start=$(now)
  out=$("$window" "${flags[@]}" --target "$work/window.db" "$table" 2>/dev/null)
  window_all+=("$(python3 -c "print($(now) - $start)")")
  seconds=$(awk 'NR == 1 {print $1}' <<<"$out")
  window_update+=("$seconds")
  showing+=("$(python3 -c "print('%.4f' % ($(awk 'NR == 2 {print $1}' <<<"$out") / $seconds))")")

  rm -f "$work/bare.db"
  bare_update+=("$("$window" --bare "${flags[@]}" --target "$work/bare.db" "$table" 2>/dev/null | awk '{print $1}')")
done
echo "records: $records ($table), best of $runs"
echo "  runs: command line ${cli_all[*]}; window ${window_all[*]}; Update never yielding ${bare_update[*]}; Update in the window ${window_update[*]}"
echo "whole program:  command line $(best "${cli_all[@]}") s, window $(best "${window_all[@]}") s," \
     "ratio $(ratio "$(best "${window_all[@]}")" "$(best "${cli_all[@]}")")"
echo "Update alone:   never yielding $(best "${bare_update[@]}") s, window $(best "${window_update[@]}") s," \
     "ratio $(ratio "$(best "${window_update[@]}")" "$(best "${bare_update[@]}")")"
echo "Update in the window, share spent showing progress and handling events: median" \
     "$(printf '%s\n' "${showing[@]}" | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}')" \
     "(runs ${showing[*]})"
