// Depth bounds of every recursive construct, in pairs: the deepest allowed
// nesting compiles on a 1 MiB stack, one level more gives one clean error at
// the token that goes too deep. Flat chains are not nesting: any length
// compiles on that stack.
#include <gtest/gtest.h>

#include "compiler/codegen_support.h"

using namespace codegen_test;

namespace {

// A plain build needs about 330 KiB at the deepest allowed calls.
constexpr size_t kStack = kSmallStack;

struct Construct {
  const char* name;
  const char* prefix;  // repeated, opening one level each
  const char* core;
  const char* suffix;  // repeated, closing one level each
  // Offset, within the prefix, of the token at which a level is entered; -1
  // for the token after the prefix (the first token of a nested statement).
  int opener;
};

const char kHeader[] =
    "type R = record f: Integer; end; var i: Integer; b: Boolean; r: R;\n"
    "  a: array[0..1] of Integer;\nbegin\n";
const Construct kConstructs[] = {
    {"parentheses", "(", "1", ")", 0},
    {"not", "not ", "b", "", 0},
    {"calls", "Twice(", "1", ")", 5},
    {"indexes", "a[", "0", "]", 1},
    {"begin", "begin ", "i := 1", " end", -1},
    {"if", "if b then ", "i := 1", "", -1},
    {"while", "while b do ", "i := 1", "", -1},
    {"repeat", "repeat ", "i := 1", " until b", -1},
    {"for", "for i := 0 to 1 do ", "b := True", "", -1},
    {"case", "case i of 1: ", "i := 1", " end", -1},
    {"try", "try ", "i := 1", " finally end", -1},
    {"with", "with r do ", "f := 1", "", -1},
};

std::string Script(const Construct& c, int depth, size_t& errorColumn) {
  std::string body = "  ";
  bool expression = c.opener >= 0;
  if (expression) body += std::string(c.name) == "not" ? "b := " : "i := ";
  size_t start = body.size();
  std::string prefix = c.prefix;
  for (int k = 0; k < depth; ++k) body += prefix;
  // The level past the limit is the last prefix's opener, or the token after it.
  size_t last = start + (depth - 1) * prefix.size();
  errorColumn = 1 + (expression ? last + c.opener : last + prefix.size());
  body += c.core;
  for (int k = 0; k < depth; ++k) body += c.suffix;
  return std::string(kHeader) + body + ";\nend.";
}

TEST(NestingDepth, EveryConstructIsBoundedInPairs) {
  for (const Construct& c : kConstructs) {
    size_t column = 0;
    Result atLimit, pastLimit;
    std::string ok = Script(c, kMaxNesting, column);
    std::string deep = Script(c, kMaxNesting + 1, column);
    RunWithStack(kStack, [&] {
      atLimit = Compile(ok);
      pastLimit = Compile(deep);
    });
    EXPECT_TRUE(atLimit.ok) << c.name << ": " << atLimit.Last();
    EXPECT_FALSE(pastLimit.ok) << c.name;
    ASSERT_EQ(pastLimit.messages.size(), 1u) << c.name;
    EXPECT_EQ(pastLimit.messages[0], "[Error] (4:" + std::to_string(column) + "): Nesting too deep (more than " +
                                         std::to_string(kMaxNesting) + " levels)")
        << c.name;
  }
}

TEST(NestingDepth, LongFlatInputIsNotNesting) {
  // A long sum and many statements in a row stay at one level.
  std::string sum = "var i: Integer;\nbegin\n  i := 0";
  for (int k = 0; k < 100000; ++k) sum += " + 1";
  sum += ";\n";
  for (int k = 0; k < 20000; ++k) sum += "  i := i - 1;\n";
  Result r;
  RunWithStack(kStack, [&] { r = Compile(sum + "end."); });
  EXPECT_TRUE(r.ok) << r.Last();
}

// A flat chain of a million operators on variables (not foldable) is
// written, checked and freed without a stack frame per operator, for every
// shape the writers treat on their own: arithmetic, strings, Boolean
// `and`/`or` (short-circuit jumps), a comparison of comparisons, and in a
// condition or as an argument.
TEST(NestingDepth, AMillionOperatorChainTakesNoStack) {
  auto chain = [](const std::string& operand, const std::string& op) {
    std::string out = operand;
    out.reserve(1000000 * (operand.size() + op.size()));
    for (int k = 1; k < 1000000; ++k) out += op + operand;
    return out;
  };
  const std::string head = "var a: Integer; s: string; b: Boolean; d: Double;\nbegin\n  ";
  const std::pair<const char*, std::string> cases[] = {
      {"integer +", "a := " + chain("a", "+")},
      {"integer * and -", "a := " + chain("a*2", "-")},
      {"string +", "s := " + chain("s", "+")},
      {"Boolean and", "b := " + chain("b", " and ")},
      {"comparisons of comparisons", "b := " + chain("b", " = ")},
      {"Double + after a constant", "d := 1.5 + " + chain("d", "+")},
      {"condition", "while " + chain("b", " or ") + " do b := False"},
      {"argument", "WriteLn(" + chain("s", "+") + ")"},
  };
  for (const auto& [name, statement] : cases) {
    Result r;
    RunWithStack(kStack, [&] { r = Compile(head + statement + ";\nend."); });
    EXPECT_TRUE(r.ok) << name << ": " << r.Last();
  }
}

}  // namespace
