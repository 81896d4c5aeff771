#!/usr/bin/env python3
"""Times qn beside Lua 5.4, LuaJIT's interpreter and Python 3 on the programs
of bench/programs and prints the medians, the ratios and the geometric mean.

Usage: bench/run_programs.py [BUILD_DIR] [--runs N] [--only NAME]
                             [--log-lines N] [--callgrind]

BUILD_DIR defaults to build; qn is BUILD_DIR/bin/qn. Every program NAME.qn
runs as a whole process (start-up included) beside NAME.lua under lua5.4 and
under `luajit -joff`, and beside NAME.py under python3 where there is one,
alternating qn, lua, luajit, python, qn, ... --runs times each (default 5),
all pinned to one CPU; the figures are medians. The inputs of the programs
that read or write files are made here, the same on every run (an LCG with a
fixed seed), in a scratch folder: nothing big lives in the repository. The
outputs are compared (standard output, and the written file for the report)
and a difference is reported. --callgrind counts the instructions of each qn
run under valgrind's callgrind instead of timing (slow; steady across
machine load). Nothing is asserted: these are figures to read.
"""
import argparse
import hashlib
import math
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PROGRAMS_DIR = os.path.join(ROOT, "bench", "programs")

# name: how it gets its input. "file": the path of a made input file is its
# parameter; "stdin": the made file is its standard input; "writes": the path
# of a file it appends to is its parameter (removed before every run);
# "tree": a made folder tree and the path of its copy (removed before every
# run) are its parameters.
PROGRAMS = [
    ("nbody", None), ("spectralnorm", None), ("fannkuch", None), ("mandelbrot", None),
    ("binarytrees", None), ("tokenizer", None), ("wordfreq", None), ("sortrecords", None),
    ("logscan", "file"), ("csvtotal", "stdin"), ("report", "writes"),
    ("loops_globals", None), ("loops_double", None), ("sort_globals", None),
    # The same admin work with the uses units (TextFiles, Strings, Maps, Folders).
    ("logreader", "file"), ("csvmap", "file"), ("treecopy", "tree"),
]


class Lcg:
    """The same numbers on every machine and Python version."""

    def __init__(self, seed):
        self.state = seed

    def next(self, bound):
        self.state = (self.state * 6364136223846793005 + 1442695040888963407) % (1 << 64)
        return (self.state >> 33) % bound


def make_log(path, lines):
    """A syslog-shaped log, one line in 25 an ERROR with a bytes= field."""
    rnd = Lcg(1)
    services = ["sshd", "cron", "nginx", "postfix", "backup", "kernel"]
    levels = ["INFO", "INFO", "INFO", "WARN", "DEBUG"]
    with open(path, "w") as f:
        for i in range(lines):
            level = "ERROR" if rnd.next(25) == 0 else levels[rnd.next(len(levels))]
            f.write("2026-12-%02dT%02d:%02d:%02d host%d %s[%d]: %s request id=%d bytes=%d "
                    "user=u%d path=/srv/data/%d/file%d.dat\n"
                    % (1 + i % 28, rnd.next(24), rnd.next(60), rnd.next(60), rnd.next(40),
                       services[rnd.next(len(services))], 1000 + rnd.next(30000), level,
                       i, rnd.next(1000000), rnd.next(500), rnd.next(100), rnd.next(10000)))


def make_csv(path, rows):
    """host,service,count,amount rows over 60 hosts, after a header."""
    rnd = Lcg(2)
    with open(path, "w") as f:
        f.write("host,service,count,amount\n")
        for _ in range(rows):
            f.write("web%02d.example.lan,svc%d,%d,%d\n"
                    % (rnd.next(60), rnd.next(12), 1 + rnd.next(50), rnd.next(1000000)))


def make_tree(path, folders, files):
    """`folders` folders two levels deep of `files` files each, 1 to 16 KiB."""
    rnd = Lcg(3)
    for f in range(folders):
        folder = os.path.join(path, "dept%02d" % (f % 8), "share%03d" % f)
        os.makedirs(folder)
        for n in range(files):
            with open(os.path.join(folder, "doc%04d.dat" % n), "wb") as out:
                out.write(bytes([65 + n % 26]) * (1024 + rnd.next(15 * 1024)))


def pin_to_one_cpu():
    """Pins this process, and so every child, to the last CPU it may use."""
    try:
        cpus = sorted(os.sched_getaffinity(0))
        os.sched_setaffinity(0, {cpus[-1]})
        return cpus[-1]
    except (AttributeError, OSError):
        return None


class Run:
    """One command of a program: how to start it and what it produced."""

    def __init__(self, cmd, stdin=None, writes=None, fresh=None):
        self.cmd, self.stdin, self.writes, self.fresh = cmd, stdin, writes, fresh

    def once(self):
        """Wall time and the output (stdout plus the written file's digest)."""
        if self.writes and os.path.exists(self.writes):
            os.unlink(self.writes)
        if self.fresh:
            shutil.rmtree(self.fresh, ignore_errors=True)
        stdin = open(self.stdin, "rb") if self.stdin else subprocess.DEVNULL
        try:
            start = time.perf_counter()
            done = subprocess.run(self.cmd, stdin=stdin, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE)
            elapsed = time.perf_counter() - start
        finally:
            if self.stdin:
                stdin.close()
        if done.returncode != 0:
            raise RuntimeError("%s exited with %d: %s" % (
                " ".join(self.cmd), done.returncode,
                done.stderr.decode(errors="replace").strip()[:300]))
        out = done.stdout
        if self.writes:
            with open(self.writes, "rb") as f:
                out += b"file sha1 " + hashlib.sha1(f.read()).hexdigest().encode()
        return elapsed, out


def alternate(runs, rounds):
    """Runs every command in turn, `rounds` times; the median time and the
    first output per command (a failed command drops out with its reason)."""
    times = {name: [] for name in runs}
    outputs, failures = {}, {}
    for _ in range(rounds):
        for name, run in runs.items():
            if name in failures:
                continue
            try:
                elapsed, out = run.once()
            except RuntimeError as e:
                failures[name] = str(e)
                continue
            times[name].append(elapsed)
            outputs.setdefault(name, out)
    for name, why in failures.items():
        print("  %s failed: %s" % (name, why), file=sys.stderr)
    return {n: (statistics.median(t) if t else None) for n, t in times.items()}, outputs


def instructions(run):
    """Instructions executed by one run under callgrind, or None."""
    if run.writes and os.path.exists(run.writes):
        os.unlink(run.writes)
    if run.fresh:
        shutil.rmtree(run.fresh, ignore_errors=True)
    stdin = open(run.stdin, "rb") if run.stdin else subprocess.DEVNULL
    try:
        done = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"]
                              + run.cmd, stdin=stdin, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE)
    finally:
        if run.stdin:
            stdin.close()
    for line in done.stderr.decode(errors="replace").splitlines():
        if "Collected :" in line:
            return int(line.split(":")[-1].strip())
    return None


def fmt(seconds):
    return "-" if seconds is None else "%.3f" % seconds


def ratio(a, b):
    return None if a is None or b is None or b == 0 else a / b


def fmt_ratio(r):
    return "-" if r is None else "%.2f" % r


def agreement(outputs):
    if len(set(outputs.values())) <= 1:
        return "same output"
    return "OUTPUTS DIFFER: " + "; ".join(
        "%s %r" % (n, o.decode(errors="replace").strip()[:60]) for n, o in outputs.items())


def commands(name, feed, qn, tools, scratch, inputs):
    """The Run of each tool that has a version of the program."""
    param, stdin, writes, fresh = [], None, None, None
    if feed == "tree":
        fresh = os.path.join(scratch, name + ".copy")
        param = [inputs[name], fresh]
    elif feed == "file":
        param = [inputs[name]]
    elif feed == "stdin":
        stdin = inputs[name]
    elif feed == "writes":
        writes = os.path.join(scratch, name + ".out")
        param = [writes]
    source = os.path.join(PROGRAMS_DIR, name)
    runs = {"qn": Run([qn, source + ".qn"] + param, stdin, writes, fresh)}
    if tools["lua"] and os.path.exists(source + ".lua"):
        runs["lua"] = Run([tools["lua"], source + ".lua"] + param, stdin, writes, fresh)
    if tools["luajit"] and os.path.exists(source + ".lua"):
        runs["luajit"] = Run([tools["luajit"], "-joff", source + ".lua"] + param, stdin, writes, fresh)
    if tools["python"] and os.path.exists(source + ".py"):
        runs["python"] = Run([tools["python"], source + ".py"] + param, stdin, writes, fresh)
    return runs


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("build", nargs="?", default=os.path.join(ROOT, "build"))
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--only", action="append", help="only this program (repeatable)")
    ap.add_argument("--log-lines", type=int, default=200000,
                    help="lines of logscan's log (default 200000)")
    ap.add_argument("--csv-rows", type=int, default=100000,
                    help="rows of csvtotal's input (default 100000)")
    ap.add_argument("--tree-folders", type=int, default=40,
                    help="folders of 50 files in treecopy's tree (default 40)")
    ap.add_argument("--callgrind", action="store_true",
                    help="count qn's instructions under callgrind instead of timing")
    args = ap.parse_args()

    qn = os.path.join(os.path.abspath(args.build), "bin", "qn")
    if not os.access(qn, os.X_OK):
        print("run_programs.py: %s is not built (cmake --build %s --target qn)" % (qn, args.build),
              file=sys.stderr)
        return 2
    tools = {"lua": shutil.which("lua5.4"), "luajit": shutil.which("luajit"),
             "python": shutil.which("python3")}
    for tool, package in (("lua", "lua5.4"), ("luajit", "luajit"), ("python", "python3")):
        if tools[tool] is None:
            print("run_programs.py: %s is not installed (scripts/install-deps installs it); "
                  "its columns stay empty" % package, file=sys.stderr)
    if args.callgrind and shutil.which("valgrind") is None:
        print("run_programs.py: valgrind is not installed: no instruction counts",
              file=sys.stderr)
        return 2
    known = [name for name, _ in PROGRAMS]
    for name in args.only or []:
        if name not in known:
            print("run_programs.py: no program %r (%s)" % (name, ", ".join(known)),
                  file=sys.stderr)
            return 2
    chosen = [(n, f) for n, f in PROGRAMS if not args.only or n in args.only]

    cpu = pin_to_one_cpu()
    with tempfile.TemporaryDirectory() as scratch:
        inputs = {"logscan": os.path.join(scratch, "app.log"),
                  "csvtotal": os.path.join(scratch, "sales.csv"),
                  "treecopy": os.path.join(scratch, "tree")}
        inputs["logreader"], inputs["csvmap"] = inputs["logscan"], inputs["csvtotal"]
        if any(n in ("logscan", "logreader") for n, _ in chosen):
            make_log(inputs["logscan"], args.log_lines)
        if any(n in ("csvtotal", "csvmap") for n, _ in chosen):
            make_csv(inputs["csvtotal"], args.csv_rows)
        if any(n == "treecopy" for n, _ in chosen):
            make_tree(inputs["treecopy"], args.tree_folders, 50)

        if args.callgrind:
            print("qn: %s; instructions of one whole run under callgrind" % qn)
            print()
            for name, feed in chosen:
                runs = commands(name, feed, qn, tools, scratch, inputs)
                count = instructions(runs["qn"])
                print("%-16s %18s" % (name, "-" if count is None else "{:,}".format(count)))
            return 0

        print("qn: %s; pinned to CPU %s; medians of %d alternating runs, whole processes"
              % (qn, cpu if cpu is not None else "(not pinned)", args.runs))
        print()
        header = "%-16s %8s %8s %7s %10s %9s %8s %7s  %s" % (
            "program", "qn s", "lua s", "qn/lua", "luajit-j s", "qn/jit", "python s",
            "qn/py", "check")
        print(header)
        print("-" * len(header))
        lua_ratios = []
        for name, feed in chosen:
            runs = commands(name, feed, qn, tools, scratch, inputs)
            medians, outputs = alternate(runs, args.runs)
            r_lua = ratio(medians.get("qn"), medians.get("lua"))
            if r_lua is not None:
                lua_ratios.append(r_lua)
            print("%-16s %8s %8s %7s %10s %9s %8s %7s  %s" % (
                name, fmt(medians.get("qn")), fmt(medians.get("lua")), fmt_ratio(r_lua),
                fmt(medians.get("luajit")),
                fmt_ratio(ratio(medians.get("qn"), medians.get("luajit"))),
                fmt(medians.get("python")),
                fmt_ratio(ratio(medians.get("qn"), medians.get("python"))),
                agreement(outputs)))
            sys.stdout.flush()
        if lua_ratios:
            geo = math.exp(sum(math.log(r) for r in lua_ratios) / len(lua_ratios))
            print()
            print("geometric mean of qn/lua over %d programs: %.2f" % (len(lua_ratios), geo))
    return 0


if __name__ == "__main__":
    sys.exit(main())
