#!/usr/bin/env python3
"""Times qn under its debugger beside a plain run, on the programs of
bench/runtime, and how fast a conditional breakpoint stops a long loop.

Usage: bench/run_debugger.py [BUILD_DIR] [--runs N] [--only NAME]

For each program (whole processes, start-up included, all pinned to one CPU,
alternating, median of --runs, default 3):
  plain      qn NAME.qn
  lua        lua5.4 NAME.lua (strings_buf.lua for strings), the ratio run_runtime.py prints
  dap        qn --dap: launched and run to its end by a client, no breakpoint
  dap+bp     the same with a line breakpoint and a function breakpoint set in
             a routine the program never calls (set, never hit)
The program gets that routine added in front; every column runs the same copy.
Then a loop of 1 000 000 iterations with the breakpoint condition
`I = 999999` on its body: the time from configurationDone to the stop.
Nothing is asserted: these are figures to read.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RUNTIME = os.path.join(ROOT, "bench", "runtime")
PROGRAMS = ["fib", "loops", "sort", "sieve", "strings"]
UNCALLED = "procedure NeverCalledByTheBenchmark;\nbegin\n  WriteLn('never');\nend;\n\n"
LOOP = """var I, S: Integer;
begin
  S := 0;
  for I := 1 to 1000000 do
  begin
    S := S + I;
  end;
  WriteLn(IntToStr(S));
end.
"""


class Client:
    """A minimal Debug Adapter Protocol client over qn --dap's pipes."""

    def __init__(self, qn):
        self.p = subprocess.Popen([qn, "--dap"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.seq = 1

    def send(self, command, **arguments):
        body = json.dumps({"seq": self.seq, "type": "request", "command": command,
                           "arguments": arguments}).encode()
        self.seq += 1
        self.p.stdin.write(b"Content-Length: %d\r\n\r\n" % len(body) + body)
        self.p.stdin.flush()

    def read(self):
        header = b""
        while not header.endswith(b"\r\n\r\n"):
            c = self.p.stdout.read(1)
            if not c:
                raise RuntimeError("qn --dap ended early")
            header += c
        length = int(header.split(b":")[1].split(b"\r")[0])
        return json.loads(self.p.stdout.read(length))

    def until(self, kind, name):
        while True:
            m = self.read()
            if m.get("type") == kind and (m.get("event") == name or m.get("command") == name):
                return m

    def start(self, program, breakpoints=None, functions=None):
        self.send("initialize", adapterID="bench")
        self.until("response", "initialize")
        self.send("launch", program=program)
        if not self.until("response", "launch")["success"]:
            raise RuntimeError("launch failed")
        self.until("event", "initialized")
        if breakpoints:
            self.send("setBreakpoints", source={"path": program}, breakpoints=breakpoints)
            r = self.until("response", "setBreakpoints")
            assert all(b["verified"] for b in r["body"]["breakpoints"]), r
        if functions:
            self.send("setFunctionBreakpoints", breakpoints=[{"name": f} for f in functions])
            self.until("response", "setFunctionBreakpoints")
        self.send("configurationDone")
        self.until("response", "configurationDone")

    def finish(self):
        self.until("event", "terminated")
        self.send("disconnect")
        self.p.stdin.close()
        self.p.wait()


def pin_to_one_cpu():
    try:
        cpus = sorted(os.sched_getaffinity(0))
        os.sched_setaffinity(0, {cpus[-1]})
    except (AttributeError, OSError):
        pass


def plain(cmd):
    start = time.perf_counter()
    subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start


def debugged(qn, program, breakpoints=None, functions=None):
    start = time.perf_counter()
    c = Client(qn)
    c.start(program, breakpoints, functions)
    c.finish()
    return time.perf_counter() - start


def conditional_stop(qn, scratch):
    path = os.path.join(scratch, "loop.qn")
    with open(path, "w") as f:
        f.write(LOOP)
    c = Client(qn)
    c.send("initialize", adapterID="bench")
    c.until("response", "initialize")
    c.send("launch", program=path)
    c.until("response", "launch")
    c.until("event", "initialized")
    c.send("setBreakpoints", source={"path": path}, breakpoints=[{"line": 6, "condition": "I = 999999"}])
    c.until("response", "setBreakpoints")
    c.send("configurationDone")
    c.until("response", "configurationDone")
    start = time.perf_counter()
    c.until("event", "stopped")
    elapsed = time.perf_counter() - start
    c.send("evaluate", expression="I", frameId=1)
    value = c.until("response", "evaluate")["body"]["result"]
    c.send("disconnect")
    c.p.stdin.close()
    c.p.wait()
    return elapsed, value


def ratio(a, b):
    return "-" if a is None or b is None or b == 0 else "%.2f" % (a / b)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("build", nargs="?", default=os.path.join(ROOT, "build"))
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--only", action="append")
    args = ap.parse_args()
    qn = os.path.join(os.path.abspath(args.build), "bin", "qn")
    if not os.access(qn, os.X_OK):
        print("run_debugger.py: %s is not built" % qn, file=sys.stderr)
        return 2
    lua = shutil.which("lua5.4")
    pin_to_one_cpu()
    scratch = tempfile.mkdtemp(prefix="qn-dbg-bench-")
    print("%-8s %8s %8s %8s %9s %9s" % ("program", "plain s", "lua s", "qn/lua", "dap/plain", "dap+bp/plain"))
    for name in args.only or PROGRAMS:
        path = os.path.join(scratch, name + ".qn")
        with open(os.path.join(RUNTIME, name + ".qn")) as f:
            text = f.read()
        with open(path, "w") as f:
            f.write(UNCALLED + text)
        times = {"plain": [], "lua": [], "dap": [], "bp": []}
        for _ in range(args.runs):
            times["plain"].append(plain([qn, path]))
            if lua:
                script = name + ("_buf" if name == "strings" else "") + ".lua"
                times["lua"].append(plain([lua, os.path.join(RUNTIME, script)]))
            times["dap"].append(debugged(qn, path))
            times["bp"].append(debugged(qn, path, [{"line": 3}], ["NeverCalledByTheBenchmark"]))
        m = {k: statistics.median(v) if v else None for k, v in times.items()}
        print("%-8s %8.3f %8s %8s %9s %9s" % (name, m["plain"], "-" if m["lua"] is None else "%.3f" % m["lua"],
                                             ratio(m["plain"], m["lua"]), ratio(m["dap"], m["plain"]),
                                             ratio(m["bp"], m["plain"])))
    elapsed, value = conditional_stop(qn, scratch)
    print("\n1 000 000 iterations, breakpoint condition I = 999999: stopped after %.3f s (I = %s)" % (elapsed, value))
    shutil.rmtree(scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
