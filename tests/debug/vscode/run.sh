#!/bin/bash
# Runs dap.test.js in WORK with the packages of package-lock.json installed
# there by `npm ci`, against the qn given. Exit 77 (skipped) when node or npm
# is missing or the packages cannot be installed (no registry).
set -u
here="$(cd "$(dirname "$0")" && pwd)"
qn="$1" work="$2"
command -v node >/dev/null && command -v npm >/dev/null || { echo "node or npm is not installed: skipped"; exit 77; }
mkdir -p "$work"
cp "$here/package.json" "$here/package-lock.json" "$here/dap.test.js" "$work/"
cd "$work"
if [ ! -d node_modules/@vscode/debugadapter-testsupport ]; then
  npm ci --no-audit --no-fund --loglevel=error >npm-ci.log 2>&1 || { cat npm-ci.log; echo "npm ci failed: skipped"; exit 77; }
fi
QN="$qn" exec node --test dap.test.js
