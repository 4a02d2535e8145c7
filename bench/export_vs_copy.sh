#!/usr/bin/env bash
# Export into PostgreSQL against psql's \copy, measured in one run on one
# server (by hand, not in CI).
#
#   bash bench/export_vs_copy.sh [RECORDS] [ROUNDS]     (default 1000000, 1)
#   TOOLS="before=/path/to/kestrel-explorer after=build-release/cli/kestrel-explorer" \
#     bash bench/export_vs_copy.sh 1000000 3
#
# 1. Starts a PostgreSQL 15 server of its own (a fresh cluster in the work
#    folder, as the user postgres when run as root) and writes a demo
#    installation whose PARTS_MASTER table holds RECORDS records.
# 2. Exports that table into the server with each tool (without TOOLS: this
#    tree's release build): with --jobs 1 and with the default (the machine's
#    cores, at most 8), each timed with its peak memory, ROUNDS rounds of the
#    tools in turn (the medians are compared).
# 3. Dumps the exported rows to CSV and loads them with `psql \copy` into an
#    empty table of the same columns, then builds the same key and indexes
#    (the fastest order for \copy), timed the same way (from the first tool's
#    export).
# 4. Prints the times, the ratios (\copy time / export time), the time the
#    export spends building its key and indexes (the statements run again on
#    the loaded table), and the peak memory at 100,000 records and at RECORDS.
set -euo pipefail
cd "$(dirname "$0")/.."
records=${1:-1000000}
rounds=${2:-1}
table=PARTS_MASTER
work=$(realpath -m "${BENCH_DIR:-build/bench}/pg")

. bench/tools_and_demo.sh
bench_tools
tool=$(realpath "$first_tool")
first=${tools[0]%%=*}

bindir=/usr/lib/postgresql/15/bin
as_server=()
[ "$(id -u)" -eq 0 ] && as_server=(runuser -u postgres --)
rm -rf "$work"
mkdir -p "$work"
[ "$(id -u)" -eq 0 ] && chown postgres "$work"
port=$((20000 + RANDOM % 20000))
"${as_server[@]}" "$bindir/initdb" -D "$work/data" -U bench --encoding=UTF8 --locale=C -A trust >/dev/null
"${as_server[@]}" "$bindir/pg_ctl" -D "$work/data" -l "$work/server.log" -w \
  -o "-k $work -p $port -c listen_addresses='' -c max_wal_size=4GB -c shared_buffers=256MB" start >/dev/null
trap '"${as_server[@]}" "$bindir/pg_ctl" -D "$work/data" -m fast stop >/dev/null 2>&1 || true' EXIT
psql=(psql -X -q -h "$work" -p "$port" -U bench -v ON_ERROR_STOP=1)
"${psql[@]}" -d postgres -c "CREATE DATABASE bench"
address="postgresql://bench@$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1], safe=""))' "$work"):$port/bench"

# export_into RECORDS SCHEMA JOBS [TOOL] -> prints "seconds peak_kib"
export_into() {
  local n=$1 schema=$2 jobs=$3 with=${4:-$tool} dir="$work/demo-$1"
  [ -d "$dir" ] || "$tool" demo "$dir" --records "$n" --seed 7 >/dev/null
  /usr/bin/time -f '%e %M' -o "$work/time.txt" \
    "$with" --config "$dir/tyrCatalog.ini" --home "$dir/home" --unc-root "$dir/unc" \
    export --table "$table" --target "$address" --schema "$schema" --jobs "$jobs" --overwrite --no-progress \
    >"$work/summary-$schema.txt"
  cat "$work/time.txt"
}

default_jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))
echo "== export of $records records into PostgreSQL"
results="$work/results.txt"
: >"$results"
for round in $(seq "$rounds"); do
  for entry in "${tools[@]}"; do
    name=${entry%%=*} path=$(realpath "${entry#*=}")
    read -r s kib < <(export_into "$records" "${name}_jobs1" 1 "$path")
    echo "$name 1 $s $kib" >>"$results"
    read -r s kib < <(export_into "$records" "${name}_jobsn" "$default_jobs" "$path")
    echo "$name $default_jobs $s $kib" >>"$results"
  done
done
grep "^$table" "$work/summary-${first}_jobsn.txt"

echo "== psql \\copy of the same rows, then the key and the indexes"
"${psql[@]}" -d bench -c "\\copy (SELECT * FROM ${first}_jobsn.\"$table\") TO '$work/rows.csv' CSV"
"$tool" --config "$work/demo-$records/tyrCatalog.ini" --home "$work/demo-$records/home" \
  --unc-root "$work/demo-$records/unc" schema --postgresql --table "$table" >"$work/schema.sql"
# The table without its key, and the statements that build key and indexes.
python3 - "$work/schema.sql" "$work" <<'PY'
import re, sys
sql = open(sys.argv[1]).read().replace('"kestrel".', 'copied.')
create, *indexes = [s.strip() for s in sql.split(';\n') if s.strip()]
key = re.search(r', CONSTRAINT ("[^"]+") PRIMARY KEY \(([^)]*)\)\)$', create)
table = create.split(' (', 1)[0].replace('CREATE TABLE ', '')
open(sys.argv[2] + '/table.sql', 'w').write(create[:key.start()] + ')' if key else create)
build = ([f'ALTER TABLE {table} ADD CONSTRAINT {key.group(1)} PRIMARY KEY ({key.group(2)})'] if key else []) + indexes
open(sys.argv[2] + '/build.sql', 'w').write(';\n'.join(build) + ';\n')
PY
"${psql[@]}" -d bench -c "DROP SCHEMA IF EXISTS copied CASCADE; CREATE SCHEMA copied" -f "$work/table.sql"
/usr/bin/time -f '%e' -o "$work/copy-time.txt" \
  "${psql[@]}" -d bench -c "\\copy copied.\"$table\" FROM '$work/rows.csv' CSV" -f "$work/build.sql"
copy_s=$(cat "$work/copy-time.txt")

echo "== the key and the indexes alone, built again on the exported table"
sed "s/copied\\./${first}_jobsn./g" "$work/build.sql" >"$work/rebuild.sql"
"${psql[@]}" -d bench -c "ALTER TABLE ${first}_jobsn.\"$table\" DROP CONSTRAINT \"$table.PrimaryKey\"" \
  -c "DROP INDEX ${first}_jobsn.\"$table.ByVendor\", ${first}_jobsn.\"$table.ByProductLine\""
/usr/bin/time -f '%e' -o "$work/index-time.txt" "${psql[@]}" -d bench -f "$work/rebuild.sql"
index_s=$(cat "$work/index-time.txt")

echo "== peak memory at 100000 records"
read -r small_s small_kib < <(export_into 100000 small "$default_jobs")

python3 - "$results" "$records" "$copy_s" "$index_s" "$small_kib" "$default_jobs" <<'PY'
import statistics, sys
results, n, copy, index, small_kib, jobs = sys.argv[1:]
n, copy, index = int(n), float(copy), float(index)
runs = {}
for line in open(results):
    name, j, s, kib = line.split()
    runs.setdefault((name, j), []).append((float(s), int(kib)))
print(f"records                    {n}")
for (name, j), values in runs.items():
    times = [s for s, _ in values]
    med = statistics.median(times)
    peak = max(k for _, k in values) / 1024
    print(f"{name:>8} export --jobs {j:<3}  {med:.2f} s ({min(times):.2f}-{max(times):.2f}, {n / med:,.0f} rows/s), "
          f"peak {peak:.1f} MiB; \\copy / export {copy / med:.2f}")
print(f"psql \\copy + key, indexes  {copy:.2f} s  ({n / copy:,.0f} rows/s)")
first = next(iter(runs))[0]
many = statistics.median(s for s, _ in runs[(first, jobs)])
many_kib = max(k for _, k in runs[(first, jobs)])
print(f"key and indexes alone      {index:.2f} s of the export's {many:.2f} s ({first}, --jobs {jobs})")
print(f"peak memory 100000 -> {n}: {int(small_kib) / 1024:.1f} -> {many_kib / 1024:.1f} MiB "
      f"({(many_kib / int(small_kib) - 1) * 100:+.0f}%, goal within 10%)")
PY
