#pragma once
// Shared by the front-end tests: compile a text and look at the compiler's
// lists while they are alive, and run a compile on a small stack.

#include <pthread.h>

#include <functional>
#include <string>
#include <vector>

#include "compiler/compiler.h"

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

// Runs `fn` on a thread with a stack of `bytes`: the smallest stack the
// compiler must survive.
inline void RunWithStack(std::size_t bytes, const std::function<void()>& fn) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, bytes);
  pthread_t thread;
  auto body = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  pthread_create(&thread, &attr, body, const_cast<std::function<void()>*>(&fn));
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

inline constexpr std::size_t kOneMiB = 1024 * 1024;

}  // namespace front_test
