#!/usr/bin/env bash
# Generates programs of 100 000 lines (or the sizes given) with
# bench/gen_program.py, runs each under qn and under Free Pascal's build of
# the same program, and compares the checksums they print, with the times.
# Usage: bench/check_generated.sh [BUILD_DIR] [LINES...]   (default: build 100000)
# The 1 000 and 10 000 line cases run in the test suite (test_generated).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(100000)
qn=$build/bin/qn
if [ ! -x "$qn" ]; then
  echo "check_generated.sh: $qn is not built" >&2
  exit 2
fi
if ! command -v fpc >/dev/null; then
  echo "check_generated.sh: fpc is not installed (Debian package fp-compiler)" >&2
  exit 2
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for lines in "${sizes[@]}"; do
  src=$work/gen$lines.pas
  python3 "$root/bench/gen_program.py" "$lines" "$src"
  start=$(date +%s.%N)
  fpc -Mdelphi -FaSysUtils -O- -v0 -FE"$work" "$src" >"$work/fpc.log" 2>&1 || {
    cat "$work/fpc.log" >&2
    exit 1
  }
  built=$(date +%s.%N)
  want=$("$work/gen$lines")
  ran=$(date +%s.%N)
  got=$("$qn" --max-steps 2000000000 --timeout 600 "$src") || {
    echo "$lines lines: qn failed (exit $?)"
    status=1
    continue
  }
  done=$(date +%s.%N)
  timing=$(python3 -c "import sys; a=[float(x) for x in sys.argv[1:]]; print('fpc build %.2f s, fpc run %.3f s, qn (compile + run) %.2f s' % (a[1]-a[0], a[2]-a[1], a[3]-a[2]))" "$start" "$built" "$ran" "$done")
  if [ "$got" = "$want" ]; then
    echo "$lines lines: same checksum $got; $timing"
  else
    echo "$lines lines: CHECKSUMS DIFFER: qn $got, fpc $want; $timing"
    status=1
  fi
done
exit $status
