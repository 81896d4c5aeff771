#pragma once
// Reading literals from their token texts, shared by the constant-expression
// reader and the expression parser.

#include <string>
#include <string_view>

#include "compiler/constvalue.h"

class TPSPascalCompiler;
class TPSPascalParser;

// True when the current token starts a literal: a decimal, hexadecimal or
// real number, a string or a #-character code.
bool IsLiteralToken(const TPSPascalParser& parser);

// Reads the literal at the current token of `parser` and advances past it.
// Adjacent string and #n parts are joined. Types: integers S32 when they fit,
// else U32, else S64; reals Extended; one character Char, more String; a #n
// above 255 makes WideChar or WideString. False after recording an error
// ("Math Error" for a number out of range, "Char error" for a character
// code above 65535 or without digits, "Syntax error" for a lone "$").
bool ReadLiteral(TPSPascalCompiler& compiler, TPSPascalParser& parser, ConstValue& out);

// The bytes of a string token ('it''s' gives it's).
std::string UnquoteString(std::string_view token);
