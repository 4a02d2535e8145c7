#!/usr/bin/env bash
# The SQLite export against SQLite's own copy of the same rows, in one run
# (by hand, not in CI).
#
#   bash bench/export_vs_insert_select.sh [RECORDS] [ROUNDS]    (default 1000000, 3)
#   TOOLS="before=/path/to/kestrel-explorer after=build-release/cli/kestrel-explorer" \
#     bash bench/export_vs_insert_select.sh
#
# Writes a demo installation whose PARTS_MASTER holds RECORDS records, then,
# in each of ROUNDS rounds, every tool and yardstick in turn:
#   export NAME    the tool's export of PARTS_MASTER (walk, read, decode,
#                  insert, indexes), its peak memory as well
#   (d) NAME       INSERT INTO copy SELECT * FROM the tool's export ORDER BY
#                  the key, into an empty table of the same schema with its
#                  key and unique indexes live and the other indexes built
#                  after, at the export's page size and at SQLite's default
#                  of 4 KiB
#   no index       the same INSERT ... SELECT into a table without key or index
# and prints the median time of each with its range, and each export's rate
# as a ratio to the (d) of its own schema.
# Without TOOLS the tool is this tree's release build (build-release).
set -euo pipefail
cd "$(dirname "$0")/.."
records=${1:-1000000}
rounds=${2:-3}
work=${BENCH_DIR:-build/bench}/insert-select
table=PARTS_MASTER

. bench/tools_and_demo.sh
bench_tools
bench_demo "$work" "$records"

now() { date +%s.%N; }
results="$work/results.txt"
: >"$results"

# yardstick NAME SOURCE PAGE_SIZE INDEXES(yes|no)
yardstick() {
  local name=$1 source=$2 page=$3 indexes=$4 db="$work/copy.db"
  rm -f "$db"
  local create key later
  if [ "$indexes" = yes ]; then
    create=$(sqlite3 "$source" "SELECT sql FROM sqlite_master WHERE name = '$table'")
    key=$(sqlite3 "$source" "SELECT group_concat(sql, '; ') FROM sqlite_master WHERE type = 'index' AND tbl_name = '$table' AND sql LIKE 'CREATE UNIQUE%'")
    later=$(sqlite3 "$source" "SELECT group_concat(sql, '; ') FROM sqlite_master WHERE type = 'index' AND tbl_name = '$table' AND sql NOT LIKE 'CREATE UNIQUE%'")
  else
    create=$(sqlite3 "$source" "SELECT 'CREATE TABLE \"$table\" (' || group_concat('\"' || name || '\" ' || type, ', ') || ')' FROM pragma_table_info('$table')")
    key=""
    later=""
  fi
  local t0 t1
  t0=$(now)
  sqlite3 "$db" "PRAGMA page_size = $page; PRAGMA cache_size = -4096; ATTACH '$source' AS source; $create; ${key:+$key;}
    BEGIN; INSERT INTO main.\"$table\" SELECT * FROM source.\"$table\" ORDER BY \"PART_ID\"; COMMIT; ${later:+$later;}"
  t1=$(now)
  echo "$name $(python3 -c "print($t1 - $t0)") 0" >>"$results"
}

for round in $(seq "$rounds"); do
  echo "== round $round of $rounds" >&2
  for entry in "${tools[@]}"; do
    name=${entry%%=*} tool=${entry#*=}
    /usr/bin/time -f '%e %M' -o "$work/time.txt" \
      "$tool" "${flags[@]}" export --table "$table" --target "$work/$name.db" --overwrite --no-progress >/dev/null
    read -r s kib <"$work/time.txt"
    echo "export-$name $s $kib" >>"$results"
    page=$(sqlite3 "$work/$name.db" "PRAGMA page_size")
    yardstick "(d)-$name" "$work/$name.db" "$page" yes
    yardstick "(d)-$name-4KiB" "$work/$name.db" 4096 yes
  done
  yardstick "no-index" "$work/${tools[0]%%=*}.db" 4096 no
done

python3 - "$results" "$records" <<'PY'
import statistics, sys
runs = {}
for line in open(sys.argv[1]):
    name, s, kib = line.split()
    runs.setdefault(name, []).append((float(s), int(kib)))
records = int(sys.argv[2])
med = lambda name: statistics.median(s for s, _ in runs[name])
print(f"{'run':28} {'median s':>9} {'range s':>14} {'peak MiB':>9}")
for name, values in runs.items():
    times = [s for s, _ in values]
    peak = max(k for _, k in values) / 1024
    print(f"{name:28} {med(name):9.2f} {min(times):6.2f}-{max(times):<7.2f} {peak if peak else float('nan'):9.1f}")
print()
for name in runs:
    if not name.startswith("export-"):
        continue
    tool = name[len("export-"):]
    d, d4, bare = med(f"(d)-{tool}"), med(f"(d)-{tool}-4KiB"), med("no-index")
    e = med(name)
    print(f"{tool}: {records / e:,.0f} rows/s; rate vs (d) at its page size {d / e:.2f}, "
          f"vs (d) at 4 KiB {d4 / e:.2f}, vs the no-index insert {bare / e:.2f}")
PY
