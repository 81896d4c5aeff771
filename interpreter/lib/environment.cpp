// The environment and the program's identity: GetEnvValue, SetEnvValue,
// GetQuarnVer, GetQuarnReleaseDate, and the constant functions of the file
// attributes (faReadOnly..faAnyFile) and the registry roots (HKEY_*).

#include <cerrno>
#include <cstdlib>
#include <iterator>

#include "interpreter/host.h"
#include "interpreter/lib/environment_routines.h"

// Set by the build (interpreter/CMakeLists.txt) from the project version.
#ifndef QUARN_VERSION_MAJOR
#error "QUARN_VERSION_MAJOR and the other version definitions come from the build"
#endif

namespace qlib {

std::string GetEnvValue(std::string_view name) {
  const char* v = getenv(qvm::ToUtf8(name).c_str());
  return v ? qvm::FromUtf8(v) : std::string();
}

int SetEnvValue(std::string_view name, std::string_view value) {
  if (name.empty() || name.find('=') != std::string_view::npos) return EINVAL;
  const std::string osName = qvm::ToUtf8(name);
  if (name.find('\0') != std::string_view::npos || value.find('\0') != std::string_view::npos) return EINVAL;
  const int rc = value.empty() ? unsetenv(osName.c_str()) : setenv(osName.c_str(), qvm::ToUtf8(value).c_str(), 1);
  return rc == 0 ? 0 : errno;
}

QuarnVersion GetQuarnVer() {
  return {QUARN_VERSION_MAJOR, QUARN_VERSION_MINOR, QUARN_VERSION_PATCH, QUARN_BUILD_NUMBER};
}

std::string GetQuarnReleaseDate() { return QUARN_RELEASE_DATE; }

}  // namespace qlib

namespace qvm {
namespace {

void GetEnvValue(HostCall& c) { c.ReturnStr(qlib::GetEnvValue(c.Str(0))); }
void SetEnvValue(HostCall& c) { c.ReturnInt(qlib::SetEnvValue(c.Str(0), c.Str(1))); }

void GetQuarnVer(HostCall& c) {
  const qlib::QuarnVersion v = qlib::GetQuarnVer();
  c.SetInt(0, v.major);
  c.SetInt(1, v.minor);
  c.SetInt(2, v.release);
  c.SetInt(3, v.build);
}

void GetQuarnReleaseDate(HostCall& c) { c.ReturnStr(qlib::GetQuarnReleaseDate()); }

// Functions returning one constant each.
template <int64_t Value>
void Constant(HostCall& c) {
  c.ReturnInt(Value);
}

const HostRoutine kRoutines[] = {
    {"GETENVVALUE", GetEnvValue},
    {"SETENVVALUE", SetEnvValue},
    {"GETQUARNVER", GetQuarnVer},
    {"GETQUARNRELEASEDATE", GetQuarnReleaseDate},
    {"FAREADONLY", Constant<1>},
    {"FAHIDDEN", Constant<2>},
    {"FASYSFILE", Constant<4>},
    {"FADIRECTORY", Constant<16>},
    {"FAARCHIVE", Constant<32>},
    {"FASYMLINK", Constant<64>},
    {"FAANYFILE", Constant<63>},
    {"HKEY_CLASSES_ROOT", Constant<0x80000000>},
    {"HKEY_CURRENT_USER", Constant<0x80000001>},
    {"HKEY_LOCAL_MACHINE", Constant<0x80000002>},
    {"HKEY_USERS", Constant<0x80000003>},
    {"HKEY_PERFORMANCE_DATA", Constant<0x80000004>},
    {"HKEY_HKEY_CURRENT_CONFIG", Constant<0x80000005>},
    {"HKEY_DYN_DATA", Constant<0x80000006>},
};

}  // namespace

void RegisterEnvironment(HostTable& t) { t.Add(kRoutines, std::size(kRoutines)); }

}  // namespace qvm
