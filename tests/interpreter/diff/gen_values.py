#!/usr/bin/env python3
"""Generate a random straight-line program of copies between records,
static arrays and dynamic arrays, and the lines it must print.

Usage: gen_values.py SEED OUTPUT [--statements N]

Writes the program to OUTPUT and what it prints to OUTPUT.expected, worked
out here with Pascal's rules, which Free Pascal (fpc -Mdelphi -FaSysUtils)
follows too: records and static arrays are copied by assignment, dynamic
arrays are shared by it (also when the record holding one is copied, or
passed by value), SetLength gives a variable an array of its own, and new
elements are 0. Elements are written through every kind of path (variable,
record field, array element, var parameter, value parameter).
"""
import argparse
import random


class Dyn:
    """A dynamic array: one list shared by every variable that holds it."""

    def __init__(self, items=None):
        self.items = list(items or [])


def new_rec():
    return {"N": 0, "S": "", "D": Dyn(), "A": [0, 0, 0]}


def copy_rec(r):
    return {"N": r["N"], "S": r["S"], "D": r["D"], "A": list(r["A"])}


class Gen:
    def __init__(self, rng):
        self.r = rng
        self.st = {"R1": new_rec(), "R2": new_rec(), "D1": Dyn(), "D2": Dyn(),
                   "AR1": [new_rec() for _ in range(3)], "AR2": [new_rec() for _ in range(3)]}
        self.lines = []
        self.out = []
        self.value = 0

    def fresh(self):
        self.value += 1
        return self.value

    # ---- paths to a record, and to a dynamic array ----
    def rec_path(self):
        """(text, getter, setter) of a record."""
        pick = self.r.choice(["R1", "R2", "AR1", "AR2"])
        if pick.startswith("AR"):
            i = self.r.randint(1, 3)
            return ("%s[%d]" % (pick, i), lambda p=pick, i=i: self.st[p][i - 1],
                    lambda v, p=pick, i=i: self.st[p].__setitem__(i - 1, v))
        return pick, lambda p=pick: self.st[p], lambda v, p=pick: self.st.__setitem__(p, v)

    def dyn_path(self):
        """(text, getter, setter) of a dynamic array."""
        if self.r.random() < 0.4:
            pick = self.r.choice(["D1", "D2"])
            return pick, lambda p=pick: self.st[p], lambda v, p=pick: self.st.__setitem__(p, v)
        text, get, _ = self.rec_path()
        return (text + ".D", lambda g=get: g()["D"],
                lambda v, g=get: g().__setitem__("D", v))

    def emit(self, *lines):
        self.lines += ["  " + l for l in lines]

    def statement(self):
        pick = self.r.random()
        if pick < 0.15:  # record := record
            dt, _, dset = self.rec_path()
            st, sget, _ = self.rec_path()
            self.emit("%s := %s;" % (dt, st))
            dset(copy_rec(sget()))
        elif pick < 0.2:  # array of records := array of records
            a, b = self.r.choice([("AR1", "AR2"), ("AR2", "AR1")])
            self.emit("%s := %s;" % (a, b))
            self.st[a] = [copy_rec(x) for x in self.st[b]]
        elif pick < 0.32:  # dynamic := dynamic (shared)
            dt, _, dset = self.dyn_path()
            st, sget, _ = self.dyn_path()
            self.emit("%s := %s;" % (dt, st))
            dset(sget())
        elif pick < 0.44:  # SetLength: own copy, resized
            dt, dget, dset = self.dyn_path()
            n = self.r.randint(0, 4)
            self.emit("SetLength(%s, %d);" % (dt, n))
            items = dget().items[:n] + [0] * max(0, n - len(dget().items))
            dset(Dyn(items))
        elif pick < 0.62:  # element of a dynamic array
            dt, dget, _ = self.dyn_path()
            d = dget()
            if not d.items:
                self.emit("WriteLn('%s empty ' + IntToStr(Length(%s)));" % (dt, dt))
                self.out.append("%s empty 0" % dt)
                return
            j = self.r.randrange(len(d.items))
            v = self.fresh()
            self.emit("%s[%d] := %d;" % (dt, j, v))
            d.items[j] = v
        elif pick < 0.72:  # static array element or scalar field
            rt, rget, _ = self.rec_path()
            v = self.fresh()
            field = self.r.choice(["A", "N", "S"])
            if field == "A":
                k = self.r.randint(1, 3)
                self.emit("%s.A[%d] := %d;" % (rt, k, v))
                rget()["A"][k - 1] = v
            elif field == "N":
                self.emit("%s.N := %d;" % (rt, v))
                rget()["N"] = v
            else:
                self.emit("%s.S := 's%d';" % (rt, v))
                rget()["S"] = "s%d" % v
        elif pick < 0.82:  # var parameter
            rt, rget, _ = self.rec_path()
            v = self.fresh()
            self.emit("Change(%s, %d);" % (rt, v))
            self.change(rget(), v)
        elif pick < 0.9:  # value parameter: only what it shares shows
            rt, rget, _ = self.rec_path()
            v = self.fresh()
            self.emit("ChangeCopy(%s, %d);" % (rt, v))
            self.change(copy_rec(rget()), v)
        elif pick < 0.95:
            dt, dget, _ = self.dyn_path()
            v = self.fresh()
            self.emit("Fill(%s, %d);" % (dt, v))
            for j in range(len(dget().items)):
                dget().items[j] = v + j
        else:
            self.dump()

    def change(self, rec, v):
        """What Change and ChangeCopy do to their parameter."""
        rec["N"] = v
        rec["A"][1] = v
        if rec["D"].items:
            rec["D"].items[0] = v

    def show_rec(self, text, rec):
        self.emit("ShowRec('%s', %s);" % (text, text))
        self.out.append("%s %d [%s] %s | %s" % (
            text, rec["N"], rec["S"], " ".join(str(x) for x in rec["A"]),
            " ".join(str(x) for x in rec["D"].items)))

    def dump(self):
        for name in ("R1", "R2"):
            self.show_rec(name, self.st[name])
        for name in ("AR1", "AR2"):
            for i in range(3):
                self.show_rec("%s[%d]" % (name, i + 1), self.st[name][i])
        for name in ("D1", "D2"):
            self.emit("ShowDyn('%s', %s);" % (name, name))
            self.out.append("%s | %s" % (name, " ".join(str(x) for x in self.st[name].items)))


HEADER = """type
  TDyn = array of Integer;
  TRec = record
    N: Integer;
    S: string;
    D: TDyn;
    A: array[1..3] of Integer;
  end;
  TRecs = array[1..3] of TRec;

var
  R1, R2: TRec;
  AR1, AR2: TRecs;
  D1, D2: TDyn;

function Items(const D: TDyn): string;
var
  I: Integer;
  S: string;
begin
  S := '';
  for I := 0 to Length(D) - 1 do
    Insert(' ' + IntToStr(D[I]), S, Length(S) + 1);
  Result := S;
end;

procedure ShowRec(const Name: string; const R: TRec);
begin
  WriteLn(Name + ' ' + IntToStr(R.N) + ' [' + R.S + '] ' + IntToStr(R.A[1]) + ' '
    + IntToStr(R.A[2]) + ' ' + IntToStr(R.A[3]) + ' |' + Items(R.D));
end;

procedure ShowDyn(const Name: string; const D: TDyn);
begin
  WriteLn(Name + ' |' + Items(D));
end;

procedure Change(var R: TRec; V: Integer);
begin
  R.N := V;
  R.A[2] := V;
  if Length(R.D) > 0 then
    R.D[0] := V;
end;

procedure ChangeCopy(R: TRec; V: Integer);
begin
  R.N := V;
  R.A[2] := V;
  if Length(R.D) > 0 then
    R.D[0] := V;
end;

procedure Fill(var D: TDyn; V: Integer);
var
  I: Integer;
begin
  for I := 0 to Length(D) - 1 do
    D[I] := V + I;
end;

begin"""


def generate(seed, statements):
    g = Gen(random.Random(seed))
    for _ in range(statements):
        g.statement()
    g.dump()
    program = ("{ Generated by gen_values.py: seed=%d statements=%d }\n" % (seed, statements)
               + HEADER + "\n" + "\n".join(g.lines) + "\nend.\n")
    out = "\n".join(line.replace("|  ", "| ").rstrip() for line in g.out) + "\n"
    return program, out


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("seed", type=int)
    ap.add_argument("output")
    ap.add_argument("--statements", type=int, default=200)
    a = ap.parse_args()
    program, expected = generate(a.seed, a.statements)
    with open(a.output, "w", newline="\n") as f:
        f.write(program)
    with open(a.output + ".expected", "w", newline="\n") as f:
        f.write(expected)


if __name__ == "__main__":
    main()
