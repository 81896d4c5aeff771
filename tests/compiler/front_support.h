#pragma once
// Shared by the front-end tests: compile a text and look at the compiler's
// lists while they are alive, and run a compile on a small stack.

#include <functional>
#include <string>
#include <vector>

#include "compiler/compiler.h"
#include "small_stack.h"

namespace front_test {

struct Outcome {
  bool ok = false;
  std::vector<std::string> messages;  // full texts, in the order made
  std::string Last() const { return messages.empty() ? std::string() : messages.back(); }
};

using Inspector = std::function<void(TPSPascalCompiler&)>;

// Compiles `text` with no host declarations. `inspect` runs just before the
// per-compilation lists are freed, so it sees everything the script made.
inline Outcome Compile(const std::string& text, const Inspector& inspect = {}) {
  TPSPascalCompiler c;
  if (inspect)
    c.OnBeforeCleanup = [&inspect](TPSPascalCompiler& compiler) {
      inspect(compiler);
      return true;
    };
  Outcome r;
  r.ok = c.CompileText(text);
  for (std::size_t i = 0; i < c.MessageCount(); ++i) r.messages.push_back(c.MessageAt(i)->FullText());
  return r;
}

// Runs `fn` inside a compilation that is running (from the uses handler),
// after the predefined types and built-ins are declared.
inline void WithinCompilation(const Inspector& fn) {
  TPSPascalCompiler c;
  c.OnUses = [&fn](TPSPascalCompiler& compiler, const std::string&) {
    fn(compiler);
    return true;
  };
  c.CompileText("begin end.");
}

}  // namespace front_test
