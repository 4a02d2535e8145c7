#!/usr/bin/env bash
# Rewrites the checked-in corpus fuzz/corpus/<target>/ of every target: the
# seeds that make_seed_corpus writes with forge's writers, minimized with
# libFuzzer's -merge=1 (a seed is kept when it reaches coverage that the
# smaller seeds do not), each under its seed name; the inputs that campaigns
# added (found-*, fuzz/merge-campaign.sh) are left as they are. Builds in build-fuzz (or
# $BUILD_DIR) as fuzz/run-smoke.sh does. Run it after changing an input
# layout, a writer or the seeds, and commit what changed in fuzz/corpus/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

build_dir=${BUILD_DIR:-build-fuzz}
targets=(logical_file_fuzzer codec_fuzzer catalog_fuzzer export_fuzzer)

cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
  -DKESTREL_BUILD_FUZZ=ON -DKESTREL_BUILD_TESTS=OFF -DKESTREL_BUILD_UI=OFF >/dev/null
cmake --build "$build_dir" -j"$(nproc)" --target make_seed_corpus "${targets[@]}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build_dir/fuzz/make_seed_corpus" "$work/seeds"

for target in "${targets[@]}"; do
  seeds="$work/seeds/$target"
  merged="$work/merged/$target"
  mkdir -p "$merged"
  # The merge names what it keeps by the SHA-1 of its bytes.
  if ! "$build_dir/fuzz/$target" -merge=1 -timeout=10 -rss_limit_mb=2048 "$merged" "$seeds" \
       >"$work/$target.log" 2>&1; then
    echo "FAILED: the merge of $target's seeds:" >&2
    tail -n 20 "$work/$target.log" >&2
    exit 1
  fi
  # The seeds are written again; what campaigns found (found-*) stays.
  mkdir -p "fuzz/corpus/$target"
  find "fuzz/corpus/$target" -maxdepth 1 -type f ! -name 'found-*' -delete
  kept=0
  total=0
  for seed in "$seeds"/*; do
    total=$((total + 1))
    if [ -f "$merged/$(sha1sum "$seed" | cut -d' ' -f1)" ]; then
      cp "$seed" "fuzz/corpus/$target/"
      kept=$((kept + 1))
    fi
  done
  echo "$target: $kept of $total seeds kept, $(du -sh "fuzz/corpus/$target" | cut -f1)"
done
