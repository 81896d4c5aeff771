#!/usr/bin/env python3
"""Lists the functions of a source folder by length (lines from the heading to
the closing brace), longest first, from Universal Ctags' end lines.

Usage: bench/function_lengths.py [FOLDER] [--min N]   (default: compiler, 40)
Prints one row a function of N lines or more, then a summary: how many
functions, how many of 60+ and 80+ lines, and the longest.
"""
import argparse
import glob
import json
import os
import subprocess


def functions(folder):
    files = sorted(glob.glob(os.path.join(folder, "*.cpp")) + glob.glob(os.path.join(folder, "*.h")))
    out = subprocess.run(["ctags", "--fields=+ne", "--kinds-c++=f", "--output-format=json", "-o", "-"]
                         + files, check=True, capture_output=True, text=True).stdout
    for line in out.splitlines():
        tag = json.loads(line)
        if tag.get("_type") != "tag" or "end" not in tag:
            continue
        name = tag["name"] if "scope" not in tag else tag["scope"] + "::" + tag["name"]
        yield tag["end"] - tag["line"] + 1, os.path.basename(tag["path"]), tag["line"], name


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("folder", nargs="?", default="compiler")
    ap.add_argument("--min", type=int, default=40)
    args = ap.parse_args()
    rows = sorted(functions(args.folder), key=lambda r: (-r[0], r[1], r[2]))
    for n, path, line, name in rows:
        if n >= args.min:
            print("%5d  %s:%d  %s" % (n, path, line, name))
    sizes = [r[0] for r in rows]
    print("%d functions, %d of 60+ lines, %d of 80+ lines, longest %d, total %d lines"
          % (len(sizes), sum(s >= 60 for s in sizes), sum(s >= 80 for s in sizes),
             max(sizes, default=0), sum(sizes)))


if __name__ == "__main__":
    main()
