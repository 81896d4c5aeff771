// The loader and verifier reject damaged images with a reason naming the
// table, the entry and the offset: each case changes one field of an image
// the compiler made.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "compiler/emitter.h"
#include "compiler/imagereader.h"
#include "host/quarn.h"
#include "interpreter/loader.h"

namespace {

using qvm::ErrorKind;

// Damages compiled images one field at a time and checks that the loader refuses them with the
// right error kind and reason. Compiled makes a sound image, a test overwrites bytes at a known
// offset, and Load turns the loader's answer into an Outcome. The offsets in the damage table are
// those of the code generated for kScript, so a change to that script or to code generation means
// working them out again. The last test goes the other way: it loads whatever the compiler accepts
// from several folders of scripts.
std::string Compiled(const std::string& script) {
  quarn::CompileResult r = quarn::Compile(script);
  EXPECT_TRUE(r.ok) << r.reported.text;
  return r.image;
}

// The defaults describe a refusal without a reason, which the tests reject, so an Outcome that was
// never filled in cannot pass for a good one.
struct Outcome {
  bool ok = false;
  ErrorKind kind = ErrorKind::ErNoError;
  std::string reason;
};

Outcome Load(const std::string& bytes) {
  // A new program for each call, so nothing from an earlier load can influence the verdict.
  qvm::Program program;
  qvm::LoadError error;
  Outcome o;
  o.ok = qvm::LoadProgram(bytes, qvm::HostTable::Default(), program, error);
  o.kind = error.kind;
  o.reason = error.reason;
  return o;
}

// Replaces a 32-bit field in place. The image keeps its length, so offsets worked out before the
// change remain valid after it.
void PutLong(std::string& b, size_t at, uint32_t v) { qcode::StoreLong(b, at, v); }

// The image offset of procedure `n`'s code.
size_t CodeOf(const std::string& image, size_t n) {
  // This parses the image with the compiler's own reader, so it has to run before the image is
  // damaged. If reading fails, the at() below throws instead of yielding a false offset.
  qimage::Image img;
  std::string why;
  EXPECT_TRUE(qimage::ReadImage(image, img, why)) << why;
  return img.procs.at(n).codeOffset;
}

// Procedure 0 is the main block, 1 is P and 2 the external WRITELN; the tests below rely on these
// numbers. The first statement, the call with an argument and the try block each supply an
// instruction that the damage table changes.
const char* kScript =
    "var g: Integer;\n"
    "procedure P(a: Integer);\n"
    "begin\n"
    "  g := a;\n"
    "end;\n"
    "begin\n"
    "  g := 1;\n"
    "  P(g);\n"
    "  try g := 2; finally g := 3; end;\n"
    "  WriteLn('x');\n"
    "end.\n";

TEST(Loader, TheCompilersImagesLoad) {
  // The sound images come first: if these failed to load, the refusals in the other tests would
  // prove nothing. The third script adds a backward jump.
  for (const char* s : {kScript, "begin end.", "var i: Integer; begin while i < 3 do i := i + 1; end."}) {
    Outcome o = Load(Compiled(s));
    EXPECT_TRUE(o.ok) << s << ": " << o.reason;
  }
}

TEST(Loader, EveryTruncationIsRejected) {
  const std::string image = Compiled(kScript);
  // The loop stops one byte short of the full size, because the whole image is valid.
  for (size_t n = 0; n < image.size(); ++n) {
    Outcome o = Load(image.substr(0, n));
    ASSERT_FALSE(o.ok) << n;
    EXPECT_FALSE(o.reason.empty()) << n;
  }
  // The header is seven fields of four bytes, 28 in all, so 10 bytes end inside the third field.
  Outcome short10 = Load(image.substr(0, 10));
  EXPECT_EQ(short10.kind, ErrorKind::erUnexpectedEof);
  EXPECT_EQ(short10.reason, "header: 10 bytes, at least 28 needed (offset 0)");
}

// The function pointer accepts lambdas without captures, so an entry finds its offsets from the
// image alone. The reason is a part of the expected text; a null one means that just the kind is
// compared and that some reason was given.
struct Damage {
  const char* name;
  void (*apply)(std::string& image);
  ErrorKind kind;
  const char* reason;
};

// ASSIGN G0, <S32> 1 at the start of the main block: opcode, dst, src.
constexpr size_t kMainFirstDst = 1;

// The header entries write at fixed offsets: build at 4, type count at 8, main procedure at 20,
// reserved field at 24. Byte 28 is the first of the type table, and its reason names offset 29,
// one past the byte. In the main block, 0x14 is the ASSIGN that fills P's argument: its
// destination address is at +2, after opcode and kind, and its source address at +7.
const Damage kDamages[] = {
    {"magic", [](std::string& b) { b[0] = 'X'; }, ErrorKind::erInvalidHeader,
     "header: bad magic, not a compiled script (offset 0)"},
    {"build", [](std::string& b) { PutLong(b, 4, 22); }, ErrorKind::erVersionError,
     "header: format build 22, only 23 is supported (offset 4)"},
    {"reserved field", [](std::string& b) { PutLong(b, 24, 1); }, ErrorKind::erInvalidHeader,
     "header: reserved field is not 0 (offset 24)"},
    {"type count", [](std::string& b) { PutLong(b, 8, 0xFFFFFFFF); }, ErrorKind::erUnexpectedEof,
     "header: table counts larger than the image (offset 8)"},
    {"no main procedure", [](std::string& b) { PutLong(b, 20, 0xFFFFFFFF); }, ErrorKind::erNoMainProc,
     "header: the image has no main procedure (offset 20)"},
    {"main procedure out of range", [](std::string& b) { PutLong(b, 20, 7); }, ErrorKind::erNoMainProc,
     "main procedure index 7 is not a script procedure"},
    {"type code 15", [](std::string& b) { b[28] = 15; }, ErrorKind::erInvalidType,
     "bad type code 15 in type table at offset 29"},
    {"trailing byte", [](std::string& b) { b += '\0'; }, ErrorKind::erInvalidHeader,
     "1 bytes after the last code block (offset 343)"},
    {"operand kind 4", [](std::string& b) { b[CodeOf(b, 0) + kMainFirstDst] = 4; }, ErrorKind::erInvalidOpcodeParameter,
     nullptr},
    {"a constant as destination",
     [](std::string& b) {
       // ASSIGN G0, <S32> 1 becomes ASSIGN <S32> 1, G0: same length.
       const size_t at = CodeOf(b, 0);
       std::string swapped;
       swapped += '\0';
       // The source operand is nine bytes, kind, type and value, and the destination five, kind
       // and address. With the opcode that makes 15.
       swapped += b.substr(at + 6, 9);
       swapped += b.substr(at + 1, 5);
       // The same 15 bytes are replaced, so the following instructions and the jumps stay in
       // place, and the operand order is the one thing wrong.
       b.replace(at, 15, swapped);
     },
     ErrorKind::erInvalidOpcodeParameter, "constant where a variable is required"},
    {"address 0xFFFFFFFF", [](std::string& b) { PutLong(b, CodeOf(b, 0) + kMainFirstDst + 1, 0xFFFFFFFF); },
     ErrorKind::erInvalidOpcodeParameter, "address 0xFFFFFFFF is outside the frame"},
    {"a local above the depth", [](std::string& b) { PutLong(b, CodeOf(b, 0) + 0x14 + 2, 0x60000002); },
     ErrorKind::erInvalidOpcodeParameter, "address 0x60000002 is outside the frame"},
    {"a parameter above the signature", [](std::string& b) { PutLong(b, CodeOf(b, 1) + 7, 0x5FFFFFFE); },
     ErrorKind::erInvalidOpcodeParameter, "address 0x5FFFFFFE is outside the frame"},
    {"a parameter in the main block", [](std::string& b) { PutLong(b, CodeOf(b, 0) + 0x14 + 7, 0x5FFFFFFF); },
     ErrorKind::erInvalidOpcodeParameter, "address 0x5FFFFFFF is outside the frame"},
    {"a frame section inside an instruction",
     [](std::string& b) {
       // The instruction at 0x25 opens the exception frame; its first section offset follows the
       // opcode byte.
       const size_t field = CodeOf(b, 0) + 0x25 + 1;
       // Adding 1 to the stored offset moves a valid target one byte on, into the instruction that
       // starts there.
       PutLong(b, field, qcode::ReadLong(b, field) + 1);
     },
     ErrorKind::erInvalidOpcodeParameter, "jump into the middle of an instruction"},
    {"a wrong closing code", [](std::string& b) { b[CodeOf(b, 0) + 0x45 + 1] = 1; },
     ErrorKind::erInvalidOpcodeParameter, "exception frame without its closing markers"},
};

TEST(Loader, EachDamagedFieldHasItsReason) {
  const std::string image = Compiled(kScript);
  for (const Damage& d : kDamages) {
    // A fresh copy for each entry, so the damages do not add up and each reason belongs to one
    // change.
    std::string b = image;
    d.apply(b);
    Outcome o = Load(b);
    EXPECT_FALSE(o.ok) << d.name;
    EXPECT_EQ(o.kind, d.kind) << d.name << ": " << o.reason;
    if (d.reason) {
      EXPECT_NE(o.reason.find(d.reason), std::string::npos) << d.name << ": " << o.reason;
    }
    // This also covers the entry whose expected reason is null.
    EXPECT_FALSE(o.reason.empty()) << d.name;
  }
}

// Externals: the name must be one qn provides, with the compiler's
// declaration of it.
TEST(Loader, ExternalsAreCheckedAgainstTheHostDeclarations) {
  const std::string image = Compiled(kScript);
  const size_t name = image.find("WRITELN");
  ASSERT_NE(name, std::string::npos);
  std::string unknown = image;
  // Index 6 is the last letter of the seven, so the name changes to WRITELX and its length stays
  // right.
  unknown[name + 6] = 'X';
  Outcome u = Load(unknown);
  EXPECT_EQ(u.kind, ErrorKind::erCannotImport);
  EXPECT_EQ(u.reason, "procedure 2 (external WRITELX): no such routine in qn");
  // After the name: the declaration's length, then [has result][mode].
  std::string mismatch = image;
  // 7 skips the name, 4 the length and 1 the result byte, which leaves the mode of the parameter.
  // Setting it to 1 gives the 00 01 in the message.
  mismatch[name + 7 + 4 + 1] = 1;
  Outcome m = Load(mismatch);
  EXPECT_EQ(m.kind, ErrorKind::erCannotImport);
  EXPECT_EQ(m.reason, "procedure 2 (external WRITELN): import declaration 00 01 does not match 00 00");
}

TEST(Loader, UnequalDepthsAtAJoin) {
  // PUSHTYPE U8; COMPARE; CNGOTO; CALC; GOTO -> COMPARE; POP: the goto is
  // moved back onto the push, which the entry reaches with one entry less.
  std::string image = Compiled("var i: Integer; begin while i < 3 do i := i + 1; end.");
  const size_t code = CodeOf(image, 0);
  qimage::Image img;
  std::string why;
  ASSERT_TRUE(qimage::ReadImage(image, img, why));
  const std::string body = img.CodeOf(img.procs[0]);
  // The search runs backwards from the byte before the last one, to find the jump that closes the
  // loop and not an equal byte earlier in the code.
  const size_t gotoAt = body.rfind(static_cast<char>(qcode::Op::Goto), body.size() - 2);
  ASSERT_NE(gotoAt, std::string::npos);
  const uint32_t distance = qcode::ReadLong(body, gotoAt + 1);
  // The push is five bytes long, so a distance smaller by 5 lands on it instead of on the
  // comparison. gotoAt counts from the start of the code and needs the code offset added, and 1
  // more for the opcode.
  PutLong(image, code + gotoAt + 1, distance - 5);
  Outcome o = Load(image);
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.kind, ErrorKind::erInvalidOpcodeParameter) << o.reason;
  EXPECT_NE(o.reason.find("unequal stack depths at a join (0 and 1 entries)"), std::string::npos) << o.reason;
}

}  // namespace

// Whatever compiles must load: the compiler's fixtures, the differential
// programs and the compile fuzzer's corpus.
TEST(Loader, EveryScriptThatCompilesLoads) {
  namespace fs = std::filesystem;
  const fs::path tests(QUARN_SOURCE_TESTS);
  size_t compiled = 0;
  for (const fs::path& folder :
       {tests / "fixtures" / "codegen", tests / "interpreter" / "diff", tests / "fuzz" / "corpus"}) {
    // A missing folder is passed over here; the count at the end catches the case where too little
    // was found.
    if (!fs::exists(folder)) continue;
    for (const auto& entry : fs::directory_iterator(folder)) {
      // Files in the corpus folder are taken whatever their extension, in the other folders just
      // those ending in .qn.
      if (folder.filename() != "corpus" && entry.path().extension() != ".qn") continue;
      std::ifstream f(entry.path(), std::ios::binary);
      std::stringstream ss;
      ss << f.rdbuf();
      quarn::CompileResult r = quarn::Compile(ss.str());
      // Scripts with compile errors are expected among the inputs and say nothing about the
      // loader.
      if (!r.ok) continue;
      ++compiled;
      Outcome o = Load(r.image);
      EXPECT_TRUE(o.ok) << entry.path() << ": " << o.reason << " (" << qvm::ErrorKindName(o.kind) << ")";
    }
  }
  // Without a minimum the test would pass on empty folders, having loaded nothing.
  EXPECT_GT(compiled, 50u);
}
