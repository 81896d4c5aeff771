#pragma once
// The record optimiser: after lowering, drops records that do nothing,
// specialises element places and fuses common sequences of records into one.

#include <cstdint>
#include <vector>

#include "interpreter/code.h"

namespace qvm {

// Optimises one procedure's records in place. `statementStarts` (sorted image
// offsets, may be null) are kept as record boundaries: no fusion swallows the
// record a statement starts on, so a debugger can stop there.
void OptimizeCode(Program& prog, ProcDesc& proc, const std::vector<uint32_t>* statementStarts = nullptr);

}  // namespace qvm
