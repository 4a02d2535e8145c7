#!/usr/bin/env bash
# Export into PostgreSQL against psql's \copy, measured in one run on one
# server (by hand, not in CI).
#
#   bash bench/export_vs_copy.sh [RECORDS]     (default 1000000)
#
# 1. Starts a PostgreSQL 15 server of its own (a fresh cluster in the work
#    folder, as the user postgres when run as root) and writes a demo
#    installation whose PARTS_MASTER table holds RECORDS records.
# 2. Exports that table into the server: with --jobs 1 and with the default
#    (the machine's cores, at most 8), each timed with its peak memory.
# 3. Dumps the exported rows to CSV and loads them with `psql \copy` into an
#    empty table of the same columns, then builds the same key and indexes
#    (the fastest order for \copy), timed the same way.
# 4. Prints the times, the ratios (\copy time / export time), the time the
#    export spends building its key and indexes (the statements run again on
#    the loaded table), and the peak memory at 100,000 records and at RECORDS.
set -euo pipefail
cd "$(dirname "$0")/.."
records=${1:-1000000}
table=PARTS_MASTER
work=$(realpath -m "${BENCH_DIR:-build/bench}/pg")

BUILD_DIR=build-release bash scripts/build.sh -DCMAKE_BUILD_TYPE=Release -DKESTREL_BUILD_TESTS=OFF -DKESTREL_BUILD_UI=OFF
tool=$(realpath build-release/cli/kestrel-explorer)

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

# export_into RECORDS SCHEMA JOBS -> prints "seconds peak_kib"
export_into() {
  local n=$1 schema=$2 jobs=$3 dir="$work/demo-$1"
  [ -d "$dir" ] || "$tool" demo "$dir" --records "$n" --seed 7 >/dev/null
  /usr/bin/time -f '%e %M' -o "$work/time.txt" \
    "$tool" --config "$dir/tyrCatalog.ini" --home "$dir/home" --unc-root "$dir/unc" \
    export --table "$table" --target "$address" --schema "$schema" --jobs "$jobs" --overwrite --no-progress \
    >"$work/summary-$schema.txt"
  cat "$work/time.txt"
}

default_jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))
echo "== export of $records records into PostgreSQL"
read -r one_s one_kib < <(export_into "$records" jobs1 1)
read -r many_s many_kib < <(export_into "$records" jobsn "$default_jobs")
grep "^$table" "$work/summary-jobsn.txt"

echo "== psql \\copy of the same rows, then the key and the indexes"
"${psql[@]}" -d bench -c "\\copy (SELECT * FROM jobsn.\"$table\") TO '$work/rows.csv' CSV"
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
sed 's/copied\./jobsn./g' "$work/build.sql" >"$work/rebuild.sql"
"${psql[@]}" -d bench -c "ALTER TABLE jobsn.\"$table\" DROP CONSTRAINT \"$table.PrimaryKey\"" \
  -c "DROP INDEX jobsn.\"$table.ByVendor\", jobsn.\"$table.ByProductLine\""
/usr/bin/time -f '%e' -o "$work/index-time.txt" "${psql[@]}" -d bench -f "$work/rebuild.sql"
index_s=$(cat "$work/index-time.txt")

echo "== peak memory at 100000 records"
read -r small_s small_kib < <(export_into 100000 small "$default_jobs")

python3 - "$records" "$one_s" "$many_s" "$copy_s" "$index_s" "$one_kib" "$many_kib" "$small_kib" "$default_jobs" <<'PY'
import sys
n, one, many, copy, index, one_kib, many_kib, small_kib, jobs = sys.argv[1:]
n = int(n); one, many, copy, index = map(float, (one, many, copy, index))
print(f"records                    {n}")
print(f"export --jobs 1            {one:.2f} s  ({n / one:,.0f} rows/s), peak {int(one_kib) / 1024:.1f} MiB")
print(f"export --jobs {jobs:<13}{many:.2f} s  ({n / many:,.0f} rows/s), peak {int(many_kib) / 1024:.1f} MiB")
print(f"psql \\copy + key, indexes  {copy:.2f} s  ({n / copy:,.0f} rows/s)")
print(f"ratio \\copy / export       --jobs 1: {copy / one:.2f}   --jobs {jobs}: {copy / many:.2f}   (goal 1.5)")
print(f"key and indexes alone      {index:.2f} s of the export's {many:.2f} s")
print(f"peak memory 100000 -> {n}: {int(small_kib) / 1024:.1f} -> {int(many_kib) / 1024:.1f} MiB "
      f"({(int(many_kib) / int(small_kib) - 1) * 100:+.0f}%, goal within 10%)")
PY
