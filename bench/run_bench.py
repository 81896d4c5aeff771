#!/usr/bin/env python3
"""Runs the compile-check benchmark and Free Pascal side by side on the same
generated programs and prints the figures and the ratios.

Usage: bench/run_bench.py [BUILD_DIR]   (default: build)

The programs (about 1 000 to 500 000 lines) are generated at bench time into
$QUARN_BENCH_DIR (default /tmp/quarn-bench) by bench/gen_program.py.
Free Pascal runs as `fpc -Mdelphi -FaSysUtils -s -O- -v0 FILE` in a scratch
folder; its time and peak memory (maximum resident set) are taken per run.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build")
BENCH_DIR = os.environ.get("QUARN_BENCH_DIR", "/tmp/quarn-bench")
GEN = os.path.join(ROOT, "bench", "gen_program.py")
SIZES = [1000, 10000, 100000, 500000]


def program(lines):
    path = os.path.join(BENCH_DIR, "prog%d.pas" % lines)
    if not os.path.exists(path):
        os.makedirs(BENCH_DIR, exist_ok=True)
        subprocess.run([sys.executable, GEN, str(lines), path], check=True)
    return path


def run_fpc(path, repeats):
    """Best wall time (s) and peak resident memory (bytes) of fpc on `path`."""
    best, peak = None, 0
    with tempfile.TemporaryDirectory() as scratch:
        src = os.path.join(scratch, "prog.pas")
        shutil.copy(path, src)
        for _ in range(repeats):
            start = time.perf_counter()
            child = subprocess.Popen(["fpc", "-Mdelphi", "-FaSysUtils", "-s", "-O-", "-v0", src],
                                     cwd=scratch, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            _, status, usage = os.wait4(child.pid, 0)
            elapsed = time.perf_counter() - start
            if os.waitstatus_to_exitcode(status) != 0:
                return None, None
            best = elapsed if best is None else min(best, elapsed)
            peak = max(peak, usage.ru_maxrss * 1024)
    return best, peak


def main():
    paths = {n: program(n) for n in SIZES}
    lines = {n: sum(1 for _ in open(p)) for n, p in paths.items()}
    exe = os.path.join(BUILD, "bench", "bench_compile")
    out = subprocess.run([exe, "--benchmark_format=json", "--benchmark_min_time=0.5"],
                         check=True, capture_output=True, text=True,
                         env=dict(os.environ, QUARN_BENCH_DIR=BENCH_DIR)).stdout
    results = {b["name"]: b for b in json.loads(out)["benchmarks"]}

    be = results["BM_BeginEnd"]
    print("begin end.: %.1f us per compile (target <= 100 us), peak heap %d bytes"
          % (be["real_time"], be["peak_heap_bytes"]))
    have_fpc = shutil.which("fpc") is not None
    if have_fpc:
        t, m = run_fpc(paths[1000], 3)
        print("fpc floor (1 000 lines, whole process): %.0f ms" % (t * 1000))
    print()
    print("%9s | %10s %12s %10s | %9s %11s %10s | %7s %7s"
          % ("lines", "quarn ms", "lines/s", "B/line", "fpc ms", "lines/s", "B/line",
             "speed x", "mem /"))
    for n in SIZES:
        b = results["BM_Program/%d" % n]
        ms = b["real_time"] if b["time_unit"] == "ms" else b["real_time"] / 1000.0
        qls = lines[n] / (ms / 1000.0)
        qbl = b["peak_bytes_per_line"]
        row = "%9d | %10.1f %12.0f %10.1f |" % (lines[n], ms, qls, qbl)
        if have_fpc:
            t, m = run_fpc(paths[n], 1 if n >= 100000 else 3)
            if t is None:
                row += " fpc failed on the program"
            else:
                fls, fbl = lines[n] / t, m / lines[n]
                row += " %9.0f %11.0f %10.0f | %7.1f %7.1f" % (t * 1000, fls, fbl, qls / fls, fbl / qbl)
        print(row)
    b1, b5 = results["BM_Program/100000"], results["BM_Program/500000"]
    print("\n500 000 lines cost %.2f times 100 000 (linear: about 5)"
          % (b5["real_time"] / b1["real_time"]))


if __name__ == "__main__":
    main()
