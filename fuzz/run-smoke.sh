#!/usr/bin/env bash
# Fuzz smoke test: builds the libFuzzer targets in build-fuzz (or $BUILD_DIR)
# with clang 14, AddressSanitizer and UndefinedBehaviorSanitizer, and runs
# each for a fixed number of inputs ($FUZZ_RUNS, default 20000) from the
# checked-in corpus and the saved regressions. Exits non-zero on any finding:
# a crash, a sanitizer report, an input that runs past the timeout, a
# "FINDING:" abort of a target. The inputs of findings are left in
# $BUILD_DIR/fuzz-findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

build_dir=${BUILD_DIR:-build-fuzz}
runs=${FUZZ_RUNS:-20000}
targets=(logical_file_fuzzer codec_fuzzer catalog_fuzzer export_fuzzer)

cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
  -DKESTREL_BUILD_FUZZ=ON -DKESTREL_BUILD_TESTS=OFF -DKESTREL_BUILD_UI=OFF >/dev/null
cmake --build "$build_dir" -j"$(nproc)" --target "${targets[@]}"

symbolizer=/usr/lib/llvm-14/bin/llvm-symbolizer
if [ -x "$symbolizer" ]; then export ASAN_SYMBOLIZER_PATH=$symbolizer; fi
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

findings="$build_dir/fuzz-findings"
rm -rf "$findings"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

status=0
for target in "${targets[@]}"; do
  binary="$build_dir/fuzz/$target"
  mkdir -p "$work/$target" "$findings/$target"

  # Every input that once failed, one at a time, so that each is reported.
  regressions=()
  if [ -d "fuzz/regressions/$target" ]; then
    for input in "fuzz/regressions/$target"/*; do
      [ -f "$input" ] || continue
      regressions+=("$input")
      log="$findings/$target/$(basename "$input").log"
      if ! "$binary" -timeout=10 -rss_limit_mb=2048 "$input" >"$log" 2>&1; then
        status=1
        cp "$input" "$findings/$target/"
        echo "FAILED: $target still fails on $input (log: $log)" >&2
        grep -E 'FINDING|ERROR|SUMMARY' "$log" | head -n 5 >&2
      fi
    done
  fi

  # Then fuzzing from the corpus and the regressions; new inputs go to a
  # scratch folder, never into the checked-in corpus.
  log="$findings/$target.log"
  echo "== $target: $runs runs"
  inputs=("fuzz/corpus/$target")
  if [ ${#regressions[@]} -gt 0 ]; then inputs+=("fuzz/regressions/$target"); fi
  if "$binary" -runs="$runs" -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$findings/$target/" \
       "$work/$target" "${inputs[@]}" >"$log" 2>&1; then
    grep -E '^#[0-9]+' "$log" | tail -n 1
    grep -E '^Done [0-9]+ runs' "$log"
  else
    status=1
    echo "FAILED: $target found something (log: $log, input in $findings/$target/)" >&2
    grep -E 'FINDING|ERROR|SUMMARY|Test unit written|^    #[0-9]+ ' "$log" | head -n 30 >&2
  fi
done
exit $status
