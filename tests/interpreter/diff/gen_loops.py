#!/usr/bin/env python3
"""Generate a random program of nested loops, Break, Continue and Exit from
inside if, case and with statements, and the lines it must print.

Usage: gen_loops.py SEED OUTPUT [--routines N]

Writes the program to OUTPUT and what it prints to OUTPUT.expected, worked
out here by running the same statements; Free Pascal (fpc -Mdelphi
-FaSysUtils) prints the same. for (up and down), while and repeat loops nest
up to four deep; Break and Continue leave them from inside case branches
(nested too) and with statements, and Exit leaves routines from inside
loops. No try statement is involved.
"""
import argparse
import random


class BreakLoop(Exception):
    pass


class ContinueLoop(Exception):
    pass


class ExitRoutine(Exception):
    pass


class Gen:
    def __init__(self, rng):
        self.r = rng
        self.label = 0
        self.routines = []  # (name, body runner)
        self.calls = 0

    def lab(self, where):
        self.label += 1
        return "%s.%d" % (where, self.label)

    def block(self, where, depth, loops):
        parts = [self.statement(where, depth, loops) for _ in range(self.r.randint(1, 3))]
        lines = [l for p in parts for l in p[0]]

        def run(st, out):
            for _, f in parts:
                f(st, out)
        return lines, run

    def cond(self):
        pick = self.r.random()
        if pick < 0.5:
            k = self.r.randint(2, 5)
            r = self.r.randrange(k)
            return "V mod %d = %d" % (k, r), lambda st: st["V"] % k == r
        c = self.r.randint(0, 999)
        return "W > %d" % c, lambda st: st["W"] > c

    def statement(self, where, depth, loops):
        """(lines, run) of one statement; `loops` is the depth of enclosing
        loops in this routine."""
        pick = self.r.random()
        lab = self.lab(where)
        ind = lambda ls: ["  " + l for l in ls]
        if depth > 0 and pick < 0.12:
            var = "K%d" % depth
            lo, hi = self.r.randint(0, 2), self.r.randint(1, 3)
            down = self.r.random() < 0.3
            body_lines, body = self.block(where, depth - 1, loops + 1)
            rng = list(range(hi, lo - 1, -1)) if down else list(range(lo, hi + 1))
            if down:
                lo, hi = hi, lo

            def run_for(st, out):
                for k in rng:
                    st[var] = k
                    out.append("%s pass %d" % (lab, k))
                    try:
                        body(st, out)
                    except ContinueLoop:
                        continue
                    except BreakLoop:
                        break
            return (["for %s := %d %s %d do" % (var, lo, "downto" if down else "to", hi), "begin",
                     "  WriteLn('%s pass ' + IntToStr(%s));" % (lab, var)] + ind(body_lines) +
                    ["end;"]), run_for
        if depth > 0 and pick < 0.2:
            var, k = "N%d" % depth, self.r.randint(1, 3)
            body_lines, body = self.block(where, depth - 1, loops + 1)

            def run_while(st, out):
                st[var] = 0
                while st[var] < k:
                    st[var] += 1
                    try:
                        body(st, out)
                    except ContinueLoop:
                        continue
                    except BreakLoop:
                        break
                out.append("%s after %d" % (lab, st[var]))
            return (["%s := 0;" % var, "while %s < %d do" % (var, k), "begin",
                     "  Inc(%s);" % var] + ind(body_lines) +
                    ["end;", "WriteLn('%s after ' + IntToStr(%s));" % (lab, var)]), run_while
        if depth > 0 and pick < 0.28:
            var, k = "M%d" % depth, self.r.randint(1, 3)
            body_lines, body = self.block(where, depth - 1, loops + 1)

            def run_repeat(st, out):
                st[var] = 0
                while True:
                    st[var] += 1
                    try:
                        body(st, out)
                    except ContinueLoop:
                        pass
                    except BreakLoop:
                        break
                    if st[var] >= k:
                        break
                out.append("%s after %d" % (lab, st[var]))
            return (["%s := 0;" % var, "repeat", "  Inc(%s);" % var] + ind(body_lines) +
                    ["until %s >= %d;" % (var, k),
                     "WriteLn('%s after ' + IntToStr(%s));" % (lab, var)]), run_repeat
        if depth > 0 and pick < 0.4:
            ct, cf = self.cond()
            t_lines, t_run = self.block(where, depth - 1, loops)
            e_lines, e_run = self.block(where, depth - 1, loops)

            def run_if(st, out):
                (t_run if cf(st) else e_run)(st, out)
            return (["if %s then" % ct, "begin"] + ind(t_lines) + ["end", "else", "begin"] +
                    ind(e_lines) + ["end;"]), run_if
        if depth > 0 and pick < 0.5:
            k = self.r.randint(2, 4)
            branches = [self.block(where, depth - 1, loops) for _ in range(k)]
            else_lines, else_run = self.block(where, depth - 1, loops)
            lines = ["case W mod %d of" % (k + 1)]
            for i, (bl, _) in enumerate(branches):
                lines += ["  %d:" % i, "    begin"] + ["    " + l for l in ind(bl)] + ["    end;"]
            lines += ["else", "  begin"] + ind(ind(else_lines)) + ["  end;", "end;"]

            def run_case(st, out):
                m = st["W"] % (k + 1)
                (branches[m][1] if m < k else else_run)(st, out)
            return lines, run_case
        if depth > 0 and pick < 0.56:
            body_lines, body = self.block(where, depth - 1, loops)

            def run_with(st, out):
                st["F"] += 1
                body(st, out)
            return (["with Rec do", "begin", "  Inc(F);"] + ind(body_lines) + ["end;"]), run_with
        if loops > 0 and pick < 0.64:
            ct, cf = self.cond()
            which = self.r.choice(["Break", "Continue"])
            exc = BreakLoop if which == "Break" else ContinueLoop

            def run_jump(st, out):
                if cf(st):
                    out.append("%s %s" % (lab, which.lower()))
                    raise exc()
            return ["if %s then" % ct, "begin", "  WriteLn('%s %s');" % (lab, which.lower()),
                    "  %s;" % which, "end;"], run_jump
        if where != "main" and pick < 0.67:
            ct, cf = self.cond()

            def run_exit(st, out):
                if cf(st):
                    out.append("%s exit" % lab)
                    raise ExitRoutine()
            return ["if %s then" % ct, "begin", "  WriteLn('%s exit');" % lab, "  Exit;",
                    "end;"], run_exit
        if self.routines and pick < 0.75 and self.calls < 2:
            self.calls += 1
            name, body = self.r.choice(self.routines)

            def run_call(st, out):
                out.append("%s call %s" % (lab, name))
                saved = {k: v for k, v in st.items() if k[0] in "KNM"}
                try:
                    body(st, out)
                except ExitRoutine:
                    pass
                st.update(saved)  # the callee's loop variables are its own
            return ["WriteLn('%s call %s');" % (lab, name), "%s;" % name], run_call
        if pick < 0.9:
            c, d = self.r.randint(2, 13), self.r.randint(0, 99)

            def run_step(st, out):
                st["V"] += 1
                st["W"] = (st["V"] % 1000) * c + d
            return ["Inc(V);", "W := (V mod 1000) * %d + %d;" % (c, d)], run_step

        def run_print(st, out):
            out.append("%s %d %d %d" % (lab, st["V"], st["W"], st["F"]))
        return ["WriteLn('%s ' + IntToStr(V) + ' ' + IntToStr(W) + ' ' + IntToStr(Rec.F));" % lab], \
            run_print

    def routine(self, i):
        name = "P%d" % i
        self.calls = 0
        body_lines, body = self.block(name, 4, 0)
        lines = ["procedure %s;" % name, "var", "  K1, K2, K3, K4, N1, N2, N3, N4, M1, M2, M3, M4: Integer;",
                 "begin"] + ["  " + l for l in body_lines] + ["end;", ""]
        self.routines.append((name, body))
        return lines


def generate(seed, count):
    g = Gen(random.Random(seed))
    lines = ["{ Generated by gen_loops.py: seed=%d routines=%d }" % (seed, count),
             "type", "  TRec = record", "    F: Integer;", "  end;",
             "var", "  V, W, I: Integer;", "  Rec: TRec;", ""]
    for i in range(count):
        lines += g.routine(i)
    lines += ["begin", "  V := 0;", "  W := 0;", "  Rec.F := 0;", "  for I := 1 to 4 do", "  begin"]
    lines += ["    %s;" % name for name, _ in g.routines[-3:]]
    lines += ["    WriteLn('round ' + IntToStr(I) + ' ' + IntToStr(V) + ' ' + IntToStr(W) + ' ' + IntToStr(Rec.F));",
              "  end;", "end."]
    st = {"V": 0, "W": 0, "F": 0}
    out = []
    for i in range(1, 5):
        for name, body in g.routines[-3:]:
            saved = {k: v for k, v in st.items() if k[0] in "KNM"}
            try:
                body(st, out)
            except ExitRoutine:
                pass
            st.update(saved)
        out.append("round %d %d %d %d" % (i, st["V"], st["W"], st["F"]))
    return "\n".join(lines) + "\n", "\n".join(out) + "\n"


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("seed", type=int)
    ap.add_argument("output")
    ap.add_argument("--routines", type=int, default=8)
    a = ap.parse_args()
    program, expected = generate(a.seed, a.routines)
    with open(a.output, "w", newline="\n") as f:
        f.write(program)
    with open(a.output + ".expected", "w", newline="\n") as f:
        f.write(expected)


if __name__ == "__main__":
    main()
