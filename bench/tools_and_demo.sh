# Sourced by the bench scripts that compare tools on one demo installation
# (from the repository's top folder).
#
# bench_tools: TOOLS="name=path ..." names the tools; without it the tool is
# this tree's release build (build-release, made without the window). Fills
# `tools` (the name=path entries) and `first_tool` (the first one's path).
# bench_demo WORK RECORDS: WORK made empty, and WORK/demo written by the first
# tool, its PARTS_MASTER holding RECORDS records. Fills `flags` (the options
# that run the tools on it).
bench_tools() {
  if [ -z "${TOOLS:-}" ]; then
    BUILD_DIR=build-release bash scripts/build.sh -DCMAKE_BUILD_TYPE=Release -DKESTREL_BUILD_TESTS=OFF -DKESTREL_BUILD_UI=OFF >/dev/null
    TOOLS="this=build-release/cli/kestrel-explorer"
  fi
  read -r -a tools <<<"$TOOLS"
  first_tool=${tools[0]#*=}
}

bench_demo() {
  local work=$1 records=$2
  rm -rf "$work" && mkdir -p "$work"
  "$first_tool" demo "$work/demo" --records "$records" --seed 7 >/dev/null
  flags=(--config "$work/demo/tyrCatalog.ini" --home "$work/demo/home" --unc-root "$work/demo/unc")
}
