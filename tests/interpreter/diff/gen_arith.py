#!/usr/bin/env python3
"""Generate a random integer-arithmetic program that Quarn and Free Pascal
(fpc -Mdelphi -FaSysUtils) must run alike, and the lines it must print.

Usage: gen_arith.py SEED OUTPUT [--statements N]

Writes the program to OUTPUT and what it prints to OUTPUT.expected. The
expected lines come from evaluating the program here, with Python's exact
integers, so they do not depend on any compiler (fpc 3.2.2 miscompiles a few
of these programs: `(x shr 42) shl 51` at -O1, `Word and Int64` at -O-).

Variables of every integer width (Byte, ShortInt, Word, SmallInt, Cardinal,
Integer, Int64) live as globals, locals, var parameters (aliasing globals,
array elements and record fields), static-array elements (constant and
variable index) and record fields. Statements assign expressions of + - *
and or xor not, negation, shl, div, mod and shr, branch on comparisons and
case, inside `for` loops; the values are printed after each loop.

Quarn computes each operation in the type of its left operand, fpc in a
type wide enough for both. The programs keep to what is the same in both:
- + - * and or xor not shl and negation depend only on the low bits of their
  operands, so they agree modulo 2^n when every subexpression is at least as
  wide as the destination: its leftmost operand is a variable that wide (no
  constant stands leftmost), and a narrower operand is a variable, never an
  expression;
- div, mod and shr read exact values: their left operand is a variable, the
  divisor is ((v and 127) or 1), a constant from 1 to 127, or for a signed
  left operand one from -127 to -2, and shr shifts 32- and 64-bit variables
  only;
- comparisons and case read variables;
- no variable is read on its own destination's right side.
"""
import argparse
import random

TYPES = {  # name: (bits, signed)
    "Byte": (8, False), "ShortInt": (8, True), "Word": (16, False), "SmallInt": (16, True),
    "Cardinal": (32, False), "Integer": (32, True), "Int64": (64, True),
}
SHORT = {"Byte": "b", "ShortInt": "sb", "Word": "w", "SmallInt": "sw",
         "Cardinal": "c", "Integer": "i", "Int64": "l"}
PARAM_TYPES = ("Byte", "Integer", "Int64", "Cardinal")
CALLS = [  # what each var parameter stands for in the two calls of Run
    {"Pb": "Rec.Fb", "Pi": "Gi0", "Pl": "Al[1]", "Pc": "Rec.Fc"},
    {"Pb": "Ab[3]", "Pi": "Ai[1]", "Pl": "Gl1", "Pc": "Ac[2]"},
]
COMPARE = {"<": lambda a, b: a < b, "<=": lambda a, b: a <= b, "=": lambda a, b: a == b,
           "<>": lambda a, b: a != b, ">=": lambda a, b: a >= b, ">": lambda a, b: a > b}


def type_range(t):
    bits, signed = TYPES[t]
    return (-(1 << (bits - 1)), (1 << (bits - 1)) - 1) if signed else (0, (1 << bits) - 1)


def wrap(value, t):
    bits, signed = TYPES[t]
    v = value & ((1 << bits) - 1)
    return v - (1 << bits) if signed and v >> (bits - 1) else v


def trunc_div(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


class Place:
    """A variable as written; `key` names its storage in a run."""

    def __init__(self, text, t, scope):
        self.text, self.t, self.scope = text, t, scope

    def key(self, env):
        if self.scope == "p":
            return env["params"][self.text]
        if self.scope == "l":
            return "local " + self.text
        return self.text.replace("[K]", "[%d]" % env["K"])


class Gen:
    def __init__(self, rng):
        self.r = rng
        self.places = []

    # ---- expressions: (text, evaluate(state, env) -> exact integer) ----
    def const(self, t):
        _, hi = type_range(t)
        pick = self.r.random()
        if pick < 0.4:
            return self.r.randint(0, min(hi, 20))
        if pick < 0.7:
            return self.r.choice([v for v in (hi, hi - 1, 127, 255, 256, 65535, 65536) if v <= hi])
        return self.r.randint(0, hi)

    def place_of(self, types, exclude):
        return self.r.choice([p for p in self.places if p.t in types and p is not exclude])

    def wide_types(self, dst):
        return [t for t in TYPES if TYPES[t][0] >= TYPES[dst][0]]

    def read(self, p):
        return p.text, lambda st, env: st[p.key(env)]

    def expr(self, dst, depth, exclude):
        wide = self.wide_types(dst)
        if depth == 0 or self.r.random() < 0.25:
            return self.read(self.place_of(wide, exclude))
        kind = self.r.random()
        if kind < 0.5:
            op = self.r.choice(["+", "-", "*", "and", "or", "xor", "+", "-"])
            lt, lf = self.expr(dst, depth - 1, exclude)
            if self.r.random() < 0.4:
                c = self.const(dst)
                rt, rf = str(c), (lambda st, env, c=c: c)
            else:
                rt, rf = self.right_operand(dst, depth - 1, exclude)
            fn = {"+": lambda a, b: a + b, "-": lambda a, b: a - b, "*": lambda a, b: a * b,
                  "and": lambda a, b: a & b, "or": lambda a, b: a | b,
                  "xor": lambda a, b: a ^ b}[op]
            return "(%s %s %s)" % (lt, op, rt), lambda st, env: fn(lf(st, env), rf(st, env))
        if kind < 0.6:
            t, f = self.expr(dst, depth - 1, exclude)
            return "(not %s)" % t, lambda st, env: ~f(st, env)
        if kind < 0.65:
            t, f = self.expr(dst, depth - 1, exclude)
            return "(-%s)" % t, lambda st, env: -f(st, env)
        if kind < 0.75:
            t, f = self.expr(dst, depth - 1, exclude)
            k = self.r.randint(0, TYPES[dst][0] - 1)
            return "(%s shl %d)" % (t, k), lambda st, env: f(st, env) << k
        if kind < 0.9:
            return self.division(wide, exclude)
        wide32 = [t for t in wide if TYPES[t][0] >= 32]
        if not wide32:
            return self.read(self.place_of(wide, exclude))
        p = self.place_of(wide32, exclude)
        bits = TYPES[p.t][0]
        k = self.r.randint(0, bits - 1)
        return ("(%s shr %d)" % (p.text, k),
                lambda st, env: (st[p.key(env)] & ((1 << bits) - 1)) >> k)

    def right_operand(self, dst, depth, exclude):
        """A variable of any type, whose value both convert alike, or an
        expression as wide as the destination: a narrower expression would
        have wrapped in Quarn and not in fpc."""
        if self.r.random() < 0.5:
            return self.read(self.place_of(list(TYPES), exclude))
        return self.expr(dst, depth, exclude)

    def division(self, types, exclude):
        p = self.place_of(types, exclude)
        op = self.r.choice(["div", "mod"])
        if self.r.random() < 0.5:
            # A negative divisor only for a signed dividend: Quarn converts
            # the divisor to the dividend's type first. Never -1 (MIN div -1).
            c = self.r.randint(1, 127)
            if TYPES[p.t][1] and self.r.random() < 0.4:
                c = -self.r.randint(2, 127)
            dt, df = ("(%d)" % c if c < 0 else str(c)), (lambda st, env, c=c: c)
        else:
            q = self.place_of(list(TYPES), exclude)
            dt = "((%s and 127) or 1)" % q.text
            df = lambda st, env, q=q: (st[q.key(env)] & 127) | 1
        if op == "div":
            fn = lambda a, b: trunc_div(a, b)
        else:
            fn = lambda a, b: a - b * trunc_div(a, b)
        return ("(%s %s %s)" % (p.text, op, dt),
                lambda st, env: fn(st[p.key(env)], df(st, env)))

    # ---- statements: (lines, execute(state, env)) ----
    def statement(self, indent):
        dst = self.r.choice(self.places)
        pad = " " * indent

        def store(f):
            return lambda st, env: st.__setitem__(dst.key(env), wrap(f(st, env), dst.t))

        pick = self.r.random()
        if pick < 0.7:
            t, f = self.expr(dst.t, 3, dst)
            return ["%s%s := %s;" % (pad, dst.text, t)], store(f)
        if pick < 0.85:
            a, b = self.r.choice(self.places), self.r.choice(self.places)
            op = self.r.choice(list(COMPARE))
            t1, f1 = self.expr(dst.t, 2, dst)
            t2, f2 = self.expr(dst.t, 2, dst)
            s1, s2 = store(f1), store(f2)

            def run_if(st, env):
                (s1 if COMPARE[op](st[a.key(env)], st[b.key(env)]) else s2)(st, env)
            return ["%sif %s %s %s then" % (pad, a.text, op, b.text),
                    "%s  %s := %s" % (pad, dst.text, t1), "%selse" % pad,
                    "%s  %s := %s;" % (pad, dst.text, t2)], run_if
        if pick < 0.92:
            t, f = self.read(self.place_of(list(TYPES), dst))
            return ["%s%s := %s;" % (pad, dst.text, t)], store(f)
        p = self.place_of(list(TYPES), dst)
        t0, f0 = self.expr(dst.t, 2, dst)
        t1, f1 = self.expr(dst.t, 1, dst)
        t2, f2 = self.read(self.place_of(self.wide_types(dst.t), dst))
        s0, s1, s2 = store(f0), store(f1), store(f2)

        def run_case(st, env):
            v = st[p.key(env)]
            m = v - 4 * trunc_div(v, 4)
            (s0 if m == 0 else s1 if m in (1, -1) else s2)(st, env)
        return ["%scase %s mod 4 of" % (pad, p.text),
                "%s  0: %s := %s;" % (pad, dst.text, t0),
                "%s  1, -1: %s := %s;" % (pad, dst.text, t1), "%selse" % pad,
                "%s  %s := %s;" % (pad, dst.text, t2), "%send;" % pad], run_case

    def dump(self, indent, shown):
        """WriteLn lines of the values of `shown`, four to a line."""
        pad = " " * indent
        lines, groups = [], []
        for i in range(0, len(shown), 4):
            group = shown[i:i + 4]
            lines.append("%sWriteLn(%s);" % (pad, " + ' ' + ".join(
                "IntToStr(%s)" % p.text for p in group)))
            groups.append(group)

        def run(st, env, out):
            for group in groups:
                out.append(" ".join(str(st[p.key(env)]) for p in group))
        return lines, run


def generate(seed, statements):
    g = Gen(random.Random(seed))
    lines = ["{ Generated by gen_arith.py: seed=%d statements=%d }" % (seed, statements),
             "type", "  TAll = record"]
    lines += ["    F%s: %s;" % (SHORT[t], t) for t in TYPES]
    lines.append("  end;")
    lines += ["  TArr%s = array[1..3] of %s;" % (SHORT[t], t) for t in TYPES]
    lines += ["var", "  Rec: TAll;"]
    globals_ = []
    for t in TYPES:
        s = SHORT[t]
        lines += ["  G%s0, G%s1: %s;" % (s, s, t), "  A%s: TArr%s;" % (s, s)]
        globals_ += [Place(n, t, "g") for n in ("G%s0" % s, "G%s1" % s, "A%s[2]" % s, "Rec.F%s" % s)]
    params = [Place("P" + SHORT[t], t, "p") for t in PARAM_TYPES]
    locals_ = [Place("L%s%d" % (SHORT[t], i), t, "l") for t in TYPES for i in (0, 1)]
    lines += ["", "procedure Run(%s);" % "; ".join("var %s: %s" % (p.text, p.t) for p in params),
              "var", "  K: Integer;"]
    lines += ["  L%s0, L%s1: %s;" % (SHORT[t], SHORT[t], t) for t in TYPES]
    lines.append("begin")

    body = []  # steps of Run: ("init", key, value) | ("loop", [statements]) | ("dump", run)
    for p in locals_:
        v = g.r.randint(*type_range(p.t))
        lines.append("  %s := %d;" % (p.text, v))
        body.append(("init", p, v))
    g.places = globals_ + locals_ + params
    done = 0
    while done < statements:
        indexed = [Place("A%s[K]" % SHORT[t], t, "g") for t in TYPES]
        g.places += indexed
        lines += ["  for K := 1 to 3 do", "  begin"]
        loop = []
        for _ in range(6):
            text, run = g.statement(4)
            lines += text
            loop.append(run)
        g.places = g.places[:-len(indexed)]
        lines.append("  end;")
        text, run = g.dump(2, locals_ + params)
        lines += text
        body += [("loop", loop), ("dump", run)]
        done += 6
    lines += ["end;", "", "begin"]

    state = {}
    for p in globals_:
        if "[" not in p.text:
            v = g.r.randint(*type_range(p.t))
            lines.append("  %s := %d;" % (p.text, v))
            state[p.text] = v
    for t in TYPES:
        for i in (1, 2, 3):
            v = g.r.randint(*type_range(t))
            lines.append("  A%s[%d] := %d;" % (SHORT[t], i, v))
            state["A%s[%d]" % (SHORT[t], i)] = v
    out = []
    for call in CALLS:
        lines.append("  Run(%s);" % ", ".join(call[p.text] for p in params))
        env = {"params": call, "K": 0}
        for step in body:
            if step[0] == "init":
                state[step[1].key(env)] = step[2]
            elif step[0] == "loop":
                for k in (1, 2, 3):
                    env["K"] = k
                    for run in step[1]:
                        run(state, env)
            else:
                step[1](state, env, out)
    shown = globals_ + [Place("A%s[%d]" % (SHORT[t], i), t, "g") for t in TYPES for i in (1, 3)]
    text, run = g.dump(2, shown)
    lines += text
    run(state, {"params": {}, "K": 0}, out)
    lines.append("end.")
    return "\n".join(lines) + "\n", "\n".join(out) + "\n"


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("seed", type=int)
    ap.add_argument("output")
    ap.add_argument("--statements", type=int, default=120)
    a = ap.parse_args()
    program, expected = generate(a.seed, a.statements)
    with open(a.output, "w", newline="\n") as f:
        f.write(program)
    with open(a.output + ".expected", "w", newline="\n") as f:
        f.write(expected)


if __name__ == "__main__":
    main()
