// uses Maps: string keys to string or Int64 values behind integer handles.
// Keys and values are the script's bytes; MapKeys sorts them bytewise.

#include <algorithm>
#include <charconv>

#include "interpreter/lib/units/support.h"

namespace qunits {

namespace {

using qvm::HostCall;

// Each map routine but MapCreate takes the handle as parameter 0. MapOf raises for a handle that
// was never given or is already freed, so the callers go on with a live map.
Map& MapArg(HostCall& c, const char* routine) { return MapOf(c, c.Int(0), routine); }

// A value read as a number: a number as it is, text as a whole decimal Int64.
int64_t NumberOf(const MapValue& v, std::string_view key, const char* routine) {
  if (v.isNumber) return v.number;
  // from_chars takes an optional '-' and digits, but no leading blanks and no '+'. "12x" stops at
  // the x, so ptr stays short of end and the value is refused; digits beyond Int64 set ec.
  int64_t n = 0;
  const char* end = v.text.data() + v.text.size();
  const auto [ptr, ec] = std::from_chars(v.text.data(), end, n);
  if (v.text.empty() || ec != std::errc() || ptr != end)
    Fail(routine, "the value " + Quoted(v.text) + " of key " + Quoted(key) + " is not a whole number");
  return n;
}

void MapCreateRoutine(HostCall& c) { c.ReturnInt(StateOf(c.run()).maps.Add(std::make_unique<Map>())); }

void MapSetRoutine(HostCall& c) {
  Map& m = MapArg(c, "MapSet");
  // operator[] makes the entry when the key is new and otherwise gives the old one to overwrite.
  MapValue& v = m.entries[std::string(c.StrRef(1))];
  v.text.assign(c.StrRef(2));
  // isNumber alone decides which field counts; a number left from an earlier MapSetInt stays
  // behind unread.
  v.isNumber = false;
}

void MapGetRoutine(HostCall& c) {
  Map& m = MapArg(c, "MapGet");
  const auto it = m.entries.find(c.StrRef(1));
  // A missing key is no error: the caller's default, parameter 2, comes back and the map is left
  // without the key.
  if (it == m.entries.end()) c.ReturnStr(c.StrRef(2));
  else if (it->second.isNumber) c.ReturnStr(std::to_string(it->second.number));
  else c.ReturnStr(it->second.text);
}

void MapHasRoutine(HostCall& c) {
  Map& m = MapArg(c, "MapHas");
  c.ReturnBool(m.entries.find(c.StrRef(1)) != m.entries.end());
}

void MapDeleteRoutine(HostCall& c) {
  Map& m = MapArg(c, "MapDelete");
  const auto it = m.entries.find(c.StrRef(1));
  // Noted before the erase, which makes the iterator invalid.
  const bool found = it != m.entries.end();
  if (found) m.entries.erase(it);
  c.ReturnBool(found);
}

void MapKeysRoutine(HostCall& c) {
  Map& m = MapArg(c, "MapKeys");
  std::vector<std::string> keys;
  keys.reserve(m.entries.size());
  for (const auto& [key, value] : m.entries) keys.push_back(key);
  // The hash table walks its keys in no fixed order; the sort gives the script the same list for
  // the same keys.
  std::sort(keys.begin(), keys.end());
  ReturnStrings(c, keys);
}

void MapCountRoutine(HostCall& c) { c.ReturnInt(static_cast<int64_t>(MapArg(c, "MapCount").entries.size())); }

void MapClearRoutine(HostCall& c) { MapArg(c, "MapClear").entries.clear(); }

void MapFreeRoutine(HostCall& c) { StateOf(c.run()).maps.Free(c.Int(0), "MapFree", "map"); }

void MapSetIntRoutine(HostCall& c) {
  Map& m = MapArg(c, "MapSetInt");
  MapValue& v = m.entries[std::string(c.StrRef(1))];
  v.text.clear();
  v.number = c.Int(2);
  v.isNumber = true;
}

void MapGetIntRoutine(HostCall& c) {
  Map& m = MapArg(c, "MapGetInt");
  const auto it = m.entries.find(c.StrRef(1));
  // The default stands in for a missing key only; text under the key that is no whole number
  // raises.
  c.ReturnInt(it == m.entries.end() ? c.Int(2) : NumberOf(it->second, it->first, "MapGetInt"));
}

// Totals per key: one lookup, the key copied only the first time.
void MapAddRoutine(HostCall& c) {
  Map& m = MapArg(c, "MapAdd");
  const std::string_view key = c.StrRef(1);
  auto it = m.entries.find(key);
  // A new key starts as the number 0, so the steps below serve both cases: adding 5 to a missing
  // key stores and returns 5.
  if (it == m.entries.end()) it = m.entries.emplace(std::string(key), MapValue{{}, 0, true}).first;
  MapValue& v = it->second;
  // Must come before the text is cleared: it may parse that text, and when it raises, the entry
  // keeps its old value. Text "5" plus 3 becomes the number 8.
  const int64_t before = NumberOf(v, key, "MapAdd");
  v.text.clear();
  v.isNumber = true;
  // Wraps as Int64 arithmetic of the script does.
  v.number = static_cast<int64_t>(static_cast<uint64_t>(before) + static_cast<uint64_t>(c.Int(2)));
  c.ReturnInt(v.number);
}

const qvm::HostRoutine kRoutines[] = {
    {"MAPCREATE", MapCreateRoutine}, {"MAPSET", MapSetRoutine},       {"MAPGET", MapGetRoutine},
    {"MAPHAS", MapHasRoutine},       {"MAPDELETE", MapDeleteRoutine}, {"MAPKEYS", MapKeysRoutine},
    {"MAPCOUNT", MapCountRoutine},   {"MAPCLEAR", MapClearRoutine},   {"MAPFREE", MapFreeRoutine},
    {"MAPSETINT", MapSetIntRoutine}, {"MAPGETINT", MapGetIntRoutine}, {"MAPADD", MapAddRoutine},
};

}  // namespace

void RegisterMaps(qvm::HostTable& t) { t.Add(kRoutines, std::size(kRoutines)); }

}  // namespace qunits
