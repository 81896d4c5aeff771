#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks the tree: programs,
# desktop entry, MIME type, icons, AppStream metadata, man pages and help;
# then runs qn from the prefix and asks the installed qnedit what it found.
# Usage: install_tree.sh BUILD_DIR
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

fail=0
need() { [ -e "$prefix/$1" ] || { echo "missing: $1"; fail=1; }; }
for f in bin/qnedit bin/qn bin/qnc \
         share/applications/quarn-editor.desktop \
         share/mime/packages/quarn-editor.xml \
         share/icons/hicolor/scalable/apps/quarn-editor.svg \
         share/metainfo/io.github.quarn.QuarnEditor.metainfo.xml \
         share/man/man1/qnedit.1 share/man/man1/qn.1 share/man/man1/qnc.1 \
         share/doc/quarn-editor/html/index.html; do
  need "$f"
done
for size in 16 32 48 64 128 256; do need "share/icons/hicolor/${size}x${size}/apps/quarn-editor.png"; done
[ $fail -eq 0 ] || exit 1

check_tool() { command -v "$1" >/dev/null || { echo "skipped: $1 is not installed ($2)"; return 1; }; }
if check_tool desktop-file-validate desktop-file-utils; then
  desktop-file-validate "$prefix/share/applications/quarn-editor.desktop"
fi
if check_tool xmllint libxml2-utils; then
  xmllint --noout "$prefix/share/mime/packages/quarn-editor.xml"
fi
if check_tool appstreamcli appstream; then
  appstreamcli validate --no-net --pedantic "$prefix/share/metainfo/io.github.quarn.QuarnEditor.metainfo.xml" >/dev/null
fi
grep -q '^MimeType=text/x-quarn;$' "$prefix/share/applications/quarn-editor.desktop"
grep -q '<glob pattern="\*.qn"/>' "$prefix/share/mime/packages/quarn-editor.xml"
if check_tool man man-db; then
  for page in qnedit qn qnc; do MANWIDTH=80 man -l "$prefix/share/man/man1/$page.1" >/dev/null; done
fi

# The installed interpreter runs a script.
script=$(mktemp --suffix=.qn)
printf "begin\r\n  WriteLn('installed');\r\nend.\r\n" >"$script"
out=$("$prefix/bin/qn" "$script")
rm -f "$script"
[ "$out" = "installed" ] || { echo "qn from the prefix printed: $out"; exit 1; }

# The installed editor finds that interpreter and the installed help.
where=$(QT_QPA_PLATFORM=offscreen "$prefix/bin/qnedit" --version)
echo "$where" | grep -qx "interpreter: $prefix/bin/qn" || { echo "qnedit says: $where"; exit 1; }
echo "$where" | grep -qx "help: $prefix/share/doc/quarn-editor/html/index.html" || { echo "qnedit says: $where"; exit 1; }
"$prefix/bin/qnc" --version | grep -q '^qnc [0-9]'
"$prefix/bin/qn" --version | grep -q '^qn [0-9]'
echo "installed tree complete"
