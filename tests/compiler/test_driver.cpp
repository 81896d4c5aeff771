// The compile driver: the section loop and its errors, the uses handler,
// tokenizer errors, the settings, and input that is large, deep or random.
#include <gtest/gtest.h>

#include <random>

#include "compiler/front_support.h"

using namespace front_test;

namespace {

// Feeds whole scripts to the compiler and checks success, the text and position of the messages,
// and what can be read back afterwards. Tests that need a single run go through Compile, which
// returns an Outcome with the result and the messages, and which can pass the compiler to a
// callback that reads constants from it. Tests of the settings, the uses handler and reuse hold a
// TPSPascalCompiler themselves, since they set fields on it or compile with it more than once.
// Expected positions are rows and columns counted from 1.
TEST(Driver, SectionLoopErrors) {
  struct Case {
    const char* script;
    const char* message;
  };
  // When the text stops too early, the position is one past its last character: "var a: Integer;"
  // has 15 characters, so the error is at column 16. A line break restarts the column, so a single
  // space after \r\n gives (2:2).
  const Case cases[] = {
      {"", "[Error] (1:1): Unexpected end of file"},
      {"  \r\n ", "[Error] (2:2): Unexpected end of file"},
      {"var a: Integer;", "[Error] (1:16): Unexpected end of file"},
      {"program X; program Y;", "[Error] (1:12): 'BEGIN' expected"},
      {"program ;", "[Error] (1:9): Identifier expected"},
      {"program X begin end.", "[Error] (1:11): Semicolon (';') expected"},
      {"uses SYSTEM;", "[Error] (1:6): Duplicate identifier 'SYSTEM'"},
      {"uses A, b, a;", "[Error] (1:12): Duplicate identifier 'a'"},
      {"uses A B;", "[Error] (1:8): Semicolon (';') expected"},
      {"uses ;", "[Error] (1:6): Identifier expected"},
      {"var a: Integer; uses A;", "[Error] (1:17): 'BEGIN' expected"},
      {"unit U;", "[Error] (1:1): 'BEGIN' expected"},
      {"x := 1;", "[Error] (1:1): 'BEGIN' expected"},
      {"end.", "[Error] (1:1): 'BEGIN' expected"},
      {"procedure P; forward;\nbegin end.", "[Error] (1:11): Unsatisfied Forward P"},
      {"begin end", "[Error] (1:10): period ('.') expected"},
  };
  for (const Case& c : cases) {
    const Outcome r = Compile(c.script);
    EXPECT_FALSE(r.ok) << c.script;
    EXPECT_EQ(r.Last(), c.message) << c.script;
    // Exactly one message: the first error ends the run, with no follow-up errors or hints behind
    // it.
    EXPECT_EQ(r.messages.size(), 1u) << c.script;
  }
}

TEST(Driver, AcceptedHeadersAndTrailingText) {
  // The elements are std::string, not const char*, because the last script holds a NUL byte. Its
  // explicit length of 16 carries the bytes after the NUL into the compiler; a C string would be
  // cut off there.
  const std::string scripts[] = {
      "begin end.",
      "program Demo;\nbegin end.",
      "uses A, B;\nbegin end.",
      "program P; uses A; const C = 1; type T = Byte; var v: T; label L;\nbegin v := C; L: end.",
      "begin end. anything ?! { after the end",
      std::string("begin end.\0 ?{'", 16),  // a NUL byte ends the text
  };
  for (const std::string& script : scripts) {
    const Outcome r = Compile(script);
    EXPECT_TRUE(r.ok) << script << ": " << r.Last();
  }
}

TEST(Driver, TheUsesHandlerSeesSystemFirstThenEachUnit) {
  TPSPascalCompiler c;
  std::vector<std::string> calls;
  // Returning false refuses the unit. The names are recorded first, so a refused unit would be
  // listed too.
  c.OnUses = [&calls](TPSPascalCompiler&, const std::string& unit) {
    calls.push_back(unit);
    return unit != "REFUSED";
  };
  EXPECT_TRUE(c.CompileText("uses First, second;\nbegin end."));
  // SYSTEM is passed in although the script does not name it, and the names arrive in upper case.
  // This must be checked before the next compilation, because calls keeps growing.
  EXPECT_EQ(calls, (std::vector<std::string>{"SYSTEM", "FIRST", "SECOND"}));
  // A refusal fails the compilation without a message of its own.
  EXPECT_FALSE(c.CompileText("uses Refused;\nbegin end."));
  // The count is 0, so callers cannot rely on a message being there whenever CompileText returns
  // false.
  EXPECT_EQ(c.MessageCount(), 0u);
  std::string image;
  EXPECT_FALSE(c.ReadOutput(image));
}

TEST(Driver, ATokenizerErrorIsTheOnlyMessage) {
  struct Case {
    const char* script;
    const char* message;
  };
  const Case cases[] = {
      {"var x: string;\nbegin\n  x := 'abc", "[Error] (3:8): String error"},
      {"{ never closed\nbegin end.", "[Error] (1:1): Comment error"},
      {"var a: Integer;\r\n  ?", "[Error] (2:3): Syntax error"},
      {"const C = #13x;", "[Error] (1:11): Char error"},
      {"type T = array[1..(* 2 ..", "[Error] (1:19): Comment error"},
      {"var a: Integer;\nbegin a := (1 + 'x; end.", "[Error] (2:17): String error"},
  };
  for (const Case& c : cases) {
    const Outcome r = Compile(c.script);
    EXPECT_FALSE(r.ok) << c.script;
    // Comparing the whole list also catches a parser that adds its own error after the
    // tokenizer's. The position is where the broken token starts, as with the quote at (3:8), not
    // where the text ran out.
    EXPECT_EQ(r.messages, std::vector<std::string>{c.message}) << c.script;
  }
}

TEST(Driver, Settings) {
  TPSPascalCompiler c;
  // The switches are fields of the compiler and stay set from one CompileText to the next, so each
  // one is turned off again before another is tried.
  c.AllowUnit = true;
  EXPECT_TRUE(c.CompileText("unit U;\ninterface\nimplementation\nend."));
  // Interface routines are forward declarations the implementation completes.
  EXPECT_TRUE(c.CompileText("unit U;\ninterface\nprocedure P;\nimplementation\nprocedure P; begin end;\nend."));
  EXPECT_FALSE(c.CompileText("unit U;\ninterface\nprocedure P;\nimplementation\nend."));
  // The error points at the name in the interface, row 3 and column 11, not at the end of the unit
  // where the missing body is noticed.
  EXPECT_EQ(c.MessageAt(c.MessageCount() - 1)->FullText(), "[Error] (3:11): Unsatisfied Forward P");
  // uses only before the interface's other sections
  EXPECT_FALSE(c.CompileText("unit U;\ninterface\nvar a: Integer;\nuses X;\nimplementation\nend."));
  EXPECT_EQ(c.MessageAt(c.MessageCount() - 1)->FullText(), "[Error] (4:1): 'BEGIN' expected");
  c.AllowUnit = false;
  c.AllowNoBegin = true;
  EXPECT_TRUE(c.CompileText("var a: Integer;\nend."));
  EXPECT_FALSE(c.CompileText("var a: Integer;\nend"));
  EXPECT_EQ(c.MessageAt(c.MessageCount() - 1)->FullText(), "[Error] (2:4): period ('.') expected");
  c.AllowNoBegin = false;
  // AllowNoBegin is off again by now, so this setting alone must accept a script that has neither
  // a main block nor a final "end.".
  c.AllowNoEnd = true;
  EXPECT_TRUE(c.CompileText("const K = 1;"));
}

TEST(Driver, EachCompilationStartsAfresh) {
  TPSPascalCompiler c;
  EXPECT_FALSE(c.CompileText("var a: Integer; a: Byte;"));
  EXPECT_EQ(c.MessageCount(), 1u);
  // Declaring a again works only if the names of the failed run are gone; otherwise this would be
  // a duplicate identifier.
  EXPECT_TRUE(c.CompileText("var a: Byte;\nbegin a := 1; end."));
  EXPECT_EQ(c.MessageCount(), 0u);
  std::string image;
  EXPECT_TRUE(c.ReadOutput(image));
  EXPECT_FALSE(image.empty());
}

// Long flat input compiles (or fails) cleanly; none of it may nest.
TEST(Driver, LongFlatInput) {
  std::string sum = "const C = 1";
  // The first 1 plus 999999 added terms makes 1000000, the value expected below.
  for (int i = 1; i < 1000000; ++i) sum += "+1";
  std::int64_t value = 0;
  EXPECT_TRUE(
      Compile(sum + ";\nbegin end.", [&value](TPSPascalCompiler& c) { value = c.FindConstant("C")->Value.Int; }).ok);
  EXPECT_EQ(value, 1000000);

  std::string text = "const S = 'ab'";
  for (int i = 0; i < 100000; ++i) text += " + 'abcdefgh'";
  std::size_t length = 0;
  EXPECT_TRUE(Compile(text + ";\nbegin end.", [&length](TPSPascalCompiler& c) {
                length = c.FindConstant("S")->Value.Str.size();
              }).ok);
  // 2 characters of 'ab' plus 100000 times 8 gives 800002.
  EXPECT_EQ(length, 800002u);

  std::string line = "var ";
  for (int i = 0; i < 400000; ++i) line += "v" + std::to_string(i) + ", ";
  line += "last: Integer; begin end.";  // a 5 MB line of 400 001 variables
  const Outcome many = Compile(line);
  EXPECT_TRUE(many.ok);
  EXPECT_EQ(many.messages.size(), 400001u);  // each one a "never used" hint

  const std::string literal = "const L = '" + std::string(5 << 20, 'x') + "';\nbegin end.";
  EXPECT_TRUE(Compile(literal).ok);
}

TEST(Driver, DeepInputFailsWithOneError) {
  const std::string tooDeep = "Nesting too deep (more than " + std::to_string(kMaxNesting) + " levels)";
  auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  // Each script repeats one nesting construct 100000 times and then just stops. The depth error
  // must therefore come before any complaint about the missing rest, and before the recursion can
  // use up the stack.
  const std::string scripts[] = {
      "var a: Integer;\nbegin a := " + repeat("(", 100000) + "1",
      "var a: Integer;\nbegin a := " + repeat("[", 100000),
      "var a: Boolean;\nbegin a := " + repeat("not ", 100000) + "True",
      "begin " + repeat("begin ", 100000),
      "type T = " + repeat("record a: ", 100000),
  };
  for (const std::string& script : scripts) {
    const Outcome r = Compile(script);
    EXPECT_FALSE(r.ok);
    ASSERT_EQ(r.messages.size(), 1u) << script.substr(0, 40);
    // Only part of the text is searched for, since the position in front of it differs from script
    // to script.
    EXPECT_NE(r.Last().find(tooDeep), std::string::npos) << r.Last();
  }
}

TEST(Driver, RandomBytesNeverCrash) {
  // The fixed seed gives the same inputs on each run, so a failure can be repeated.
  std::mt19937 random(20261230);
  std::uniform_int_distribution<int> byte(0, 255);
  const std::string alphabet = "begin end var const type ( ) [ ] ; : := , . .. ' # $ { } 1 a x";
  for (int round = 0; round < 300; ++round) {
    // Lengths run from 1 byte in round 0 to 2094 in round 299.
    std::string text(1 + round * 7, ' ');
    // Odd rounds use arbitrary bytes, NUL included. Even rounds pick single characters from the
    // alphabet, which get past the tokenizer more often and so reach the parser.
    for (char& ch : text)
      ch = round % 2 ? static_cast<char>(byte(random))
                     : alphabet[static_cast<std::size_t>(byte(random)) % alphabet.size()];
    TPSPascalCompiler c;
    if (!c.CompileText(text)) {
      ASSERT_GE(c.MessageCount(), 1u);
      const TPSPascalCompilerMessage* last = c.MessageAt(c.MessageCount() - 1);
      EXPECT_GE(last->Row, 1u);
      EXPECT_GE(last->Col, 1u);
      // Pos may equal the size of the text, because an error can be reported at its end.
      EXPECT_LE(last->Pos, text.size());
    }
  }
}

}  // namespace
