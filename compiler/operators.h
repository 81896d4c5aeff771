#pragma once
// The precedence levels of binary operators: which token stands for which
// value-tree operator at each level. The expression parser and the
// constant-expression reader both read these, so they cannot disagree.

#include <optional>

#include "compiler/constvalue.h"
#include "compiler/tokenizer.h"

// relational -> = <> > >= < <= IN IS
inline std::optional<TPSBinOperator> RelationalOperator(TPSPasToken token) {
  switch (token) {
  case CSTI_Equal: return otEqual;
  case CSTI_NotEqual: return otNotEqual;
  case CSTI_Greater: return otGreater;
  case CSTI_GreaterEqual: return otGreaterEqual;
  case CSTI_Less: return otLess;
  case CSTI_LessEqual: return otLessEqual;
  case CSTII_in: return otIn;
  case CSTII_is: return otIs;
  default: return std::nullopt;
  }
}

// additive -> + - OR XOR
inline std::optional<TPSBinOperator> AdditiveOperator(TPSPasToken token) {
  switch (token) {
  case CSTI_Plus: return otAdd;
  case CSTI_Minus: return otSub;
  case CSTII_or: return otOr;
  case CSTII_xor: return otXor;
  default: return std::nullopt;
  }
}

// multiplicative -> * / DIV MOD AND SHL SHR AS
inline std::optional<TPSBinOperator> MultiplicativeOperator(TPSPasToken token) {
  switch (token) {
  case CSTI_Multiply: return otMul;
  case CSTI_Divide:
  case CSTII_div: return otDiv;
  case CSTII_mod: return otMod;
  case CSTII_and: return otAnd;
  case CSTII_shl: return otShl;
  case CSTII_shr: return otShr;
  case CSTII_as: return otAs;
  default: return std::nullopt;
  }
}
