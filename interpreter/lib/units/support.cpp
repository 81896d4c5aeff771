// Arrays of strings in and out of host routines, errors, and the per-run
// handle tables of the `uses` units.

#include "interpreter/lib/units/support.h"

#include <unistd.h>

namespace qunits {

std::vector<std::string> StringsArg(const qvm::HostCall& c, int i, const char* routine) {
  const qvm::HostArg& a = c.arg(i);
  if (!a.type || a.type->kind != qvm::Kind::Array || !a.type->element ||
      (a.type->element->kind != qvm::Kind::String && a.type->element->kind != qvm::Kind::PChar))
    qvm::Raise(qvm::ErrorKind::ErTypeMismatch, std::string(routine) + ": an array of string is expected");
  std::vector<std::string> items;
  // a.p is the address of the variable holding the block pointer, and a null block is an empty
  // array. The items are copied, so the list doesn't depend on the script's array afterwards.
  qvm::ArrBlock* block = *static_cast<qvm::ArrBlock* const*>(a.p);
  if (!block) return items;
  items.reserve(block->length);
  for (uint32_t k = 0; k < block->length; ++k)
    items.emplace_back(qvm::StrView(block->data() + size_t{k} * a.type->element->size));
  return items;
}

void ReturnStrings(const qvm::HostCall& c, const std::vector<std::string>& items) {
  const qvm::TypeInfo& type = *c.result().type;
  if (type.kind != qvm::Kind::Array || !type.element || type.element->kind != qvm::Kind::String)
    qvm::Raise(qvm::ErrorKind::ErTypeMismatch, "an array of string result is expected");
  // Checked before the size is narrowed to uint32_t for NewArray.
  if (items.size() > 0x7FFFFFFF) qvm::Raise(qvm::ErrorKind::erOutOfMemory, "more than 2147483647 strings");
  // An empty list is returned as a null block, the form StringsArg reads back as no items.
  qvm::ArrBlock* block = items.empty() ? nullptr : qvm::NewArray(*type.element, static_cast<uint32_t>(items.size()));
  for (size_t k = 0; k < items.size(); ++k) qvm::StoreStr(block->data() + k * type.element->size, items[k]);
  // The old result is finalized only after the new block is filled, and its pointer is then
  // overwritten.
  qvm::FinalizeValue(type, c.result().p);
  *static_cast<qvm::ArrBlock**>(c.result().p) = block;
}

std::string Quoted(std::string_view runText) { return "'" + std::string(runText) + "'"; }

void Fail(const char* routine, const std::string& text) {
  qvm::Raise(qvm::ErrorKind::erException, std::string(routine) + ": " + text);
}

TextReader::~TextReader() {
  // fd is still -1 when the open failed. Otherwise this closes the file on CloseText, at the end
  // of the run, and when OpenText raises after opening.
  if (fd >= 0) close(fd);
}

UnitState::~UnitState() = default;

UnitState& StateOf(qvm::RunContext& run) {
  // Made on the first call and the same object for the rest of the run, so handles from one
  // routine are found by the next. make_shared records the deleter for UnitState, whatever pointer
  // type the run holds it by.
  if (!run.unitState) run.unitState = std::make_shared<UnitState>();
  return *static_cast<UnitState*>(run.unitState.get());
}

Map& MapOf(qvm::HostCall& c, int64_t handle, const char* routine) {
  return StateOf(c.run()).maps.Get(handle, routine, "map");
}

std::string MapText(const MapValue& v) { return v.isNumber ? std::to_string(v.number) : v.text; }

}  // namespace qunits

namespace qvm {

// The units' routines beside the SYSTEM families (called from HostTable::Default).
void RegisterUnits(HostTable& t) {
  qunits::RegisterFolders(t);
  qunits::RegisterTextFiles(t);
  qunits::RegisterStrings(t);
  qunits::RegisterMaps(t);
  qunits::RegisterProcesses(t);
  qunits::RegisterJson(t);
}

}  // namespace qvm
