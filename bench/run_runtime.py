#!/usr/bin/env python3
"""Times qn beside Lua 5.4 and Free Pascal's native build on the programs of
bench/runtime and prints the medians and the ratios.

Usage: bench/run_runtime.py [BUILD_DIR] [--runs N] [--naive-runs N] [--only NAME]
                            [--instructions]

BUILD_DIR defaults to build; qn is BUILD_DIR/bin/qn. Each program NAME.qn
runs as a whole process (start-up included) beside NAME.lua under lua5.4 and
beside the fpc -O2 build of NAME.qn (with tests/interpreter/diff/prelude.pas),
alternating qn, lua, fpc, qn, lua, fpc, ... --runs times each (default 5),
all pinned to one CPU. strings.qn is also set beside strings_buf.lua, which
builds its string with table.concat; strings.lua itself (s = s .. x, which
Lua makes quadratic: about 30 s) runs --naive-runs times (default 1).
`begin end.` is timed as a whole process too. The outputs of the three are
compared, and a difference is reported. --instructions also counts the
instructions each qn run executes under valgrind's callgrind (slow; steadier
than times for spotting a regression). Nothing is asserted: these are
figures to read.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RUNTIME = os.path.join(ROOT, "bench", "runtime")
PRELUDE = os.path.join(ROOT, "tests", "interpreter", "diff", "prelude.pas")
PROGRAMS = ["fib", "loops", "sort", "sieve", "strings"]
EMPTY = "begin end.\n"


def pin_to_one_cpu():
    """Pins this process, and so every child, to the last CPU it may use."""
    try:
        cpus = sorted(os.sched_getaffinity(0))
        os.sched_setaffinity(0, {cpus[-1]})
        return cpus[-1]
    except (AttributeError, OSError):
        return None


def timed(cmd):
    """Wall time in seconds and stdout of one run; raises on a failed run."""
    start = time.perf_counter()
    done = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if done.returncode != 0:
        raise RuntimeError("%s exited with %d: %s" % (" ".join(cmd), done.returncode,
                                                      done.stderr.decode(errors="replace").strip()))
    return elapsed, done.stdout


def alternate(commands, runs):
    """Runs the commands in turn, `runs` rounds; returns per command the
    median time and the output of its first run (None where it failed)."""
    times = {name: [] for name in commands}
    outputs = {}
    failures = {}
    for _ in range(runs):
        for name, cmd in commands.items():
            if cmd is None or name in failures:
                continue
            try:
                elapsed, out = timed(cmd)
            except RuntimeError as e:
                failures[name] = str(e)
                continue
            times[name].append(elapsed)
            outputs.setdefault(name, out)
    medians = {n: (statistics.median(t) if t else None) for n, t in times.items()}
    for name, why in failures.items():
        print("  %s failed: %s" % (name, why), file=sys.stderr)
    return medians, outputs


def build_fpc(source, scratch):
    """fpc -O2 build of a .qn program; the executable's path, or None."""
    if shutil.which("fpc") is None:
        return None
    name = os.path.splitext(os.path.basename(source))[0]
    pas = os.path.join(scratch, name + ".pas")
    shutil.copy(source, pas)
    done = subprocess.run(["fpc", "-Mdelphi", "-FaSysUtils,prelude", "-O2", "-v0",
                           "-Fu" + scratch, "-FE" + scratch, pas],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, cwd=scratch)
    if done.returncode != 0:
        print("  fpc cannot build %s:\n%s" % (source, done.stdout.decode(errors="replace")),
              file=sys.stderr)
        return None
    return os.path.join(scratch, name)


def instructions(cmd):
    """Instructions executed by one run under callgrind, or None."""
    if shutil.which("valgrind") is None:
        return None
    done = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"] + cmd,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    for line in done.stderr.decode(errors="replace").splitlines():
        if "Collected :" in line:
            return int(line.split(":")[-1].strip())
    return None


def fmt(seconds, scale=1.0, digits=3):
    return "-" if seconds is None else "%.*f" % (digits, seconds * scale)


def ratio(a, b):
    return "-" if a is None or b is None or b == 0 else "%.2f" % (a / b)


def agreement(outputs):
    distinct = {out for out in outputs.values()}
    if len(distinct) <= 1:
        return "same output"
    return "OUTPUTS DIFFER: " + "; ".join(
        "%s %r" % (n, o.decode(errors="replace").strip()[:40]) for n, o in outputs.items())


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("build", nargs="?", default=os.path.join(ROOT, "build"))
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--naive-runs", type=int, default=1)
    ap.add_argument("--only", action="append", help="time only this program (repeatable)")
    ap.add_argument("--instructions", action="store_true",
                    help="also count qn's instructions under callgrind")
    args = ap.parse_args()

    qn = os.path.join(os.path.abspath(args.build), "bin", "qn")
    if not os.access(qn, os.X_OK):
        print("run_runtime.py: %s is not built (cmake --build %s --target qn)" % (qn, args.build),
              file=sys.stderr)
        return 2
    lua = shutil.which("lua5.4")
    if lua is None:
        print("run_runtime.py: lua5.4 is not installed (scripts/install-deps installs it); "
              "Lua columns stay empty", file=sys.stderr)
    if shutil.which("fpc") is None:
        print("run_runtime.py: fpc is not installed (Debian package fp-compiler); "
              "fpc columns stay empty", file=sys.stderr)

    cpu = pin_to_one_cpu()
    print("qn: %s; lua: %s; pinned to CPU %s; medians of %d runs, whole processes"
          % (qn, lua or "missing", cpu if cpu is not None else "(not pinned)", args.runs))
    print()
    header = "%-22s %10s %10s %8s %12s %8s  %s" % (
        "program", "qn s", "lua s", "qn/lua", "fpc -O2 s", "qn/fpc", "check")
    print(header)
    print("-" * len(header))

    with tempfile.TemporaryDirectory() as scratch:
        shutil.copy(PRELUDE, scratch)
        for name in args.only or PROGRAMS:
            source = os.path.join(RUNTIME, name + ".qn")
            native = build_fpc(source, scratch)
            commands = {
                "qn": [qn, source],
                "lua": [lua, os.path.join(RUNTIME, name + ".lua")] if lua else None,
                "fpc": [native] if native else None,
            }
            if name == "strings":
                # The naive Lua version is quadratic: timed apart, fewer runs.
                commands["lua_buf"] = (
                    [lua, os.path.join(RUNTIME, "strings_buf.lua")] if lua else None)
                naive_lua = commands.pop("lua")
                medians, outputs = alternate(commands, args.runs)
                if naive_lua and args.naive_runs > 0:
                    naive, naive_out = alternate({"lua": naive_lua}, args.naive_runs)
                    medians.update(naive)
                    outputs.update(naive_out)
                else:
                    medians["lua"] = None
            else:
                medians, outputs = alternate(commands, args.runs)
            print("%-22s %10s %10s %8s %12s %8s  %s" % (
                name, fmt(medians["qn"]), fmt(medians.get("lua")),
                ratio(medians["qn"], medians.get("lua")), fmt(medians.get("fpc")),
                ratio(medians["qn"], medians.get("fpc")), agreement(outputs)))
            if name == "strings":
                print("%-22s %10s %10s %8s %12s %8s  %s" % (
                    "  vs strings_buf.lua", fmt(medians["qn"]), fmt(medians.get("lua_buf")),
                    ratio(medians["qn"], medians.get("lua_buf")), "", "",
                    "(strings.lua: %d run%s)" % (args.naive_runs,
                                                  "" if args.naive_runs == 1 else "s")))

        empty = os.path.join(scratch, "empty.qn")
        with open(empty, "w") as f:
            f.write(EMPTY)
        native = build_fpc(empty, scratch)
        rounds = max(args.runs, 20)
        medians, _ = alternate({"qn": [qn, empty], "lua": [lua, "-e", ""] if lua else None,
                                "fpc": [native] if native else None}, rounds)
        print()
        print("begin end. (whole process, median of %d): qn %s ms, lua5.4 -e '' %s ms, fpc %s ms"
              % (rounds, fmt(medians["qn"], 1000, 2), fmt(medians["lua"], 1000, 2),
                 fmt(medians["fpc"], 1000, 2)))
        if args.instructions:
            if shutil.which("valgrind") is None:
                print("run_runtime.py: valgrind is not installed: no instruction counts",
                      file=sys.stderr)
                return 0
            print()
            for name in (args.only or PROGRAMS) + ["begin end."]:
                source = empty if name == "begin end." else os.path.join(RUNTIME, name + ".qn")
                count = instructions([qn, source])
                print("%-22s %16s instructions (callgrind)"
                      % (name, "-" if count is None else "{:,}".format(count)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
