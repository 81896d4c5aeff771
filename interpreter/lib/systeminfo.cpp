// System information: DiskFree, DiskSize, GetComputerNetName,
// GetCurrentUserName, UpTime, GetMemoryInfo and GetCPUInfo, from statvfs,
// /proc and /sys.

#include <pwd.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "interpreter/host.h"
#include "interpreter/lib/systeminfo_routines.h"

namespace qlib {

namespace {

// Answers script queries about disks, names, uptime, memory and processor by reading the running
// Linux system. For memory and CPU, the Read functions fetch /proc and /sys texts and hand them to
// Parse functions, which work only on their arguments. The qvm::HostCall bindings near the end
// call these functions and write the results into the script's return value or numbered
// parameters, and a table gives the bindings to the host. No state is kept between calls, so each
// query reads the system afresh. A missing text file reads as empty text, which the parsers turn
// into zeros, empty strings or a fallback source.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  // Copies until end of file instead of asking for a size first, because /proc files report a size
  // of 0.
  text << in.rdbuf();
  return text.str();
}

std::optional<int64_t> ReadNumberFile(const std::string& path) {
  const std::string text = ReadFile(path);
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  // No digits were consumed, so a word is told apart from a genuine 0. The newline after a number
  // simply ends the parse.
  if (end == text.c_str()) return std::nullopt;  // "max": no limit
  return static_cast<int64_t>(v);
}

std::string Trimmed(std::string_view s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  const size_t e = s.find_last_not_of(" \t\r");
  return std::string(s.substr(b, e - b + 1));
}

// Null for an unmapped number makes both callers return -1 before statvfs is reached.
const char* DiskPath(int64_t diskNumber) {
  if (diskNumber == 0) return ".";
  if (diskNumber == 3) return "/";
  return nullptr;
}

}  // namespace

int64_t DiskFree(int64_t diskNumber) {
  struct statvfs st;
  const char* path = DiskPath(diskNumber);
  if (!path || statvfs(path, &st) != 0) return -1;
  // f_bavail leaves out blocks reserved for root, so this can be less than the raw free space.
  // Block counts are in f_frsize units, and both factors are widened first: 1000 blocks of 4096
  // give 4096000.
  return static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
}

int64_t DiskSize(int64_t diskNumber) {
  struct statvfs st;
  const char* path = DiskPath(diskNumber);
  if (!path || statvfs(path, &st) != 0) return -1;
  return static_cast<int64_t>(st.f_blocks) * static_cast<int64_t>(st.f_frsize);
}

std::string ComputerName() {
  // Zero-filled and offered one byte short, so the name stays terminated even if gethostname fills
  // the space it was given.
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

std::string CurrentUserName() {
  std::vector<char> buffer(16384);
  passwd entry;
  passwd* found = nullptr;
  // A return of 0 with found still null means the user id has no entry, hence both tests. pw_name
  // points into buffer, so it must be copied into the returned string before buffer goes away.
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found) return found->pw_name;
  const char* user = getenv("USER");
  return user ? user : "";
}

// Each unit is the total in that unit, reduced by the next larger one. 90061 gives 1 day, 25 % 24
// = 1 hour, 1501 % 60 = 1 minute and 1 second.
Uptime SplitUptime(int64_t totalSeconds) {
  Uptime u;
  u.days = totalSeconds / 86400;
  u.hours = totalSeconds / 3600 % 24;
  u.minutes = totalSeconds / 60 % 60;
  u.seconds = totalSeconds % 60;
  return u;
}

Uptime ReadUptime() {
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return SplitUptime(ts.tv_sec);
}

MemoryInfo ParseMemoryInfo(std::string_view meminfo, std::optional<int64_t> cgroupLimit,
                           std::optional<int64_t> cgroupUsage) {
  // available starts at -1 so that a missing MemAvailable line differs from a reported 0.
  int64_t total = 0, available = -1, free = 0, swapTotal = 0, swapFree = 0;
  std::istringstream lines{std::string(meminfo)};
  std::string line;
  while (std::getline(lines, line)) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string key = line.substr(0, colon);
    // strtoll skips the padding and stops at the unit: "  16384 kB" becomes 16384 * 1024 =
    // 16777216 bytes.
    const int64_t bytes = std::strtoll(line.c_str() + colon + 1, nullptr, 10) * 1024;
    if (key == "MemTotal") total = bytes;
    else if (key == "MemAvailable") available = bytes;
    else if (key == "MemFree") free = bytes;
    else if (key == "SwapTotal") swapTotal = bytes;
    else if (key == "SwapFree") swapFree = bytes;
  }
  if (available < 0) available = free;  // kernels before 3.14
  if (cgroupLimit && *cgroupLimit > 0 && *cgroupLimit < total) {
    total = *cgroupLimit;
    // Use above the limit leaves 0, not a negative amount, and unknown use counts as 0. With 8 GiB
    // of memory, a 2 GiB limit and 1.5 GiB used, at most 0.5 GiB is available, so the load is at
    // least 75.
    const int64_t left = std::max<int64_t>(0, total - cgroupUsage.value_or(0));
    available = std::min(available, left);
  }
  // Keeps available within total, which holds the load between 0 and 100.
  available = std::min(available, total);
  MemoryInfo m;
  m.totalPhys = total;
  m.availPhys = available;
  m.totalPage = total + swapTotal;
  m.availPage = available + swapFree;
  if (total > 0)
    m.load = static_cast<int>(std::lround(100.0 * (1.0 - static_cast<double>(available) / static_cast<double>(total))));
  return m;
}

CgroupMemory ReadCgroupMemory(std::string_view procSelfCgroup, const std::string& fsRoot) {
  CgroupMemory best;
  std::istringstream lines{std::string(procSelfCgroup)};
  std::string line;
  while (std::getline(lines, line)) {
    // "0::/path" (v2) or "4:memory:/path" (v1).
    const size_t first = line.find(':');
    // Only the first two colons separate fields, so a path containing colons stays whole. If the
    // first is missing, npos + 1 wraps to 0 and this search fails as well.
    const size_t second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    std::string path = line.substr(second + 1);
    std::string mount, limitFile, usageFile;
    if (controllers.empty()) {
      mount = fsRoot + "/sys/fs/cgroup";
      limitFile = "/memory.max";
      // The added commas make the match cover a whole controller name: "cpu,memory" matches,
      // "name=memory" does not.
      usageFile = "/memory.current";
    } else if (("," + controllers + ",").find(",memory,") != std::string::npos) {
      mount = fsRoot + "/sys/fs/cgroup/memory";
      limitFile = "/memory.limit_in_bytes";
      usageFile = "/memory.usage_in_bytes";
    } else {
      continue;
    }
    // The cgroup and each ancestor up to the mount's root (a limit above
    // applies as well); inside a cgroup namespace the path may not exist.
    while (true) {
      const std::string folder = mount + (path == "/" ? "" : path);
      const std::optional<int64_t> limit = ReadNumberFile(folder + limitFile);
      // Strictly lower, so on a tie the cgroup nearest the process keeps its limit and usage. Both
      // values must come from the same folder, since their difference is what remains.
      if (limit && (!best.limit || *limit < *best.limit)) {
        best.limit = limit;
        best.usage = ReadNumberFile(folder + usageFile);
      }
      if (path.empty() || path == "/") break;
      const size_t slash = path.rfind('/');
      // Steps up one level: "/a/b" becomes "/a", then "/", which is read once before the loop
      // ends.
      path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
    }
  }
  return best;
}

MemoryInfo ReadMemoryInfo() {
  const CgroupMemory cg = ReadCgroupMemory(ReadFile("/proc/self/cgroup"));
  return ParseMemoryInfo(ReadFile("/proc/meminfo"), cg.limit, cg.usage);
}

CpuInfo ParseCpuInfo(std::string_view cpuinfo, std::optional<int64_t> maxKhz) {
  std::string modelName, vendor, family, model, stepping, mhz;
  std::string armImplementer, armArchitecture, armPart, armRevision;
  std::istringstream lines{std::string(cpuinfo)};
  std::string line;
  bool seenProcessor = false;
  while (std::getline(lines, line)) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string key = Trimmed(std::string_view(line).substr(0, colon));
    const std::string value = Trimmed(std::string_view(line).substr(colon + 1));
    if (key == "processor") {
      // Some ARM texts list the processors first and the CPU details afterwards, so a second
      // "processor" line ends the scan only once a model name or part is known.
      if (seenProcessor && !(modelName.empty() && armPart.empty())) break;  // the first only
      seenProcessor = true;
    }
    // The first non-empty value wins. Keys are compared whole, so "model" does not pick up "model
    // name".
    auto set = [&](const char* k, std::string& into) {
      if (key == k && into.empty()) into = value;
    };
    set("model name", modelName);
    set("vendor_id", vendor);
    set("cpu family", family);
    set("model", model);
    set("stepping", stepping);
    set("cpu MHz", mhz);
    set("CPU implementer", armImplementer);
    set("CPU architecture", armArchitecture);
    set("CPU part", armPart);
    set("CPU revision", armRevision);
  }
  CpuInfo info;
  info.name = modelName;
  info.vendor = vendor;
  if (!vendor.empty()) {
    info.identifier = std::string(vendor == "GenuineIntel" ? "Intel64" : "AMD64") + " Family " + family + " Model " +
                      model + " Stepping " + stepping;
  } else if (!armImplementer.empty()) {
    // Base 16 accepts the "0x" prefix. Codes not listed below keep their raw text as the vendor.
    const long code = std::strtol(armImplementer.c_str(), nullptr, 16);
    switch (code) {
    case 0x41: info.vendor = "ARM"; break;
    case 0x42: info.vendor = "Broadcom"; break;
    case 0x43: info.vendor = "Cavium"; break;
    case 0x48: info.vendor = "HiSilicon"; break;
    case 0x4e: info.vendor = "NVIDIA"; break;
    case 0x51: info.vendor = "Qualcomm"; break;
    case 0x61: info.vendor = "Apple"; break;
    case 0xc0: info.vendor = "Ampere"; break;
    default: info.vendor = armImplementer;
    }
    // "0xd0c" becomes "D0C", giving "ARMv8 Family 8 Model D0C Revision 1" for architecture 8,
    // revision 1.
    std::string part = armPart.rfind("0x", 0) == 0 ? armPart.substr(2) : armPart;
    std::transform(part.begin(), part.end(), part.begin(), ::toupper);
    info.identifier =
        "ARMv" + armArchitecture + " Family " + armArchitecture + " Model " + part + " Revision " + armRevision;
    if (info.name.empty()) info.name = info.vendor + " " + part;
  }
  double megahertz = 0;
  // The cpufreq maximum is preferred because "cpu MHz" may show a momentary speed; 3600000 kHz
  // gives 3600.
  if (maxKhz && *maxKhz > 0) megahertz = static_cast<double>(*maxKhz) / 1000.0;
  else if (!mhz.empty()) megahertz = std::strtod(mhz.c_str(), nullptr);
  // The bounds are long to match lround's result, as std::clamp needs one common type.
  info.mhz = static_cast<int>(std::clamp(std::lround(megahertz), 0L, 65535L));
  return info;
}

CpuInfo ReadCpuInfo() {
  return ParseCpuInfo(ReadFile("/proc/cpuinfo"),
                      ReadNumberFile("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq"));
}

}  // namespace qlib

namespace {

void DiskFree(qvm::HostCall& c) { c.ReturnInt(qlib::DiskFree(c.Int(0))); }
void DiskSize(qvm::HostCall& c) { c.ReturnInt(qlib::DiskSize(c.Int(0))); }
void GetComputerNetName(qvm::HostCall& c) { c.ReturnStr(qvm::FromUtf8(qlib::ComputerName())); }
void GetCurrentUserName(qvm::HostCall& c) { c.ReturnStr(qvm::FromUtf8(qlib::CurrentUserName())); }

void UpTime(qvm::HostCall& c) {
  const qlib::Uptime u = qlib::ReadUptime();
  c.SetInt(0, u.days);
  c.SetInt(1, u.hours);
  c.SetInt(2, u.minutes);
  c.SetInt(3, u.seconds);
}

// One reading supplies the five outputs, so they agree with each other. The indexes are the
// script's parameter positions and must keep this order.
void GetMemoryInfo(qvm::HostCall& c) {
  const qlib::MemoryInfo m = qlib::ReadMemoryInfo();
  c.SetInt(0, m.load);
  c.SetInt(1, m.totalPhys);
  c.SetInt(2, m.availPhys);
  c.SetInt(3, m.totalPage);
  c.SetInt(4, m.availPage);
}

void GetCPUInfo(qvm::HostCall& c) {
  const qlib::CpuInfo cpu = qlib::ReadCpuInfo();
  c.SetStr(0, qvm::FromUtf8(cpu.name));
  c.SetInt(1, cpu.mhz);
  c.SetStr(2, qvm::FromUtf8(cpu.vendor));
  c.SetStr(3, qvm::FromUtf8(cpu.identifier));
}

const qvm::HostRoutine kRoutines[] = {
    {"DISKFREE", DiskFree},
    {"DISKSIZE", DiskSize},
    {"GETCOMPUTERNETNAME", GetComputerNetName},
    {"GETCURRENTUSERNAME", GetCurrentUserName},
    {"UPTIME", UpTime},
    {"GETMEMORYINFO", GetMemoryInfo},
    {"GETCPUINFO", GetCPUInfo},
};

}  // namespace

namespace qvm {
void RegisterSystemInfo(HostTable& t) { t.Add(kRoutines, std::size(kRoutines)); }
}  // namespace qvm
