#pragma once
// The forms of the compiler's own built-in headers, parsed when the program
// is built (compiler/generate/formgen.cpp), so that a compilation registers
// its built-ins without parsing their texts.

#include <string_view>

#include "compiler/packedforms.h"

// The built-in headers, sorted by (openArrays, requireSemicolon, text).
const PackedForms& PrebuiltHeaders();

// The built-in form of `text` under these grammar options; null for any
// text that is not a built-in header (it is then parsed). The form stays
// valid until the next call on the same thread.
const HeaderFormData* PrebuiltHeader(std::string_view text, bool openArrays, bool requireSemicolon);
