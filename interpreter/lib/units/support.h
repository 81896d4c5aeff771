#pragma once
// What the routines of the `uses` units share: lists of strings in and out
// of dynamic arrays, and handles (maps, open text files) that live as long as
// the run and that a script cannot forge.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <functional>
#include <unordered_map>
#include <vector>

#include "interpreter/host.h"

namespace qunits {

// Parameter i, an array of string (a dynamic or open array), element by element.
std::vector<std::string> StringsArg(const qvm::HostCall& c, int i, const char* routine);
// The result, a dynamic array of string.
void ReturnStrings(const qvm::HostCall& c, const std::vector<std::string>& items);

// "'name'": a name as error texts quote it (in the run code page).
std::string Quoted(std::string_view runText);

// Raises erException with "Routine: text".
[[noreturn]] void Fail(const char* routine, const std::string& text);

// Handles of one kind: positive numbers handed out in order and never given
// again in the same run, so a stale copy is told from a live one.
template <class T>
class HandleTable {
 public:
  int Add(std::unique_ptr<T> item) {
    const int handle = ++last_;
    items_.emplace(handle, std::move(item));
    return handle;
  }
  // The live item, or a run-time error naming the routine and the handle.
  T& Get(int64_t handle, const char* routine, const char* what) {
    auto it = items_.find(handle);
    if (it == items_.end()) Unknown(handle, routine, what);
    return *it->second;
  }
  void Free(int64_t handle, const char* routine, const char* what) {
    if (items_.erase(handle) == 0) Unknown(handle, routine, what);
  }
  size_t size() const { return items_.size(); }

 private:
  [[noreturn]] void Unknown(int64_t handle, const char* routine, const char* what) const {
    Fail(routine, std::to_string(handle) + (handle > 0 && handle <= last_
                                                ? " is a " + std::string(what) + " handle already freed"
                                                : " is not a " + std::string(what) + " handle"));
  }

  std::unordered_map<int64_t, std::unique_ptr<T>> items_;
  int last_ = 0;
};

// A map of the Maps unit: string keys; a value is text, or a number that
// MapAdd can add to without parsing it again.
struct MapValue {
  std::string text;
  int64_t number = 0;
  bool isNumber = false;
};
struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};
struct Map {
  std::unordered_map<std::string, MapValue, StringHash, std::equal_to<>> entries;
};
// The map behind a handle, for the units that read maps (Json).
Map& MapOf(qvm::HostCall& c, int64_t handle, const char* routine);
// A value's text: a number in decimal.
std::string MapText(const MapValue& v);

// A file OpenText opened: read in large blocks, cut into lines on demand.
struct TextReader {
  int fd = -1;
  std::string buffer;
  size_t at = 0;        // the next unread byte of buffer
  bool ended = false;   // read(2) gave 0 or failed
  bool skipLf = false;  // the last line ended with CR at the buffer's end
  ~TextReader();
};

// The handles and counts of one run, made on first use and freed with its RunContext.
struct UnitState {
  HandleTable<Map> maps;
  HandleTable<TextReader> readers;
  int listSkipped = 0;  // entries the last ListFolder or ListSubfolders could not read
  ~UnitState();
};
UnitState& StateOf(qvm::RunContext& run);

// Every unit's routines go into the host table once.
void RegisterFolders(qvm::HostTable& t);
void RegisterTextFiles(qvm::HostTable& t);
void RegisterStrings(qvm::HostTable& t);
void RegisterMaps(qvm::HostTable& t);
void RegisterProcesses(qvm::HostTable& t);
void RegisterJson(qvm::HostTable& t);

}  // namespace qunits
