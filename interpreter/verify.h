#pragma once
// The verifier: interprets one procedure's code abstractly from offset 0
// over the reachable instructions, so that every entry of the frame has a
// known slot and type at every instruction, every join brings the same
// entries, and exception frames open and close in their legal shapes. Its
// results (VerifiedCode) feed lowering, which writes the instruction records.

#include "interpreter/code.h"
#include "interpreter/loader.h"
#include "interpreter/resolve.h"

namespace qvm {

// Whether a value of kind k may stand where a host routine declares the
// compiler's base type `base` (0 for an untyped parameter).
bool HostArgFits(uint8_t base, Kind k);

bool VerifyProcedure(Program& prog, ProcDesc& proc, const qimage::Proc& image, VerifiedCode& out, LoadError& error);

}  // namespace qvm
