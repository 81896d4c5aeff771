#pragma once
// The record listing: each procedure's records after optimisation, with the
// handler names of the handler table and their operands (qn --list-records).

#include <string>

#include "interpreter/code.h"

namespace qvm {

// One line: the record's index, image offset, handler and its operands.
std::string RecordText(const Program& prog, const ProcDesc& proc, size_t index);
// Every script procedure's records.
std::string ListRecords(const Program& prog);

}  // namespace qvm
