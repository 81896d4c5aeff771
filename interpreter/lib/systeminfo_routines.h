#pragma once
// System information for the script library (disks, memory, CPU, uptime,
// names) as plain functions, with the parsers of /proc texts separate from
// the reads, so they can be tested on fixed texts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qlib {

// DiskFree / DiskSize: Delphi's drive numbers, 0 the current folder's file
// system and 3 ("C:") the root; -1 for any other number or a failed statvfs.
int64_t DiskFree(int64_t diskNumber);
int64_t DiskSize(int64_t diskNumber);

std::string ComputerName();     // gethostname, UTF-8
std::string CurrentUserName();  // the effective user's login, else $USER

// Time since boot (CLOCK_BOOTTIME, suspended time included).
struct Uptime {
  int64_t days = 0, hours = 0, minutes = 0, seconds = 0;
};
Uptime SplitUptime(int64_t totalSeconds);
Uptime ReadUptime();

// GetMemoryInfo in bytes, with Windows' meaning of the page file (the commit
// limit: memory plus swap).
struct MemoryInfo {
  int load = 0;  // percent of memory in use, rounded
  int64_t totalPhys = 0, availPhys = 0, totalPage = 0, availPage = 0;
};
// From the text of /proc/meminfo and, when the process's memory cgroup has
// one, its limit and current use: a limit below MemTotal takes its place, and
// what is available is at most what the limit leaves.
MemoryInfo ParseMemoryInfo(std::string_view meminfo, std::optional<int64_t> cgroupLimit,
                           std::optional<int64_t> cgroupUsage);
// The lowest memory limit of the cgroup (v2 memory.max, or v1
// memory.limit_in_bytes) over the process's cgroup and its ancestors, with
// that cgroup's current use. `procSelfCgroup` is the text of
// /proc/self/cgroup; `fsRoot` is put before /sys/fs/cgroup (for tests).
struct CgroupMemory {
  std::optional<int64_t> limit, usage;
};
CgroupMemory ReadCgroupMemory(std::string_view procSelfCgroup, const std::string& fsRoot = "");
MemoryInfo ReadMemoryInfo();

// GetCPUInfo, from the first processor of /proc/cpuinfo; `maxKhz` is
// cpufreq's cpuinfo_max_freq when there is one.
struct CpuInfo {
  std::string name, vendor, identifier;
  int mhz = 0;  // at most 65535 (the script's Word)
};
CpuInfo ParseCpuInfo(std::string_view cpuinfo, std::optional<int64_t> maxKhz);
CpuInfo ReadCpuInfo();

}  // namespace qlib
