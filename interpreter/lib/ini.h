#pragma once
// INI files for the script library: `[section]`, `key=value`, comments
// starting with ';' or '#'. Edits keep every other line, comment and line
// end as they are; new lines take the file's own line end. Section and key
// names are compared with case, or folded as AnsiUppercase folds them in the
// code page. The HostCall bindings live in ini.cpp.

#include <csignal>
#include <string>
#include <string_view>

#include "interpreter/lib/files.h"
#include "interpreter/values.h"

namespace qlib {

struct IniName {
  std::string_view section, key;
  bool caseSensitive = false;
  qvm::CodePage cp = qvm::CodePage::Utf8;
};

// The value of the first matching key of the first matching section, blanks
// around it trimmed and one pair of surrounding double quotes removed; false
// when there is none.
bool IniFind(std::string_view text, const IniName& name, std::string& value);
// The text with the key set: the first matching line replaced, or a line
// added at the end of the section, or the section added at the end.
std::string IniSet(std::string_view text, const IniName& name, std::string_view value);
// Why the section, key or value cannot be written so that it reads back;
// empty when they can.
std::string IniCheckArguments(const IniName& name, std::string_view value);

// '' when the file, section or key is missing.
std::string LoadValueFromIni(const std::string& path, const IniName& name);
// Under flock of a lock file beside the file, reads it again, then writes
// the edited text to a temporary file (the file's mode and owner), fsyncs it
// and renames it onto the resolved path: a symlink stays a symlink.
// While it waits for another writer's lock, a signal that sets *interrupted
// (the run's flag) ends the wait with EINTR.
FsResult SaveValueToIni(const std::string& path, const IniName& name, std::string_view value,
                        const volatile std::sig_atomic_t* interrupted = nullptr);

}  // namespace qlib
