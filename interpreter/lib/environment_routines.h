#pragma once
// The environment routines as plain functions (names and values in the run
// code page).

#include <string>
#include <string_view>

namespace qlib {

std::string GetEnvValue(std::string_view name);
// 0 when successful, else the errno (22 for '' or '=' in the name); an
// empty value removes the variable.
int SetEnvValue(std::string_view name, std::string_view value);

struct QuarnVersion {
  int major, minor, release, build;
};
QuarnVersion GetQuarnVer();
std::string GetQuarnReleaseDate();  // "dd.mm.yyyy"

}  // namespace qlib
