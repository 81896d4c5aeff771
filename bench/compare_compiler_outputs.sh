#!/usr/bin/env bash
# Records, or compares against a record, every output of the compiler on a
# fixed set of inputs: `qnc --all` (messages and exit status), `qnc --list`,
# the image of `qnc -o`, and the debug data of CompileForRun (statement
# positions, names). A refactoring of the compiler must leave all of them as
# they were.
#
# Usage: bench/compare_compiler_outputs.sh record DIR [BUILD_DIR]
#          copies the inputs into DIR/inputs (every .qn under tests/, the fuzz
#          corpus, the fixtures cut short and with a byte dropped, generated
#          programs of 1 000, 10 000 and 100 000 lines with fixed seeds) and
#          writes their outputs into DIR/outputs; when
#          DIR/inputs exists, records the outputs of the inputs already there
#        bench/compare_compiler_outputs.sh compare DIR [BUILD_DIR]
#          writes the outputs of DIR/inputs with the current build into a
#          scratch folder and diffs them against DIR/outputs; exit 1 on any
#          difference
# BUILD_DIR defaults to build; qnc and the libraries must be built there.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
mode=${1:-}
dir=${2:-}
build=$(cd "${3:-$root/build}" && pwd)
if [ "$mode" != record ] && [ "$mode" != compare ] || [ -z "$dir" ]; then
  sed -n '2,18p' "$0" >&2
  exit 2
fi
qnc=$build/bin/qnc
[ -x "$qnc" ] || { echo "compare_compiler_outputs.sh: $qnc is not built" >&2; exit 2; }

# The debug dumper links the host library as built in BUILD_DIR.
dumper=$(mktemp -d)/dump_run_debug
trap 'rm -rf "$(dirname "$dumper")"' EXIT
c++ -std=c++20 -O1 -I"$root" -I"$build/generated" "$root/bench/dump_run_debug.cpp" \
  "$build/lib/libquarn.a" "$build/lib/libquarn_declarations.a" "$build/lib/libuPSCompiler.a" -o "$dumper"

record_inputs() {
  local inputs=$1
  mkdir -p "$inputs"
  (cd "$root" && find tests -name '*.qn' -print0 | xargs -0 cp --parents -t "$inputs")
  mkdir -p "$inputs/corpus"
  cp "$root"/tests/fuzz/corpus/* "$inputs/corpus/"
  # Every fixture cut short and with one byte dropped, at 60 places each:
  # the error paths of every construct the fixtures hold.
  mkdir -p "$inputs/mutated"
  python3 - "$root/tests/fixtures/codegen" "$inputs/mutated" <<'PY'
import glob, os, sys
for src in sorted(glob.glob(os.path.join(sys.argv[1], "*.qn"))):
    data = open(src, "rb").read()
    base = os.path.basename(src)[:-3]
    for cut in range(0, len(data), max(1, len(data) // 60)):
        open(os.path.join(sys.argv[2], "%s_cut%05d.qn" % (base, cut)), "wb").write(data[:cut])
        open(os.path.join(sys.argv[2], "%s_del%05d.qn" % (base, cut)), "wb").write(data[:cut] + data[cut + 1:])
PY
  mkdir -p "$inputs/generated"
  local lines seed
  for lines in 1000 10000 100000; do
    for seed in 1 2; do
      python3 "$root/bench/gen_program.py" "$lines" "$inputs/generated/gen${lines}_s$seed.pas" --seed "$seed"
    done
  done
}

# Outputs of one input file $1 (relative to $2) into $3.
outputs_of() {
  local rel=$1 inputs=$2 out=$3
  local src=$inputs/$rel dst=$out/$rel
  mkdir -p "$(dirname "$dst")"
  local rc
  rc=0; "$qnc" --all "$src" >"$dst.all" 2>&1 || rc=$?; echo "exit $rc" >>"$dst.all"
  rc=0; "$qnc" --list "$src" >"$dst.list" 2>&1 || rc=$?; echo "exit $rc" >>"$dst.list"
  rc=0; "$qnc" -o "$dst.img" "$src" >/dev/null 2>&1 || rc=$?; echo "exit $rc" >"$dst.o"
  "$dumper" "$src" | sed 1d >"$dst.debug"
}
export -f outputs_of
export qnc dumper

write_outputs() {
  local inputs=$1 out=$2
  rm -rf "$out"
  mkdir -p "$out"
  (cd "$inputs" && find . -type f -printf '%P\0') |
    xargs -0 -P 6 -I{} bash -c 'outputs_of "$1" "$2" "$3"' _ {} "$inputs" "$out"
}

if [ "$mode" = record ]; then
  # A folder that has inputs keeps them: only their outputs are made anew.
  if [ ! -d "$dir/inputs" ]; then
    rm -rf "$dir"
    record_inputs "$dir/inputs"
  fi
  write_outputs "$dir/inputs" "$dir/outputs"
  echo "recorded $(find "$dir/inputs" -type f | wc -l) inputs into $dir"
else
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch" "$(dirname "$dumper")"' EXIT
  write_outputs "$dir/inputs" "$scratch"
  if diff -r -q "$dir/outputs" "$scratch" >"$scratch.diff"; then
    echo "no differences in the outputs of $(find "$dir/inputs" -type f | wc -l) inputs"
    rm -f "$scratch.diff"
  else
    cat "$scratch.diff"
    echo "$(wc -l <"$scratch.diff") outputs differ (full outputs of this run in $scratch.new)"
    cp -r "$scratch" "$scratch.new"
    exit 1
  fi
fi
