#pragma once
// One reader of parameter lists for the three places that read them: script
// routines, procedural types and the header texts of registered routines.
// What they do with a name and how they read a type differs, and so does
// what an error does (recorded, recorded only for the main parser, or
// silent): the caller passes those as callables.

#include "compiler/messages.h"
#include "compiler/tokenizer.h"
#include "compiler/types.h"

// What a parameter list may hold beyond `( group {; group} )`.
struct ParameterListRules {
  bool emptyAllowed = false;         // "()"
  bool closeAfterSemicolon = false;  // "(A: T;)"
};

// param-mode -> [CONST | VAR | OUT]
inline TPSParameterMode ReadParameterMode(TPSPascalParser& p) {
  switch (p.TokenKind()) {
  case CSTII_const: p.NextToken(); return pmIn;
  case CSTII_var: p.NextToken(); return pmInOut;
  case CSTII_out: p.NextToken(); return pmOut;
  default: return pmIn;
  }
}

// param-group -> param-mode ident {, ident} : type
// onName(mode) is called at each name's token and may refuse it (false);
// onType() reads the type at its first token. onError(code) is called for
// a missing name or colon; every failure returns false at once.
template <class OnName, class OnType, class OnError>
bool ReadParameterGroup(TPSPascalParser& p, OnName&& onName, OnType&& onType, OnError&& onError) {
  const TPSParameterMode mode = ReadParameterMode(p);
  for (;;) {
    if (p.TokenKind() != CSTI_Identifier) {
      onError(ecIdentifierExpected);
      return false;
    }
    if (!onName(mode)) return false;
    p.NextToken();
    if (p.TokenKind() != CSTI_Comma) break;
    p.NextToken();
  }
  if (p.TokenKind() != CSTI_Colon) {
    onError(ecColonExpected);
    return false;
  }
  p.NextToken();
  return onType();
}

// params -> [ "(" param-group {";" param-group} ")" ]
// Absent when the current token is not "("; true when read whole.
template <class OnName, class OnType, class OnError>
bool ReadParameterList(TPSPascalParser& p, ParameterListRules rules, OnName&& onName, OnType&& onType,
                       OnError&& onError) {
  if (p.TokenKind() != CSTI_OpenRound) return true;
  p.NextToken();
  if (!(rules.emptyAllowed && p.TokenKind() == CSTI_CloseRound)) {
    for (;;) {
      if (!ReadParameterGroup(p, onName, onType, onError)) return false;
      if (p.TokenKind() == CSTI_CloseRound) break;
      if (p.TokenKind() != CSTI_SemiColon) {
        onError(ecSemicolonExpected);
        return false;
      }
      p.NextToken();
      if (rules.closeAfterSemicolon && p.TokenKind() == CSTI_CloseRound) break;
    }
  }
  p.NextToken();
  return true;
}
