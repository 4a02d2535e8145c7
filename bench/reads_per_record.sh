#!/usr/bin/env bash
# Reads of the data file per record when key order is not file order (by
# hand, not in CI; needs strace).
#
#   bash bench/reads_per_record.sh [RECORDS]     (default 1000000)
#   TOOLS="before=/path/to/kestrel-explorer now=build-release/cli/kestrel-explorer" \
#     bash bench/reads_per_record.sh 100000
#
# Writes a demo installation whose PARTS_MASTER holds RECORDS records (the
# demo's keys lie in random order over the data file), exports that table
# under strace with each tool, and counts the pread calls on the table's data
# file (its index is in the same file, so the index's node reads count too)
# and the bytes they read. Without TOOLS the tool is this tree's release
# build (build-release).
set -euo pipefail
cd "$(dirname "$0")/.."
records=${1:-1000000}
work=${BENCH_DIR:-build/bench}/reads-per-record
table=PARTS_MASTER

. bench/tools_and_demo.sh
bench_tools
bench_demo "$work" "$records"
data_file=$(find "$work/demo/unc" -name 'PM01DB' | head -n 1)
echo "records: $records ($table), data file $(stat -c %s "$data_file") bytes"

for entry in "${tools[@]}"; do
  name=${entry%%=*} tool=${entry#*=}
  strace -f -e trace=openat,pread64 -o "$work/$name.strace" \
    "$tool" "${flags[@]}" export --table "$table" --target "$work/$name.db" --overwrite --no-progress >/dev/null
  python3 - "$work/$name.strace" "$name" "$records" <<'PY'
import re, sys
trace, name, records = sys.argv[1], sys.argv[2], int(sys.argv[3])
fds, reads, read_bytes = set(), 0, 0
for line in open(trace):
    m = re.search(r'openat\(.*PM01DB".*= (\d+)$', line)
    if m:
        fds.add(m.group(1))
        continue
    m = re.search(r'pread64\((\d+), .*, (\d+), (\d+)\) = (\d+)', line)
    if m and m.group(1) in fds:
        reads += 1
        read_bytes += int(m.group(4))
print(f"{name}: {reads:,} reads ({reads / records:.3f} per record), {read_bytes / 1e6:,.1f} MB read")
PY
done
