// GetFileVersion's PE reader on hand-made images, whole and damaged, and
// GetUNCFileName's mount table lookup.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "interpreter/lib/fileinfo.h"
#include "interpreter/lib/pefile.h"
#include "pe_builder.h"
#include "qn_run.h"

namespace {

// An image without a readable version becomes "none", so tests can compare one string for both
// outcomes.
std::string VersionOf(const std::string& bytes) {
  const auto v = qlib::ReadPeVersion(std::string_view(bytes));
  return v ? v->Text() : "none";
}

TEST(PeVersion, ReadsTheFixedFileVersion) {
  EXPECT_EQ(VersionOf(petest::BuildPe().bytes), "1.2.3.4");
  petest::PeShape wide;
  wide.pe32plus = true;
  // Each 32-bit half holds two numbers, the high word first: 0x000A and 0x0000 give 10.0, then
  // 0x4A61 and 0x0001 give 19041.1.
  wide.fileVersionMs = 0x000A0000;
  wide.fileVersionLs = 0x4A610001;
  EXPECT_EQ(VersionOf(petest::BuildPe(wide).bytes), "10.0.19041.1");
  petest::PeShape named;
  // A resource type with a name comes before the numbered ones, and the reader has to pass over it
  // to find the version type.
  named.namedTypeFirst = true;
  EXPECT_EQ(VersionOf(petest::BuildPe(named).bytes), "1.2.3.4");
  petest::PeShape top;
  // The words are unsigned: 0xFFFF must print as 65535, not as -1.
  top.fileVersionMs = 0xFFFFFFFF;
  top.fileVersionLs = 0xFFFF0000;
  EXPECT_EQ(VersionOf(petest::BuildPe(top).bytes), "65535.65535.65535.0");
}

TEST(PeVersion, EveryTruncationGivesNoVersion) {
  const std::string whole = petest::BuildPe().bytes;
  // The last byte read is the end of dwFileVersionLS; the product version
  // after it is not needed.
  const size_t needed = 0x200 + 0x60 + 56;
  for (size_t n = 0; n < needed; ++n) EXPECT_EQ(VersionOf(whole.substr(0, n)), "none") << n << " bytes";
  // At 664 bytes the block is still cut short, as a full one needs at least 92 bytes from 608. The
  // reader therefore tests the bytes it uses, not the presence of the whole declared resource.
  EXPECT_EQ(VersionOf(whole.substr(0, needed)), "1.2.3.4");
}

TEST(PeVersion, DamagedFieldsGiveNoVersion) {
  using petest::PeImage;
  using petest::Put16;
  using petest::Put32;
  struct Damage {
    const char* what;
    // Each entry spoils one field. 0xFFFFFFF0 overflows 32 bits when an offset is added.
    // 0x80000000 marks a subdirectory at offset 0, the root itself, which could send a careless
    // walk round in circles. A size of 91 is one less than the 40 bytes before the fixed info plus
    // its 52.
    void (*apply)(PeImage&);
  } cases[] = {
      {"PE signature", [](PeImage& p) { p.bytes[p.peSignature + 1] = 'X'; }},
      {"optional header magic", [](PeImage& p) { Put16(p.bytes, p.optionalMagic, 0x10C); }},
      {"no resource directory", [](PeImage& p) { Put32(p.bytes, p.resourceRva, 0); }},
      {"resource RVA outside every section", [](PeImage& p) { Put32(p.bytes, p.resourceRva, 0x5000); }},
      {"section data past the end", [](PeImage& p) { Put32(p.bytes, p.sectionRawOffset, 0x10000); }},
      {"section offset wraps", [](PeImage& p) { Put32(p.bytes, p.sectionRawOffset, 0xFFFFFFF0); }},
      {"directory of 65535 entries", [](PeImage& p) { Put16(p.bytes, p.rootDirectory + 14, 0xFFFF); }},
      {"type entry names the root", [](PeImage& p) { Put32(p.bytes, p.typeEntry + 4, 0x80000000); }},
      {"language entry is a directory", [](PeImage& p) { Put32(p.bytes, p.languageEntry + 4, 0x80000000 | 0x50); }},
      {"data entry smaller than the block", [](PeImage& p) { Put32(p.bytes, p.dataEntrySize, 91); }},
      {"version key", [](PeImage& p) { p.bytes[p.versionKey] = 'W'; }},
      {"fixed file info signature", [](PeImage& p) { Put32(p.bytes, p.fixedSignature, 0xFEEF04BC); }},
  };
  for (const Damage& d : cases) {
    // Built anew for each case, so damage does not add up and the failure belongs to the named
    // field.
    PeImage pe = petest::BuildPe();
    d.apply(pe);
    EXPECT_EQ(VersionOf(pe.bytes), "none") << d.what;
  }
  petest::PeShape icon;
  icon.resourceType = 3;  // RT_ICON only
  EXPECT_EQ(VersionOf(petest::BuildPe(icon).bytes), "none");
  EXPECT_EQ(VersionOf("MZ"), "none");
  EXPECT_EQ(VersionOf("#!/bin/sh\necho hello\n"), "none");
}

TEST(PeVersion, EveryFlippedByteIsReadSafely) {
  // Any single damaged byte either leaves the version readable or gives
  // none; the sanitizer builds and the fuzzer check that nothing is read out
  // of bounds.
  const std::string whole = petest::BuildPe().bytes;
  size_t stillRead = 0;
  for (size_t i = 0; i < whole.size(); ++i) {
    std::string damaged = whole;
    // The mask is not zero, so every byte really changes.
    damaged[i] = static_cast<char>(damaged[i] ^ 0xA5);
    const std::string v = VersionOf(damaged);
    // The 8 bytes of the two version halves, 656 to 663. Only a change there may give another
    // version: byte 656 is the low byte of the 2, and 0x02 ^ 0xA5 = 0xA7 makes it 1.167.3.4.
    const bool inVersionFields = i >= 0x200 + 0x60 + 48 && i < 0x200 + 0x60 + 56;
    if (v == "1.2.3.4") {
      ++stillRead;
    } else if (v != "none") {
      EXPECT_TRUE(inVersionFields) << i << ": " << v;
    }
  }
  // Without this, a reader that answered "none" to everything would pass the loop.
  EXPECT_GT(stillRead, 0u);
}

TEST(PeVersion, ReadsFiles) {
  const qntest::TempDir dir;
  const std::string exe = dir.Write("tool.exe", petest::BuildPe().bytes);
  EXPECT_EQ(qlib::PeFileVersion(exe), "1.2.3.4");
  EXPECT_EQ(qlib::PeFileVersion((dir.path / "missing.exe").string()), "");
  // A folder can be opened but not read as a file; it gives an empty string like a missing file.
  EXPECT_EQ(qlib::PeFileVersion(dir.path.string()), "");
}

TEST(UncFileName, NetworkMountsByTheLongestMountPoint) {
  // The number of optional fields before the lone dash varies from none to two here, so type and
  // source can only be found by counting from the dash. The fourth field is the part of the share
  // that is mounted, and it belongs between source and path: /mnt/bound/f becomes
  // \\srv\data\sub\dir\f. A blank is written as \040.
  const std::string mountinfo =
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "40 22 0:40 / /mnt/share rw,relatime shared:20 - cifs //fileserver/public rw,vers=3.0\n"
      "41 40 0:41 / /mnt/share/inner rw - ext4 /dev/sdb1 rw\n"
      "42 22 0:42 /sub/dir /mnt/bound rw - cifs //srv/data rw\n"
      "43 22 0:43 / /mnt/nfs rw - nfs4 nas:/export/home rw\n"
      "44 22 0:44 / /mnt/with\\040blank rw master:3 propagate_from:1 - smb3 //srv/a\\040b rw\n"
      "45 22 0:45 / /mnt/nfsroot rw - nfs nas:/ rw\n"
      "46 22 0:46 / /mnt/sharex rw - tmpfs tmpfs rw\n";
  struct Case {
    const char* path;
    const char* network;
  } cases[] = {
      {"/mnt/share/docs/a.txt", "\\\\fileserver\\public\\docs\\a.txt"},
      {"/mnt/share", "\\\\fileserver\\public"},
      {"/mnt/share/inner/x", ""},
      {"/mnt/sharex/y", ""},
      {"/mnt/bound/f", "\\\\srv\\data\\sub\\dir\\f"},
      {"/mnt/nfs/u/f.txt", "nas:/export/home/u/f.txt"},
      {"/mnt/nfs", "nas:/export/home"},
      {"/mnt/nfsroot/f", "nas:/f"},
      {"/mnt/with blank/f", "\\\\srv\\a b\\f"},
      {"/home/user/f", ""},
  };
  // The longest mount point decides: /mnt/share/inner is a local disk inside a share and gives no
  // network name. A mount point matches whole path parts only, so /mnt/sharex is not under
  // /mnt/share. cifs and smb3 names get backslashes, nfs names keep their slashes, and nas:/ gains
  // no second one.
  for (const Case& c : cases) EXPECT_EQ(qlib::NetworkName(c.path, mountinfo), c.network) << c.path;
}

TEST(UncFileName, LocalPathsAreMadeAbsolute) {
  const std::string cwd = std::filesystem::current_path().string();
  EXPECT_EQ(qlib::UncFileName("/tmp/../tmp/./x.txt"), "/tmp/x.txt");
  EXPECT_EQ(qlib::UncFileName("rel/file"), cwd + "/rel/file");
  // A backslash counts as a separator, as in paths written for Windows.
  EXPECT_EQ(qlib::UncFileName("a\\b"), cwd + "/a\\b");
  EXPECT_EQ(qlib::UncFileName(""), "");
}

TEST(PeVersion, ScriptsReadVersionsInBothCodePages) {
  qntest::TempDir dir;
  dir.Write("tool.exe", petest::BuildPe().bytes);
  dir.Write("\xD0\xBF\xD1\x80\xD0\xBE\xD0\xB3.exe",
            petest::BuildPe().bytes);  // "прог.exe" in UTF-8
  const std::string folder = dir.path.string() + "/";
  // The brackets make the empty result for the missing file visible in the output.
  qntest::QnResult r = qntest::RunScript("begin WriteLn(GetFileVersion('" + folder +
                                         "tool.exe') + ' [' + GetFileVersion('" + folder + "none.exe') + ']') end.");
  EXPECT_EQ(r.out, "1.2.3.4 []\n") << r.err;
  // A Windows-1251 script names the file a Linux user sees.
  r = qntest::RunScript("begin WriteLn(GetFileVersion('" + folder + "\xEF\xF0\xEE\xE3.exe')) end.");
  EXPECT_EQ(r.out, "1.2.3.4\n") << r.err;
}

}  // namespace
