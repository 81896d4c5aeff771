#pragma once
// Expressions a debugger evaluates in a stopped frame (watches, hovers,
// conditions, logpoints): names in scope, .field, [index], literals,
// + - * / div mod, comparisons, and or xor not, string concatenation and
// Length, Low, High, by the language's rules. Evaluating only reads.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "interpreter/debug/inspect.h"

namespace qdbg {

struct Node;

// A parsed expression; parse once, evaluate in any frame.
class Expression {
 public:
  // Throws EvalError when the text is not an expression.
  explicit Expression(std::string_view utf8Text);
  ~Expression();
  Expression(Expression&&) noexcept;
  Expression& operator=(Expression&&) noexcept;
  // Throws EvalError when the expression cannot be evaluated here.
  Value Evaluate(const FrameScope& scope) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  std::unique_ptr<Node> root_;
};

// A condition's verdict: Booleans and numbers (nonzero) only.
bool IsTrue(const Names& names, const Value& v);

// Converts `v` into the place's type and stores it; refuses what a debugger
// may not set (records, arrays, sets, variants, procedural values).
void StoreInto(const Names& names, const Value& place, const Value& v);

}  // namespace qdbg
