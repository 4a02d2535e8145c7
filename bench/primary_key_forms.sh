#!/usr/bin/env bash
# How a table's primary key is best declared in the SQLite target, measured
# with SQLite alone on the rows of one export (by hand, not in CI).
#
#   bash bench/primary_key_forms.sh [RECORDS] [ROUNDS]    (default 1000000, 3)
#
# Exports the demo's PARTS_MASTER of RECORDS records once, then loads its
# rows, in the order of the key, into empty tables of the same columns with
# the key declared each way, the two other indexes built after the load:
#
#   whole-number key (PART_ID):  unique index (as before) | INTEGER PRIMARY KEY
#                                | WITHOUT ROWID
#   text key (PART_NUMBER):      unique index | PRIMARY KEY in a rowid table
#                                | WITHOUT ROWID
#   two-column key (VENDOR_ID, PART_ID): the same three
#
# and reads each back: a scan of every row, the rows in key order, and
# 200,000 lookups by key. Each form is timed ROUNDS times, the forms taking
# turns, and the best time of each is printed with its ratio to the first
# form of its key and its file size.
set -euo pipefail
cd "$(dirname "$0")/.."
records=${1:-1000000}
rounds=${2:-3}
work=${BENCH_DIR:-build/bench}/primary-key-forms

BUILD_DIR=build-release bash scripts/build.sh -DCMAKE_BUILD_TYPE=Release -DKESTREL_BUILD_TESTS=OFF -DKESTREL_BUILD_UI=OFF
tool=build-release/cli/kestrel-explorer

rm -rf "$work" && mkdir -p "$work"
"$tool" demo "$work/demo" --records "$records" --seed 7 >/dev/null
"$tool" --config "$work/demo/tyrCatalog.ini" --home "$work/demo/home" --unc-root "$work/demo/unc" \
  export --table PARTS_MASTER --target "$work/rows.db" --no-progress >/dev/null

columns=$(sqlite3 "$work/rows.db" "SELECT group_concat('\"' || name || '\" ' || type || CASE WHEN \"notnull\" THEN ' NOT NULL' ELSE '' END, ', ') FROM pragma_table_info('PARTS_MASTER')")

# The key columns of KEY-NAME, in key order.
order_of() {
  case $1 in integer) echo '"PART_ID"' ;; text) echo '"PART_NUMBER"' ;; pair) echo '"VENDOR_ID", "PART_ID"' ;; esac
}

# form KEY-NAME FORM -> the CREATE TABLE text of that form
form() {
  local key=$1 how=$2 cols
  cols=$(order_of "$key")
  case $how in
    index) echo "CREATE TABLE t ($columns); CREATE UNIQUE INDEX \"t.PrimaryKey\" ON t ($cols);" ;;
    key) echo "CREATE TABLE t ($columns, CONSTRAINT \"PrimaryKey\" PRIMARY KEY ($cols));" ;;
    without) echo "CREATE TABLE t ($columns, CONSTRAINT \"PrimaryKey\" PRIMARY KEY ($cols)) WITHOUT ROWID;" ;;
  esac
}

# Only the rows a unique key keeps (the text key repeats a few values).
now() { date +%s.%N; }
declare -A load read_all read_key lookup size
for round in $(seq "$rounds"); do
  for key in integer text pair; do
    for how in index key without; do
      db="$work/$key-$how.db"
      rm -f "$db"
      order=$(order_of "$key")
      t0=$(now)
      sqlite3 "$db" "PRAGMA cache_size = -4096; ATTACH '$work/rows.db' AS r; $(form "$key" "$how")
        BEGIN; INSERT OR IGNORE INTO t SELECT * FROM r.PARTS_MASTER ORDER BY $order; COMMIT;
        CREATE INDEX \"t.ByVendor\" ON t (\"VENDOR_ID\");
        CREATE INDEX \"t.ByProductLine\" ON t (\"PRODUCT_LINE\", \"LIST_PRICE\" DESC);"
      t1=$(now)
      sqlite3 "$db" "SELECT sum(length(\"DESCRIPTION\")) FROM t" >/dev/null
      t2=$(now)
      # The window's ORDER BY makes the rows come in key order.
      sqlite3 "$db" "SELECT sum(length(\"DESCRIPTION\") * (n % 2)) FROM (SELECT \"DESCRIPTION\", row_number() OVER (ORDER BY $order) AS n FROM t)" >/dev/null
      t3=$(now)
      case $key in
        integer) probe="SELECT \"PART_ID\" FROM r.PARTS_MASTER WHERE rowid % 5 = 0" ;;
        text) probe="SELECT \"PART_NUMBER\" FROM r.PARTS_MASTER WHERE rowid % 5 = 0" ;;
        pair) probe="SELECT \"VENDOR_ID\", \"PART_ID\" FROM r.PARTS_MASTER WHERE rowid % 5 = 0" ;;
      esac
      case $key in
        pair) where='t."VENDOR_ID" = p."VENDOR_ID" AND t."PART_ID" = p."PART_ID"' ;;
        integer) where='t."PART_ID" = p."PART_ID"' ;;
        text) where='t."PART_NUMBER" = p."PART_NUMBER"' ;;
      esac
      sqlite3 "$db" "ATTACH '$work/rows.db' AS r; CREATE TEMP TABLE p AS $probe;" \
        "SELECT sum(length(t.\"DESCRIPTION\")) FROM p CROSS JOIN t ON $where" >/dev/null
      t4=$(now)
      k="$key $how"
      best() { python3 -c 'import sys; a=sys.argv[1]; b=float(sys.argv[2]); print(b if a=="" else min(float(a), b))' "$1" "$2"; }
      load[$k]=$(best "${load[$k]:-}" "$(python3 -c "print($t1 - $t0)")")
      read_all[$k]=$(best "${read_all[$k]:-}" "$(python3 -c "print($t2 - $t1)")")
      read_key[$k]=$(best "${read_key[$k]:-}" "$(python3 -c "print($t3 - $t2)")")
      lookup[$k]=$(best "${lookup[$k]:-}" "$(python3 -c "print($t4 - $t3)")")
      size[$k]=$(stat -c %s "$db")
    done
  done
done

printf '%-8s %-8s %9s %9s %9s %9s %9s\n' key form load scan by-key lookups MiB
for key in integer text pair; do
  for how in index key without; do
    k="$key $how"
    b="$key index"
    python3 - "$key" "$how" "${load[$k]}" "${load[$b]}" "${read_all[$k]}" "${read_all[$b]}" \
      "${read_key[$k]}" "${read_key[$b]}" "${lookup[$k]}" "${lookup[$b]}" "${size[$k]}" <<'PY'
import sys
key, how, *v = sys.argv[1:]
l, lb, a, ab, r, rb, u, ub, s = map(float, v)
cell = lambda x, y: f"{x:5.2f}s {x / y:4.2f}"
print(f"{key:8} {how:8} {cell(l, lb):>12} {cell(a, ab):>12} {cell(r, rb):>12} {cell(u, ub):>12} {s / 1048576:7.1f}")
PY
  done
done
