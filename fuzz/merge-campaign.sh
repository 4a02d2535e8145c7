#!/usr/bin/env bash
# Adds to the checked-in corpus of TARGET the inputs of a campaign's corpus
# folder that reach coverage the checked-in corpus does not (libFuzzer's
# -merge=1), each as fuzz/corpus/TARGET/found-SHA1. Commit what it adds.
#
#   bash fuzz/merge-campaign.sh TARGET CAMPAIGN_CORPUS_DIR [MAX_BYTES]
#
# An input longer than MAX_BYTES (default 200000) is not taken, so that the
# corpus stays small. Builds in build-fuzz (or $BUILD_DIR) as run-smoke.sh does.
set -euo pipefail
cd "$(dirname "$0")/.."
target=$1
campaign=$2
max_bytes=${3:-200000}
build_dir=${BUILD_DIR:-build-fuzz}

cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
  -DKESTREL_BUILD_FUZZ=ON -DKESTREL_BUILD_TESTS=OFF -DKESTREL_BUILD_UI=OFF >/dev/null
cmake --build "$build_dir" -j"$(nproc)" --target "$target" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/merged" "$work/candidates"
cp fuzz/corpus/"$target"/* "$work/merged/"
find "$campaign" -maxdepth 1 -type f -size -"$((max_bytes + 1))"c -exec cp {} "$work/candidates/" \;
before=$(ls "$work/merged" | wc -l)
"$build_dir/fuzz/$target" -merge=1 -timeout=10 -rss_limit_mb=2048 "$work/merged" "$work/candidates" \
  >"$work/merge.log" 2>&1 || { tail -n 20 "$work/merge.log" >&2; exit 1; }
added=0
for input in "$work/merged"/*; do
  name=$(basename "$input")
  [ -f "fuzz/corpus/$target/$name" ] && continue
  cp "$input" "fuzz/corpus/$target/found-$name"
  added=$((added + 1))
done
echo "$target: $added inputs added to the $before of the corpus, $(du -sh "fuzz/corpus/$target" | cut -f1)"
