#pragma once
// A readable listing of a compiled image: header, types with their indexes,
// procedures, variables, and each script procedure's code one instruction per
// line (offset, opcode name, decoded operands, jump targets as offsets).

#include <string>

#include "compiler/imagereader.h"

namespace qimage {

std::string ListImage(const Image& image);

// Reads and lists `bytes`; a damaged image gives false and the reason.
bool ListImageBytes(const std::string& bytes, std::string& listing, std::string& error);

// The text of one operand ("G0", "L2[#1]", "P1[L3]", "<S32> 5").
std::string OperandText(const Image& image, const qcode::Operand& op);

}  // namespace qimage
