#pragma once
// The signatures of the routines the compiler declares for scripts (its
// built-ins, the SYSTEM declarations and the units' declarations), read from the compiler's own
// registration so that the loader checks images against the same text.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qvm {

struct HostSignature {
  std::string name;        // as declared ("WriteLn")
  std::string importDecl;  // [has result][1 for var/out, 0 for value per parameter]
  uint8_t resultBase = 0;  // the compiler's base type codes; 0 for untyped
  std::vector<uint8_t> paramBases;
};

// Null when the compiler declares no routine of that (upper-case) name.
const HostSignature* FindHostSignature(std::string_view upperName);

}  // namespace qvm
