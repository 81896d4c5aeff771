// ReplaceFileContents, the one file replacement of the library (INI files,
// registry hives, screenshots, the encryption key): mode, owner, symlink and
// no-replace rules, and nothing left beside the file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "interpreter/lib/replacefile.h"
#include "qn_run.h"

namespace {

namespace fs = std::filesystem;

// The tests call ReplaceFileContents on paths in a new temporary folder and then judge the result
// from disk alone: content through dir.Read, permission bits through ModeOf, owner through stat,
// and the folder listing through ExpectOnly. Each test makes its own TempDir, so the cases share
// no files and the listing holds only what that case created.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// Nothing but these names in the folder: no temporary file stays.
void ExpectOnly(const qntest::TempDir& dir, std::set<std::string> names) {
  // Comparing whole sets catches a missing name as well as an extra one, and the unspecified order
  // of directory_iterator does not matter.
  std::set<std::string> found;
  for (const auto& e : fs::directory_iterator(dir.path)) found.insert(e.path().filename().string());
  EXPECT_EQ(found, names);
}

TEST(ReplaceFile, ModesOfNewAndExistingFiles) {
  // The mask is read at run time, so the expected mode fits the shell that started the tests: with
  // 022, 0666 & ~022 is 0644.
  const mode_t umaskNow = qlib::ProcessUmask();
  struct Case {
    const char* what;
    mode_t existing;  // 0: no file yet
    qlib::ReplaceOptions how;
    mode_t want;
  } cases[] = {
      {"new, from the umask", 0, {}, static_cast<mode_t>(0666 & ~umaskNow)},
      {"new, a fixed mode", 0, {.newMode = 0600, .applyUmask = false}, 0600},
      {"existing keeps its mode", 0751, {}, 0751},
      {"existing, mode from the umask", 0751, {.keepMode = false}, static_cast<mode_t>(0666 & ~umaskNow)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qntest::TempDir dir;
    const std::string path = (dir.path / "f").string();
    // chmod is needed because it sets the exact bits: the umask filters modes at creation but not
    // in chmod.
    if (c.existing) {
      dir.Write("f", "old");
      chmod(path.c_str(), c.existing);
    }
    ASSERT_TRUE(qlib::ReplaceFileContents(path, "new", c.how));
    EXPECT_EQ(dir.Read("f"), "new");
    EXPECT_EQ(ModeOf(path), c.want);
    ExpectOnly(dir, {"f"});
  }
}

TEST(ReplaceFile, ASymlinkStaysALinkToTheReplacedFile) {
  qntest::TempDir dir;
  dir.Write("target", "old");
  fs::create_symlink("target", dir.path / "link");
  // A relative link target resolves from the link's own folder, so a write through "dangling" must
  // create "missing" beside it.
  fs::create_symlink("missing", dir.path / "dangling");
  ASSERT_TRUE(qlib::ReplaceFileContents((dir.path / "link").string(), "new"));
  ASSERT_TRUE(qlib::ReplaceFileContents((dir.path / "dangling").string(), "made"));
  EXPECT_TRUE(fs::is_symlink(dir.path / "link"));
  EXPECT_TRUE(fs::is_symlink(dir.path / "dangling"));
  EXPECT_EQ(dir.Read("target"), "new");
  EXPECT_EQ(dir.Read("missing"), "made");
  ExpectOnly(dir, {"target", "link", "dangling", "missing"});
}

TEST(ReplaceFile, RefusingToReplaceLeavesTheFileAsItIs) {
  qntest::TempDir dir;
  const std::string path = (dir.path / "key").string();
  qlib::ReplaceOptions once{.newMode = 0600, .applyUmask = false, .refuseExisting = true};
  ASSERT_TRUE(qlib::ReplaceFileContents(path, "first", once));
  // The same options succeed on the first call because no file exists yet; only the second call
  // meets one.
  const qlib::FsResult again = qlib::ReplaceFileContents(path, "second", once);
  EXPECT_EQ(again.error, EEXIST);
  EXPECT_EQ(dir.Read("key"), "first");
  EXPECT_EQ(ModeOf(path), 0600u);
  ExpectOnly(dir, {"key"});
}

TEST(ReplaceFile, RootReplacingAUsersFileLeavesItTheirs) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  qntest::TempDir dir;
  const std::string path = dir.Write("f", "old");
  // Any owner other than 0 serves here: a file newly made by root would belong to 0, so a lost
  // owner shows.
  ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  ASSERT_TRUE(qlib::ReplaceFileContents(path, "new"));
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  // With keepOwner off, the file must pass from the other user to the running one, which is root
  // here.
  qlib::ReplaceOptions mine;
  mine.keepOwner = false;
  ASSERT_TRUE(qlib::ReplaceFileContents(path, "mine", mine));
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
}

}  // namespace
