// The parameter names shown for the SYSTEM routines (call tips, hover, help),
// from doc/parameter_names.txt; the compiler keeps the declared ones.

#include <algorithm>
#include <cctype>
#include <map>
#include <string_view>

#include "host/quarn.h"

namespace quarn {

namespace {

// Finds a routine's shown parameter names whatever its letter case: the compiled-in entries are
// split at commas into a map keyed by upper-case name, and a lookup upper-cases its argument the
// same way.
std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::vector<std::string> SplitNames(std::string_view list) {
  std::vector<std::string> names;
  std::string name;
  for (char c : list) {
    if (c == ',') {
      names.push_back(name);
      name.clear();
    } else if (c != ' ') {
      name += c;
    }
  }
  // Adds the last name, which no comma follows: "a, b" gives two names, "a," a second, empty one,
  // and an empty list none.
  if (!name.empty() || !names.empty()) names.push_back(name);
  return names;
}

}  // namespace

const std::vector<std::string>& ParameterNames(std::string_view routine) {
  struct Entry {
    const char* routine;
    const char* names;
  };
  static const Entry kEntries[] = {
#include "parameter_names.inc"
  };
  // Built once, on the first call; a routine listed twice keeps its later entry.
  static const std::map<std::string, std::vector<std::string>> table = [] {
    std::map<std::string, std::vector<std::string>> byName;
    for (const Entry& e : kEntries) byName[Upper(e.routine)] = SplitNames(e.names);
    return byName;
  }();
  static const std::vector<std::string> none;
  const auto it = table.find(Upper(routine));
  return it == table.end() ? none : it->second;
}

}  // namespace quarn
