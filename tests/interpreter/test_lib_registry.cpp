// The registry over `.reg` text hives: value types, names without case,
// default values, keys, enumeration, the file format, two writers at once,
// and HKEY_LOCAL_MACHINE refused to other users than root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <grp.h>

#include "interpreter/lib/registry.h"
#include "cp1251.h"
#include "child_run.h"
#include "qn_run.h"

namespace {

using namespace qlib;
constexpr uint32_t HKCU = kHkeyCurrentUser, HKLM = kHkeyLocalMachine;

// Gives the number as four bytes, lowest first, which is how `RegValue::data` holds a DWORD: 42
// becomes 2A 00 00 00.
std::string Dword(uint32_t d) {
  return {static_cast<char>(d), static_cast<char>(d >> 8), static_cast<char>(d >> 16), static_cast<char>(d >> 24)};
}

// Each test has a registry folder of its own.
class Registry : public ::testing::Test {
 protected:
  qntest::TempDir dir;
  // Set before the test body, so that the registry calls use the temporary folder and not the real
  // hives of whoever runs the tests.
  void SetUp() override { setenv("QN_REGISTRY_DIR", dir.path.c_str(), 1); }
  void TearDown() override { unsetenv("QN_REGISTRY_DIR"); }
  // Reads the file itself, not through the registry routines, so it shows what reached the disk.
  std::string HiveText() const { return dir.Read("HKEY_CURRENT_USER.reg"); }
};

TEST_F(Registry, EveryValueTypeRoundTripsThroughTheFile) {
  std::string allBytes;
  // Covers zero, quotes, line breaks and bytes above 127, which would be damaged if binary data
  // were handled as text anywhere on the way.
  for (int b = 0; b < 256; ++b) allBytes += static_cast<char>(b);
  const RegValue values[] = {
      {"Plain", kRegSz, "text with \"quotes\" and C:\\path\\"},
      {"Cyrillic", kRegSz, "Привет, мир"},
      {"Lines", kRegSz, "two\r\nlines"},  // cannot be a quoted string: hex(1)
      {"Empty", kRegSz, ""},
      {"Expand", kRegExpandSz, "%HOME%\\bin"},
      {"Zero", kRegDword, Dword(0)},
      {"Max", kRegDword, Dword(0xFFFFFFFF)},
      {"Bytes", kRegBinary, allBytes},
      {"NoBytes", kRegBinary, ""},
      {"Multi", kRegMultiSz, std::string("one\0два\0three", 15)},
      {"Qword", 11, "12345678"},
  };
  // Everything is written before anything is read back, so a later write that damages an earlier
  // value of the same key is caught as well.
  for (const RegValue &v : values) ASSERT_TRUE(RegSet(HKCU, "Software\\Test\\" + v.name, v.type, v.data)) << v.name;
  for (const RegValue &v : values) {
    const auto got = RegGet(HKCU, "Software\\Test\\" + v.name);
    ASSERT_TRUE(got) << v.name;
    EXPECT_EQ(got->type, v.type) << v.name;
    EXPECT_EQ(got->data, v.data) << v.name;
  }
  // The file as another reader sees it.
  RegKey tree;
  std::string error;
  ASSERT_TRUE(ParseHive(HiveText(), "HKEY_CURRENT_USER", tree, error)) << error;
  RegKey *key = tree.FindKey("Software")->FindKey("Test");
  ASSERT_TRUE(key);
  // The count and the comparison by index check that the file keeps the values in the order they
  // were written, with nothing doubled.
  ASSERT_EQ(key->values.size(), std::size(values));
  for (size_t i = 0; i < std::size(values); ++i) {
    EXPECT_EQ(key->values[i].name, values[i].name);
    EXPECT_EQ(key->values[i].data, values[i].data) << values[i].name;
  }
  // These lines fix the written form, which a round trip alone would not. Text in hex is UTF-16LE,
  // so `t` is 74,00. A type without a form of its own puts its number in the brackets in hex,
  // which is why type 11 appears as `hex(b)`. The longer lists are matched only by their
  // beginning.
  const std::string text = HiveText();
  for (const char *line :
       {"Windows Registry Editor Version 5.00\n", "\n[HKEY_CURRENT_USER\\Software\\Test]\n",
        "\"Plain\"=\"text with \\\"quotes\\\" and C:\\\\path\\\\\"\n", "\"Cyrillic\"=\"Привет, мир\"\n",
        "\"Max\"=dword:ffffffff\n", "\"Lines\"=hex(1):74,00,77,00,6f,00,0d,00,0a,00,", "\"Expand\"=hex(2):25,00,48,00",
        "\"NoBytes\"=hex:\n", "\"Qword\"=hex(b):31,32,33,34,35,36,37,38\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\nin\n" << text;
}

TEST_F(Registry, StoredBytesAreWhatWindowsKeeps) {
  // The letter `я` is U+044F, stored low byte first as 4F 04, and a two-byte terminator follows.
  // The length is given because the expected bytes contain zeros.
  EXPECT_EQ(StoredBytes({"", kRegSz, "aя"}), std::string("a\0\x4f\x04\0\0", 6));
  // Each string of the list gets its own terminator and the list gets one more: `a` and `b` take
  // four bytes each and the final zero two, ten in all.
  EXPECT_EQ(StoredBytes({"", kRegMultiSz, std::string("a\0b", 3)}), std::string("a\0\0\0b\0\0\0\0\0", 10));
  EXPECT_EQ(StoredBytes({"", kRegDword, Dword(42)}), Dword(42));
  // The emoji lies outside the basic plane and needs two UTF-16 units, so this also covers joining
  // a surrogate pair back into one character.
  EXPECT_EQ(Utf16LeToUtf8(Utf8ToUtf16Le("😀 ё")), "😀 ё");
  EXPECT_EQ(Utf16LeToUtf8(Utf8ToUtf16Le("\xFF")), "\xEF\xBF\xBD");  // invalid: U+FFFD
}

TEST_F(Registry, NamesCompareWithoutCaseAndKeepTheirCase) {
  ASSERT_TRUE(RegSet(HKCU, "Software\\MyApp\\Программа\\Name", kRegSz, "1"));
  EXPECT_TRUE(RegGet(HKCU, "SOFTWARE\\myapp\\ПРОГРАММА\\nAME"));
  EXPECT_TRUE(RegKeyExists(HKCU, "software\\MYAPP\\программа"));
  // Writing through another case keeps the names as first made.
  ASSERT_TRUE(RegSet(HKCU, "SOFTWARE\\MYAPP\\ПРОГРАММА\\NAME", kRegSz, "2"));
  EXPECT_EQ(RegEnumKeys(HKCU, "")->at(0), "Software");
  // The answer is an optional list. Comparing it directly with a vector also fails when the key is
  // not found, so no separate check is needed.
  EXPECT_EQ(RegEnumKeys(HKCU, "software\\myapp"), std::vector<std::string>{"Программа"});
  EXPECT_EQ(RegEnumValues(HKCU, "software\\myapp\\программа"), std::vector<std::string>{"Name"});
  EXPECT_EQ(RegGet(HKCU, "Software\\MyApp\\Программа\\Name")->data, "2");
  // Folding changes one letter into one letter. `ß` stays as it is, since its usual capital form
  // is the two letters SS.
  EXPECT_EQ(FoldName("aZ é ЁжЯ ß"), "AZ É ЁЖЯ ß");
}

TEST_F(Registry, ATrailingBackslashNamesTheDefaultValue) {
  // What follows the last backslash is the value's name and what precedes it is the key. With
  // nothing after it, the name is empty, which means the default value of `Software\X`.
  ASSERT_TRUE(RegSet(HKCU, "Software\\X\\", kRegSz, "default"));
  ASSERT_TRUE(RegSet(HKCU, "Software\\X\\Other", kRegDword, Dword(7)));
  // Without a backslash there is no key part, so the value belongs to the hive's root.
  ASSERT_TRUE(RegSet(HKCU, "TopLevel", kRegSz, "in the root"));
  EXPECT_EQ(RegGet(HKCU, "Software\\X\\")->data, "default");
  EXPECT_FALSE(RegGet(HKCU, "Software\\X"));  // a value X in Software: none
  EXPECT_EQ(RegEnumValues(HKCU, "Software\\X"), (std::vector<std::string>{"", "Other"}));
  EXPECT_EQ(RegEnumValues(HKCU, ""), std::vector<std::string>{"TopLevel"});
  // The default value has no name to put in quotes; the file marks it with `@`. Values of the root
  // go under a header with the hive's name alone.
  EXPECT_NE(HiveText().find("[HKEY_CURRENT_USER\\Software\\X]\n@=\"default\"\n"), std::string::npos);
  EXPECT_NE(HiveText().find("[HKEY_CURRENT_USER]\n\"TopLevel\"=\"in the root\"\n"), std::string::npos);
}

TEST_F(Registry, KeysEnumerateInStoredOrderAndDeleteWithTheirSubkeys) {
  // The names are chosen so that order shows: sorted without case they would be a, B, C, but they
  // must come back as first created. The third path also makes the keys between, `C` and `Sub`, in
  // one call.
  for (const char *name : {"B\\v", "a\\v", "C\\Sub\\Deeper\\v", "C\\w"})
    ASSERT_TRUE(RegSet(HKCU, std::string("Root\\") + name, kRegSz, "x"));
  EXPECT_EQ(RegEnumKeys(HKCU, "Root"), (std::vector<std::string>{"B", "a", "C"}));
  // A key without subkeys gives an empty list, while a missing key gives no list at all. Callers
  // can tell the two apart.
  EXPECT_EQ(RegEnumKeys(HKCU, "Root\\C\\Sub\\Deeper"), std::vector<std::string>{});
  EXPECT_FALSE(RegEnumKeys(HKCU, "Root\\Missing"));
  EXPECT_FALSE(RegEnumValues(HKCU, "Root\\Missing"));

  // Deleting takes the values and the whole tree below with it, and finds the key in any case.
  EXPECT_TRUE(RegDelKey(HKCU, "root\\c"));
  EXPECT_FALSE(RegKeyExists(HKCU, "Root\\C\\Sub"));
  EXPECT_FALSE(RegGet(HKCU, "Root\\C\\w"));
  EXPECT_FALSE(RegDelKey(HKCU, "Root\\C"));  // missing now
  EXPECT_FALSE(RegDelKey(HKCU, ""));         // the root itself
  EXPECT_FALSE(RegDelKey(HKCU, "\\"));
  EXPECT_TRUE(RegKeyExists(HKCU, ""));

  // The first delete matches `v` as `V`. The second fails because the value is already gone, so
  // the result tells whether something was really removed.
  EXPECT_TRUE(RegDelValue(HKCU, "Root\\B\\V"));
  EXPECT_FALSE(RegDelValue(HKCU, "Root\\B\\v"));
  EXPECT_TRUE(RegKeyExists(HKCU, "Root\\B"));  // the key stays
  EXPECT_EQ(RegEnumKeys(HKCU, "Root"), (std::vector<std::string>{"B", "a"}));
}

TEST_F(Registry, RootsThatAreNotEmulatedAnswerFalse) {
  // Besides named roots, the list has two bare numbers. All of them must fail quietly, even for
  // the empty path, which does exist under HKEY_CURRENT_USER.
  for (uint32_t root : {kHkeyUsers, kHkeyPerformanceData, kHkeyDynData, 0u, 0x80000007u}) {
    EXPECT_FALSE(RegSet(root, "Software\\X\\v", kRegSz, "x")) << root;
    EXPECT_FALSE(RegGet(root, "Software\\X\\v"));
    EXPECT_FALSE(RegKeyExists(root, ""));
    EXPECT_FALSE(RegEnumKeys(root, ""));
  }
  // HKCR and HKCC are hives of their own, beside HKLM.
  EXPECT_TRUE(RegSet(kHkeyClassesRoot, ".txt\\", kRegSz, "txtfile"));
  EXPECT_TRUE(RegSet(kHkeyCurrentConfig, "System\\v", kRegSz, "x"));
  EXPECT_NE(dir.Read("HKEY_CLASSES_ROOT.reg").find("[HKEY_CLASSES_ROOT\\.txt]\n@=\"txtfile\""), std::string::npos);
  EXPECT_FALSE(RegKeyExists(HKLM, ".txt"));
}

TEST_F(Registry, NamesThatCannotBeStoredAreRefused) {
  // A key header or a value's name has to fit on one line of the file and has no hex form to fall
  // back on, as string data does. A line break in it would split the entry and make the hive
  // unreadable.
  EXPECT_FALSE(RegSet(HKCU, "Software\\Bad\nKey\\v", kRegSz, "x"));
  EXPECT_FALSE(RegSet(HKCU, "Software\\v\r", kRegSz, "x"));
  // The refusal comes before anything is created: not even the valid parent key `Software` is left
  // behind.
  EXPECT_FALSE(RegKeyExists(HKCU, "Software"));
}

TEST_F(Registry, ReadsAWindowsExport) {
  // regedit's own file: UTF-16LE with a byte-order mark, CR LF, wrapped hex lists.
  const std::string text =
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "; exported by hand\r\n"
      "[HKEY_CURRENT_USER\\Software\\Vendor]\r\n"
      "@=\"Default\"\r\n"
      "\"Path\"=hex(2):25,00,53,00,59,00,53,00,25,00,5c,00,\\\r\n"
      "  78,00,00,00\r\n"
      "\"List\"=hex(7):61,00,00,00,62,00,00,00,00,00\r\n"
      "\"Count\"=dword:0000002A\r\n"
      "\"Gone\"=-\r\n"
      "\r\n[-HKEY_CURRENT_USER\\Software\\Vendor\\Old]\r\n";
  // FF FE is the byte-order mark of UTF-16LE, by which the reader can tell this file from the
  // UTF-8 it writes itself.
  dir.Write("HKEY_CURRENT_USER.reg", "\xFF\xFE" + Utf8ToUtf16Le(text));
  EXPECT_EQ(RegGet(HKCU, "software\\vendor\\")->data, "Default");
  // The list goes on after the backslash at the line's end: 78,00 there is the `x`, and the last
  // two zeros are the terminator, which is not part of the data.
  EXPECT_EQ(RegGet(HKCU, "Software\\Vendor\\Path")->data, "%SYS%\\x");
  EXPECT_EQ(RegGet(HKCU, "Software\\Vendor\\Path")->type, kRegExpandSz);
  // The reverse of `StoredBytes`: the ending zeros are taken off and only the separator between
  // `a` and `b` stays, so three bytes are left.
  EXPECT_EQ(RegGet(HKCU, "Software\\Vendor\\List")->data, std::string("a\0b", 3));
  EXPECT_EQ(RegGet(HKCU, "Software\\Vendor\\Count")->data, Dword(42));
  // And REGEDIT4, and the errors naming the line.
  RegKey tree;
  std::string error;
  EXPECT_TRUE(ParseHive("REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"v\"=\"x\"\n", "HKEY_CURRENT_USER", tree, error));
  const std::pair<const char *, const char *> bad[] = {
      {"[HKEY_CURRENT_USER\\A]\nv=1\n", "line 2: expected a key in [...], a value or a comment"},
      {"\"v\"=\"x\"\n", "line 1: a value outside a key"},
      {"[HKEY_LOCAL_MACHINE\\A]\n", "line 1: the key is not in this hive"},
      {"[HKEY_CURRENT_USER\\A]\n\"v\"=dword:123456789\n", "line 2: the value's data cannot be read"},
      {"[HKEY_CURRENT_USER\\A]\n\"v\"=hex:1,zz\n", "line 2: the value's data cannot be read"},
      {"[HKEY_CURRENT_USER\\A]\n\n\"v\"=\"open\n", "line 3: the value's data cannot be read"},
      {"[HKEY_CURRENT_USER\\A\n", "line 1: a key line must end with ']'"},
  };
  for (const auto &[hive, reason] : bad) {
    EXPECT_FALSE(ParseHive(hive, "HKEY_CURRENT_USER", tree, error)) << hive;
    // The full message is compared, so a changed wording or a shifted line number fails here as
    // well.
    EXPECT_EQ(error, reason) << hive;
  }
}

TEST_F(Registry, ADamagedHiveIsNeitherReadNorReplaced) {
  const std::string damaged = "[HKEY_CURRENT_USER\\A]\nnot a value line\n";
  dir.Write("HKEY_CURRENT_USER.reg", damaged);
  EXPECT_FALSE(RegKeyExists(HKCU, "A"));
  // A write has to keep what the hive already holds. If that cannot be parsed, writing would throw
  // the rest away, so the call must fail and leave the file as it was.
  EXPECT_FALSE(RegSet(HKCU, "A\\v", kRegSz, "x"));
  EXPECT_EQ(HiveText(), damaged);
}

TEST_F(Registry, AHiveThatIsASymlinkStaysOne) {
  std::filesystem::create_directory(dir.path / "dotfiles");
  // The target starts as an empty file, which has to count as a hive without keys and not as a
  // damaged one.
  const std::string target = dir.Write("dotfiles/user.reg", "");
  std::filesystem::create_symlink(target, dir.path / "HKEY_CURRENT_USER.reg");
  ASSERT_TRUE(RegSet(HKCU, "A\\v", kRegSz, "x"));
  // A new file moved over the link's own path would leave a plain file here and the target empty.
  // The write has to follow the link first.
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path / "HKEY_CURRENT_USER.reg"));
  EXPECT_NE(dir.Read("dotfiles/user.reg").find("\"v\"=\"x\""), std::string::npos);
}

TEST_F(Registry, RootRewritingAUsersHiveLeavesItTheUsers) {
  if (geteuid() != 0) GTEST_SKIP() << "skipped: needs root";
  ASSERT_TRUE(RegSet(HKCU, "A\\v", kRegSz, "1"));
  const std::string hive = (dir.path / "HKEY_CURRENT_USER.reg").string();
  // Hands the file to another user, so the next write is done by root on a hive that root does not
  // own.
  ASSERT_EQ(chown(hive.c_str(), 65534, 65534), 0);
  ASSERT_TRUE(RegSet(HKCU, "A\\v", kRegSz, "2"));
  struct stat st;
  ASSERT_EQ(stat(hive.c_str(), &st), 0);
  // The file is readable by its owner alone, so a rewrite that left it owned by root would lock
  // the user out of his own registry.
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Registry, AHiveChangedOnDiskIsReadAgain) {
  ASSERT_TRUE(RegSet(HKCU, "A\\first", kRegSz, "1"));
  // Reads once so that any copy kept in memory holds the old content when the file changes
  // underneath.
  ASSERT_TRUE(RegGet(HKCU, "A\\first"));
  // Another program (here by hand) replaces the file.
  dir.Write("HKEY_CURRENT_USER.reg",
            "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\A]\n\"second\"=\"2\"\n");
  EXPECT_FALSE(RegGet(HKCU, "A\\first"));
  EXPECT_EQ(RegGet(HKCU, "A\\second")->data, "2");
  // The write must start from the file as it is now. Built on the earlier state, it would bring
  // `first` back and lose `second`.
  ASSERT_TRUE(RegSet(HKCU, "A\\third", kRegSz, "3"));
  EXPECT_TRUE(RegGet(HKCU, "A\\second"));
}

TEST_F(Registry, TwoWritersAtOnceLoseNothing) {
  // The end result is 4 × 60 values plus `start`, so 241. The names contain the writer and the
  // round, so no two writes meet on one value and a shortfall can only be a lost write.
  constexpr int kWriters = 4, kWrites = 60;
  // Done before the children start, so they all begin with the same known state. It also makes the
  // `Shared` key present from the beginning, which the reader below relies on.
  ASSERT_TRUE(RegSet(HKCU, "Shared\\start", kRegSz, "0"));  // every process has read the hive
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    children.push_back(qntest::StartChild([&] {
      bool ok = true;
      // A failed write does not stop the loop; it is remembered in `ok` and comes back as exit
      // code 1.
      for (int i = 0; i < kWrites; ++i)
        ok &= RegSet(HKCU, "Shared\\w" + std::to_string(w) + "_" + std::to_string(i), kRegDword,
                     Dword(static_cast<uint32_t>(i)));
      return ok ? 0 : 1;
    }));
    ASSERT_GE(children.back(), 0);
  }
  // A reader meanwhile always finds a whole hive: the old one or the new one.
  children.push_back(qntest::StartChild([&] {
    int broken = 0;
    size_t seen = 0;
    // Stops once 241 values have been seen, or after 100000 tries if the writers are slow. Running
    // out of tries is no failure; only a broken read is.
    for (int i = 0; i < 100000 && seen < 1 + kWriters * kWrites; ++i) {
      RegKey tree;
      std::string error;
      const RegKey *shared = nullptr;
      // `Shared` exists from the start, so a file that does not parse or lacks the key was caught
      // half written. The reader takes no lock, which means that the file must change from old to
      // new in one step.
      if (ParseHive(HiveText(), "HKEY_CURRENT_USER", tree, error) && (shared = tree.FindKey("Shared")))
        seen = shared->values.size();
      else ++broken;
    }
    return broken == 0 ? 0 : 1;
  }));
  ASSERT_GE(children.back(), 0);
  // Waiting for all of them first makes the counts below final, and hands each child's failure to
  // this process through its exit code.
  for (pid_t pid : children) EXPECT_EQ(qntest::WaitChild(pid), 0);
  const auto names = RegEnumValues(HKCU, "Shared");
  ASSERT_TRUE(names);
  EXPECT_EQ(names->size(), 1u + kWriters * kWrites);
  for (int w = 0; w < kWriters; ++w)
    for (int i = 0; i < kWrites; ++i)
      EXPECT_TRUE(RegGet(HKCU, "Shared\\w" + std::to_string(w) + "_" + std::to_string(i)));
  // Nothing but the hive and its lock file is left in the folder.
  std::vector<std::string> files;
  for (const auto &e : std::filesystem::directory_iterator(dir.path)) files.push_back(e.path().filename().string());
  // A folder is listed in no fixed order, so the names are sorted before they are compared.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"HKEY_CURRENT_USER.reg", "HKEY_CURRENT_USER.reg.lock"}));
}

// ---- Through qn ----------------------------------------------------------------

TEST_F(Registry, ScriptsUseEveryRoutine) {
  // The list is written with mixed line breaks and a blank line, and is read back with CR LF and
  // without the blank: 3 + 2 + 3 + 2 + 5 = 15. `Copy` counts from 1, so `two` starts at 6 and
  // `three` at 11.
  const std::string script = R"(
var s, raw: string; d, t, remote: Cardinal; b: array of Byte;
begin
  if RegSetString(HKEY_CURRENT_USER, 'Software\Quarn\Тест\Name', 'Привет') then WriteLn('set');
  RegSetExpandString(HKEY_CURRENT_USER, 'Software\Quarn\Path', '%HOME%\bin');
  RegSetMultiString(HKEY_CURRENT_USER, 'Software\Quarn\List', 'one' + #13#10 + 'two' + #10#10 + 'three');
  RegSetDWORD(HKEY_CURRENT_USER, 'Software\Quarn\Count', 4294967295);
  SetArrayLength(b, 3);
  b[0] := 0; b[1] := 65; b[2] := 255;
  RegSetBinary(HKEY_CURRENT_USER, 'Software\Quarn\Blob', b);
  RegSetString(HKEY_CURRENT_USER, 'Software\Quarn\', 'default');
  if RegGetString(HKEY_CURRENT_USER, 'SOFTWARE\quarn\ТЕСТ\name', s) then WriteLn(s);
  if RegGetExpandString(HKEY_CURRENT_USER, 'Software\Quarn\Path', s) then WriteLn(s);
  if RegGetMultiString(HKEY_CURRENT_USER, 'Software\Quarn\List', s) then
    WriteLn(IntToStr(Length(s)) + ' ' + Copy(s, 1, 3) + '|' + Copy(s, 6, 3) + '|' + Copy(s, 11, 5));
  if RegGetDWORD(HKEY_CURRENT_USER, 'Software\Quarn\Count', d) then WriteLn(IntToStr(d));
  if RegGetBinary(HKEY_CURRENT_USER, 'Software\Quarn\Blob', raw) then
    WriteLn(IntToStr(Length(raw)) + ' ' + IntToStr(Ord(raw[2])) + ' ' + IntToStr(Ord(raw[3])));
  if RegGetBinary(HKEY_CURRENT_USER, 'Software\Quarn\Тест\Name', raw) then WriteLn(IntToStr(Length(raw)));
  if RegGetString(HKEY_CURRENT_USER, 'Software\Quarn\', s) then WriteLn(s);
  d := 7;
  if not RegGetDWORD(HKEY_CURRENT_USER, 'Software\Quarn\Path', d) then WriteLn('not a dword ' + IntToStr(d));
  if RegGetValueType(HKEY_CURRENT_USER, 'Software\Quarn\List', t) then WriteLn(IntToStr(t));
  if RegValueExists(HKEY_CURRENT_USER, 'Software\Quarn\Blob') then WriteLn('exists');
  if RegKeyExists(HKEY_CURRENT_USER, 'software\quarn\тест') then WriteLn('key exists');
  if RegEnumKeys(HKEY_CURRENT_USER, 'Software\Quarn', s) then WriteLn(s);
  if RegEnumValues(HKEY_CURRENT_USER, 'Software\Quarn', s) then WriteLn(IntToStr(Length(s)));
  if RegDelValue(HKEY_CURRENT_USER, 'Software\Quarn\Blob') then WriteLn('deleted');
  if not RegValueExists(HKEY_CURRENT_USER, 'Software\Quarn\Blob') then WriteLn('gone');
  if RegDelKey(HKEY_CURRENT_USER, 'Software\Quarn\Тест') then WriteLn('key deleted');
  if not RegKeyExists(HKEY_CURRENT_USER, 'Software\Quarn\Тест') then WriteLn('key gone');
  if RegConnect('', HKEY_CURRENT_USER, remote) and (remote = HKEY_CURRENT_USER) then WriteLn('connected');
  if not RegConnect('elsewhere.example', HKEY_CURRENT_USER, remote) then WriteLn('no remote');
  if RegDisconnect(remote) then WriteLn('disconnected');
  if not RegSetString(HKEY_USERS, 'x', 'y') then WriteLn('HKU refused');
end.
)";
  const qntest::QnResult r = qntest::RunScript(script, {}, {}, {{"QN_REGISTRY_DIR", dir.path.string()}});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  // Read as raw bytes, `Привет` is 14: six letters of two bytes and a terminator. The 25 is Path,
  // List, Count, Blob and the empty default name, 17 letters, joined by four CR LF pairs. "not a
  // dword 7" shows that a read of the wrong type leaves the variable alone.
  EXPECT_EQ(r.out,
            "set\nПривет\n%HOME%\\bin\n15 one|two|three\n4294967295\n3 65 255\n14\ndefault\n"
            "not a dword 7\n7\nexists\nkey exists\nТест\n25\ndeleted\ngone\nkey deleted\n"
            "key gone\nconnected\nno remote\ndisconnected\nHKU refused\n");
  EXPECT_NE(HiveText().find("\"Count\"=dword:ffffffff\n"), std::string::npos) << HiveText();
}

TEST_F(Registry, AWindows1251ScriptStoresUtf8Names) {
  // Names and text leave the script as Windows-1251, are stored as UTF-8, and come back in the
  // script's encoding. The read uses other letter case, so folding has to work on the converted
  // name.
  const std::string script = qntest::ToCp1251(R"(var s: string;
begin
  RegSetString(HKEY_CURRENT_USER, 'Software\Тест\Имя', 'Значение');
  if RegGetString(HKEY_CURRENT_USER, 'SOFTWARE\ТЕСТ\имя', s) then WriteLn(s);
  if RegEnumKeys(HKEY_CURRENT_USER, 'Software', s) then WriteLn(IntToStr(Length(s)));
end.
)");
  const qntest::QnResult r = qntest::RunScript(script, {}, {}, {{"QN_REGISTRY_DIR", dir.path.string()}});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "Значение\n4\n");  // one byte per letter in the script
  EXPECT_NE(HiveText().find("[HKEY_CURRENT_USER\\Software\\Тест]\n\"Имя\"=\"Значение\"\n"), std::string::npos)
      << HiveText();
}

// Not a fixture test: the fixture would set QN_REGISTRY_DIR, and the first part needs it absent to
// see the default places.
TEST(RegistryPaths, FollowTheEnvironment) {
  unsetenv("QN_REGISTRY_DIR");
  const char *xdg = getenv("XDG_CONFIG_HOME");
  // Copied at once, because a later `setenv` may make the pointer from `getenv` invalid. After
  // that `xdg` is only tested for null, to tell a variable that was unset from an empty one.
  const std::string savedXdg = xdg ? xdg : "";
  const std::string savedHome = getenv("HOME") ? getenv("HOME") : "";
  setenv("XDG_CONFIG_HOME", "/cfg", 1);
  // XDG_CONFIG_HOME comes before HOME. HOME with `.config` added is used once the first is unset.
  EXPECT_EQ(HivePath(HKCU), "/cfg/quarn/registry/HKEY_CURRENT_USER.reg");
  unsetenv("XDG_CONFIG_HOME");
  setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(HivePath(HKCU), "/home/someone/.config/quarn/registry/HKEY_CURRENT_USER.reg");
  // The other three hives belong to the machine and ignore the user's variables.
  EXPECT_EQ(HivePath(HKLM), "/etc/quarn/registry/HKEY_LOCAL_MACHINE.reg");
  EXPECT_EQ(HivePath(kHkeyClassesRoot), "/etc/quarn/registry/HKEY_CLASSES_ROOT.reg");
  EXPECT_EQ(HivePath(kHkeyCurrentConfig), "/etc/quarn/registry/HKEY_CURRENT_CONFIG.reg");
  // A root without a hive has an empty path.
  EXPECT_EQ(HivePath(kHkeyUsers), "");
  // This variable overrides the default for the machine hive too, which is what lets these tests
  // run without touching /etc.
  setenv("QN_REGISTRY_DIR", "/tmp/r", 1);
  EXPECT_EQ(HivePath(HKLM), "/tmp/r/HKEY_LOCAL_MACHINE.reg");
  unsetenv("QN_REGISTRY_DIR");
  setenv("HOME", savedHome.c_str(), 1);
  if (xdg) setenv("XDG_CONFIG_HOME", savedXdg.c_str(), 1);
}

TEST_F(Registry, TheUsersHiveIsPrivate) {
  ASSERT_TRUE(RegSet(HKCU, "A\\v", kRegSz, "secret"));
  struct stat st;
  ASSERT_EQ(stat((dir.path / "HKEY_CURRENT_USER.reg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Neither `new` nor `folder` exists yet. The write has to create both, and the folder that holds
  // the hive must be open to its owner only.
  setenv("QN_REGISTRY_DIR", (dir.path / "new" / "folder").c_str(), 1);
  ASSERT_TRUE(RegSet(HKCU, "A\\v", kRegSz, "secret"));
  ASSERT_EQ(stat((dir.path / "new" / "folder").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A relative folder is taken from the current folder.
  const auto cwd = std::filesystem::current_path();
  // The relative path is tried from the temporary folder, so that the folders it creates are
  // removed along with it and do not stay where the tests were started.
  std::filesystem::current_path(dir.path);
  setenv("QN_REGISTRY_DIR", "r/e/g", 1);
  EXPECT_TRUE(RegSet(HKCU, "A\\v", kRegSz, "relative"));
  std::filesystem::current_path(cwd);
  EXPECT_NE(dir.Read("r/e/g/HKEY_CURRENT_USER.reg").find("relative"), std::string::npos);
}

// As a user who is not root (nobody), in a folder root owns as /etc is owned.
TEST_F(Registry, TheMachineHiveIsReadOnlyToOtherUsers) {
  if (geteuid() != 0) GTEST_SKIP() << "skipped: needs root to make a hive that another user reads";
  ASSERT_TRUE(RegSet(HKLM, "Software\\Vendor\\v", kRegSz, "machine"));
  // Lets another user enter the folder and read from it but not write, so the refusals below come
  // from write permission and not from a folder he cannot reach.
  chmod(dir.path.c_str(), 0755);
  const std::string before = dir.Read("HKEY_LOCAL_MACHINE.reg");
  // Giving up root cannot be undone, so it happens in a child and this process keeps its rights.
  // Each check has a bit of its own in the exit code: 6, for example, would mean that both the
  // write and the delete went through. 16 means the change of user itself failed.
  const int failures = qntest::InChild([&] {
    if (!qntest::BecomeNobody()) return 16;
    int failures = 0;
    if (!RegGet(HKLM, "Software\\Vendor\\v")) failures |= 1;                 // reading works
    if (RegSet(HKLM, "Software\\Vendor\\w", kRegSz, "user")) failures |= 2;  // writing does not
    if (RegDelKey(HKLM, "Software")) failures |= 4;
    // Without the variable the path falls back to /etc/quarn/registry, so the last check covers
    // the default place as well.
    unsetenv("QN_REGISTRY_DIR");
    if (RegSet(HKLM, "Software\\Vendor\\w", kRegSz, "user")) failures |= 8;  // nor in /etc
    return failures;
  });
  EXPECT_EQ(failures, 0);
  // A refused write could still have touched the file, so its content is compared with the text
  // saved before the child ran.
  EXPECT_EQ(dir.Read("HKEY_LOCAL_MACHINE.reg"), before);
}

}  // namespace
