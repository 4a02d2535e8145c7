#!/usr/bin/env bash
# Export rate against sqlite3 .import, measured in one run (by hand, not in CI).
#
#   bash bench/export_vs_import.sh [RECORDS]     (default 1000000)
#
# 1. Writes a demo installation whose PARTS_MASTER table holds RECORDS records.
# 2. Exports that table (walk the index, read and join, decode, insert, build
#    the indexes) and takes its time and peak memory.
# 3. Dumps the exported rows to CSV and loads them with `sqlite3 .import` into an
#    empty copy of the same table (same columns, same indexes), timed the same way.
# 4. Prints both rates and their ratio; the peak memory at 100,000 records and at
#    RECORDS; and the rate with one commit per row on 10,000 records.
set -euo pipefail
cd "$(dirname "$0")/.."
records=${1:-1000000}
table=PARTS_MASTER
work=${BENCH_DIR:-build/bench}

BUILD_DIR=build-release bash scripts/build.sh -DCMAKE_BUILD_TYPE=Release -DKESTREL_BUILD_TESTS=OFF -DKESTREL_BUILD_UI=OFF
tool=build-release/cli/kestrel-explorer

seconds() { python3 -c 'import sys; print(float(sys.argv[1]))' "$1"; }

# run_export RECORDS BATCH -> prints "seconds peak_kib"
run_export() {
  local n=$1 batch=$2 dir="$work/demo-$1"
  rm -rf "$dir"
  "$tool" demo "$dir" --records "$n" --seed 7 >/dev/null
  local flags=(--config "$dir/tyrCatalog.ini" --home "$dir/home" --unc-root "$dir/unc")
  local extra=()
  [ "$batch" != default ] && extra=(--batch-size "$batch")
  /usr/bin/time -f '%e %M' -o "$dir/time.txt" \
    "$tool" "${flags[@]}" export --table "$table" --target "$dir/export.db" --overwrite --no-progress "${extra[@]}" \
    >"$dir/summary.txt"
  cat "$dir/time.txt"
}

mkdir -p "$work"
echo "== export of $records records"
read -r export_s export_kib < <(run_export "$records" default)
dir="$work/demo-$records"
rows=$(sqlite3 "$dir/export.db" "SELECT count(*) FROM $table")

echo "== sqlite3 .import of the same $rows rows"
sqlite3 -csv "$dir/export.db" "SELECT * FROM $table" >"$dir/rows.csv"
rm -f "$dir/import.db"
sqlite3 "$dir/export.db" ".schema $table" | sqlite3 "$dir/import.db"
/usr/bin/time -f '%e %M' -o "$dir/import-time.txt" \
  sqlite3 "$dir/import.db" ".mode csv" ".import $dir/rows.csv $table"
read -r import_s import_kib <"$dir/import-time.txt"
imported=$(sqlite3 "$dir/import.db" "SELECT count(*) FROM $table")

echo "== peak memory at 100000 records"
read -r small_s small_kib < <(run_export 100000 default)

echo "== one commit per row on 10000 records"
read -r per_row_s per_row_kib < <(run_export 10000 1)

python3 - "$rows" "$export_s" "$export_kib" "$imported" "$import_s" "$small_kib" "$per_row_s" "$records" <<'PY'
import sys
rows, export_s, export_kib, imported, import_s, small_kib, per_row_s, records = sys.argv[1:]
rows, imported, records = int(rows), int(imported), int(records)
export_s, import_s, per_row_s = float(export_s), float(import_s), float(per_row_s)
export_rate = rows / export_s
import_rate = imported / import_s
print(f"export:          {rows} rows in {export_s:.2f} s = {export_rate:,.0f} rows/s")
print(f"sqlite3 .import: {imported} rows in {import_s:.2f} s = {import_rate:,.0f} rows/s")
print(f"ratio export/import: {export_rate / import_rate:.2f}")
print(f"peak memory: {int(small_kib) / 1024:.1f} MiB at 100000 records, {int(export_kib) / 1024:.1f} MiB at {records}"
      f" ({(int(export_kib) / int(small_kib) - 1) * 100:+.1f}%)")
print(f"one commit per row: 10000 rows in {per_row_s:.2f} s = {10000 / per_row_s:,.0f} rows/s")
PY
