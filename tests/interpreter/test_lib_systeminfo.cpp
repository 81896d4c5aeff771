// System information: /proc texts parsed from fixed samples, and the live
// readings checked against /proc and statvfs.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "interpreter/lib/systeminfo_routines.h"
#include "qn_run.h"

namespace {

using namespace qlib;

// The tests cover two layers of the system readings. ParseMemoryInfo, ParseCpuInfo and SplitUptime
// get fixed input, and ReadCgroupMemory gets a made-up folder tree, so exact results can be
// demanded. The live readers are compared with what /proc, statvfs and the C library report on the
// same machine, with tolerances or bounds where values move between two readings.
const char kMeminfo[] =
    "MemTotal:        8000000 kB\n"
    "MemFree:         1000000 kB\n"
    "MemAvailable:    2000000 kB\n"
    "Buffers:           13356 kB\n"
    "SwapTotal:       4000000 kB\n"
    "SwapFree:        3000000 kB\n";

TEST(MemoryInfo, ComesFromMeminfoInBytes) {
  // The two optional arguments are the cgroup's limit and its usage; without them the machine's
  // own figures stand.
  const MemoryInfo m = ParseMemoryInfo(kMeminfo, std::nullopt, std::nullopt);
  EXPECT_EQ(m.totalPhys, 8000000LL * 1024);
  EXPECT_EQ(m.availPhys, 2000000LL * 1024);
  EXPECT_EQ(m.totalPage, 12000000LL * 1024);  // memory plus swap: the commit limit
  // Available memory plus free swap: 2000000 + 3000000 kB.
  EXPECT_EQ(m.availPage, 5000000LL * 1024);
  // Load is the share of memory not available, in percent: (8000000 - 2000000) / 8000000 is 75.
  EXPECT_EQ(m.load, 75);
  // Kernels without MemAvailable: MemFree.
  const MemoryInfo old = ParseMemoryInfo("MemTotal: 3000 kB\nMemFree: 1000 kB\n", {}, {});
  EXPECT_EQ(old.availPhys, 1000 * 1024);
  EXPECT_EQ(old.load, 67);  // 66.7 rounded
}

TEST(MemoryInfo, ALowerCgroupLimitTakesThePlaceOfMemTotal) {
  const int64_t GiB = 1 << 30;
  // A 1 GiB limit with 256 MiB used: 768 MiB available, though the machine has more.
  MemoryInfo m = ParseMemoryInfo(kMeminfo, GiB, GiB / 4);
  EXPECT_EQ(m.totalPhys, GiB);
  EXPECT_EQ(m.availPhys, GiB * 3 / 4);
  // The limit replaces only the memory part; the machine's swap is still added in full.
  EXPECT_EQ(m.totalPage, GiB + 4000000LL * 1024);
  // 256 MiB used of 1 GiB. The sample's own MemAvailable no longer counts once the limit applies.
  EXPECT_EQ(m.load, 25);
  // A limit above the machine's memory changes nothing; a use over it leaves 0.
  m = ParseMemoryInfo(kMeminfo, 64 * GiB, GiB);
  EXPECT_EQ(m.totalPhys, 8000000LL * 1024);
  // Limit minus usage would be -1 GiB here; it must stop at 0, which also keeps the load at 100.
  m = ParseMemoryInfo(kMeminfo, GiB, 2 * GiB);
  EXPECT_EQ(m.availPhys, 0);
  EXPECT_EQ(m.load, 100);
}

TEST(MemoryInfo, TheLowestCgroupLimitOnThePathToTheRootCounts) {
  qntest::TempDir root;
  // The nested cgroup folders must exist before TempDir writes a file into them.
  const auto write = [&](const std::string& file, const std::string& text) {
    std::filesystem::create_directories((root.path / file).parent_path());
    root.Write(file, text);
  };
  // v2: the service's own cgroup has no limit, its parent slice has 2 GiB.
  write("sys/fs/cgroup/system.slice/job.service/memory.max", "max\n");
  write("sys/fs/cgroup/system.slice/job.service/memory.current", "1000\n");
  write("sys/fs/cgroup/system.slice/memory.max", "2147483648\n");
  write("sys/fs/cgroup/system.slice/memory.current", "5000\n");
  // The second argument is put before the /sys/fs/cgroup paths, so the reader walks the temporary
  // tree instead of the real one.
  CgroupMemory cg = ReadCgroupMemory("0::/system.slice/job.service\n", root.path.string());
  EXPECT_EQ(cg.limit, 2147483648);
  // The usage must come from the same folder as the chosen limit: 5000 from the slice, not 1000
  // from the service.
  EXPECT_EQ(cg.usage, 5000);
  // v1 in a hybrid layout: the memory controller's line.
  write("sys/fs/cgroup/memory/docker/abc/memory.limit_in_bytes", "536870912\n");
  write("sys/fs/cgroup/memory/docker/abc/memory.usage_in_bytes", "7\n");
  // The controller's root holds a far larger number, which must lose to the lower limit beneath
  // it.
  write("sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n");
  // Each line can name a different path, so the reader has to pick the memory controller's line
  // and pass over the cpu one and the bare "0::/".
  cg = ReadCgroupMemory("4:memory:/docker/abc\n1:cpu:/x\n0::/\n", root.path.string());
  EXPECT_EQ(cg.limit, 536870912);
  EXPECT_EQ(cg.usage, 7);
  // No limit anywhere.
  EXPECT_FALSE(ReadCgroupMemory("0::/nowhere\n", root.path.string()).limit);
}

// Returns the value in kB, or -1 when the key is absent. The colon makes the key match whole, and
// stoll skips the padding blanks and stops before the unit.
int64_t MeminfoKb(const std::string& key) {
  std::ifstream in("/proc/meminfo");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + ":", 0) == 0) return std::stoll(line.substr(key.size() + 1));
  return -1;
}

TEST(MemoryInfo, LiveReadingIsConsistentWithProc) {
  const MemoryInfo m = ReadMemoryInfo();
  EXPECT_GT(m.totalPhys, 0);
  // Not an equality, because a cgroup limit on the test machine may lower the total.
  EXPECT_LE(m.totalPhys, MeminfoKb("MemTotal") * 1024);
  EXPECT_GE(m.availPhys, 0);
  EXPECT_LE(m.availPhys, m.totalPhys);
  // Swap is added on top of whichever memory total applies, so the difference holds with or
  // without a cgroup limit.
  EXPECT_EQ(m.totalPage - m.totalPhys, MeminfoKb("SwapTotal") * 1024);
  EXPECT_GE(m.load, 0);
  EXPECT_LE(m.load, 100);
  std::ifstream cgroupFile("/proc/self/cgroup");
  std::stringstream cgroupText;
  cgroupText << cgroupFile.rdbuf();
  const CgroupMemory cg = ReadCgroupMemory(cgroupText.str());
  // Only a limit below the machine's memory replaces the total; a higher one has no effect to
  // check.
  if (cg.limit && *cg.limit < MeminfoKb("MemTotal") * 1024) {
    EXPECT_EQ(m.totalPhys, *cg.limit);
  }
}

TEST(CpuInfo, IdentifiesX86AndArmProcessors) {
  // The second processor block carries a different vendor and name, so the checks fail if later
  // blocks overwrite the first.
  const char amd[] =
      "processor\t: 0\nvendor_id\t: AuthenticAMD\ncpu family\t: 25\nmodel\t\t: 1\n"
      "model name\t: AMD EPYC 7713 64-Core Processor\nstepping\t: 1\ncpu MHz\t\t: 2445.414\n\n"
      "processor\t: 1\nvendor_id\t: Other\nmodel name\t: second\n";
  CpuInfo cpu = ParseCpuInfo(amd, std::nullopt);
  EXPECT_EQ(cpu.name, "AMD EPYC 7713 64-Core Processor");
  EXPECT_EQ(cpu.vendor, "AuthenticAMD");
  // The prefix follows the vendor: AuthenticAMD gives "AMD64", and GenuineIntel below gives
  // "Intel64".
  EXPECT_EQ(cpu.identifier, "AMD64 Family 25 Model 1 Stepping 1");
  EXPECT_EQ(cpu.mhz, 2445);
  // The optional argument is in kHz: 3500000 becomes 3500 MHz and wins over the 2445 in the text.
  EXPECT_EQ(ParseCpuInfo(amd, 3500000).mhz, 3500);  // cpufreq's maximum first

  // This sample has blanks instead of tabs before the colons; the parser must accept both.
  const char intel[] =
      "processor : 0\nvendor_id : GenuineIntel\ncpu family : 6\nmodel : 85\n"
      "model name : Intel(R) Xeon(R) Gold 6154 CPU @ 3.00GHz\nstepping : 7\ncpu MHz : 3000.000\n";
  cpu = ParseCpuInfo(intel, std::nullopt);
  EXPECT_EQ(cpu.identifier, "Intel64 Family 6 Model 85 Stepping 7");
  EXPECT_EQ(cpu.mhz, 3000);

  // This text has no vendor, model name or clock line. The vendor comes from the implementer code,
  // the family from the architecture, and the model from the part number without "0x" and in
  // capitals; the name joins vendor and part.
  const char arm[] =
      "processor\t: 0\nBogoMIPS\t: 50.00\nFeatures\t: fp asimd\nCPU implementer\t: 0x41\n"
      "CPU architecture: 8\nCPU variant\t: 0x3\nCPU part\t: 0xd0c\nCPU revision\t: 1\n";
  cpu = ParseCpuInfo(arm, std::nullopt);
  EXPECT_EQ(cpu.vendor, "ARM");
  EXPECT_EQ(cpu.identifier, "ARMv8 Family 8 Model D0C Revision 1");
  EXPECT_EQ(cpu.name, "ARM D0C");
  EXPECT_EQ(cpu.mhz, 0);
  // 100000000 kHz is 100000 MHz, which must stop at 65535; cut to 16 bits it would wrap to 34464.
  EXPECT_EQ(ParseCpuInfo(arm, 100000000).mhz, 65535);  // the script's Word
}

TEST(CpuInfo, LiveReadingHasAName) {
  const CpuInfo cpu = ReadCpuInfo();
  EXPECT_FALSE(cpu.name.empty());
  EXPECT_FALSE(cpu.identifier.empty());
}

TEST(Disks, MatchStatvfsAndRefuseOtherNumbers) {
  struct statvfs root, here;
  ASSERT_EQ(statvfs("/", &root), 0);
  ASSERT_EQ(statvfs(".", &here), 0);
  // Drive 3 is the root file system and drive 0 the one holding the current folder. f_blocks
  // counts units of f_frsize, so that is the factor for bytes.
  EXPECT_EQ(DiskSize(3), static_cast<int64_t>(root.f_blocks * root.f_frsize));
  EXPECT_EQ(DiskSize(0), static_cast<int64_t>(here.f_blocks * here.f_frsize));
  // Free space moves while other programs write: compare within 1 GiB.
  const int64_t free = static_cast<int64_t>(root.f_bavail * root.f_frsize);
  // The expected value comes from f_bavail, the blocks open to ordinary users, so space reserved
  // for root does not count as free.
  EXPECT_NEAR(static_cast<double>(DiskFree(3)), static_cast<double>(free), double(1 << 30));
  EXPECT_LE(DiskFree(3), DiskSize(3));
  // 1 and 2 lie between the two valid numbers, so a plain range check would not be enough; -1
  // marks an unknown drive.
  for (int n : {1, 2, 4, 26, 255}) {
    EXPECT_EQ(DiskFree(n), -1) << n;
    EXPECT_EQ(DiskSize(n), -1) << n;
  }
}

TEST(Uptime, SplitsIntoDaysHoursMinutesSeconds) {
  const std::pair<int64_t, Uptime> cases[] = {
      {0, {0, 0, 0, 0}},
      {59, {0, 0, 0, 59}},
      {3600 + 61, {0, 1, 1, 1}},
      {86400 * 3 + 3600 * 23 + 60 * 59 + 59, {3, 23, 59, 59}},
  };
  for (const auto& [total, want] : cases) {
    const Uptime u = SplitUptime(total);
    // The sum shows that no second is lost, but an unsplit 3661 seconds would pass it too; the
    // field checks below demand 1 hour, 1 minute and 1 second.
    EXPECT_EQ(u.days * 86400 + u.hours * 3600 + u.minutes * 60 + u.seconds, total);
    EXPECT_EQ(u.days, want.days);
    EXPECT_EQ(u.hours, want.hours);
    EXPECT_EQ(u.minutes, want.minutes);
    EXPECT_EQ(u.seconds, want.seconds);
  }
  double procUptime = 0;
  std::ifstream("/proc/uptime") >> procUptime;
  const Uptime u = ReadUptime();
  const int64_t total = u.days * 86400 + u.hours * 3600 + u.minutes * 60 + u.seconds;
  // Two seconds cover the fraction lost in whole seconds and the time between the two readings.
  EXPECT_NEAR(static_cast<double>(total), procUptime, 2.0);
}

TEST(Names, AreTheHostAndTheEffectiveUser) {
  char host[256] = {};
  // gethostname need not terminate a name it cuts short; the zeroed buffer and the byte held back
  // keep host a valid C string.
  gethostname(host, sizeof host - 1);
  EXPECT_EQ(ComputerName(), host);
  // The name belongs to the effective user id, which can differ from the user who logged in.
  EXPECT_EQ(CurrentUserName(), getpwuid(geteuid())->pw_name);
}

}  // namespace
