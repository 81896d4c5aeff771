#!/usr/bin/env python3
"""Generate a random program of string-routine calls with arguments at and
around their edges, for comparing qn with Free Pascal's build of it
(fpc -Mdelphi -FaSysUtils).

Usage: gen_strings.py SEED OUTPUT [--calls N]

Copy, Pos, Delete, Insert, Length, Trim, Uppercase, Lowercase, StringOfChar,
comparisons and concatenation get short ASCII strings and positions and
counts from below 1 to past the end, including the extremes of Integer;
IntToStr, StrToInt, StrToIntDef and StrToInt64 get numbers in range, written
with blanks, signs, leading zeros, '$' hexadecimal and stray characters.
Each result is printed on its own line, in brackets. Numbers out of range,
and the prefixes 'x', '&' and '%' that fpc also reads (hexadecimal, octal,
binary), where qn reports an error by design and fpc does not, are left out.
"""
import argparse
import random

ALPHABET = "abcAB xyz01.,-"
EXTREMES = [-2147483648, -2147483647, 2147483647, 2147483646]


def quote(s):
    if s == "":
        return "''"
    return "'" + s.replace("'", "''") + "'"


class Gen:
    def __init__(self, rng):
        self.r = rng

    def text(self, max_len=8):
        return "".join(self.r.choice(ALPHABET) for _ in range(self.r.randint(0, max_len)))

    def position(self, length):
        pick = self.r.random()
        if pick < 0.1:
            return self.r.choice(EXTREMES)
        return self.r.randint(-2, length + 3)

    def number_text(self):
        v = self.r.choice([self.r.randint(-99999, 99999), self.r.randint(-2147483648, 2147483647),
                           0, 2147483647, -2147483648])
        pick = self.r.random()
        if pick < 0.15 and v >= 0:
            return "$" + format(v, "X"), True
        if pick < 0.3:
            return " " * self.r.randint(1, 3) + str(v), True
        if pick < 0.4 and v >= 0:
            return "+" + str(v), True
        if pick < 0.5:
            s = str(v)
            i = self.r.randint(0, len(s))
            return s[:i] + self.r.choice("z. -") + s[i:], False
        if pick < 0.55:
            return self.r.choice(["", "-", "+", " ", "$", "0x"]), False
        if pick < 0.65 and v >= 0:
            return "000" + str(v), True
        return str(v), True

    def call(self, n):
        kind = self.r.choice(["copy", "copy", "pos", "delete", "delete", "insert", "insert",
                              "case", "trim", "compare", "chars", "int", "intdef", "int64"])
        s = self.text()
        label = "%d %s" % (n, kind)
        # Arguments go through variables: fpc folds calls on constants at
        # compile time, and its folded Copy('y', 0, 3) is '' where its run
        # time Copy gives 'y'.
        if kind == "copy":
            a, b = self.position(len(s)), self.position(len(s))
            return ["  S := %s;" % quote(s), "  A := %d;" % a, "  B := %d;" % b,
                    "  WriteLn('%s [' + Copy(S, A, B) + ']');" % label]
        if kind == "pos":
            if s and self.r.random() < 0.6:
                i = self.r.randint(0, len(s) - 1)
                sub = s[i:i + self.r.randint(0, 3)]
            else:
                sub = self.text(3)
            return ["  S := %s;" % quote(s), "  T := %s;" % quote(sub),
                    "  WriteLn('%s [' + IntToStr(Pos(T, S)) + ']');" % label]
        if kind == "delete":
            a, b = self.position(len(s)), self.position(len(s))
            return ["  S := %s;" % quote(s), "  A := %d;" % a, "  B := %d;" % b,
                    "  Delete(S, A, B);", "  WriteLn('%s [' + S + ']');" % label]
        if kind == "insert":
            sub = self.text(3)
            return ["  S := %s;" % quote(s), "  T := %s;" % quote(sub),
                    "  A := %d;" % self.position(len(s)),
                    "  Insert(T, S, A);", "  WriteLn('%s [' + S + ']');" % label]
        if kind == "case":
            return ["  S := %s;" % quote(s),
                    "  WriteLn('%s [' + Uppercase(S) + '] [' + Lowercase(S) + ']');" % label]
        if kind == "trim":
            t = self.r.choice(["", " ", "  "]) + s + self.r.choice(["", " ", "#9"])
            lit = quote(t) if not t.endswith("#9") else quote(t[:-2]) + " + #9"
            return ["  S := %s;" % lit,
                    "  WriteLn('%s [' + Trim(S) + '] ' + IntToStr(Length(S)));" % label]
        if kind == "compare":
            other = s if self.r.random() < 0.2 else self.text()
            return ["  T := %s;" % quote(other), "  S := %s;" % quote(s),
                    "  R := '';",
                    "  if S < T then R := '<';",
                    "  if S = T then R := '=';",
                    "  if S > T then R := '>';",
                    "  U := S + T;",
                    "  WriteLn('%s [' + R + '] ' + IntToStr(Length(U)) + ' [' + U + ']');" % label]
        if kind == "chars":
            c = self.r.choice("ab*-")
            return ["  A := %d;" % self.r.randint(-3, 6),
                    "  WriteLn('%s [' + StringOfChar('%s', A) + ']');" % (label, c)]
        text, valid = self.number_text()
        if kind == "intdef":
            return ["  S := %s;" % quote(text),
                    "  WriteLn('%s ' + IntToStr(StrToIntDef(S, -7)));" % label]
        if not valid:
            text = str(self.r.randint(-2147483648, 2147483647))
        if kind == "int":
            return ["  S := %s;" % quote(text), "  WriteLn('%s ' + IntToStr(StrToInt(S)));" % label]
        big = self.r.randint(-9223372036854775808, 9223372036854775807)
        return ["  S := %s;" % quote(str(big)), "  L := StrToInt64(S);",
                "  S := %s;" % quote(text),
                "  WriteLn('%s ' + IntToStr(L) + ' ' + IntToStr(StrToInt64(S)));" % label]


def generate(seed, calls):
    g = Gen(random.Random(seed))
    lines = ["{ Generated by gen_strings.py: seed=%d calls=%d }" % (seed, calls),
             "var", "  S, T, R, U: string;", "  A, B: Integer;", "  L: Int64;", "begin"]
    for n in range(calls):
        lines += g.call(n)
    lines.append("end.")
    return "\n".join(lines) + "\n"


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("seed", type=int)
    ap.add_argument("output")
    ap.add_argument("--calls", type=int, default=300)
    a = ap.parse_args()
    with open(a.output, "w", newline="\n") as f:
        f.write(generate(a.seed, a.calls))


if __name__ == "__main__":
    main()
