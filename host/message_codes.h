#pragma once
// The name of a compiler message's code ("ecUnknownIdentifier"), the anchor
// of its entry in the help's messages chapter; empty for an unknown code.

#include <string>

class TPSPascalCompilerMessage;

namespace quarn {
std::string MessageCodeName(const TPSPascalCompilerMessage& message);
}
