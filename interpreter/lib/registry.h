#pragma once
// The registry of the script library, kept in regedit's `.reg` text format
// (UTF-8), one hive file per root: HKEY_CURRENT_USER in
// $XDG_CONFIG_HOME/quarn/registry/ (default ~/.config), HKEY_LOCAL_MACHINE,
// HKEY_CLASSES_ROOT and HKEY_CURRENT_CONFIG in /etc/quarn/registry/, all in
// $QN_REGISTRY_DIR when that is set. Names and texts here are UTF-8 (the OS
// side); the script bindings in registry.cpp convert from the run code page.
//
// Key and value names compare without case (ASCII, Latin-1 and Cyrillic
// letters) and keep the case they were made with. Every write takes an
// exclusive flock on NAME.reg.lock beside the hive, reads the hive again, and
// replaces it with a complete new file (temporary file, fsync, rename), so
// two writers lose nothing and a reader never sees half a file.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qlib {

enum RegType : uint32_t {
  kRegSz = 1,
  kRegExpandSz = 2,
  kRegBinary = 3,
  kRegDword = 4,
  kRegMultiSz = 7,
};

// The HKEY_* values scripts pass as the root.
constexpr uint32_t kHkeyClassesRoot = 0x80000000u;
constexpr uint32_t kHkeyCurrentUser = 0x80000001u;
constexpr uint32_t kHkeyLocalMachine = 0x80000002u;
constexpr uint32_t kHkeyUsers = 0x80000003u;
constexpr uint32_t kHkeyPerformanceData = 0x80000004u;
constexpr uint32_t kHkeyCurrentConfig = 0x80000005u;
constexpr uint32_t kHkeyDynData = 0x80000006u;

// A value. `data` holds the text in UTF-8 for the string types (the items of
// a multi-string separated by NUL), four little-endian bytes for a DWORD, and
// the bytes themselves for every other type.
struct RegValue {
  std::string name;  // '' is the key's default value
  uint32_t type = kRegSz;
  std::string data;
};

struct RegKey {
  std::string name;
  std::vector<RegValue> values;               // in stored order
  std::vector<std::unique_ptr<RegKey>> keys;  // in stored order

  RegKey* FindKey(std::string_view name) const;
  RegKey& AddKey(std::string_view name);  // the existing one when there is one
  RegValue* FindValue(std::string_view name);
  const RegValue* FindValue(std::string_view name) const;
  bool RemoveKey(std::string_view name);
  bool RemoveValue(std::string_view name);
};

// Names compare by this form: ASCII, Latin-1 and Cyrillic letters upper-cased.
std::string FoldName(std::string_view utf8);

// UTF-8 <-> UTF-16LE bytes (invalid UTF-8 becomes U+FFFD).
std::string Utf8ToUtf16Le(std::string_view utf8);
std::string Utf16LeToUtf8(std::string_view bytes);

// The bytes Windows stores for a value (what RegGetBinary gives for any type):
// UTF-16LE with terminating NULs for the string types.
std::string StoredBytes(const RegValue& value);

// A hive's text: the `.reg` form of the key `root` named `rootName`
// (HKEY_CURRENT_USER, ...). Parsing accepts REGEDIT4 and version 5.00
// headers, CR LF, a UTF-8 or UTF-16LE byte-order mark, comments, line
// continuations and deletion entries; anything else is an error naming the line.
bool ParseHive(std::string_view text, std::string_view rootName, RegKey& root, std::string& error);
std::string FormatHive(const RegKey& root, std::string_view rootName);

// One hive file. Reads see the file as it is now (it is read again when it
// changed on disk); Update edits it under the lock.
class Hive {
 public:
  Hive(std::string path, std::string rootName, bool privateToUser);
  // The current tree; null when the file cannot be read or is not a hive.
  const RegKey* Current();
  // Runs `edit` on the tree read afresh under the lock, and writes the result
  // when it returns true. False when the edit declined, or the hive could not
  // be locked, read or written.
  bool Update(const std::function<bool(RegKey&)>& edit);

 private:
  struct Identity {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = -1;
    int64_t mtimeNs = 0, ctimeNs = 0;
    bool operator==(const Identity&) const = default;
  };
  bool Load(bool force);

  std::string path_, rootName_;
  bool privateToUser_;  // HKEY_CURRENT_USER: folder 0700, file 0600
  std::unique_ptr<RegKey> tree_;
  std::optional<Identity> loaded_;  // what tree_ was read from; a missing file has size -1
};

// The hive of a root, or null for a root that is not emulated (HKU, HKPD,
// HKDD, any other number). The path follows the environment of the moment.
Hive* HiveFor(uint32_t root);
std::string HivePath(uint32_t root);  // '' when not emulated

// The routines on UTF-8 names. A value name is "key\path\value"; a trailing
// '\' names the key's default value.
bool RegSet(uint32_t root, std::string_view name, uint32_t type, std::string data);
std::optional<RegValue> RegGet(uint32_t root, std::string_view name);
bool RegKeyExists(uint32_t root, std::string_view key);
bool RegDelValue(uint32_t root, std::string_view name);
bool RegDelKey(uint32_t root, std::string_view key);  // never the root itself
std::optional<std::vector<std::string>> RegEnumKeys(uint32_t root, std::string_view key);
std::optional<std::vector<std::string>> RegEnumValues(uint32_t root, std::string_view key);

}  // namespace qlib
