// INI reads and writes of the script library: edits that keep every other
// line and line end, names with and without case, atomic locked writes, and
// two writers of one file at once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>

#include "interpreter/lib/ini.h"
#include "child_run.h"
#include "qn_run.h"

namespace {

namespace fs = std::filesystem;
using qlib::IniName;
using qvm::CodePage;

// Section and key are passed on as views, so the strings behind them must outlive the call that
// uses the result. A temporary such as "Own" + std::to_string(w) does, because it lives to the end
// of the full expression. Without further arguments names match in any case, as UTF-8.
IniName Name(std::string_view section, std::string_view key, bool caseSensitive = false, CodePage cp = CodePage::Utf8) {
  return IniName{section, key, caseSensitive, cp};
}

// Several tests depend on these exact bytes: CR LF on each line, blanks around a value, a quoted
// value that ends in a blank, a comment with an equals sign, an empty value and a second [Paths].
// Change the first Source line and the replacement in the round trip test must change too.
const char kSample[] =
    "; settings of the backup job\r\n"
    "[Paths]\r\n"
    "  Source = /srv/data  \r\n"
    "Target=\"/mnt/backup \"\r\n"
    "# a comment = not a key\r\n"
    "Empty=\r\n"
    "\r\n"
    "[Ёлка]\r\n"
    "Имя=ель\r\n"
    "[Paths]\r\n"
    "Source=the second section is never read\r\n";

TEST(IniFind, ReadsTheFirstMatchingSectionAndKey) {
  struct Case {
    const char *section;
    const char *key;
    bool caseSensitive;
    // Kept apart from the value, since an empty key and a missing one both read as an empty
    // string: Paths/Empty is found, Paths/Missing is not.
    bool found;
    const char *value;
  } cases[] = {
      {"Paths", "Source", false, true, "/srv/data"},  // blanks trimmed
      {"paths", "SOURCE", false, true, "/srv/data"},
      {"paths", "Source", true, false, ""},
      {"Paths", "Target", true, true, "/mnt/backup "},  // one pair of quotes removed
      {"Paths", "Empty", false, true, ""},
      {"Paths", "# a comment", false, false, ""},
      {"Paths", "Missing", false, false, ""},
      {"Missing", "Source", false, false, ""},
      {"ёлка", "имя", false, true, "ель"},  // Cyrillic folded in UTF-8
      {"ёлка", "имя", true, false, ""},
  };
  for (const Case &c : cases) {
    // Fresh for each case, so a failed lookup must also leave it empty to match the table.
    std::string value;
    EXPECT_EQ(qlib::IniFind(kSample, Name(c.section, c.key, c.caseSensitive), value), c.found)
        << c.section << "/" << c.key;
    EXPECT_EQ(value, c.value) << c.section << "/" << c.key;
  }
  // Windows-1251: the same folding in the script's code page.
  std::string value;
  // Each byte of the wanted name is 0x20 away from the one in the text, one up (C0 to E0) and one
  // down (E1 to C1). The bytes are not valid UTF-8, so they match only if folding follows the code
  // page given in the name.
  EXPECT_TRUE(qlib::IniFind("[\xC0\xE1]\nK=v\n", Name("\xE0\xC1", "k", false, CodePage::Cp1251), value));
  EXPECT_EQ(value, "v");
}

TEST(IniSet, EditsKeepEverythingElse) {
  struct Case {
    const char *what;
    // Before and after are whole files compared byte for byte, so a line end or blank changed
    // elsewhere fails too. A new line takes the line end in use, and an empty file gets LF. If the
    // last line has no end, it gets one first: "[A]\nk=1" becomes "[A]\nk=1\n[B]\nn=v\n".
    const char *before;
    const char *section;
    const char *key;
    const char *value;
    const char *after;
  } cases[] = {
      {"replace, CR LF and comments kept", "; c\r\n[A]\r\nk=1\r\n; d\r\n", "a", "K", "2",
       "; c\r\n[A]\r\nk=2\r\n; d\r\n"},
      {"the key keeps its spelling and indent", "[A]\n  Key = old\n", "A", "key", "new", "[A]\n  Key=new\n"},
      {"a new key after the section's last line", "[A]\r\nk=1\r\n\r\n[B]\r\nx=y\r\n", "A", "n", "v",
       "[A]\r\nk=1\r\nn=v\r\n\r\n[B]\r\nx=y\r\n"},
      {"a new section at the end", "[A]\nk=1", "B", "n", "v", "[A]\nk=1\n[B]\nn=v\n"},
      {"a new section in CR LF", "[A]\r\nk=1\r\n", "B", "n", "v", "[A]\r\nk=1\r\n[B]\r\nn=v\r\n"},
      {"an empty file", "", "S", "k", "v", "[S]\nk=v\n"},
      {"a key in an empty section", "[A]\n[B]\n", "A", "k", "v", "[A]\nk=v\n[B]\n"},
      {"a section at the end without a line end", "x=1\n[A]", "A", "k", "v", "x=1\n[A]\nk=v\n"},
      {"blanks at the ends are quoted", "[A]\n", "A", "k", " v ", "[A]\nk=\" v \"\n"},
      {"its own quotes are kept", "[A]\n", "A", "k", "\"q\"", "[A]\nk=\"\"q\"\"\n"},
      {"only the first section", "[A]\n[A]\nk=1\n", "A", "k", "2", "[A]\nk=2\n[A]\nk=1\n"},
      {"CR line ends", "[A]\rk=1\r", "A", "j", "2", "[A]\rk=1\rj=2\r"},
      {"a byte order mark stays first", "\xEF\xBB\xBF[A]\r\nk=1\r\n", "A", "k", "2", "\xEF\xBB\xBF[A]\r\nk=2\r\n"},
      {"a byte order mark alone", "\xEF\xBB\xBF", "A", "k", "v", "\xEF\xBB\xBF[A]\nk=v\n"},
  };
  for (const Case &c : cases) {
    const std::string after = qlib::IniSet(c.before, Name(c.section, c.key), c.value);
    EXPECT_EQ(after, c.after) << c.what;
    std::string value;
    // Writing and reading must agree on quotes. The value "q", quotes included, is stored with a
    // second pair around it, and IniFind takes off just one pair, which gives the original back.
    // Without the added pair its own quotes would be lost, and the blanks of " v " would be
    // trimmed.
    EXPECT_TRUE(qlib::IniFind(after, Name(c.section, c.key), value)) << c.what;
    EXPECT_EQ(value, c.value) << c.what << ": reads back as written";
  }
}

// A line break would split the entry in two, a ] would end the section name early, an = would end
// the key early, and a key that starts with ; or [ would read as a comment or a section. An empty
// key has no name to find.
TEST(IniSet, RefusesWhatCouldNotReadBack) {
  const struct {
    const char *section;
    const char *key;
    const char *value;
  } bad[] = {
      {"A", "k", "two\nlines"}, {"A\r", "k", "v"}, {"A", "k\n", "v"}, {"A]", "k", "v"},
      {"A", "", "v"},           {"A", "a=b", "v"}, {"A", ";k", "v"},  {"A", "[k", "v"},
  };
  // The check returns the reason for a refusal as text, and an empty string means the arguments
  // are accepted.
  for (const auto &b : bad)
    EXPECT_NE(qlib::IniCheckArguments(Name(b.section, b.key), b.value), "") << b.section << b.key;
  // An empty section name is accepted, and = and ; are allowed inside a value, because the key has
  // already ended at the first equals sign.
  EXPECT_EQ(qlib::IniCheckArguments(Name("", "k"), "a=b;c"), "");
}

TEST(IniFile, RoundTripKeepsModeLinksAndLeavesNoTemporaryFile) {
  qntest::TempDir dir;
  const std::string path = dir.Write("job.ini", kSample);
  // A mode unlike the usual 0644 of a new file, so a save that puts a new file in place without
  // copying the mode fails the permission check below.
  chmod(path.c_str(), 0600);
  ASSERT_TRUE(qlib::SaveValueToIni(path, Name("paths", "source"), "/srv/new"));
  EXPECT_EQ(qlib::LoadValueFromIni(path, Name("Paths", "Source")), "/srv/new");
  std::string expected = kSample;
  // The old text is 20 characters: 6 for the key, 3 for the equals sign and its blanks, 9 for the
  // path and 2 trailing blanks. The edit writes the pair without blanks, and the rest of the
  // sample must match to the byte.
  expected.replace(expected.find("Source = /srv/data  "), 20, "Source=/srv/new");
  EXPECT_EQ(dir.Read("job.ini"), expected);
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms(0600));

  // Through a symlink: the target changes, the link stays a link.
  fs::create_symlink("job.ini", dir.path / "link.ini");
  ASSERT_TRUE(qlib::SaveValueToIni((dir.path / "link.ini").string(), Name("New", "k"), "v"));
  EXPECT_TRUE(fs::is_symlink(dir.path / "link.ini"));
  EXPECT_EQ(qlib::LoadValueFromIni(path, Name("New", "k")), "v");

  // A new file, in its folder's default mode.
  const std::string fresh = (dir.path / "fresh.ini").string();
  ASSERT_TRUE(qlib::SaveValueToIni(fresh, Name("S", "k"), "v"));
  EXPECT_EQ(dir.Read("fresh.ini"), "[S]\nk=v\n");

  // Lock files stay behind by design, temporary files must not. There is no .link.ini.lock in the
  // list: a save through the link locks the name of its target, so writers that come by either
  // path wait for the same lock.
  for (const auto &e : fs::directory_iterator(dir.path)) {
    const std::string name = e.path().filename().string();
    EXPECT_TRUE(name == "job.ini" || name == "link.ini" || name == "fresh.ini" || name == ".job.ini.lock" ||
                name == ".fresh.ini.lock")
        << name;
  }

  // A missing file reads like a missing key, as an empty string without an error.
  EXPECT_EQ(qlib::LoadValueFromIni((dir.path / "missing.ini").string(), Name("S", "k")), "");
  // A value that cannot be stored gives EINVAL. A missing folder gives ENOENT and is not created.
  EXPECT_EQ(qlib::SaveValueToIni(path, Name("S", "k"), "a\nb").error, EINVAL);
  EXPECT_EQ(qlib::SaveValueToIni((dir.path / "no/such.ini").string(), Name("S", "k"), "v").error, ENOENT);
}

// A save reads the file, changes one key and writes all of it back. Without a lock around the
// whole of that, one writer would put back text it read before the other's save, and that key
// would be gone. The 240 saves here (2 writers, 60 rounds, 2 keys) give such a loss many chances.
TEST(IniFile, TwoWritersAtOnceLoseNothing) {
  qntest::TempDir dir;
  const std::string path = dir.Write("shared.ini", "; two writers\r\n[Common]\r\nkeep=1\r\n");
  constexpr int kWriters = 2, kWrites = 60;
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    children.push_back(qntest::StartChild([&] {
      for (int i = 0; i < kWrites; ++i) {
        const std::string key = "w" + std::to_string(w) + "_" + std::to_string(i);
        // Both write into one section, and each into one of its own.
        if (!qlib::SaveValueToIni(path, Name("Common", key), std::to_string(i)) ||
            !qlib::SaveValueToIni(path, Name("Own" + std::to_string(w), key), "x"))
          return 1;
      }
      return 0;
    }));
  }
  // Both writers must have ended before the file is read, or keys still to come would count as
  // lost.
  for (pid_t pid : children) EXPECT_EQ(qntest::WaitChild(pid), 0);
  const std::string text = dir.Read("shared.ini");
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kWrites; ++i) {
      const std::string key = "w" + std::to_string(w) + "_" + std::to_string(i);
      std::string value;
      EXPECT_TRUE(qlib::IniFind(text, Name("Common", key), value) && value == std::to_string(i)) << key;
      EXPECT_TRUE(qlib::IniFind(text, Name("Own" + std::to_string(w), key), value)) << key;
    }
  }
  // A search that may match only at position 0, so it tests that the first three lines are
  // unchanged and still on top.
  EXPECT_EQ(text.rfind("; two writers\r\n[Common]\r\nkeep=1\r\n", 0), 0u);
  EXPECT_EQ(text.find('\n', 0), text.find("\r\n", 0) + 1);  // still CR LF throughout
  // A line added with a bare LF would leave more LF than CR.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), std::count(text.begin(), text.end(), '\r'));
}

TEST(IniFile, AnotherUserCannotWriteRootsFile) {
  if (geteuid() != 0) GTEST_SKIP() << "skipped: needs root to run a child as nobody";
  qntest::TempDir dir;
  // The other user must be able to enter the folder, or the read in the child would fail as well.
  // Without write permission there, that user can create neither a lock file nor a replacement.
  chmod(dir.path.c_str(), 0755);
  const std::string path = dir.Write("root.ini", "[S]\nk=v\n");
  chmod(path.c_str(), 0644);
  EXPECT_EQ(qntest::InChild([&] {
              // 254 tells a failed change of user apart from 1, a wrong result of the save or the
              // read.
              if (!qntest::BecomeNobody()) return 254;
              const qlib::FsResult r = qlib::SaveValueToIni(path, Name("S", "k"), "changed");
              const bool readable = qlib::LoadValueFromIni(path, Name("S", "k")) == "v";
              return r.error == EACCES && readable ? 0 : 1;
            }),
            0);
  EXPECT_EQ(dir.Read("root.ini"), "[S]\nk=v\n");
}

TEST(IniFile, ALockFileRootMadeStaysUsableByTheFilesOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "skipped: needs root to make the lock file as another user";
  qntest::TempDir dir;
  // Folder and file both go to 65534, so the owner may create and replace files here and only the
  // lock file made by root could stand in the way.
  chown(dir.path.c_str(), 65534, 65534);
  const std::string path = dir.Write("user.ini", "[S]\nk=v\n");
  chown(path.c_str(), 65534, 65534);
  ASSERT_TRUE(qlib::SaveValueToIni(path, Name("S", "k"), "by root"));  // makes the lock file
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);  // root's edit leaves the file its owner's
  EXPECT_EQ(qntest::InChild([&] {
              if (!qntest::BecomeNobody()) return 254;
              return qlib::SaveValueToIni(path, Name("S", "k"), "by the owner") ? 0 : 1;
            }),
            0);
  EXPECT_EQ(qlib::LoadValueFromIni(path, Name("S", "k")), "by the owner");

  // A read-only file stays as it is for its owner, though the folder is theirs.
  chmod(path.c_str(), 0444);
  EXPECT_EQ(qntest::InChild([&] {
              if (!qntest::BecomeNobody()) return 254;
              // Replacing a file by a rename needs rights in the folder alone, so the file's own
              // mode has to be respected separately for this to give EACCES.
              return qlib::SaveValueToIni(path, Name("S", "k"), "changed").error == EACCES ? 0 : 1;
            }),
            0);
  EXPECT_EQ(qlib::LoadValueFromIni(path, Name("S", "k")), "by the owner");
}

// The type the language allows a signal handler to write. SaveValueToIni gets its address and can
// see there that the wait should end.
volatile std::sig_atomic_t gInterrupted = 0;
void OnAlarm(int) { gInterrupted = 1; }

TEST(IniFile, AWaitForAnotherWritersLockEndsWhenTheRunIsInterrupted) {
  qntest::TempDir dir;
  const std::string path = dir.Write("busy.ini", "[S]\nk=v\n");
  // The child writes one byte once it holds the lock, and the parent reads it before saving.
  // Without this order the save could take the lock first and succeed.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  if (holder == 0) {
    // The name must be the one SaveValueToIni locks: a dot, the file name and .lock in the same
    // folder. With another name the two would not meet.
    const int fd = open((dir.path / ".busy.ini.lock").c_str(), O_RDONLY | O_CREAT, 0644);
    flock(fd, LOCK_EX);
    (void)!write(ready[1], "x", 1);
    // The lock belongs to the open descriptor, so the child has to stay alive to keep it. The kill
    // at the end of the test releases it.
    pause();
    _exit(0);
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  struct sigaction sa {
  }, old{};
  // With SA_RESTART the kernel would resume a blocked flock after the handler, and the wait would
  // go on.
  sa.sa_handler = OnAlarm;  // no SA_RESTART, as the run's own handlers
  sigaction(SIGALRM, &sa, &old);
  gInterrupted = 0;
  itimerval timer{};
  // One alarm after 100 ms; the interval stays zero, so it does not repeat.
  timer.it_value.tv_usec = 100000;
  setitimer(ITIMER_REAL, &timer, nullptr);
  const qlib::FsResult r = qlib::SaveValueToIni(path, Name("S", "k"), "new", &gInterrupted);
  // The old handler comes back before the checks, so later tests do not inherit this one.
  sigaction(SIGALRM, &old, nullptr);
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  EXPECT_EQ(r.error, EINTR) << r.reason;
  EXPECT_EQ(dir.Read("busy.ini"), "[S]\nk=v\n");
}

}  // namespace
