// Scripts that must stop at their first error, with its exact text and
// position, and the warnings and hints that do not stop a compile.
#include <gtest/gtest.h>

#include "compiler/codegen_support.h"

using namespace codegen_test;

namespace {

// One row pairs a whole script with one message its compile must give. The error table and the
// warning table share this type but read the message differently: the first compares it with
// Last(), the newest message, the second with messages[0] after checking that it is the sole one.
// The accepted scripts further down expect no particular message, so they are a plain list of
// strings.
struct Case {
  // The layout of the text is part of the expected result, because positions are (row:column),
  // both counted from 1. In "begin x := 1; end." the x is the seventh character, hence (1:7). An
  // extra space or a longer name ahead of the reported spot shifts the column. A "\n" starts a new
  // row at column 1: in the R1/R2 row the y of "begin x := y" is character 12 after the break,
  // hence (2:12).
  const char* script;
  // Compared character for character, severity and position included, so uneven spacing and case
  // must be kept: "open round ('(')expected" has no space before its last word, and "Variable
  // Expected" has a capital E.
  const char* message;  // the last message, full text
};

// The column depends on when the compiler notices the error, so it has to be worked out for each
// new row. A missing token is reported at the token found in its place: in "a := (1 + 2;" that is
// the ";" at 34. A value of the wrong type in an assignment is reported where the value starts, as
// 'x' at 28. A bad operand of "and" is reported at the operator, at 33 in "True and 1". A zero
// divisor is noticed after it has been read, at the ";" at 35. A wrong parameter count points back
// at the routine's name.
const Case kErrors[] = {
    // expressions and identifiers
    {"begin x := 1; end.", "[Error] (1:7): Unknown identifier 'x'"},
    {"var a: Integer; begin a := ; end.", "[Error] (1:28): Syntax error"},
    {"var a: Integer; begin a := (1 + 2; end.", "[Error] (1:34): Close round expected"},
    {"var a: Integer; begin a := 'x'; end.", "[Error] (1:28): Type mismatch"},
    {"var a: Boolean; begin a := True and 1; end.", "[Error] (1:33): Type mismatch"},
    {"var a: Integer; begin a := not 'x'; end.", "[Error] (1:32): Type mismatch"},
    {"var a: Integer; begin a := 1 div 0; end.", "[Error] (1:35): Divide by Zero"},
    {"var a: Integer; begin a := chr 1; end.", "[Error] (1:32): open round ('(')expected"},
    {"var a: Integer; begin a := ord(1; end.", "[Error] (1:33): Close round expected"},
    {"var a: Char; begin a := chr('x'); end.", "[Error] (1:29): Type mismatch"},
    // a procedure has no value to test
    {"procedure P; begin end; var b: Boolean; begin b := Assigned(P); end.", "[Error] (1:61): Type mismatch"},
    {"var s: string; begin s := @Foo; end.", "[Error] (1:28): Unknown identifier 'Foo'"},
    {"var s: string; begin s := @; end.", "[Error] (1:28): Identifier expected"},
    {"var s: string; begin s[1 := 'a'; end.", "[Error] (1:26): Close block(']') expected"},
    {"type R = record a: Integer; end; var r: R; begin r.b := 1; end.", "[Error] (1:52): Unknown identifier 'b'"},
    {"var a: Integer; begin a.b := 1; end.", "[Error] (1:24): Type mismatch"},
    {"var a: Integer; begin a[1] := 1; end.", "[Error] (1:25): Type mismatch"},
    // records of different layouts are not assignable
    {"type R1 = record a: Integer; end; R2 = record a: Byte; end; var x: R1; y: R2;\n"
     "begin x := y; end.",
     "[Error] (2:12): Type mismatch"},
    // enumerations compare only with = and <>, so a range of members is no
    // case label (a range tests with >= and <=)
    {"type E = (Mon, Tue, Wed); var d: E; b: Boolean; begin b := d < Tue; end.", "[Error] (1:62): Type mismatch"},
    {"type E = (Mon, Tue, Wed); var d: E; begin case d of Mon..Tue: ; end; end.", "[Error] (1:53): Type mismatch"},
    // statements
    {"begin WriteLn('a') WriteLn('b'); end.", "[Error] (1:20): Semicolon (';') expected"},
    {"var a: Integer; begin a := 1 a := 2; end.", "[Error] (1:30): Semicolon (';') expected"},
    {"var a: Integer; begin a = 1; end.", "[Error] (1:25): Assignment expected"},
    {"const C = 1; begin C; end.", "[Error] (1:20): Internal error (20)"},
    {"var a: Integer; begin if a then a := 1; end.", "[Error] (1:26): Type mismatch"},
    {"var a: Boolean; begin if a a := 1; end.", "[Error] (1:28): 'THEN' expected"},
    {"var a: Integer; begin while a > 0 a := 1; end.", "[Error] (1:35): 'DO' expected"},
    {"var a: Integer; begin for a := 1 2 do ; end.", "[Error] (1:34): 'TO' expected"},
    {"var d: Double; begin for d := 1 to 2 do ; end.", "[Error] (1:26): Type mismatch"},
    {"var a: Integer; begin for a 1 to 2 do ; end.", "[Error] (1:29): Assignment expected"},
    {"var a: Integer; begin case a 1: ; end; end.", "[Error] (1:30): 'OF' expected"},
    {"var a: Integer; begin case a of 1 a := 2; end; end.", "[Error] (1:35): colon (':') expected"},
    {"var a: Integer; begin case a of 1: ; else ; a := 1 end; end.", "[Error] (1:45): 'END' expected"},
    {"var a: Boolean; i: Integer; begin case i of 1: if a then ; end i := 1; end.",
     "[Error] (1:64): Semicolon (';') expected"},
    {"begin Break; end.", "[Error] (1:7): Not in a loop"},
    {"begin until; end.", "[Error] (1:7): Identifier expected"},
    {"var a: Integer; begin repeat a := 1; end; end.", "[Error] (1:38): Identifier expected"},
    {"begin except end.", "[Error] (1:7): 'END' expected"},
    {"begin try end; end.", "[Error] (1:11): Identifier expected"},
    {"var a: Integer; begin with a do ; end.", "[Error] (1:28): Class type expected"},
    {"begin goto L; end.", "[Error] (1:12): Unknown identifier 'L'"},
    // after the final "." the next token is current: here the end of text
    {"label L; begin end.", "[Error] (1:20): Label 'L' not set"},
    {"label L; begin end.\n\n  { notes", "[Error] (3:3): Label 'L' not set"},
    {"var a: Integer; begin a := 1;", "[Error] (1:30): Unexpected end of file"},
    {"begin end", "[Error] (1:10): period ('.') expected"},
    {"begin end;", "[Error] (1:10): period ('.') expected"},
    // a goto may not jump out of a loop, nor into one, before or after it
    {"label L; var i: Integer; begin while i > 0 do begin L: i := 0; end; goto L; end.",
     "[Error] (1:77): Invalid jump"},
    {"label L; var i: Integer; begin goto L; while i > 0 do begin L: i := 0; end; end.",
     "[Error] (1:75): Invalid jump"},
    {"label L; var i: Integer; begin while i > 0 do goto L; L: end.", "[Error] (1:53): Invalid jump"},
    // calls
    {"begin WriteLn; end.", "[Error] (1:7): Invalid number of parameters"},
    {"begin WriteLn('a', 'b'); end.", "[Error] (1:7): Invalid number of parameters"},
    {"var a: Integer; begin a := Swap(a, a); end.", "[Error] (1:28): No result"},
    {"begin Swap(1, 2); end.", "[Error] (1:12): Variable Expected"},
    {"var b: Byte; i: Integer; begin Swap(b, i); end.", "[Error] (1:37): Type mismatch"},
    {"var a: array[1..3] of Byte; begin SetBytes(a); end.", "[Error] (1:44): Type mismatch"},
    {"type TA = array[1..2] of Integer; TB = array[1..3] of Integer;\n"
     "procedure P(var a: TA); begin end; var b: TB; begin P(b); end.",
     "[Error] (2:55): Type mismatch"},
    {"var a: Integer; begin a := Twice(1) + ; end.", "[Error] (1:39): Syntax error"},
    // a set constructor beside `in` holds the members 0..255 of an integer
    {"var b: Boolean; i: Integer; begin b := i in [1, 300]; end.", "[Error] (1:42): Type mismatch"},
    // a static array holds exactly its own count of elements, and arrays
    // share or copy elements of one layout only
    {"var a: array of Integer; b: array of Byte; begin a := b; end.", "[Error] (1:55): Type mismatch"},
    {"var a: array[1..2] of Integer; b: array of Word; begin a := b; end.", "[Error] (1:61): Type mismatch"},
    {"type TA = array of string; procedure P(x: TA); begin end;\n"
     "var v: array of Variant; begin P(v); end.",
     "[Error] (2:34): Type mismatch"},
    {"var a: array[1..3] of Integer; b: array[0..3] of Integer; begin a := b; end.", "[Error] (1:70): Type mismatch"},
    {"type T3 = array[1..3] of Byte; procedure P(x: T3); begin end;\n"
     "var b: array[1..4] of Byte; begin P(b); end.",
     "[Error] (2:37): Type mismatch"},
    // the built-ins with an untyped argument take only what they work on
    {"var a: array[1..3] of Integer; begin SetLength(a, 2); end.", "[Error] (1:48): Type mismatch"},
    {"var i: Integer; begin SetLength(i, 2); end.", "[Error] (1:33): Type mismatch"},
    {"var a: array[1..3] of Integer; begin SetArrayLength(a, 2); end.", "[Error] (1:53): Type mismatch"},
    {"var s: string; begin SetArrayLength(s, 2); end.", "[Error] (1:37): Type mismatch"},
    {"var i: Integer; begin i := GetArrayLength(i); end.", "[Error] (1:43): Type mismatch"},
    {"var x: Double; begin Inc(x); end.", "[Error] (1:26): Type mismatch"},
    {"var s: string; begin Dec(s); end.", "[Error] (1:26): Type mismatch"},
    {"var i: Integer; begin i := Length(i); end.", "[Error] (1:35): Type mismatch"},
    {"type E = (a, b); var i: Integer; begin i := Length(E); end.", "[Error] (1:52): Type mismatch"},
    {"type R = record x: Byte; end; var r: R; i: Integer; begin i := High(r); end.", "[Error] (1:69): Type mismatch"},
    {"var i: Integer; begin i := Low(string); end.", "[Error] (1:32): Type mismatch"},
    {"var i: Integer; v: Variant; begin i := High(v); end.", "[Error] (1:45): Type mismatch"},
    {"type E = (a, b); var i: Integer; begin i := High(E + 1); end.", "[Error] (1:52): Type mismatch"},
    {"var i: Integer; begin i := High(Integer, 1); end.", "[Error] (1:28): Invalid number of parameters"},
    {"var a: array[1..3] of Integer; begin High(a) := 1; end.", "[Error] (1:38): Variable Expected"},
    // Succ and Pred take ordinals and give the operand's type
    {"var x: Double; begin x := Succ(x); end.", "[Error] (1:32): Type mismatch"},
    {"type E = (a, b); var e: E; i: Integer; begin i := Pred(e); end.", "[Error] (1:51): Type mismatch"},
    // nothing goes into or out of a ___Pointer
    {"var p: ___Pointer; begin p := nil; end.", "[Error] (1:31): Type mismatch"},
    {"var p, q: ___Pointer; begin p := q; end.", "[Error] (1:34): Type mismatch"},
    {"var p: ___Pointer; v: Variant; begin v := p; end.", "[Error] (1:43): Type mismatch"},
    {"var p: ___Pointer; i: Integer; begin i := Integer(p); end.", "[Error] (1:51): Type mismatch"},
    {"procedure Q(z: ___Pointer); begin end; var p: ___Pointer; begin Q(p); end.", "[Error] (1:67): Type mismatch"},
    {"var p: ___Pointer; b: Boolean; begin b := Assigned(p); end.", "[Error] (1:52): Type mismatch"},
    // a procedure's address fits only a procedural type of its signature
    {"type TP = procedure; var p: TP; function F: Integer; begin Result := 1; end;\n"
     "begin p := @F; end.",
     "[Error] (2:12): Type mismatch"},
};

// Three checks work together for a row: the compile fails, its newest message is the expected one,
// and exactly one message is an error. Together they prove that the expected error is the one that
// ended the compile. A warning or hint given before it would still pass, while a message of any
// kind after it would fail the comparison with Last().
TEST(CodegenErrors, StopAtTheFirstErrorWithItsPosition) {
  // The rows are compiled one at a time and share no declarations, so names such as a, P or TA can
  // recur with other meanings. The checks are EXPECT rather than ASSERT, so one bad row does not
  // hide the results of the rows after it.
  for (const Case& c : kErrors) {
    Result r = Compile(c.script);
    // Checked apart from the message, since an error that is reported while the compile still
    // counts as successful must fail the test too. The script is printed because all rows fail on
    // the same source lines and could not be told apart otherwise.
    EXPECT_FALSE(r.ok) << c.script;
    EXPECT_EQ(r.Last(), c.message) << c.script;
    // Last() alone would miss an error reported earlier. If the compiler carried on after a first
    // error and happened to end with the expected one, the text would match but this count would
    // be 2.
    size_t errors = 0;
    // With a start position of 0, rfind can match at index 0 or not at all, so this is a prefix
    // test that does not search the rest of the text. The comparison yields a bool that adds 1 for
    // "[Error] (1:7): ..." and 0 for "[Warning] ..." or "[Hint] ...". A message that merely quotes
    // "[Error]" further on is not counted.
    for (const std::string& m : r.messages) errors += m.rfind("[Error]", 0) == 0;
    EXPECT_EQ(errors, 1u) << c.script;
  }
}

// Two kinds of warning are told apart. "True or c" and "c and False" have a fixed result whatever
// c holds, so the text names that result. In the other four the constant changes nothing, as "c
// and True" equals c, and the text quotes the needless part in source order: "and True" when the
// constant stands on the right, "True and" when it stands on the left.
TEST(CodegenErrors, ConstantBooleanOperandsWarn) {
  // The position is that of the operator, not of the constant: in "if True or c" the True starts
  // at column 26 and "or" at 31, and the warning says 31. The scripts all use c, since a variable
  // that is not used could add a hint of its own and the test accepts one message in total.
  const Case warnings[] = {
      {"var c: Boolean; begin if True or c then ; end.", "[Warning] (1:31): Calculation always evaluates to True"},
      {"var c: Boolean; begin if c and False then ; end.", "[Warning] (1:28): Calculation always evaluates to False"},
      {"var c: Boolean; begin if c and True then ; end.", "[Warning] (1:28): \"and True\" is not needed"},
      {"var c: Boolean; begin if True and c then ; end.", "[Warning] (1:31): \"True and\" is not needed"},
      {"var c: Boolean; begin if False or c then ; end.", "[Warning] (1:32): \"False or\" is not needed"},
      {"var c: Boolean; begin if c or False then ; end.", "[Warning] (1:28): \"or False\" is not needed"},
  };
  for (const Case& c : warnings) {
    Result r = Compile(c.script);
    // A warning must leave the compile successful, which is what separates these rows from the
    // error table.
    EXPECT_TRUE(r.ok) << c.script;
    // ASSERT, because the next line reads element 0, which an empty list does not have. A row that
    // gives no message or several ends the test here, so the rows after it are not tried.
    ASSERT_EQ(r.messages.size(), 1u) << c.script;
    EXPECT_EQ(r.messages[0], c.message);
  }
}

// Several scripts are near neighbours of rows in the error table and mark where the limit lies:
// High(a) as a statement compiles while High(a) := 1 does not, and ranges are case labels for
// integers, chars and strings but not for enumerations. Success is the sole check, so warnings and
// hints are allowed, and nothing is tested about what the compiled code does.
TEST(CodegenErrors, AcceptedForms) {
  // What must compile: enum and Boolean constants cast to integers fold to
  // their ordinals; records whose fields match one for one are assignable;
  // a label is followed by its statement with no ";" between; an empty
  // then-branch before else.
  const char* scripts[] = {
      "type E = (Mon, Sat); var i: Integer; begin i := Ord(Sat); i := Integer(Sat) + Ord(True); end.",
      ("type R1 = record a: Integer; end; R2 = record b: Integer; end; var x: R1; y: R2;\n"
       "begin x := y; end."),
      "label Retry; var i: Integer; begin Retry: i := i + 1; if i < 3 then goto Retry; end.",
      "var a: Boolean; i: Integer; begin if a then ; else i := 1; end.",
      "var a: Boolean; i: Integer; begin if a then i := 2 else ; i := 3; end.",
      "var i: Integer; begin repeat if i > 0 then i := 0 until i = 0; end.",
      "var i: Integer; begin try if i > 0 then i := 0 finally i := 1 end; end.",
      "var i: Integer; begin while i > 0 do ; i := 1; end.",
      "var i: Integer; begin case i of 1: ; 2: i := 1 end; end.",
      ("type E = (Mon, Tue, Wed); var d: E; c: Char; s: string; i: Integer;\n"
       "begin case d of Mon, Tue: ; Wed: ; end; case c of 'a'..'m': ; end;\n"
       "case s of 'a'..'z': ; end; case i of 1..9, 20: ; end; end."),
      "var b: Boolean; i: Integer; c: Char; begin b := (i in [1, 3]) and (c in ['a', 'z']); end.",
      "var i: Integer; begin i := Succ(i) + Pred(3); end.",
      ("type TDay = (Mon, Tue); var d: TDay; c: Char; w: WideChar; b: Boolean;\n"
       "begin d := Succ(d); d := Pred(Tue); c := Succ(c); w := Pred(w); b := Succ(b); end."),
      "type E = (a, b); var n: Int64; begin n := High(E) + Low(Boolean) + High(Word) + Length('x'); end.",
      "var d: array of Integer; s: string; begin SetLength(d, 2); SetLength(s, 2); end.",
      "var a, b: array[1..3] of Integer; d: array of Integer; begin a := b; d := a; a := d; end.",
      // a bound known when compiling, written as a statement, does nothing
      "var a: array[1..3] of Integer; begin High(a); Length(a); end.",
  };
  // Adjacent string literals are joined by C++, so the comma after an entry matters: without it
  // two programs would become one element. The parentheses around the longer entries show that
  // their lines are meant to be joined.
  for (const char* s : scripts) {
    Result r = Compile(s);
    // Last() is printed with the script so that a failure shows why the compiler refused it.
    EXPECT_TRUE(r.ok) << s << "\n" << r.Last();
  }
}

}  // namespace
