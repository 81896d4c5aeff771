// The file, folder and text-file routines of the script library, called as
// plain functions in temporary folders. Permission cases run in a child
// process as "nobody", since the tests usually run as root.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "interpreter/lib/files.h"
#include "interpreter/lib/textfiles.h"
#include "child_run.h"
#include "qn_run.h"

namespace {

namespace fs = std::filesystem;
using qntest::TempDir;

// A temporary folder that others may enter (mkdtemp makes it 0700).
struct OpenTempDir : TempDir {
  // Children that run as nobody must pass through this folder to reach the files in it. Mode 0755
  // lets them enter and list it but not create or delete entries, and the EACCES cases below
  // depend on exactly that.
  OpenTempDir() { chmod(path.c_str(), 0755); }
  std::string P(const std::string &name) const { return (path / name).string(); }
};

// A temporary folder on a tmpfs, when /dev/shm is one on another device.
struct TmpfsDir {
  std::string path;
  // The path stays empty when a stat fails, when both folders are on one device or when mkdtemp
  // fails, so a test has to check it before use. Different st_dev values mean that rename cannot
  // cross between the two.
  TmpfsDir() {
    struct stat shm, tmp;
    if (stat("/dev/shm", &shm) != 0 || stat("/tmp", &tmp) != 0 || shm.st_dev == tmp.st_dev) return;
    char tmpl[] = "/dev/shm/qn_test_XXXXXX";
    if (mkdtemp(tmpl)) path = tmpl;
  }
  // The error_code overload keeps a failed cleanup from throwing out of the destructor.
  ~TmpfsDir() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

// A file that cannot be opened reads as an empty string, just like an empty file, so absence has
// to be checked with fs::exists.
std::string ReadFile(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Truncates an existing file and rewrites it in place, so the inode stays the same. The unnamed
// stream is closed at the end of the statement, so the bytes are there before the next call looks
// at the file.
void WriteFile(const std::string &path, const std::string &bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// The names in a folder that a failed or finished copy must not leave behind.
std::vector<std::string> TempLeftovers(const std::string &folder) {
  // Looks only at the direct entries of the folder. rfind with position 0 can match nowhere but at
  // the start, so it is a prefix test.
  std::vector<std::string> left;
  for (const auto &e : fs::directory_iterator(folder))
    if (e.path().filename().string().rfind(".qn-", 0) == 0) left.push_back(e.path().string());
  return left;
}

// Runs `body` in a child (as nobody:nogroup when asked) and gives what it
// returns (0-255).
int AsNobodyOr(bool nobody, const std::function<int()> &body) {
  // The result travels back as an exit status, hence the limit of 255. A child that fails to give
  // up root returns 254, so a test waiting for an errno fails instead of passing with root's
  // rights. Without root the body runs as the current user.
  return qntest::InChild([&] {
    if (nobody && geteuid() == 0 && !qntest::BecomeNobody()) return 254;
    return body();
  });
}

int AsNobody(const std::function<int()> &body) { return AsNobodyOr(true, body); }

// ---- CopyFile, MoveFile, RenameFile, DeleteFile -----------------------------

struct TransferCase {
  // One row drives both the copy and the move test; this text only labels failure messages.
  const char *what;
  bool dstExists, failIfExists;
  int error;               // expected errno, 0 for success
  const char *dstContent;  // what dst holds afterwards
};

// The four rows cover each combination of an existing destination and the flag. Only an existing
// destination together with the flag is refused, and then the old content has to survive.
const TransferCase kTransfers[] = {
    {"new destination", false, false, 0, "source"},
    {"new destination, flag set", false, true, 0, "source"},
    {"replaces an existing file", true, false, 0, "source"},
    {"refuses to replace with the flag", true, true, EEXIST, "old"},
};

TEST(CopyFile, CopiesContentModeAndTimeOrRefusesAsTheFlagSays) {
  // Through an unnamed file, and through a hidden temporary name.
  for (bool unnamed : {true, false}) {
    // The switch stays in force across calls, so the whole table runs once for each way of making
    // the temporary.
    qlib::UseUnnamedTemporaries(unnamed);
    for (const TransferCase &c : kTransfers) {
      OpenTempDir dir;
      const std::string src = dir.Write("src.txt", "source"), dst = dir.P("dst.txt");
      // 0640 differs from the 0644 that a new file commonly gets, so a copy that merely used the
      // default mode would be noticed.
      chmod(src.c_str(), 0640);
      // The first entry is the access time and the second the modification time. Both lie far in
      // the past, so the time at which the copy is made cannot match by chance. Only whole seconds
      // of the modification time are compared below.
      const timespec times[2] = {{1000000000, 0}, {1200000000, 500}};
      utimensat(AT_FDCWD, src.c_str(), times, 0);
      if (c.dstExists) WriteFile(dst, "old");
      const qlib::FsResult r = qlib::CopyFileTo(src, dst, c.failIfExists);
      EXPECT_EQ(r.error, c.error) << c.what << ": " << r.reason;
      EXPECT_EQ(ReadFile(dst), c.dstContent) << c.what;
      EXPECT_EQ(ReadFile(src), "source") << c.what;
      EXPECT_TRUE(TempLeftovers(dir.path).empty()) << c.what;
      // A refused copy leaves the old destination, whose mode and time have nothing to do with the
      // source, so they are checked on success only.
      if (c.error == 0) {
        struct stat st;
        ASSERT_EQ(stat(dst.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u) << c.what;
        EXPECT_EQ(st.st_mtim.tv_sec, 1200000000) << c.what;
      }
    }
  }
  // Puts the switch back to true, since later tests in the same process would otherwise run with
  // the last value of the loop.
  qlib::UseUnnamedTemporaries(true);
}

TEST(MoveFile, RenamesOrRefusesAsTheFlagSays) {
  for (const TransferCase &c : kTransfers) {
    OpenTempDir dir;
    const std::string src = dir.Write("src.txt", "source"), dst = dir.P("dst.txt");
    if (c.dstExists) WriteFile(dst, "old");
    const qlib::FsResult r = qlib::MoveFileTo(src, dst, c.failIfExists);
    EXPECT_EQ(r.error, c.error) << c.what << ": " << r.reason;
    EXPECT_EQ(ReadFile(dst), c.dstContent) << c.what;
    // The source must be gone exactly when the move succeeded. In the refused row c.error is
    // EEXIST, so the source is expected to exist still.
    EXPECT_EQ(fs::exists(src), c.error != 0) << c.what;
  }
}

TEST(CopyFile, FailsWithTheReasonForEachBadPair) {
  OpenTempDir dir;
  // This file is the source of many pairs and the destination of some, so its content at the end
  // shows whether a failed call touched it.
  const std::string file = dir.Write("a.txt", "a");
  fs::create_directory(dir.P("folder"));
  fs::create_symlink(file, dir.P("link-to-a"));
  mkfifo(dir.P("fifo").c_str(), 0644);
  struct Case {
    std::string src, dst;
    int error;
  } copies[] =
      {
          {dir.P("missing"), dir.P("x"), ENOENT},
          {file, dir.P("folder"), EISDIR},        // onto a folder
          {dir.P("folder"), dir.P("x"), EISDIR},  // a folder as the source
          {file, file, EINVAL},                   // the file itself
          {file, dir.P("link-to-a"), EINVAL},     // the file itself, through a link
          {dir.P("fifo"), dir.P("x"), EINVAL},    // not a regular file: no waiting for a writer
          {file, dir.P("no/such/folder/x"), ENOENT},
      },
    moves[] = {
        {dir.P("missing"), dir.P("x"), ENOENT},
        {file, dir.P("folder"), EISDIR},
        {file, file, EINVAL},
        {file, dir.P("link-to-a"), EINVAL},
        {dir.P("link-to-a"), file, EINVAL},
        {dir.P("folder"), file, EEXIST},  // a folder never replaces a file
        {file, dir.P("no/such/folder/x"), ENOENT},
    };
  // Each pair must give the same error with and without the flag. Copying a.txt onto itself with
  // the flag set gives EINVAL and not EEXIST, although the destination exists, so the more
  // specific reason wins.
  for (bool flag : {false, true}) {
    for (const Case &c : copies)
      EXPECT_EQ(qlib::CopyFileTo(c.src, c.dst, flag).error, c.error) << c.src << " -> " << c.dst;
    for (const Case &c : moves)
      EXPECT_EQ(qlib::MoveFileTo(c.src, c.dst, flag).error, c.error) << c.src << " -> " << c.dst;
  }
  // Several failing pairs name x as their destination, so its absence shows that none of them
  // created it, not even as an empty file.
  EXPECT_FALSE(fs::exists(dir.P("x")));
  EXPECT_EQ(ReadFile(file), "a");
  EXPECT_TRUE(TempLeftovers(dir.path).empty());
  // A folder moves by rename on one file system.
  EXPECT_TRUE(qlib::MoveFileTo(dir.P("folder"), dir.P("moved"), true));
  EXPECT_TRUE(fs::is_directory(dir.P("moved")));
}

TEST(MoveFile, AcrossFileSystemsCopiesThenDeletesTheSource) {
  TmpfsDir shm;
  if (shm.path.empty()) GTEST_SKIP() << "skipped: /dev/shm is not a tmpfs on its own device";
  OpenTempDir dir;
  // Three bytes more than 3 MiB, so the size is no multiple of a round buffer size and a lost tail
  // shows. The expected size below is 3145728 + 3 = 3145731.
  const std::string src = dir.Write("big.bin", std::string(3 << 20, 'x') + "end");
  const timespec times[2] = {{1000000000, 0}, {1100000000, 0}};
  utimensat(AT_FDCWD, src.c_str(), times, 0);
  const std::string dst = shm.path + "/big.bin";

  // The flag is set although the destination is new, so the path that copies must accept the flag
  // as long as nothing is in the way.
  const qlib::FsResult moved = qlib::MoveFileTo(src, dst, true);
  ASSERT_TRUE(moved) << moved.reason;
  EXPECT_FALSE(fs::exists(src));
  EXPECT_EQ(fs::file_size(dst), (3u << 20) + 3);
  struct stat st;
  ASSERT_EQ(stat(dst.c_str(), &st), 0);
  // A rename would keep the modification time by itself; a move that copies has to carry it over,
  // so the source was given a time in the past.
  EXPECT_EQ(st.st_mtim.tv_sec, 1100000000);

  // With the flag, an existing destination on the other side stays, and so does the source.
  const std::string second = dir.Write("big.bin", "second");
  // EEXIST must come before anything is deleted: the two checks that follow find the six-byte
  // source and the large destination both unchanged.
  EXPECT_EQ(qlib::MoveFileTo(second, dst, true).error, EEXIST);
  EXPECT_EQ(ReadFile(second), "second");
  EXPECT_EQ(fs::file_size(dst), (3u << 20) + 3);
  // Without it, the destination is replaced.
  ASSERT_TRUE(qlib::MoveFileTo(second, dst, false));
  // Comparing the whole content also shows that nothing of the longer old file remains behind the
  // six new bytes.
  EXPECT_EQ(ReadFile(dst), "second");
  EXPECT_FALSE(fs::exists(second));
  // A symlink crosses as a symlink.
  fs::create_symlink("/etc/hostname", dir.P("link"));
  ASSERT_TRUE(qlib::MoveFileTo(dir.P("link"), shm.path + "/link", false));
  // read_symlink returns the stored target text without following it, so the test does not need
  // /etc/hostname to exist.
  EXPECT_EQ(fs::read_symlink(shm.path + "/link"), "/etc/hostname");
  EXPECT_TRUE(TempLeftovers(shm.path).empty());
}

TEST(CopyFile, AcrossFileSystemsKeepsContent) {
  TmpfsDir shm;
  if (shm.path.empty()) GTEST_SKIP() << "skipped: /dev/shm is not a tmpfs on its own device";
  OpenTempDir dir;
  // Here the source is on the tmpfs, the opposite direction to the move test above.
  const std::string src = shm.path + "/a.txt";
  WriteFile(src, "from tmpfs");
  ASSERT_TRUE(qlib::CopyFileTo(src, dir.P("a.txt"), true));
  EXPECT_EQ(ReadFile(dir.P("a.txt")), "from tmpfs");
  // The first copy made the destination, so the same call now meets an existing file and the flag
  // refuses it.
  EXPECT_EQ(qlib::CopyFileTo(src, dir.P("a.txt"), true).error, EEXIST);
}

TEST(RenameFile, NeverReplaces) {
  OpenTempDir dir;
  const std::string a = dir.Write("a", "A"), b = dir.Write("b", "B");
  EXPECT_EQ(qlib::RenameNoReplace(a, b).error, EEXIST);
  EXPECT_EQ(ReadFile(a), "A");
  EXPECT_EQ(ReadFile(b), "B");
  EXPECT_TRUE(qlib::RenameNoReplace(a, dir.P("c")));
  EXPECT_EQ(ReadFile(dir.P("c")), "A");
  // The rename to c used up the name a, so this call fails because its source is missing, not
  // because of the destination.
  EXPECT_EQ(qlib::RenameNoReplace(a, dir.P("d")).error, ENOENT);
}

TEST(DeleteFile, MissingIsFineAFolderIsNot) {
  OpenTempDir dir;
  const std::string a = dir.Write("a", "A");
  EXPECT_TRUE(qlib::DeleteFileAt(a));
  EXPECT_FALSE(fs::exists(a));
  // The second call finds nothing and still succeeds, so a caller cannot tell a deleted file from
  // one that was never there.
  EXPECT_TRUE(qlib::DeleteFileAt(a));
  fs::create_directory(dir.P("folder"));
  EXPECT_EQ(qlib::DeleteFileAt(dir.P("folder")).error, EISDIR);
}

TEST(Files, PermissionFailuresAsAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "skipped: needs root to run a child as nobody";
  OpenTempDir dir;
  const std::string mine = dir.Write("mine.txt", "root's");
  // Others may read this file, so the copy below fails at creating its destination in root's
  // folder. The secret file is the reverse case: its destination is in /tmp and reading the source
  // is what fails.
  chmod(mine.c_str(), 0644);
  const std::string secret = dir.Write("secret.txt", "hidden");
  chmod(secret.c_str(), 0600);
  EXPECT_EQ(AsNobody([&] { return qlib::CopyFileTo(mine, dir.P("copy"), false).error; }), EACCES);
  EXPECT_EQ(AsNobody([&] { return qlib::CopyFileTo(secret, "/tmp/qn-nobody-copy", false).error; }), EACCES);
  EXPECT_EQ(AsNobody([&] { return qlib::DeleteFileAt(mine).error; }), EACCES);
  EXPECT_EQ(AsNobody([&] { return qlib::MoveFileTo(mine, dir.P("moved"), false).error; }), EACCES);
  // FileSetAttr and CalcFileCrc32 answer with codes of their own instead of errno values. Denied
  // access gives 5 here; further down a missing file gives 2 and a missing parent folder 3.
  EXPECT_EQ(AsNobody([&] { return qlib::FileSetAttr(mine, qlib::faReadOnly); }), 5);
  EXPECT_EQ(AsNobody([&] { return qlib::CalcFileCrc32(secret).error; }), 5);
  // FileDeny gives a bool, which is turned into 1 or 0 to pass through the exit status.
  EXPECT_EQ(AsNobody([&] { return qlib::FileDeny(mine) ? 1 : 0; }), 1);
  EXPECT_EQ(AsNobody([&] { return qlib::AppendLine(mine, "x").error; }), EACCES);
  EXPECT_EQ(AsNobody([&] { return qlib::CreateFolder(dir.P("new")).error; }), EACCES);
  // In a folder nobody may write, a read-only file of theirs is not replaced.
  const std::string theirs = dir.P("theirs");
  fs::create_directory(theirs);
  // The folder and both files in it go to the account the child runs as, so the folder's own
  // permissions allow creating, renaming and deleting there.
  chown(theirs.c_str(), 65534, 65534);
  const std::string readOnly = theirs + "/ro.txt", source = theirs + "/src.txt";
  WriteFile(readOnly, "protected");
  WriteFile(source, "new");
  chown(readOnly.c_str(), 65534, 65534);
  chown(source.c_str(), 65534, 65534);
  chmod(readOnly.c_str(), 0444);
  // A rename over a file needs write permission on the folder only, which the child has here. The
  // refusal therefore has to come from looking at the destination's own mode, and without that
  // look the read-only file would be replaced.
  EXPECT_EQ(AsNobody([&] { return qlib::CopyFileTo(source, readOnly, false).error; }), EACCES);
  EXPECT_EQ(AsNobody([&] { return qlib::MoveFileTo(source, readOnly, false).error; }), EACCES);
  EXPECT_EQ(ReadFile(readOnly), "protected");
  // Attributes of 0 clear the read-only state, which the child may do as the owner. The same copy
  // then goes through, so the mode alone was the obstacle.
  EXPECT_EQ(AsNobody([&] { return qlib::FileSetAttr(readOnly, 0); }), 0);
  EXPECT_EQ(AsNobody([&] { return qlib::CopyFileTo(source, readOnly, false).error; }), 0);
  EXPECT_EQ(ReadFile(readOnly), "new");
  EXPECT_EQ(ReadFile(mine), "root's");
  EXPECT_TRUE(TempLeftovers(dir.path).empty());

  // A move to another file system whose source cannot be deleted: the copy
  // stays, the source stays, and the script is told.
  TmpfsDir shm;
  if (shm.path.empty()) return;
  // Lets the child create the copy here. The source can be read by others but cannot be unlinked
  // from root's folder, so only the last step of the move fails.
  chmod(shm.path.c_str(), 0777);
  const std::string there = shm.path + "/moved";
  // The error is EACCES although the data has arrived, so only the reason text tells this
  // half-finished move from one that did nothing. The child returns 1 when both are as expected.
  EXPECT_EQ(AsNobody([&] {
              const qlib::FsResult r = qlib::MoveFileTo(mine, there, false);
              return r.error == EACCES && r.reason.rfind("copied, but the source stays", 0) == 0;
            }),
            1);
  EXPECT_EQ(ReadFile(there), "root's");
  EXPECT_EQ(ReadFile(mine), "root's");
}

// ---- Masks ------------------------------------------------------------------

TEST(FileMaskEquate, DosMasksCaseInsensitive) {
  // Several rows hold DOS rules that a plain glob would not follow. "*.*" matches "report", which
  // has no dot, and "report.*" matches it too. "*." takes names with nothing after a dot, so
  // "README" and "name." match and "a.txt" does not. Square brackets stand for themselves, and in
  // UTF-8 a question mark takes one character, not one byte.
  struct Case {
    const char *name;
    const char *mask;
    bool match;
  } cases[] = {
      {"report.txt", "*.txt", true},
      {"REPORT.TXT", "*.txt", true},
      {"report.txt.bak", "*.txt", false},
      {"report", "*.*", true},
      {"report.txt", "*.*", true},
      {".profile", "*.*", true},
      {"report", "report.*", true},
      {"README", "*.", true},
      {"a.txt", "*.", false},
      {"name.", "*.", true},
      {"report", "*.txt", false},
      {"a.b.c", "*.c", true},
      {"abc", "a?c", true},
      {"ac", "a?c", false},
      {"abc", "?", false},
      {"", "*", true},
      {"", "?", false},
      {"abc", "", false},
      {"x[1].txt", "x[1].*", true},
      {"mississippi", "*sip*", true},
      {"mississippi", "m*iss*ppi", true},
      {"mississippi", "m*x*i", false},
      {"aaa", "a*a*a*a", false},
      {"Отчёт.TXT", "отчёт.*", true},
      {"файл.дат", "????.???", true},
      {"файл.дат", "???.???", false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(qlib::FileMaskEquate(c.name, c.mask, qvm::CodePage::Utf8), c.match) << c.name << " ~ " << c.mask;
  // Windows-1251: one byte per character, Cyrillic folded by the code page.
  EXPECT_TRUE(qlib::FileMaskEquate("\xCE\xF2\xF7\xB8\xF2.txt", "\xEE\xF2\xF7\xA8?.*", qvm::CodePage::Cp1251));
  // The escaped question mark is an ordinary one, so the mask has three of them against a name of
  // two bytes. A question mark must consume a character and cannot match the end of the name.
  EXPECT_FALSE(qlib::FileMaskEquate("\xCE\xF2", "??\?", qvm::CodePage::Cp1251));
}

TEST(FileMaskEquate, ManyStarsOnALongNameStayFast) {
  // A backtracking matcher of each star in turn would take 2^30 steps here.
  const std::string name(4000, 'a');
  // The name contains no b, so the answer is no only after every placement of the stars is ruled
  // out. No time is measured; an exponential matcher would show as a test that does not finish.
  EXPECT_FALSE(
      qlib::FileMaskEquate(name, "*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b", qvm::CodePage::Utf8));
  // With the b added the answer turns to yes, so a matcher that simply gives up on long names
  // would not pass.
  EXPECT_TRUE(qlib::FileMaskEquate(name + "b", "*a*a*a*a*a*a*a*a*a*a*a*b", qvm::CodePage::Utf8));
}

// ---- CopyFiles, MoveFiles, DeleteFiles ----------------------------------------

struct MaskFolder : OpenTempDir {
  // The destination is only a name at this point. Its parents do not exist either, so a batch
  // routine has to make the whole chain dst, made, here.
  std::string src, dst;
  MaskFolder() {
    src = P("src");
    dst = P("dst/made/here");
    fs::create_directory(src);
    // The two text files differ in the case of their extension, so "*.txt" has to find both, while
    // the log file shows what a mask leaves alone.
    WriteFile(src + "/a.txt", "a");
    WriteFile(src + "/B.TXT", "b");
    WriteFile(src + "/c.log", "c");
    fs::create_directory(src + "/folder.txt");  // a folder is never a match
  }
};

TEST(CopyFiles, CopiesTheMatchingFilesIntoAFolderItMakes) {
  MaskFolder f;
  // A BatchResult reports at two levels: folder says whether the batch could run at all, and the
  // counters say what became of the single files.
  qlib::BatchResult r = qlib::CopyFiles(f.src, "*.txt", f.dst, false);
  ASSERT_TRUE(r.folder) << r.folder.reason;
  EXPECT_EQ(r.matched, 2);
  EXPECT_EQ(r.failed, 0);
  EXPECT_EQ(ReadFile(f.dst + "/a.txt"), "a");
  EXPECT_EQ(ReadFile(f.dst + "/B.TXT"), "b");
  EXPECT_FALSE(fs::exists(f.dst + "/c.log"));
  EXPECT_FALSE(fs::exists(f.dst + "/folder.txt"));

  // With the flag an existing file is skipped, not failed.
  WriteFile(f.dst + "/a.txt", "kept");
  r = qlib::CopyFiles(f.src, "*.txt", f.dst, true);
  EXPECT_EQ(r.failed, 0);
  // Both files are in the destination from the first call, so both are skipped. The first one was
  // changed to "kept" to show that it is not rewritten.
  EXPECT_EQ(r.skipped, 2);
  EXPECT_EQ(ReadFile(f.dst + "/a.txt"), "kept");

  // Other failures are counted, and the first one is told.
  fs::remove(f.dst + "/B.TXT");
  // A folder that bears the file's name makes just this one copy fail. "*.*" then matches a.txt,
  // B.TXT and c.log, so three are matched, one fails and a.txt is still overwritten.
  fs::create_directory(f.dst + "/B.TXT");
  r = qlib::CopyFiles(f.src, "*.*", f.dst, false);
  EXPECT_EQ(r.matched, 3);
  EXPECT_EQ(r.failed, 1);
  EXPECT_EQ(r.firstFailure, "cannot copy '" + f.src + "/B.TXT' to '" + f.dst + "/B.TXT': " + std::strerror(EISDIR));
  EXPECT_EQ(ReadFile(f.dst + "/a.txt"), "a");

  EXPECT_EQ(qlib::CopyFiles(f.P("missing"), "*", f.dst, false).folder.error, ENOENT);
}

TEST(MoveFiles, MovesTheMatchingFiles) {
  MaskFolder f;
  // A plain file stands where the first folder of the chain should be, hence ENOTDIR. The next
  // call still matches two files, so the failed batch had moved nothing out of the source.
  WriteFile(f.P("dst"), "");  // the destination cannot be made
  EXPECT_EQ(qlib::MoveFiles(f.src, "*.txt", f.dst, false).folder.error, ENOTDIR);
  fs::remove(f.P("dst"));
  // The question mark takes exactly one character, so the mask fits a.txt and, without regard to
  // case, B.TXT.
  const qlib::BatchResult r = qlib::MoveFiles(f.src, "?.txt", f.dst, false);
  EXPECT_EQ(r.matched, 2);
  EXPECT_EQ(r.failed, 0);
  EXPECT_EQ(ReadFile(f.dst + "/B.TXT"), "b");
  EXPECT_FALSE(fs::exists(f.src + "/a.txt"));
  EXPECT_TRUE(fs::exists(f.src + "/c.log"));
}

TEST(DeleteFiles, DeletesMatchingFilesAndLinksNotTheirTargets) {
  MaskFolder f;
  const std::string outside = f.Write("outside.txt", "keep");
  fs::create_symlink(outside, f.src + "/link.txt");
  const qlib::BatchResult r = qlib::DeleteFiles(f.src, "*.TXT");
  // The three are a.txt, B.TXT and link.txt. The folder named folder.txt fits the mask but is not
  // counted.
  EXPECT_EQ(r.matched, 3);
  EXPECT_EQ(r.failed, 0);
  EXPECT_FALSE(fs::exists(f.src + "/a.txt"));
  EXPECT_FALSE(fs::is_symlink(f.src + "/link.txt"));
  EXPECT_EQ(ReadFile(outside), "keep");
  EXPECT_TRUE(fs::exists(f.src + "/c.log"));
  EXPECT_TRUE(fs::is_directory(f.src + "/folder.txt"));
  // No match is a normal result with a count of zero, whereas a missing folder is an error of the
  // whole batch.
  EXPECT_EQ(qlib::DeleteFiles(f.src, "*.none").matched, 0);
  EXPECT_EQ(qlib::DeleteFiles(f.P("missing"), "*").folder.error, ENOENT);
}

// ---- Folders ----------------------------------------------------------------

TEST(Folders, CreateForceRemoveRename) {
  OpenTempDir dir;
  EXPECT_TRUE(qlib::CreateFolder(dir.P("a")));
  EXPECT_TRUE(qlib::CreateFolder(dir.P("a")));  // already there
  // CreateFolder makes a single level, so a missing parent is an error; ForceFolders below makes
  // the parents as well.
  EXPECT_EQ(qlib::CreateFolder(dir.P("x/y")).error, ENOENT);
  const std::string file = dir.Write("file", "");
  EXPECT_EQ(qlib::CreateFolder(file).error, EEXIST);

  // The trailing slash must be accepted and must not ask for a further, nameless level.
  EXPECT_TRUE(qlib::ForceFolders(dir.P("p/q/r/")));
  EXPECT_TRUE(fs::is_directory(dir.P("p/q/r")));
  EXPECT_TRUE(qlib::ForceFolders(dir.P("p/q")));
  EXPECT_FALSE(qlib::ForceFolders(dir.P("file/sub")));

  EXPECT_FALSE(qlib::RemoveFolder(dir.P("p")));  // not empty
  EXPECT_TRUE(qlib::RemoveFolder(dir.P("p/q/r")));
  // Removing a missing folder fails, unlike DeleteFileAt, which treats a missing file as done.
  EXPECT_FALSE(qlib::RemoveFolder(dir.P("p/q/r")));

  EXPECT_FALSE(qlib::RenameFolder(dir.P("a"), dir.P("p")));  // exists: never replaced
  EXPECT_FALSE(qlib::RenameFolder(file, dir.P("b")));        // not a folder
  EXPECT_TRUE(qlib::RenameFolder(dir.P("a"), dir.P("b")));
  EXPECT_TRUE(fs::is_directory(dir.P("b")));

  EXPECT_TRUE(qlib::IsFolder(dir.P("b")));
  EXPECT_FALSE(qlib::IsFolder(file));
  EXPECT_TRUE(qlib::IsRegularFile(file));
  EXPECT_FALSE(qlib::IsRegularFile(dir.P("b")));  // a folder is no file (Delphi)
  EXPECT_EQ(qlib::FileSizeOf(dir.Write("five", "12345")), 5);
  // A size of -1 stands for both a folder and a missing path, so the caller cannot tell these two
  // apart.
  EXPECT_EQ(qlib::FileSizeOf(dir.P("b")), -1);
  EXPECT_EQ(qlib::FileSizeOf(dir.P("missing")), -1);
}

TEST(Folders, CurrentFolder) {
  OpenTempDir dir;
  const std::string before = qlib::CurrentFolder();
  ASSERT_TRUE(qlib::SetCurrentFolder(dir.path.string()));
  // The temporary folder may be reached through a symlink, so the comparison uses its resolved
  // path.
  EXPECT_EQ(qlib::CurrentFolder(), fs::canonical(dir.path).string());
  EXPECT_FALSE(qlib::SetCurrentFolder(dir.P("missing")));
  ASSERT_TRUE(qlib::SetCurrentFolder("/"));
  EXPECT_EQ(qlib::CurrentFolder(), "/");
  // The current folder belongs to the whole process, so it is put back before the temporary folder
  // is deleted and other tests run.
  qlib::SetCurrentFolder(before);
}

// ---- XDelFolder -----------------------------------------------------------------

TEST(XDelFolder, DeletesTheTreeButNothingASymlinkPointsTo) {
  OpenTempDir dir;
  // This folder lies beside the tree and both links inside the tree lead to it, so a deletion that
  // followed a link would destroy keep.txt.
  const std::string outside = dir.P("outside");
  fs::create_directories(outside + "/deep");
  WriteFile(outside + "/deep/keep.txt", "keep");
  const std::string tree = dir.P("tree");
  fs::create_directories(tree + "/a/b/c");
  WriteFile(tree + "/a/b/c/file", "x");
  WriteFile(tree + "/top", "x");
  fs::create_symlink(outside, tree + "/a/link-to-folder");
  fs::create_symlink(outside + "/deep/keep.txt", tree + "/link-to-file");

  const qlib::DeleteTreeResult r = qlib::XDelFolder(tree);
  // Despite its name, refused is a result that reads as true when nothing was refused. Failures on
  // single entries are counted separately in failed.
  EXPECT_TRUE(r.refused) << r.refused.reason;
  EXPECT_EQ(r.failed, 0) << r.firstFailure;
  EXPECT_FALSE(fs::exists(tree));
  EXPECT_EQ(ReadFile(outside + "/deep/keep.txt"), "keep");

  // A missing folder is nothing to do; a symlink given itself goes alone.
  EXPECT_TRUE(qlib::XDelFolder(tree).refused);
  fs::create_symlink(outside, dir.P("link"));
  EXPECT_TRUE(qlib::XDelFolder(dir.P("link")).refused);
  EXPECT_FALSE(fs::is_symlink(dir.P("link")));
  // The call before removed the link, so it is made again for the case with trailing slashes. The
  // system resolves a name that ends in a slash to the folder behind the link, so the slashes must
  // be dropped first.
  fs::create_symlink(outside, dir.P("link"));
  EXPECT_TRUE(qlib::XDelFolder(dir.P("link") + "//").refused);  // the name, not the folder behind it
  EXPECT_FALSE(fs::is_symlink(dir.P("link")));
  EXPECT_EQ(ReadFile(outside + "/deep/keep.txt"), "keep");
  EXPECT_EQ(qlib::XDelFolder(dir.Write("plain", "")).refused.error, ENOTDIR);
}

TEST(XDelFolder, RefusesRootHomeItsAncestorsAndMountPoints) {
  OpenTempDir dir;
  const std::string home = dir.P("users/me");
  fs::create_directories(home + "/docs");
  const char *oldHome = getenv("HOME");
  // The value is copied because setenv may invalidate the text that getenv returned. Afterwards
  // the old pointer serves only to tell whether HOME was set at all.
  const std::string saved = oldHome ? oldHome : "";
  // HOME points to a folder made for this test, so if the refusal failed, only temporary files
  // would be lost.
  setenv("HOME", home.c_str(), 1);
  EXPECT_EQ(qlib::XDelFolder(home).refused.error, EPERM);
  EXPECT_EQ(qlib::XDelFolder(dir.P("users")).refused.error, EPERM);
  // The path steps up twice from users/me and back down into users, so it names the parent of
  // home. A comparison of the raw text would miss that.
  EXPECT_EQ(qlib::XDelFolder(dir.P("users/me/../../users")).refused.error, EPERM);
  EXPECT_TRUE(qlib::XDelFolder(home + "/docs").refused);  // inside home is fine
  EXPECT_FALSE(fs::exists(home + "/docs"));
  if (oldHome) setenv("HOME", saved.c_str(), 1);
  else unsetenv("HOME");

  EXPECT_EQ(qlib::XDelFolder("/").refused.error, EPERM);
  // The parent of /usr is the root, so this is the same refusal reached by another spelling.
  EXPECT_EQ(qlib::XDelFolder("/usr/..").refused.error, EPERM);
  // /proc is a mount point of its own; nothing in it could be deleted anyway.
  EXPECT_EQ(qlib::XDelFolder("/proc").refused.error, EBUSY);
  EXPECT_TRUE(fs::exists("/proc/self"));
}

TEST(XDelFolder, NeverEntersABindMountInsideTheTree) {
  OpenTempDir dir;
  const std::string outside = dir.P("outside"), tree = dir.P("tree");
  fs::create_directories(outside);
  fs::create_directories(tree + "/mnt");
  WriteFile(outside + "/keep.txt", "keep");
  // In a mount namespace of its own, so no mount outlives the child.
  const int code = AsNobodyOr(false, [&] {
    // The new namespace may still share mount events with the old one, so all mounts are made
    // private before the bind mount. Code 100 means this setup is not possible here and leads to a
    // skip; 1 to 3 name the check that failed.
    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(outside.c_str(), (tree + "/mnt").c_str(), nullptr, MS_BIND, nullptr) != 0)
      return 100;
    // Given directly, the mount point is refused as a whole. Found inside a tree it counts as one
    // failed entry, while the rest of the tree is still worked on.
    if (qlib::XDelFolder(tree + "/mnt").refused.error != EBUSY) return 1;
    const qlib::DeleteTreeResult r = qlib::XDelFolder(tree);
    if (!r.refused || r.failed != 1 || r.firstFailure.find("mount point") == std::string::npos) return 2;
    return fs::exists(outside + "/keep.txt") ? 0 : 3;
  });
  if (code == 100) GTEST_SKIP() << "skipped: cannot bind-mount in a private mount namespace here";
  EXPECT_EQ(code, 0);
  // Checked again from the parent after the child has ended, in the original mount namespace.
  EXPECT_EQ(ReadFile(outside + "/keep.txt"), "keep");
}

TEST(XDelFolder, CollectsFailuresAsAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "skipped: needs root to run a child as nobody";
  OpenTempDir dir;
  const std::string tree = dir.P("tree");
  fs::create_directories(tree + "/locked");
  fs::create_directories(tree + "/open");
  WriteFile(tree + "/locked/a", "");
  WriteFile(tree + "/locked/b", "");
  WriteFile(tree + "/open/c", "");
  // The tree and its open branch go to the child's account while locked stays with root, so one
  // branch can be deleted and the other cannot.
  chown(tree.c_str(), 65534, 65534);
  chown((tree + "/open").c_str(), 65534, 65534);
  chown((tree + "/open/c").c_str(), 65534, 65534);
  chmod((tree + "/locked").c_str(), 0755);  // root's: nobody cannot delete inside it
  const int failed = AsNobody([&] {
    const qlib::DeleteTreeResult r = qlib::XDelFolder(tree);
    // The exit status carries the number of failures, or 200 when the call was refused or the
    // first failure does not mention the denied access.
    return r.refused && r.firstFailure.find(std::strerror(EACCES)) != std::string::npos ? r.failed : 200;
  });
  EXPECT_EQ(failed, 2);  // a and b; the locked folder is told through them
  EXPECT_FALSE(fs::exists(tree + "/open"));
  EXPECT_TRUE(fs::exists(tree + "/locked/a"));
}

// ---- Attributes ---------------------------------------------------------------

TEST(FileAttributes, GetAndSet) {
  OpenTempDir dir;
  const std::string file = dir.Write("file", ""), hidden = dir.Write(".hidden", "");
  fs::create_directory(dir.P("folder"));
  fs::create_symlink(file, dir.P("link"));
  fs::create_symlink(dir.P("nowhere"), dir.P("dangling"));
  mkfifo(dir.P("fifo").c_str(), 0644);
  using namespace qlib;
  EXPECT_EQ(FileGetAttr(file), faArchive);
  EXPECT_EQ(FileGetAttr(hidden), faArchive | faHidden);
  EXPECT_EQ(FileGetAttr(dir.P("folder")), faDirectory);
  EXPECT_EQ(FileGetAttr(dir.P("link")), faArchive | faSymLink);
  // The link bit comes from the link itself and the other bits from its target, so a dangling link
  // has only the link bit.
  EXPECT_EQ(FileGetAttr(dir.P("dangling")), faSymLink);
  EXPECT_EQ(FileGetAttr(dir.P("fifo")), faSysFile);
  EXPECT_EQ(FileGetAttr(dir.P("missing")), -1);

  chmod(file.c_str(), 0664);
  // The hidden bit is accepted but has no effect, because hidden follows from a leading dot in the
  // name. Read-only takes the write permission from everyone, which turns 0664 into 0444.
  EXPECT_EQ(FileSetAttr(file, faReadOnly | faHidden), 0);
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms(0444));
  EXPECT_EQ(FileGetAttr(file), faArchive | faReadOnly);
  // Taking read-only away gives back write permission only as far as the umask allows: 0444 with
  // 022 becomes 0644, not the earlier 0664. The umask is fixed here so that the result does not
  // depend on the environment.
  const mode_t old = umask(022);
  EXPECT_EQ(FileSetAttr(file, faArchive), 0);
  umask(old);
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms(0644));
  EXPECT_EQ(FileSetAttr(dir.P("missing"), 0), 2);
  EXPECT_EQ(FileSetAttr(dir.P("no/such"), 0), 3);
}

// ---- Text files ---------------------------------------------------------------

TEST(Crc32, CheckValueAndFiles) {
  // This is the well-known check value of CRC-32 for these nine digits.
  EXPECT_EQ(qlib::Crc32(0, "123456789", 9), 0xCBF43926u);
  EXPECT_EQ(qlib::Crc32(0, "", 0), 0u);
  // Against the bit-at-a-time definition, over every length and alignment the
  // eight-byte steps can meet.
  auto bitwise = [](const std::string &data) {
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : data) {
      c ^= b;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return ~c;
  };
  std::string bytes;
  // The factor 37 is odd, so the 80 bytes all differ and a byte read from the wrong place changes
  // the input.
  for (int i = 0; i < 80; ++i) bytes += static_cast<char>(i * 37 + 11);
  // Starts at offsets 0 to 7 and tries each length that still fits, from 0 up to 80 bytes at
  // offset 0. The first mismatch ends the test.
  for (size_t from = 0; from < 8; ++from)
    for (size_t length = 0; from + length <= bytes.size(); ++length)
      ASSERT_EQ(qlib::Crc32(0, bytes.data() + from, length), bitwise(bytes.substr(from, length)))
          << from << "+" << length;
  // Continued over pieces, as the file reader does over its 1 MiB reads.
  EXPECT_EQ(qlib::Crc32(qlib::Crc32(0, "1234", 4), "56789", 5), 0xCBF43926u);

  OpenTempDir dir;
  // Two full reads of 1 MiB and a tail of 17 bytes, so the reader has to continue the sum and
  // handle a short last read.
  std::string big((1 << 20) * 2 + 17, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + (i >> 11));
  const qlib::FileCrc r = qlib::CalcFileCrc32(dir.Write("big", big));
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(r.bytes, static_cast<int64_t>(big.size()));
  EXPECT_EQ(r.crc, qlib::Crc32(0, big.data(), big.size()));
  EXPECT_EQ(qlib::CalcFileCrc32(dir.Write("check", "123456789")).crc, 0xCBF43926u);

  EXPECT_EQ(qlib::CalcFileCrc32(dir.P("missing")).error, 2);
  EXPECT_EQ(qlib::CalcFileCrc32(dir.P("no/such")).error, 3);
  // A folder exists but has no content to sum, so it gives an error and leaves the sum at 0.
  const qlib::FileCrc folder = qlib::CalcFileCrc32(dir.path.string());
  EXPECT_EQ(folder.error, 5);
  EXPECT_EQ(folder.crc, 0u);
}

TEST(AddLineToFile, AppendsWholeLinesFromManyWriters) {
  OpenTempDir dir;
  const std::string log = dir.P("log.txt");
  ASSERT_TRUE(qlib::AppendLine(log, "first"));
  ASSERT_TRUE(qlib::AppendLine(log, "\xC0\xE1\xE2"));  // bytes as given, never converted
  EXPECT_EQ(ReadFile(log), "first\n\xC0\xE1\xE2\n");

  constexpr int kWriters = 4, kLines = 300;
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    // All writers are started before the first is waited for, so their appends overlap.
    children.push_back(qntest::StartChild([&] {
      const std::string line = "writer " + std::to_string(w) + " " + std::string(200, 'a' + w);
      for (int i = 0; i < kLines; ++i)
        if (!qlib::AppendLine(log, line)) return 1;
      return 0;
    }));
  }
  for (pid_t pid : children) EXPECT_EQ(qntest::WaitChild(pid), 0);
  std::istringstream lines(ReadFile(log));
  std::map<std::string, int> seen;
  for (std::string line; std::getline(lines, line);) ++seen[line];
  // The distinct lines are one for each of the four writers plus the two written at the start, six
  // in all. A torn or mixed line would add another key, and the counts below would reveal a lost
  // one.
  EXPECT_EQ(seen.size(), kWriters + 2u);  // no torn or mixed line
  for (int w = 0; w < kWriters; ++w)
    EXPECT_EQ((seen["writer " + std::to_string(w) + " " + std::string(200, 'a' + w)]), kLines);
}

TEST(Protocol, StampsLocalTime) {
  const char *oldTz = getenv("TZ");
  const std::string saved = oldTz ? oldTz : "";
  // With this zone local time equals UTC, so the expected texts hold on any machine. tzset makes
  // the C library take over the changed variable.
  setenv("TZ", "UTC0", 1);
  tzset();
  // The stamp ends with a space, so text can be put directly behind it.
  EXPECT_EQ(qlib::ProtocolStamp(0), "01.01.1970 00:00:00 ");
  EXPECT_EQ(qlib::ProtocolStamp(1700000000), "14.11.2023 22:13:20 ");
  if (oldTz) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  // Needed once more, or the C library would keep the test's zone after the variable has been
  // restored.
  tzset();
}

TEST(FileDeny, LockedUnwritableOrFine) {
  OpenTempDir dir;
  const std::string file = dir.Write("file", "x");
  EXPECT_FALSE(qlib::FileDeny(file));
  // A missing file is not reported as denied, so a false answer does not prove that the file
  // exists.
  EXPECT_FALSE(qlib::FileDeny(dir.P("missing")));
  EXPECT_TRUE(qlib::FileDeny(dir.path.string()));  // a folder cannot be opened for writing

  // Another process holding a lock of either kind.
  for (bool recordLock : {false, true}) {
    // Two pipes keep the processes in step: over the first the child says that it has tried to
    // lock, and over the second the parent allows it to finish. Without them the check could run
    // before the lock exists.
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      const int fd = open(file.c_str(), O_RDWR);
      // Zeroed start and length together with SEEK_SET cover the whole file, however long it
      // grows.
      struct flock lock {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      // On a local Linux file system these two kinds of lock do not see each other, so each has to
      // be detected in its own right. Another process must hold the lock, because record locks
      // never conflict within one process.
      const bool locked = recordLock ? fcntl(fd, F_SETLK, &lock) == 0 : flock(fd, LOCK_EX) == 0;
      char c = locked ? '1' : '0';
      (void)!write(ready[1], &c, 1);
      (void)!read(release[0], &c, 1);
      // Ends the child at once, without running the exit handlers or flushing the buffered test
      // output it inherited from the parent.
      _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, '1');
    EXPECT_TRUE(qlib::FileDeny(file)) << (recordLock ? "fcntl lock" : "flock");
    (void)!write(release[1], "x", 1);
    // The lock goes away when the child ends, so the parent waits for that before it expects the
    // file to be free again.
    waitpid(pid, nullptr, 0);
    for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
    EXPECT_FALSE(qlib::FileDeny(file));
  }
}

TEST(TextLines, CountAndLoadEachKindOfLineEnd) {
  // CR, LF and CR LF each end one line. In "\r\r\n" the first CR ends an empty line and the CR LF
  // after it ends a second one. A last line without an end counts, but an end at the close of the
  // file adds no further line.
  struct Case {
    const char *text;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\nb", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\rb\rc", {"a", "b", "c"}},
      {"\n\n", {"", ""}},
      {"\r\r\n", {"", ""}},
      {"x\r\n\ny\r", {"x", "", "y"}},
  };
  OpenTempDir dir;
  int n = 0;
  for (const Case &c : cases) {
    const std::string path = dir.Write("t" + std::to_string(n++), c.text);
    EXPECT_EQ(qlib::TextFileLinesCount(path), static_cast<int64_t>(c.lines.size())) << c.text;
    for (size_t i = 0; i < c.lines.size(); ++i) {
      // The junk value shows that the call really sets the line, which matters for rows where the
      // expected line is empty.
      std::string line = "junk";
      EXPECT_TRUE(qlib::LoadLineFromFile(path, static_cast<int64_t>(i + 1), line)) << c.text;
      EXPECT_EQ(line, c.lines[i]) << c.text << " line " << i + 1;
    }
    std::string line = "junk";
    // One past the last line fails and also clears the string, so a caller is not left with the
    // previous text. Lines are numbered from 1, so 0 fails too.
    EXPECT_FALSE(qlib::LoadLineFromFile(path, static_cast<int64_t>(c.lines.size() + 1), line));
    EXPECT_EQ(line, "");
    EXPECT_FALSE(qlib::LoadLineFromFile(path, 0, line));
  }
  EXPECT_EQ(qlib::TextFileLinesCount(dir.P("missing")), -1);
  std::string line;
  EXPECT_FALSE(qlib::LoadLineFromFile(dir.P("missing"), 1, line));
}

TEST(TextLines, CrLfSplitBetweenReadsIsOneLineEnd) {
  OpenTempDir dir;
  // The first line is 1048575 letters and its CR is the last byte of the first MiB. If CR and LF
  // were counted apart the file would have three lines instead of two.
  std::string text(1 << 20, 'a');
  text[(1 << 20) - 1] = '\r';  // CR ends the first read, LF starts the second
  text += "\nsecond\r";
  const std::string path = dir.Write("split", text);
  EXPECT_EQ(qlib::TextFileLinesCount(path), 2);
  std::string line;
  ASSERT_TRUE(qlib::LoadLineFromFile(path, 2, line));
  EXPECT_EQ(line, "second");
}

TEST(TextLines, ALargeFileIsReadThroughItsDescriptor) {
  // Past 16 MiB the index keeps offsets only and reads each line from the file.
  OpenTempDir dir;
  std::string text;
  int count = 0;
  while (text.size() <= (17u << 20)) text += "line " + std::to_string(++count) + "\r\n";
  text += "last without an end";
  const std::string path = dir.Write("large", text);
  // The loop wrote count lines with an end, and the last line without one makes it count + 1.
  EXPECT_EQ(qlib::TextFileLinesCount(path), count + 1);
  std::string line;
  // The first, a middle and the last numbered line, so offsets are checked at both ends of the
  // file and in between.
  for (int n : {1, count / 2, count}) {
    ASSERT_TRUE(qlib::LoadLineFromFile(path, n, line));
    EXPECT_EQ(line, "line " + std::to_string(n));
  }
  ASSERT_TRUE(qlib::LoadLineFromFile(path, count + 1, line));
  EXPECT_EQ(line, "last without an end");
  EXPECT_FALSE(qlib::LoadLineFromFile(path, count + 2, line));
}

TEST(TextLines, LoadSeesAFileThatChanged) {
  OpenTempDir dir;
  const std::string path = dir.Write("f", "one\ntwo\n");
  std::string line;
  ASSERT_TRUE(qlib::LoadLineFromFile(path, 2, line));
  EXPECT_EQ(line, "two");
  WriteFile(path + ".new", "uno\ndos\ntres\n");
  fs::rename(path + ".new", path);  // another inode
  ASSERT_TRUE(qlib::LoadLineFromFile(path, 3, line));
  EXPECT_EQ(line, "tres");
  // The content shrinks from 13 bytes to 5, and the old index had a third line. The failing call
  // at the end shows that this line is no longer served.
  WriteFile(path, "1\n22\n");  // the same inode, another size
  ASSERT_TRUE(qlib::LoadLineFromFile(path, 2, line));
  EXPECT_EQ(line, "22");
  EXPECT_FALSE(qlib::LoadLineFromFile(path, 3, line));
}

// ---- Through qn ---------------------------------------------------------------

// A Windows-1251 script names files in its own code page; Linux users see
// the UTF-8 names, while file contents keep the script's bytes.
TEST(FilesUnderQn, Windows1251NamesBecomeUtf8) {
  OpenTempDir dir;
  const std::string d = dir.path.string();
  const std::string reports = "\xCE\xF2\xF7\xB8\xF2\xFB", file = "\xF4\xE0\xE9\xEB.txt";
  // Each step relies on the one before: the folder is made, a file is written into it, and a mask
  // in capitals copies it to a folder that does not exist yet. The last CopyFile names a folder as
  // its source and is meant to fail.
  const std::string script =
      "begin\n"
      "  ForceFolders('" +
      d + "/" + reports +
      "');\n"
      "  AddLineToFile('" +
      d + "/" + reports + "/" + file +
      "', '\xEF\xF0\xE8\xE2\xE5\xF2');\n"
      "  CopyFiles('" +
      d + "/" + reports + "', '*.TXT', '" + d +
      "/\xCA\xEE\xEF\xE8\xE8', False);\n"
      "  if FileMaskEquate('\xD4\xC0\xC9\xCB.txt', '\xF4\xE0\xE9\xEB.*') then AddLineToFile('" +
      d +
      "/mask', 'yes');\n"
      "  SetCurrentFolder('" +
      d + "/" + reports +
      "');\n"
      "  AddLineToFile('" +
      d +
      "/cwd', CurrentFolder);\n"
      "  CopyFile('../" +
      reports +
      "', 'x', False);\n"
      "end.\n";
  // The step and time limits make a script that hangs end as a failed test.
  const qntest::QnResult r = qntest::RunScript(script, {"--max-steps", "100000", "--timeout", "30"});
  // The script ends with an exception from its last statement, so the expected status is 1 and not
  // 0.
  EXPECT_EQ(r.status, 1) << r.err;
  // The name is looked up in UTF-8 but the content is compared with the original bytes, so only
  // names are converted.
  EXPECT_EQ(ReadFile(d + "/Отчёты/файл.txt"), "\xEF\xF0\xE8\xE2\xE5\xF2\n");
  EXPECT_TRUE(fs::exists(d + "/Копии/файл.txt"));
  EXPECT_EQ(ReadFile(d + "/mask"), "yes\n");
  // CurrentFolder goes the other way: the UTF-8 name on disk comes back to the script in its own
  // code page, and AddLineToFile writes those bytes unchanged.
  EXPECT_EQ(ReadFile(d + "/cwd"), fs::canonical(d).string() + "/" + reports + "\n");
  // The error names the file as the script wrote it. (How the run shows the
  // name on stderr is the console's business; the routine's part is the text.)
  EXPECT_NE(r.err.find("CopyFile: cannot copy '../"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("' to 'x': Is a directory (erException)"), std::string::npos) << r.err;
}

}  // namespace
