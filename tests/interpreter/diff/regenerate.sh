#!/usr/bin/env bash
# Rebuilds NAME.out for every NAME.qn here (or for the names given) from the
# output of Free Pascal's build of the same program with prelude.pas:
#   fpc -Mdelphi -FaSysUtils,prelude NAME
# The builds happen in a temporary folder; only the .out files change here.
# A program must not be named after a unit (variants, sysutils, ...), which
# fpc would take the program's file for.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
if ! command -v fpc >/dev/null; then
  echo "regenerate.sh: fpc is not installed (Debian package fp-compiler)" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$here/prelude.pas" "$work/"

if [ $# -gt 0 ]; then
  names=("$@")
else
  names=()
  for src in "$here"/*.qn; do names+=("$(basename "$src" .qn)"); done
fi

failed=0
for name in "${names[@]}"; do
  name=${name%.qn}
  cp "$here/$name.qn" "$work/$name.pas"
  # fpc looks for units in the current folder first: build inside $work.
  if ! (cd "$work" && fpc -Mdelphi -FaSysUtils,prelude -O- -v0 "$name.pas") >"$work/$name.log" 2>&1; then
    echo "regenerate.sh: $name.qn does not compile with fpc:" >&2
    cat "$work/$name.log" >&2
    failed=1
    continue
  fi
  if ! (cd "$work" && "./$name") >"$work/$name.out"; then
    echo "regenerate.sh: $name ended with a non-zero status under fpc" >&2
    failed=1
    continue
  fi
  mv "$work/$name.out" "$here/$name.out"
  echo "$name.out"
done
exit $failed
