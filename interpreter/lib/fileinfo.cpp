// GetFileVersion and GetUNCFileName.
#include "interpreter/lib/fileinfo.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "interpreter/host.h"
#include "interpreter/lib/pefile.h"

namespace qlib {

namespace {

// mountinfo writes blanks, tabs, newlines and backslashes in names as \ooo.
std::string Unescape(std::string_view field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' && field[i + 2] >= '0' &&
        field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

struct Mount {
  std::string root;  // the folder of the file system mounted here
  std::string mountPoint;
  std::string type;
  std::string source;
};

// "36 35 98:0 /mnt1 /mnt/parent rw,noatime master:1 - ext3 /dev/root rw": the
// optional fields end at the lone "-".
bool ParseMountLine(const std::string& line, Mount& m) {
  std::istringstream words(line);
  std::vector<std::string> fields;
  for (std::string w; words >> w;) fields.push_back(w);
  size_t dash = 6;
  while (dash < fields.size() && fields[dash] != "-") ++dash;
  if (fields.size() < 5 || dash + 2 >= fields.size()) return false;
  m.root = Unescape(fields[3]);
  m.mountPoint = Unescape(fields[4]);
  m.type = fields[dash + 1];
  m.source = Unescape(fields[dash + 2]);
  return true;
}

bool Inside(const std::string& path, const std::string& mountPoint) {
  if (mountPoint == "/") return !path.empty() && path[0] == '/';
  return path.compare(0, mountPoint.size(), mountPoint) == 0 &&
         (path.size() == mountPoint.size() || path[mountPoint.size()] == '/');
}

}  // namespace

std::string NetworkName(const std::string& resolved, std::string_view mountinfo) {
  // The mount that holds the path is the one with the longest mount point;
  // of equal ones, the last (it was mounted over the others).
  std::istringstream lines{std::string(mountinfo)};
  Mount best;
  bool found = false;
  for (std::string line; std::getline(lines, line);) {
    Mount m;
    if (!ParseMountLine(line, m) || !Inside(resolved, m.mountPoint)) continue;
    if (!found || m.mountPoint.size() >= best.mountPoint.size()) {
      best = m;
      found = true;
    }
  }
  if (!found) return "";
  std::string rest = best.root == "/" ? "" : best.root;
  rest += resolved.substr(best.mountPoint == "/" ? 0 : best.mountPoint.size());
  if (best.type == "cifs" || best.type == "smb3") {
    // "//server/share" -> "\\server\share", and the rest with backslashes.
    std::string unc = best.source + rest;
    for (char& c : unc)
      if (c == '/') c = '\\';
    return unc;
  }
  if (best.type == "nfs" || best.type == "nfs4") {
    std::string source = best.source;
    if (!rest.empty() && !source.empty() && source.back() == '/') source.pop_back();
    return source + rest;
  }
  return "";
}

std::string UncFileName(const std::string& path) {
  namespace fs = std::filesystem;
  if (path.empty()) return "";
  std::error_code ec;
  const fs::path absolute = fs::absolute(fs::path(path), ec).lexically_normal();
  if (ec) return path;
  const fs::path resolved = fs::weakly_canonical(absolute, ec);
  std::ifstream in("/proc/self/mountinfo");
  const std::string mountinfo((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string network = ec ? "" : NetworkName(resolved.string(), mountinfo);
  return network.empty() ? absolute.string() : network;
}

}  // namespace qlib

namespace qvm {

namespace {

void GetFileVersion(HostCall& c) { c.ReturnStr(FromUtf8(qlib::PeFileVersion(ToUtf8(c.Str(0))))); }
void GetUNCFileName(HostCall& c) { c.ReturnStr(FromUtf8(qlib::UncFileName(ToUtf8(c.Str(0))))); }

const HostRoutine kRoutines[] = {
    {"GETFILEVERSION", GetFileVersion},
    {"GETUNCFILENAME", GetUNCFileName},
};

}  // namespace

void RegisterFileInfo(HostTable& t) { t.Add(kRoutines, std::size(kRoutines)); }

}  // namespace qvm
