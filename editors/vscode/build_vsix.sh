#!/usr/bin/env bash
# Builds the extension into a .vsix with npm, in a copy of this folder (the
# source tree stays clean): `npm ci` with the committed package-lock.json,
# with --test the grammar test, then `vsce package`.
# Usage: build_vsix.sh OUT.vsix [--test]
# Exits 77 (a skipped test) when npm is not installed.
set -euo pipefail
out=$(realpath -m "$1")
here=$(cd "$(dirname "$0")" && pwd)
command -v npm >/dev/null || { echo "npm is not installed: the .vsix is not built"; exit 77; }
work="$(dirname "$out")/vscode-extension"
rm -rf "$work"
mkdir -p "$work"
tar -C "$here" --exclude=node_modules --exclude='*.vsix' -cf - . | tar -C "$work" -xf -
cd "$work"
npm ci --no-audit --no-fund --loglevel=error
if [ "${2:-}" = "--test" ]; then npm test; fi
npm run --silent package >/dev/null
mv quarn.vsix "$out"
echo "built $out"
