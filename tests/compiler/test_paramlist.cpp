// Parameter lists as the three readers that share one list reader take
// them: script routines, procedural types and registered header texts. They
// differ in "()" and in a ";" before ")", and agree on everything else.
#include <gtest/gtest.h>

#include "compiler/front_support.h"

using namespace front_test;

namespace {

// The modes of a parameter list: "in,inout,out".
std::string Modes(const TPSParametersDecl& decl) {
  std::string modes;
  for (const TPSParameterDecl& p : decl.Params) {
    if (!modes.empty()) modes += ',';
    modes += p.Mode == pmIn ? "in" : p.Mode == pmInOut ? "inout" : "out";
  }
  return modes;
}

// Each reader gives the modes it read, or the message that ended the
// compilation; a header text that fails to register gives "!".
std::string AsRoutine(const std::string& list) {
  std::string modes;
  const Outcome r = Compile("procedure P" + list + ";\nbegin end;\nbegin end.", [&](TPSPascalCompiler& c) {
    const int no = c.FindInternalProc("P");
    if (no >= 0) modes = Modes(static_cast<TPSInternalProcedure*>(c.Procedures()[no].get())->Decl);
  });
  return r.ok ? modes : r.Last();
}

std::string AsProceduralType(const std::string& list) {
  std::string modes;
  const Outcome r = Compile("type T = procedure" + list + ";\nbegin end.", [&](TPSPascalCompiler& c) {
    if (auto* t = dynamic_cast<TPSProceduralType*>(c.FindType("T"))) modes = Modes(t->Signature);
  });
  return r.ok ? modes : r.Last();
}

std::string AsHeaderText(const std::string& list) {
  std::string modes = "!";
  WithinCompilation([&](TPSPascalCompiler& c) {
    try {
      modes = Modes(c.RegisterFunction("procedure P" + list + ";")->Decl);
    } catch (const EPSCompilerException&) {
    }
  });
  return modes;
}

TEST(ParameterLists, EachReaderKeepsItsOwnRules) {
  struct Case {
    const char* list;
    const char* routine;
    const char* proceduralType;
    const char* header;
  };
  const Case cases[] = {
      {"(const A, B: Integer; var C: string; out D: Byte)", "in,in,inout,out", "in,in,inout,out", "in,in,inout,out"},
      // Only a routine wants a parameter inside its parentheses.
      {"()", "[Error] (1:13): Identifier expected", "", ""},
      // Only a procedural type takes a ";" before ")".
      {"(A: Integer;)", "[Error] (1:24): Identifier expected", "in", "!"},
      {"(A Integer)", "[Error] (1:15): colon (':') expected", "[Error] (1:22): colon (':') expected", "!"},
      {"(A: Integer B: Byte)", "[Error] (1:24): Semicolon (';') expected", "[Error] (1:31): Semicolon (';') expected",
       "!"},
      {"(var: Integer)", "[Error] (1:16): Identifier expected", "[Error] (1:23): Identifier expected", "!"},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(AsRoutine(k.list), k.routine) << k.list;
    EXPECT_EQ(AsProceduralType(k.list), k.proceduralType) << k.list;
    EXPECT_EQ(AsHeaderText(k.list), k.header) << k.list;
  }
}

}  // namespace
