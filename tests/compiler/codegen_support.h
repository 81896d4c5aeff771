#pragma once
// Shared by the code-generation tests: compile a script with a few host
// routines visible, list its image, run a compile on a small stack.

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "compiler/compiler.h"
#include "small_stack.h"
#include "compiler/listing.h"

namespace codegen_test {

struct Result {
  bool ok = false;
  std::string image;
  std::vector<std::string> messages;  // full texts, in the order made
  std::string Last() const { return messages.empty() ? std::string() : messages.back(); }
};

inline Result Compile(const std::string& text, bool shortCircuit = false) {
  TPSPascalCompiler c;
  c.BooleanShortCircuit = shortCircuit;
  c.OnUses = [](TPSPascalCompiler& compiler, const std::string& unit) {
    if (unit != "SYSTEM") return false;
    compiler.RegisterHostFunction("procedure WriteLn(s: string)");
    compiler.RegisterHostFunction("procedure Swap(var a, b: Integer)");
    compiler.RegisterHostFunction("function Twice(i: Integer): Integer");
    compiler.RegisterHostFunction("procedure SetBytes(var a: array of Byte)");
    return true;
  };
  Result r;
  r.ok = c.CompileText(text);
  c.ReadOutput(r.image);
  for (size_t i = 0; i < c.MessageCount(); ++i) r.messages.push_back(c.MessageAt(i)->FullText());
  return r;
}

// The listing from the procedure table on (the type table is the same
// built-in list in every script and would only hide what a test shows).
inline std::string CodeListing(const Result& r) {
  std::string listing, error;
  if (!qimage::ListImageBytes(r.image, listing, error)) return "unreadable image: " + error;
  size_t at = listing.find("procedures:");
  return at == std::string::npos ? listing : listing.substr(at);
}

// Only the code of procedure `name`.
inline std::string CodeOf(const Result& r, const std::string& name) {
  std::string all = CodeListing(r);
  size_t at = all.find(" " + name + ":\n");
  if (at == std::string::npos) return "no code of " + name;
  at = all.find('\n', at) + 1;
  size_t end = all.find("code of", at);
  return all.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace codegen_test
