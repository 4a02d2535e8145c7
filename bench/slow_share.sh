#!/usr/bin/env bash
# The export straight from a share across a network against copying the
# share to a local folder first (by hand, not in CI; needs root, /dev/fuse
# and fusermount3).
#
#   bash bench/slow_share.sh [RECORDS] [RTT_MS ...]     (default 100000, 0.5 2)
#   MBPS=100 ROUNDS=3 VARIANTS="table all" \
#     TOOLS="before=/path/to/kestrel-explorer after=build-release/cli/kestrel-explorer" \
#     bash bench/slow_share.sh 1000000 0.5 2
#
# Writes a demo installation whose PARTS_MASTER holds RECORDS records (its
# parts lie in the data file in the order they were added, so that key order
# is random over the file), and serves its share (unc/SRV01/VALDLNK) through
# kestrel-slow-share (bench/slow_share/): every request a round trip of
# RTT_MS, every read its bytes over one link of MBPS MB/s (default 100)
# shared by all requests, no page cache. Then, at each round trip, in each of
# ROUNDS rounds (default 1), for each tool and each variant (`table`:
# --table PARTS_MASTER; `all`: --all):
#   (a) copy   `cp -r` of the share's folder to a local folder, then the
#              export of that copy (--unc-root at it), timed as the sum
#   (b) share  the export straight from the slow share
# each on a fresh mount, and prints the seconds (medians), the requests and
# bytes the share served (peak: the most requests in flight at once), and
# (b) / (a). The slow share's counts per file of each last run are kept in
# the work folder's stats/.
# Without TOOLS the tool is this tree's release build (build-release); the
# slow share is built there as well unless SLOW_SHARE names one.
set -euo pipefail
cd "$(dirname "$0")/.."
records=${1:-100000}
shift || true
rtts=("$@")
[ ${#rtts[@]} -gt 0 ] || rtts=(0.5 2)
mbps=${MBPS:-100}
rounds=${ROUNDS:-1}
read -r -a variants <<<"${VARIANTS:-table all}"
work=$(realpath -m "${BENCH_DIR:-build/bench}/slow-share")
table=PARTS_MASTER

. bench/tools_and_demo.sh
bench_tools
if [ -z "${SLOW_SHARE:-}" ]; then
  [ -f build-release/CMakeCache.txt ] ||
    cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DKESTREL_BUILD_TESTS=OFF -DKESTREL_BUILD_UI=OFF >/dev/null
  cmake --build build-release --target kestrel-slow-share >/dev/null
  SLOW_SHARE=build-release/bench/slow_share/kestrel-slow-share
fi
slow_share=$(realpath "$SLOW_SHARE")

# The mount is made and ended by this script alone; it is ended on any exit.
fs_pid=""
mnt="$work/slow/SRV01/VALDLNK"
stats="$work/stats.txt"
unmount_share() {
  [ -n "$fs_pid" ] || return 0
  fusermount3 -u "$mnt" 2>/dev/null || fusermount3 -u -z "$mnt" 2>/dev/null || true
  wait "$fs_pid" 2>/dev/null || true
  fs_pid=""
}
trap unmount_share EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

bench_demo "$work" "$records"
share="$work/demo/unc/SRV01/VALDLNK"
catalog=(--config "$work/demo/tyrCatalog.ini" --home "$work/demo/home")
echo "== share: $(du -sh --apparent-size "$share" | cut -f1)B in $(find "$share" -type f | wc -l) files" >&2

# mount_share RTT_MS: the share at $mnt through the slow share, its counts
# going to $stats when it is unmounted.
mount_share() {
  rm -f "$stats"
  mkdir -p "$mnt"
  "$slow_share" --rtt-ms "$1" --mbps "$mbps" --stats "$stats" "$share" "$mnt" -f &
  fs_pid=$!
  for _ in $(seq 200); do
    mountpoint -q "$mnt" && return 0
    kill -0 "$fs_pid" 2>/dev/null || break
    sleep 0.05
  done
  echo "slow share did not mount at $mnt" >&2
  exit 1
}

# share_counts LABEL: unmounts, keeps the counts per file as
# $work/stats/LABEL.txt, and prints "reads opens getattr readdir bytes peak"
# (peak: the most requests in flight at once).
share_counts() {
  unmount_share
  mkdir -p "$work/stats"
  mv "$stats" "$work/stats/$1.txt"
  awk '$1 == "total" { total = $2 " " $3 " " $4 " " $5 " " $6 } $1 == "peak" { peak = $2 }
       END { print total, peak }' "$work/stats/$1.txt"
}

# run_export TOOL UNC_ROOT SUMMARY: the export of `args`, its summary into
# SUMMARY, its messages shown only when it fails.
run_export() {
  local status=0
  "$1" "${catalog[@]}" --unc-root "$2" export "${args[@]}" >"$3" 2>"$work/export.log" || status=$?
  if [ "$status" -ne 0 ]; then
    cat "$work/export.log" >&2
    echo "the export failed (exit $status): $1 --unc-root $2" >&2
    exit 1
  fi
}

now() { date +%s.%N; }
elapsed() { python3 -c "import sys; print(f'{float(sys.argv[2]) - float(sys.argv[1]):.3f}')" "$1" "$2"; }
for variant in "${variants[@]}"; do
  case $variant in
    table | all) ;;
    *) echo "unknown variant $variant (table or all)" >&2; exit 2 ;;
  esac
done

results="$work/results.txt"
: >"$results"
for rtt in "${rtts[@]}"; do
  for round in $(seq "$rounds"); do
    echo "== round trip $rtt ms, round $round of $rounds" >&2
    for variant in "${variants[@]}"; do
      for entry in "${tools[@]}"; do
        name=${entry%%=*} tool=$(realpath "${entry#*=}")
        args=(--target "$work/$name-$variant.db" --overwrite --no-progress)
        if [ "$variant" = table ]; then args=(--table "$table" "${args[@]}"); else args=(--all "${args[@]}"); fi

        # (a) the share's folder copied, then exported from the copy
        rm -rf "$work/copy"
        mkdir -p "$work/copy/SRV01"
        mount_share "$rtt"
        t0=$(now)
        cp -r "$mnt" "$work/copy/SRV01/"
        t1=$(now)
        counts=$(share_counts "$rtt-$variant-$name-copy")
        run_export "$tool" "$work/copy" "$work/copy-summary.txt"
        t2=$(now)
        echo "$rtt $variant $name copy $(elapsed "$t0" "$t2") $(elapsed "$t0" "$t1") $(elapsed "$t1" "$t2") $counts" >>"$results"

        # (b) exported straight from the slow share
        mount_share "$rtt"
        t0=$(now)
        run_export "$tool" "$work/slow" "$work/share-summary.txt"
        t1=$(now)
        counts=$(share_counts "$rtt-$variant-$name-share")
        echo "$rtt $variant $name share $(elapsed "$t0" "$t1") 0 $(elapsed "$t0" "$t1") $counts" >>"$results"

        # Both read the same files: the same rows.
        if ! diff <(grep -v ' rows in ' "$work/copy-summary.txt") <(grep -v ' rows in ' "$work/share-summary.txt") >/dev/null; then
          echo "warning: $name $variant: the summaries of (a) and (b) differ:" >&2
          diff "$work/copy-summary.txt" "$work/share-summary.txt" >&2 || true
        fi
      done
    done
  done
done

python3 - "$results" "$records" "$mbps" <<'PY'
import statistics, sys
path, records, mbps = sys.argv[1:]
runs = {}
for line in open(path):
    rtt, variant, name, way, total, cp, export, *counts = line.split()
    runs.setdefault((rtt, variant, name, way), []).append((float(total), float(cp), float(export), *map(int, counts)))

def median(values, i):
    return statistics.median(v[i] for v in values)

print(f"records {int(records)}, link {mbps} MB/s; seconds are medians of {len(next(iter(runs.values())))} run(s)")
print(f"{'rtt ms':>6} {'variant':<7} {'tool':<8} {'way':<14} {'seconds':>8} {'(cp + export)':>16} "
      f"{'reads':>8} {'opens':>6} {'getattr':>7} {'readdir':>7} {'MB read':>8} {'peak':>5} {'(b)/(a)':>8}")
for (rtt, variant, name, way), values in runs.items():
    total = median(values, 0)
    last = values[-1]  # the requests of the last run
    split = f"({median(values, 1):.2f} + {median(values, 2):.2f})" if way == "copy" else ""
    ratio = ""
    if way == "share":
        ratio = f"{total / median(runs[(rtt, variant, name, 'copy')], 0):.2f}"
    label = "(a) cp+export" if way == "copy" else "(b) share"
    print(f"{rtt:>6} {variant:<7} {name:<8} {label:<14} {total:8.2f} {split:>16} "
          f"{last[3]:8d} {last[4]:6d} {last[5]:7d} {last[6]:7d} {last[7] / 1e6:8.2f} {last[8]:5d} {ratio:>8}")
PY
echo "the requests per file of each last run: $work/stats/"
