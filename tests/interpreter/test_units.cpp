// The routines of the uses units, run by qn: per unit a table of scripts
// (normal, empty, missing, misuse, bytes that are not UTF-8), and the cases
// a table cannot hold (another user, Windows-1251 names, huge input, an
// interrupt during a wait).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "interpreter/cp1251.h"
#include "interpreter/qn_run.h"

namespace fs = std::filesystem;

namespace {

// One script and what it must give: its output, or an error text that the
// run-time error's line holds.
struct ScriptCase {
  // Names the case in failure messages; a table runs as a single test, so this is what tells its
  // rows apart.
  const char* what;
  const char* script;  // $D stands for the case's folder
  // When an error is set, RunCases does not compare this text. A row with both an error and a
  // non-empty output needs a runner that checks both, as the Maps and Folders tests have.
  const char* out;
  // Null means that the script must succeed, so rows without an error can leave it out.
  const char* error = nullptr;
};

// Replaces each occurrence and then steps over the inserted text, so a replacement that contains
// the searched text is not expanded again. The searched text must not be empty, since an empty one
// is found at every position.
std::string Replace(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
  return s;
}

// A folder for the fixtures of the tables: files with lines of each ending,
// an empty file, a tree with a symlink, a file that is not UTF-8.
void MakeFixtures(const qntest::TempDir& dir) {
  // Four lines with four endings: LF, CR LF, CR and none. A reader that took CR LF for two ends
  // would report an extra empty line, and one that ignored a lone CR would join "three" and
  // "four".
  dir.Write("lines.txt", "one\ntwo\r\nthree\rfour");
  dir.Write("empty.txt", "");
  // Three lines, the first two empty, to show that an empty line does not end the reading.
  dir.Write("blank.txt", "\n\nx\n");
  // The length is given because the data holds a zero byte; built from the literal alone, the
  // string would stop after two bytes.
  dir.Write("bytes.txt", std::string("\xff\xfe\x00z", 4));
  // Creates all three levels at once, before the files below are written into them. The file
  // contents are one to four bytes long, so a size identifies its file: GetFileInfo of c.txt must
  // give 3.
  fs::create_directories(dir.path / "tree/sub/deep");
  dir.Write("tree/a.txt", "a");
  dir.Write("tree/b.log", "bb");
  dir.Write("tree/sub/c.txt", "ccc");
  dir.Write("tree/sub/deep/d.txt", "dddd");
  // The target is relative, so a copied link points into the copy and not back to the original
  // tree. Followed by a recursive listing, it would show the files of sub a second time under
  // loop.
  fs::create_symlink("sub", dir.path / "tree/loop");
}

// Checks a row with an error by status 1 and a part of the error text, and a row without one by
// status 0 and the exact output. The checks are not fatal, so the remaining rows still run after a
// failure.
void RunCases(const ScriptCase* cases, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const ScriptCase& c = cases[i];
    // A new folder for each row, so files that one script writes, such as w.txt or copy, are not
    // there for the next.
    qntest::TempDir dir;
    MakeFixtures(dir);
    // The folder's path is known only now, so $D is filled in just before the run. The time limit
    // keeps a script that hangs from blocking the whole table.
    const qntest::QnResult r =
        qntest::RunScript(Replace(c.script, "$D", dir.path.string()), {"--timeout", "20", "--no-gui"});
    if (c.error) {
      EXPECT_EQ(r.status, 1) << c.what << "\n" << r.out << r.err;
      // Only a part of the message is compared, because the full text can hold the temporary
      // folder's path, which changes from run to run.
      EXPECT_NE(r.err.find(c.error), std::string::npos) << c.what << ": " << r.err;
    } else {
      EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
      EXPECT_EQ(r.out, c.out) << c.what;
    }
  }
}

// ---- Strings --------------------------------------------------------------------

const ScriptCase kStrings[] = {
    {"Split keeps empty fields",
     "uses Strings; var P: TStringArray; begin P := Split('a,,b,', ',');"
     " WriteLn(IntToStr(GetArrayLength(P)) + ':' + Join(P, '|')); end.",
     "4:a||b|\n"},
    {"Split of an empty string is one empty field",
     "uses Strings; var P: TStringArray; begin"
     " P := Split('', ';'); WriteLn(IntToStr(GetArrayLength(P))); end.",
     "1\n"},
    {"Split by a separator of several bytes", "uses Strings; begin WriteLn(Join(Split('a::b:c', '::'), '/')); end.",
     "a/b:c\n"},
    {"Split with an empty separator", "uses Strings; begin Split('a', ''); end.", "", "Split: the separator is empty"},
    {"a million fields",
     "uses Strings; var P: TStringArray; begin P := Split(StringOfChar(',', 999999), ',');"
     " WriteLn(IntToStr(Length(P)) + ' ' + IntToStr(Length(Join(P, ';')))); end.",
     "1000000 999999\n"},
    {"Join of an empty array", "uses Strings; var P: array of string; begin WriteLn('[' + Join(P, ',') + ']'); end.",
     "[]\n"},
    {"PosFrom",
     "uses Strings; begin WriteLn(IntToStr(PosFrom('a', 'banana', 3)) + ' ' +"
     " IntToStr(PosFrom('a', 'banana', -5)) + ' ' + IntToStr(PosFrom('a', 'banana', 7)) + ' ' +"
     " IntToStr(PosFrom('', 'banana', 1))); end.",
     "4 2 0 0\n"},
    {"StartsWith, EndsWith, ContainsText",
     "uses Strings; begin if StartsWith('backup.tar', 'back') and"
     " EndsWith('backup.tar', '.tar') and not EndsWith('r', 'tar') and StartsWith('x', '') and"
     " ContainsText('Ошибка ДИСКА', 'диск') and not ContainsText('abc', 'd') then WriteLn('ok'); end.",
     "ok\n"},
    {"TrimLeft and TrimRight",
     "uses Strings; begin WriteLn('[' + TrimLeft(#9'  a b ') + '][' + TrimRight(' a b '#13#10)"
     " + ']'); end.",
     "[a b ][ a b]\n"},
    {"Format",
     "uses Strings; begin WriteLn(Format('%d|%5d|%-5s|%s|%.2f|%x|%X|%.3d|%%|%8.1f|%n',"
     " [-42, 7, 'ab', 'x', 2.005, 255, 255, 7, 3.26, 1234567.891])); end.",
     "-42|    7|ab   |x|2.00|ff|FF|007|%|     3.3|1,234,567.89\n"},
    {"Format of a real with 309 digits",
     "uses Strings; begin WriteLn(IntToStr(Length(Format('%.300f', [1e308]))) + ' ' +"
     " Format('%.2e|%g', [12345.678, 0.5])); end.",
     "610 1.23E+004|0.5\n"},
    {"Format with too few arguments", "uses Strings; begin Format('%d %d', [1]); end.", "",
     "Format: no argument for '%d' (argument 2)"},
    {"Format of a string by %d", "uses Strings; begin Format('%d', ['x']); end.", "",
     "argument 1 of '%d' is String, not an integer"},
    {"Format with an unknown letter", "uses Strings; begin Format('%q', [1]); end.", "",
     "invalid format specifier '%q'"},
    {"RegexMatch and RegexGroups",
     "uses Strings; var G: TStringArray; begin"
     " if RegexMatch('error 42', '^error (\\d+)$') then WriteLn('match');"
     " G := RegexGroups('user=bob id=', 'user=(\\w+) id=(\\d+)?');"
     " WriteLn(IntToStr(GetArrayLength(G)) + ':' + Join(G, '|'));"
     " G := RegexGroups('none', 'x(y)'); WriteLn(IntToStr(GetArrayLength(G))); end.",
     "match\n3:user=bob id=|bob|\n0\n"},
    {"RegexReplace with groups",
     "uses Strings; begin WriteLn(RegexReplace('2026-12-30', '(\\d+)-(\\d+)-(\\d+)',"
     " '$3.$2.$1') + ' ' + RegexReplace('aaa', 'a', '') + '|' + RegexReplace('', 'x*', 'y')); end.",
     "30.12.2026 |y\n"},
    {"Unicode letters in a UTF-8 run",
     "uses Strings; begin if RegexMatch('Привет', '^\\w{6}$') and"
     " RegexMatch('ПРИВЕТ', '(?i)привет') then WriteLn('ok'); end.",
     "ok\n"},
    {"bytes that are not UTF-8 never match a letter",
     "uses Strings; begin if not RegexMatch(#255#254, '\\w')"
     " and RegexMatch('a'#255'b', 'b$') then WriteLn('ok'); WriteLn(IntToStr(Length(RegexReplace(#255'x', 'x', "
     "'yy'))));"
     " end.",
     "ok\n3\n"},
    {"an invalid pattern", "uses Strings; begin RegexMatch('a', '(a'); end.", "",
     "RegexMatch: invalid pattern '(a' at offset 2: missing closing parenthesis"},
    {"catastrophic backtracking is stopped",
     "uses Strings; begin RegexMatch('aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa!',"
     " '^(\\w+\\s?)*$'); end.",
     "", "RegexMatch: cannot match '^(\\w+\\s?)*$': match limit exceeded"},
};

// Some expected numbers follow from the input: 999999 commas make 1000000 empty fields, which Join
// ties with 999999 separators. 1e308 has 309 digits, and with the point and 300 decimals that
// makes 610 characters. 2.005 prints as 2.00 because the nearest double lies slightly below it.
// PosFrom starting at -5 searches from the beginning and finds 2, while a start of 7 lies past the
// six letters and gives 0.
TEST(UnitStrings, Table) { RunCases(kStrings, std::size(kStrings)); }

// ---- Maps --------------------------------------------------------------------------

const ScriptCase kMaps[] = {
    {"set, get, has, delete, count, sorted keys",
     "uses Maps, Strings; var M: Integer; begin M := MapCreate; MapSet(M, 'b', '2'); MapSet(M, 'a', '1');"
     " MapSet(M, 'b', 'two'); WriteLn(MapGet(M, 'b', '?') + MapGet(M, 'z', '?') + IntToStr(MapCount(M)));"
     " if MapHas(M, 'a') and MapDelete(M, 'a') and not MapDelete(M, 'a') and not MapHas(M, 'a') then"
     " WriteLn(Join(MapKeys(M), ',')); MapClear(M); WriteLn(IntToStr(MapCount(M))); MapFree(M); end.",
     "two?2\nb\n0\n"},
    {"totals with MapAdd, numbers read back as text",
     "uses Maps, Strings; var M: Integer; begin M := MapCreate;"
     " MapAdd(M, 'x', 5); MapAdd(M, 'x', -7); MapSetInt(M, 'y', 9223372036854775807); MapAdd(M, 'y', 1);"
     " MapSet(M, 'z', '40'); MapAdd(M, 'z', 2);"
     " WriteLn(MapGet(M, 'x', '') + ' ' + MapGet(M, 'y', '') + ' ' + IntToStr(MapGetInt(M, 'z', 0)) + ' ' +"
     " IntToStr(MapGetInt(M, 'none', -1))); end.",
     "-2 -9223372036854775808 42 -1\n"},
    {"keys of bytes that are not UTF-8, an empty key",
     "uses Maps; var M: Integer; begin M := MapCreate;"
     " MapSet(M, #255, 'a'); MapSet(M, '', 'b'); WriteLn(MapGet(M, #255, '') + MapGet(M, '', '') +"
     " IntToStr(Length(MapKeys(M)))); end.",
     "ab2\n"},
    {"an empty map has no keys", "uses Maps; begin WriteLn(IntToStr(Length(MapKeys(MapCreate)))); end.", "0\n"},
    {"MapAdd to text that is no number",
     "uses Maps; var M: Integer; begin M := MapCreate; MapSet(M, 'k', '12a');"
     " MapAdd(M, 'k', 1); end.",
     "", "MapAdd: the value '12a' of key 'k' is not a whole number"},
    {"a map freed twice", "uses Maps; var M: Integer; begin M := MapCreate; MapFree(M); MapFree(M); end.", "",
     "MapFree: 1 is a map handle already freed"},
    {"a handle never made", "uses Maps; begin MapGet(7, 'k', ''); end.", "", "MapGet: 7 is not a map handle"},
    {"a freed handle is never given again",
     "uses Maps; var M: Integer; begin M := MapCreate; MapFree(M);"
     " WriteLn(IntToStr(MapCreate - M)); MapCount(M); end.",
     "1\n", "MapCount: 1 is a map handle already freed"},
};

// In the totals row, 5 and -7 give -2, the text '40' plus 2 gives 42, and the largest 64-bit
// integer plus 1 wraps round to the smallest. The rows expect the first handle of a run to be 1,
// which holds because each script runs in its own process.
TEST(UnitMaps, Table) {
  for (const ScriptCase& c : kMaps) {
    // The last case prints before it fails: check both.
    if (c.error && *c.out) {
      // The script is passed on as it stands, without a folder or fixtures, since the Maps rows do
      // not use $D.
      const qntest::QnResult r = qntest::RunScript(c.script, {"--timeout", "20"});
      // The 1 printed is the difference between the second handle and the freed first one: the
      // number moved on instead of being used again, so a stale handle cannot reach the new map.
      EXPECT_EQ(r.out, c.out) << c.what;
      EXPECT_NE(r.err.find(c.error), std::string::npos) << c.what << ": " << r.err;
      continue;
    }
    // A single row passed as an array of length one, which keeps the rules for ordinary rows in
    // one place.
    RunCases(&c, 1);
  }
}

// ---- TextFiles ------------------------------------------------------------------

const ScriptCase kTextFiles[] = {
    {"ReadLine over LF, CR LF, CR and a last line without an end",
     "uses TextFiles; var H: Integer; L: string; begin H := OpenText('$D/lines.txt');"
     " while ReadLine(H, L) do WriteLn('[' + L + ']'); if not ReadLine(H, L) and (L = '') then WriteLn('end');"
     " CloseText(H); end.",
     "[one]\n[two]\n[three]\n[four]\nend\n"},
    {"blank lines are lines, not the end",
     "uses TextFiles; var H, N: Integer; L: string; begin"
     " H := OpenText('$D/blank.txt'); while ReadLine(H, L) do N := N + 1; WriteLn(IntToStr(N)); end.",
     "3\n"},
    {"ReadLines",
     "uses TextFiles, Strings; begin WriteLn(Join(ReadLines('$D/lines.txt'), ',') + ' ' +"
     " IntToStr(Length(ReadLines('$D/empty.txt')))); end.",
     "one,two,three,four 0\n"},
    {"ReadTextFile keeps the bytes",
     "uses TextFiles; var S: string; begin S := ReadTextFile('$D/bytes.txt');"
     " WriteLn(IntToStr(Length(S)) + ' ' + IntToStr(Ord(S[1])) + ' ' + IntToStr(Ord(S[3]))); end.",
     "4 255 0\n"},
    {"WriteTextFile replaces, AppendTextFile adds no line end",
     "uses TextFiles; begin WriteTextFile('$D/w.txt', 'old old old'); WriteTextFile('$D/w.txt', 'new');"
     " AppendTextFile('$D/w.txt', #255'+'); AppendTextFile('$D/fresh.txt', ''); WriteLn(ReadTextFile('$D/w.txt') +"
     " '|' + ReadTextFile('$D/fresh.txt') + '|'); end.",
     "new\xff+||\n"},
    {"ReadTextFile of a missing file", "uses TextFiles; begin ReadTextFile('$D/none.txt'); end.", "",
     "ReadTextFile: cannot read '"},
    {"OpenText of a folder", "uses TextFiles; begin OpenText('$D/tree'); end.", "", "Is a directory"},
    {"WriteTextFile into a missing folder", "uses TextFiles; begin WriteTextFile('$D/no/such.txt', 'x'); end.", "",
     "No such file or directory"},
    {"a closed reader",
     "uses TextFiles; var H: Integer; L: string; begin H := OpenText('$D/lines.txt');"
     " CloseText(H); ReadLine(H, L); end.",
     "", "ReadLine: 1 is a text file handle already freed"},
    {"CloseText of a handle never made", "uses TextFiles; begin CloseText(0); end.", "",
     "CloseText: 0 is not a text file handle"},
};

// The row with fresh.txt appends an empty text to a file that does not exist; reading it back
// without an error shows that the append created it. In the ReadLine row the failing call after
// the last line must also leave L empty.
TEST(UnitTextFiles, Table) { RunCases(kTextFiles, std::size(kTextFiles)); }

TEST(UnitTextFiles, EofTellsAnEmptyLineFromTheEnd) {
  // The input has three lines, the middle one empty. The newline after b ends the third line and
  // must not count as a fourth, so N is 3.
  const qntest::QnResult r = qntest::RunScript(
      "uses TextFiles; var N: Integer; begin while not Eof do begin WriteLn('[' + ReadLn + ']'); N := N + 1; end;"
      " WriteLn(IntToStr(N)); end.",
      {"--timeout", "20"}, "a\n\nb\n");
  EXPECT_EQ(r.out, "[a]\n[]\n[b]\n3\n") << r.err;
  // With no input at all, Eof has to be true before anything has been read.
  EXPECT_EQ(qntest::RunScript("uses TextFiles; begin if Eof then WriteLn('end'); end.", {}, "").out, "end\n");
}

// A file of 40 MiB in lines of every ending and one of 3 MiB without any: the
// reader's blocks split lines and CR LF pairs.
TEST(UnitTextFiles, HugeInputIsReadInBlocks) {
  qntest::TempDir dir;
  std::string big;
  // Counts the lines while they are made. Numbering starts at 0, so the last line carries expected
  // - 1, which is what the script must report as Last.
  size_t expected = 0;
  // Adds numbered lines until the text reaches 41943040 bytes, with the endings CR LF, LF and CR
  // in turn. Each line begins with a letter, so a lone CR is never followed by an LF that would
  // turn the two into one ending. The varying length of the numbers shifts the pairs against any
  // fixed block size.
  for (; big.size() < (40u << 20); ++expected)
    big += "line " + std::to_string(expected) + (expected % 3 == 0 ? "\r\n" : expected % 3 == 1 ? "\n" : "\r");
  dir.Write("big.txt", big);
  // 3145728 bytes without an end of line, so the reader must put a single line together from many
  // blocks and still return it at the end of the file.
  dir.Write("long.txt", std::string(3 << 20, 'x'));
  // Last is kept apart from L because the ReadLine that ends the loop overwrites L. The script
  // then reads the long line and the whole big file, so one run covers both ways of reading.
  const std::string script = Replace(
      "uses TextFiles; var H, N: Integer; L, Last: string; begin H := OpenText('$D/big.txt');"
      " while ReadLine(H, L) do begin N := N + 1; Last := L; end; CloseText(H);"
      " H := OpenText('$D/long.txt'); ReadLine(H, L);"
      " WriteLn(IntToStr(N) + ' ' + Last + ' ' + IntToStr(Length(L)) + ' ' + "
      "IntToStr(Length(ReadTextFile('$D/big.txt'))));"
      " end.",
      "$D", dir.path.string());
  const qntest::QnResult r = qntest::RunScript(script, {"--timeout", "60"});
  // Four values in one line: the count shows lost or extra lines, the last text shows a shift, the
  // length shows a cut long line, and the file size shows that ReadTextFile leaves CR LF pairs as
  // they are.
  EXPECT_EQ(r.out, std::to_string(expected) + " line " + std::to_string(expected - 1) + " 3145728 " +
                       std::to_string(big.size()) + "\n")
      << r.err;
}

// ---- Folders -----------------------------------------------------------------------

const ScriptCase kFolders[] = {
    {"ListFolder: sorted, relative, symlinks listed but not followed",
     "uses Folders, Strings; begin WriteLn(Join(ListFolder('$D/tree', '*', True), ',')); WriteLn(Join(ListFolder("
     "'$D/tree', '*.TXT', True), ',')); WriteLn(Join(ListFolder('$D/tree', '', False), ','));"
     " WriteLn(Join(ListSubfolders('$D/tree', '*', True), ',')); WriteLn(IntToStr(ListFolderSkipped)); end.",
     "a.txt,b.log,loop,sub/c.txt,sub/deep/d.txt\na.txt,sub/c.txt,sub/deep/d.txt\na.txt,b.log,loop\nsub,sub/deep\n0\n"},
    {"ListFolder of an empty folder",
     "uses Folders; begin ForceFolders('$D/e');"
     " WriteLn(IntToStr(Length(ListFolder('$D/e', '*', True)))); end.",
     "0\n"},
    {"ListFolder of a missing folder", "uses Folders; begin ListFolder('$D/none', '*', True); end.", "",
     "ListFolder: cannot list '"},
    {"CopyFolder copies the tree with its symlink; FailIfExists refuses a second copy",
     "uses Folders, Strings; begin CopyFolder('$D/tree', '$D/copy', True); WriteLn(Join(ListFolder('$D/copy', '*',"
     " True), ',')); CopyFolder('$D/tree', '$D/copy', False); CopyFolder('$D/tree', '$D/copy', True); end.",
     "a.txt,b.log,loop,sub/c.txt,sub/deep/d.txt\n", "CopyFolder: 5 of the entries of '"},
    {"CopyFolder into itself", "uses Folders; begin CopyFolder('$D/tree', '$D/tree/sub/x', False); end.", "",
     "the destination is inside the source"},
    {"CopyFolder of a missing folder", "uses Folders; begin CopyFolder('$D/none', '$D/x', False); end.", "",
     "the source is not a folder"},
    {"GetFileInfo",
     "uses Folders; var S: Int64; D: Double; A: Integer; begin"
     " if GetFileInfo('$D/tree/sub/c.txt', S, D, A) and (D > 40000) then WriteLn(IntToStr(S) + ' ' + IntToStr(A));"
     " if GetFileInfo('$D/tree/loop', S, D, A) then WriteLn(IntToStr(A)); if GetFileInfo('$D/tree', S, D, A) then"
     " WriteLn(IntToStr(A and 16)); if not GetFileInfo('$D/none', S, D, A) then WriteLn(IntToStr(S) + IntToStr(A));"
     " end.",
     "3 32\n64\n16\n00\n"},
    {"path helpers",
     "uses Folders; begin WriteLn(JoinPath('/a', 'b') + ' ' + JoinPath('/a/', 'b') + ' ' +"
     " JoinPath('/a', '/etc') + ' ' + ExtractFileName('/x/y.tar.gz') + ' ' + ExtractFilePath('/x/y') + ' ' +"
     " ExtractFileExt('/x.d/y.tar.gz') + '|' + ExtractFileExt('/x.d/y') + '|' + ChangeFileExt('/x.d/y', '.bak') +"
     " ' ' + ChangeFileExt('a.txt', '')); end.",
     "/a/b /a/b /etc y.tar.gz /x/ .gz||/x.d/y.bak a\n"},
};

// The number 5 in the CopyFolder error is the count of files and links in the tree: a.txt, b.log,
// loop, c.txt and d.txt. The second copy, with False, must pass over the existing ones, or the
// script would end before the third. In the GetFileInfo row a missing file gives False with size
// and attributes 0, printed as 00.
TEST(UnitFolders, Table) {
  // The CopyFolder case prints, then fails: its output is checked apart.
  for (const ScriptCase& c : kFolders) {
    if (c.error && *c.out) {
      // The folder is made here and not in RunCases because the copy on disk is examined after the
      // run.
      qntest::TempDir dir;
      MakeFixtures(dir);
      const qntest::QnResult r = qntest::RunScript(Replace(c.script, "$D", dir.path.string()), {"--timeout", "20"});
      EXPECT_EQ(r.out, c.out) << c.what;
      EXPECT_NE(r.err.find(c.error), std::string::npos) << c.what << ": " << r.err;
      // Taken from the deepest level, so it shows that the contents were copied and not just the
      // names that the script lists.
      EXPECT_EQ(dir.Read("copy/sub/deep/d.txt"), "dddd");
      // read_symlink fails on anything that is not a link, and the target must be the same
      // relative text: the link itself was copied, not the folder it leads to.
      EXPECT_EQ(fs::read_symlink(dir.path / "copy/loop"), "sub");
      continue;
    }
    RunCases(&c, 1);
  }
}

TEST(UnitFolders, TempAndHomeFolders) {
  // Both answers come from the environment handed to the run. TMPDIR is given with a slash at the
  // end and must come back without it.
  const qntest::QnResult r = qntest::RunScript("uses Folders; begin WriteLn(TempFolder); WriteLn(HomeFolder); end.", {},
                                               {}, {{"TMPDIR", "/var/tmp/"}, {"HOME", "/home/someone"}});
  EXPECT_EQ(r.out, "/var/tmp\n/home/someone\n") << r.err;
}

// A Windows-1251 script names files in its own code page; on disk they are UTF-8.
TEST(UnitFolders, Windows1251NamesBecomeUtf8) {
  // The names are created from this side in UTF-8, the encoding of this source, so the script's
  // converted names must lead to the same files.
  qntest::TempDir dir;
  fs::create_directories(dir.path / "Отчёты");
  dir.Write("Отчёты/Январь.txt", "x");
  // $D is replaced first and the whole text converted afterwards, so the script is in one encoding
  // throughout. The comparison with L[0] holds only if the listing returns names in the script's
  // code page; a UTF-8 name would differ byte by byte.
  const std::string script = qntest::ToCp1251(
      Replace("uses Folders, Strings, TextFiles; var L: TStringArray; begin L := ListFolder('$D', '*', True);"
              " WriteLn(Join(L, ',')); if L[0] = 'Отчёты/Январь.txt' then WriteLn('same');"
              " CopyFolder('$D/Отчёты', '$D/Копия', False); WriteTextFile('$D/Копия/Февраль.txt', 'y'); end.",
              "$D", dir.path.string()));
  // The option tells qn how to read the script's bytes; without it they would not form valid
  // UTF-8.
  const qntest::QnResult r = qntest::RunScript(script, {"--codepage", "1251", "--timeout", "20"});
  EXPECT_EQ(r.out, "Отчёты/Январь.txt\nsame\n") << r.err;  // the console shows UTF-8
  // Looks for the names in UTF-8, from outside the script. One file came through CopyFolder and
  // the other through WriteTextFile, so both routines are seen to convert their paths.
  EXPECT_TRUE(fs::exists(dir.path / "Копия/Январь.txt"));
  EXPECT_EQ(dir.Read("Копия/Февраль.txt"), "y");
}

// In a Windows-1251 run the text routines fold Cyrillic case by the code
// page, regular expressions see the letters the bytes stand for, and JSON is
// converted both ways.
TEST(UnitStrings, Windows1251Text) {
  // The pattern with six letters tells the encodings apart: the word is six bytes in Windows-1251
  // but twelve in UTF-8. The JSON rows go both ways, since JsonGet takes a key and returns a value
  // in the code page and JsonFromMap builds text from such strings.
  const std::string script = qntest::ToCp1251(
      "uses Strings, Json, Maps; var M: Integer; begin"
      " if ContainsText('Ошибка ДИСКА', 'диск') then WriteLn('contains');"
      " if RegexMatch('Привет', '^\\w{6}$') and RegexMatch('ОШИБКА', '(?i)^ошибка$') then WriteLn('six letters');"
      " WriteLn(JsonGet('{\"имя\": \"Ёж\"}', 'имя') + ' ' + RegexReplace('Ёж', 'ж', 'Ж'));"
      " M := MapCreate; MapSet(M, 'ключ', 'значение'); WriteLn(JsonFromMap(M)); end.");
  const qntest::QnResult r = qntest::RunScript(script, {"--codepage", "1251", "--timeout", "20"});
  EXPECT_EQ(r.out, "contains\nsix letters\nЁж ЁЖ\n{\"ключ\":\"значение\"}\n") << r.err;  // the console shows UTF-8
}

// ---- Json ---------------------------------------------------------------------------

const ScriptCase kJson[] = {
    {"values by path",
     "uses Json; const T = '{\"servers\":[{\"name\":\"db\"},{\"name\":\"web\",\"port\":8080,"
     "\"tags\":[]}],\"a.b\":true,\"n\":null,\"x\":1.5e3}'; begin WriteLn(JsonGet(T, 'servers[1].name') + ' ' +"
     " JsonGet(T, 'servers[1].port') + ' ' + JsonGet(T, '[\"a.b\"]') + ' ' + JsonGet(T, 'x') + ' [' + JsonGet(T, 'n') +"
     " '] ' + JsonGet(T, 'servers[0]') + ' [' + JsonGet(T, 'servers[5].name') + '] ' + JsonGet(T, 'servers[1].tags'));"
     " if JsonHas(T, 'n') and not JsonHas(T, 'm') and not JsonHas(T, 'x.y') then WriteLn('has'); end.",
     "web 8080 true 1500.0 [] {\"name\":\"db\"} [] []\nhas\n"},
    {"keys in document order, counts",
     "uses Json, Strings; const T = '{\"b\":1,\"a\":{\"z\":1,\"y\":2},\"l\":[1,2,3]}';"
     " begin WriteLn(Join(JsonKeys(T, ''), ',') + ' ' + Join(JsonKeys(T, 'a'), ',') + ' ' + IntToStr(JsonCount(T, 'l'))"
     " + ' ' + IntToStr(JsonCount(T, 'a')) + ' ' + IntToStr(JsonCount(T, 'none')) + ' ' +"
     " IntToStr(Length(JsonKeys(T, 'none')))); end.",
     "b,a,l z,y 3 2 0 0\n"},
    {"JsonFromMap and JsonQuote",
     "uses Json, Maps; var M: Integer; begin M := MapCreate; MapAdd(M, 'count', 3);"
     " MapSet(M, 'name', 'a\"b'#10); WriteLn(JsonFromMap(M) + ' ' + JsonQuote('Ёж') + ' ' + JsonQuote(#255)); end.",
     "{\"count\":3,\"name\":\"a\\\"b\\n\"} \"Ёж\" \"\xef\xbf\xbd\"\n"},
    {"invalid JSON", "uses Json; begin JsonGet('{\"a\":', 'a'); end.", "", "JsonGet: invalid JSON: "},
    {"text that is not UTF-8", "uses Json; begin JsonGet('\"'#255'\"', ''); end.", "", "JsonGet: invalid JSON: "},
    {"nesting too deep",
     "uses Json; var S: string; I: Integer; begin for I := 1 to 5000 do S := S + '[';"
     " JsonGet(S, ''); end.",
     "", "nested deeper than 1000 levels"},
    {"a malformed path", "uses Json; begin JsonGet('{}', 'a[x]'); end.", "", "JsonGet: invalid path 'a[x]'"},
    {"keys of an array", "uses Json; begin JsonKeys('[1]', ''); end.", "", "JsonKeys: '' is an array, not an object"},
};

// A null value and a missing path both read as empty text, and JsonHas is what tells them apart.
// The number 1.5e3 comes back as 1500.0, not in its original spelling. The nesting row opens 5000
// brackets against a limit of 1000, and the depth error must win although the text is also
// incomplete. JsonQuote turns the lone byte 255 into the UTF-8 replacement character.
TEST(UnitJson, Table) { RunCases(kJson, std::size(kJson)); }

// ---- Processes ------------------------------------------------------------------------

const ScriptCase kProcesses[] = {
    {"Run captures standard output; arguments pass unchanged",
     "uses Processes; var O: string; begin WriteLn(IntToStr(Run('printf', ['%s|', 'a b', '$HOME', ''], O)) + ' ' + O);"
     " WriteLn(IntToStr(Run('sh', ['-c', 'exit 3'], O)) + '[' + O + ']'); end.",
     "0 a b|$HOME||\n3[]\n"},
    {"RunCapture keeps standard error apart",
     "uses Processes; var O, E: string; begin"
     " WriteLn(IntToStr(RunCapture('sh', ['-c', 'echo out; echo err >&2; exit 1'], O, E)) + ' ' + O + E); end.",
     "1 out\nerr\n\n"},
    {"RunWithInput",
     "uses Processes; var O: string; begin RunWithInput('sort', [], 'b'#10'a'#10, O); Write(O);"
     " RunWithInput('cat', [], '', O); WriteLn('[' + O + ']'); end.",
     "a\nb\n[]\n"},
    {"RunTimeout kills the program",
     "uses Processes; var O: string; begin WriteLn(IntToStr(RunTimeout('sh',"
     " ['-c', 'echo started; sleep 20'], 200, O))); end.",
     "-1\n"},
    {"a program not on PATH", "uses Processes; var O: string; begin Run('no-such-program-qn', [], O); end.", "",
     "Run: cannot start 'no-such-program-qn': not found on PATH"},
    {"a file that cannot run", "uses Processes; var O: string; begin Run('$D/lines.txt', [], O); end.", "",
     "Run: cannot start '"},
};

// printf repeats its format for each argument, so 'a b', '$HOME' and the empty text give three
// fields. That shows that a space does not split an argument, no shell expands the variable and an
// empty argument is not dropped. In the RunCapture row both outputs keep their own line end, and
// WriteLn adds the third.
TEST(UnitProcesses, Table) { RunCases(kProcesses, std::size(kProcesses)); }

// SIGTERM during a wait of Run ends the run at once, and the program with it.
TEST(UnitProcesses, AnInterruptEndsTheWait) {
  qntest::TempDir dir;
  const std::string script = dir.Write("wait.qn", "uses Processes; var O: string; begin Run('sleep', ['30'], O); end.");
  // A steady clock, so that a change of the system time during the test cannot alter the measured
  // duration.
  const auto start = std::chrono::steady_clock::now();
  // The shell starts qn in the background, gives it half a second to reach the wait, sends SIGTERM
  // to it and then returns its status through wait. The word "sh" fills $0, so qn's path is $1 and
  // the script is $2.
  const qntest::QnResult r =
      qntest::RunProgram({"-c", "\"$1\" \"$2\" & sleep 0.5; kill -TERM $!; wait $!", "sh", qntest::QnPath(), script},
                         {}, {}, 60, "/bin/sh");
  // 143 is 128 + 15, the way a shell reports a process ended by SIGTERM.
  EXPECT_EQ(r.status, 143) << r.err;
  // The script's sleep lasts 30 seconds, so finishing in under 10 shows that the wait was broken
  // off and did not simply run out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// ---- Another user --------------------------------------------------------------------

// As nobody (CI runs as root), files and folders without permission give the
// reason the OS gives, and ListFolder skips and counts what it cannot read.
TEST(Units, WithoutPermission) {
  // Only root may switch to another user, so elsewhere the test is reported as skipped and not as
  // failed.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run qn as nobody";
  qntest::TempDir dir;
  // Lets the other user enter the folder and list it, but not create anything in it. The entry
  // permission is needed to reach the script at all, and the missing write permission is what
  // makes CopyFolder fail.
  chmod(dir.path.c_str(), 0755);
  MakeFixtures(dir);
  fs::create_directories(dir.path / "tree/closed");
  dir.Write("tree/closed/x.txt", "x");
  // Set after x.txt is written. With 0700 the folder's name is visible in tree but its contents
  // are not, so the listing must leave out x.txt and count one skipped folder.
  chmod((dir.path / "tree/closed").c_str(), 0700);
  dir.Write("secret.txt", "s");
  chmod((dir.path / "secret.txt").c_str(), 0600);
  // Each call has its own try, so one refusal prints its message and the next call still runs.
  // That lets one run collect the messages of all four routines.
  const std::string script = dir.Write(
      "nobody.qn",
      Replace(
          "uses Folders, TextFiles, Strings; begin WriteLn(Join(ListFolder('$D/tree', '*', True), ','));"
          " WriteLn(IntToStr(ListFolderSkipped)); try ReadTextFile('$D/secret.txt'); except WriteLn(ExceptionParam);"
          " end; try WriteTextFile('$D/lines.txt', 'x'); except WriteLn(ExceptionParam); end;"
          " try AppendTextFile('$D/lines.txt', 'x'); except WriteLn(ExceptionParam); end;"
          " try CopyFolder('$D/tree', '$D/copy', False); except WriteLn(ExceptionParam); end; end.",
          "$D", dir.path.string()));
  // The script lies in the same folder and has to be readable for the other user, whatever the
  // umask was when it was written.
  chmod(script.c_str(), 0644);
  // setpriv changes the user and the group and then starts qn. Clearing the supplementary groups
  // matters too, because groups kept from root could still grant access.
  const qntest::QnResult r = qntest::RunProgram(
      {"--reuid=65534", "--regid=65534", "--clear-groups", qntest::QnPath(), "--timeout", "20", script}, {}, {}, 60,
      "/usr/bin/setpriv");
  const std::string d = dir.path.string();
  EXPECT_EQ(r.out,
            "a.txt,b.log,loop,sub/c.txt,sub/deep/d.txt\n1\n"
            "ReadTextFile: cannot read '" +
                d +
                "/secret.txt': Permission denied\n"
                "WriteTextFile: cannot write '" +
                d +
                "/lines.txt': Permission denied\n"
                "AppendTextFile: cannot append to '" +
                d +
                "/lines.txt': Permission denied\n"
                "CopyFolder: cannot copy '" +
                d + "/tree' to '" + d + "/copy': Permission denied\n")
      << r.err;
  // The refused calls must leave the file as it was: WriteTextFile may not empty it before
  // failing, and AppendTextFile may not add the x.
  EXPECT_EQ(dir.Read("lines.txt"), "one\ntwo\r\nthree\rfour");
}

}  // namespace
