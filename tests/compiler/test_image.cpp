// The output image: its tables as written, and the reader that rejects a
// damaged image with the reason.
#include <gtest/gtest.h>

#include "compiler/codegen_support.h"
#include "compiler/emitter.h"

using namespace codegen_test;

namespace {

// Compiles scripts to an image, reads it back with ReadImage and checks the tables, then damages
// valid images and checks the reason the reader gives. The shared script declares one variable
// each of a record, a set, a static array and a dynamic array type, plus a function and a call to
// WriteLn, so that one image fills the type, procedure and variable tables. Type numbers are
// looked up through the variables instead of being fixed in the tests, because they depend on
// which types the compiler writes.
const char kScript[] =
    "type TE = (a, b, c); TS = set of TE; TR = record x: Byte; s: string; end;\n"
    "  TA = array[2..5] of Integer; TD = array of TR;\n"
    "var r: TR; st: TS; arr: TA; d: TD;\n"
    "function F(var p: TR; q: Integer): Integer; begin Result := q; end;\n"
    "begin r.x := 1; st := [b]; arr[2] := F(r, 1); WriteLn('x'); end.";

qimage::Image Read(const Result& r) {
  qimage::Image im;
  std::string error;
  // EXPECT is used because an ASSERT cannot return from a function that has a result. On failure
  // the caller still gets im, in whatever state the reader left it.
  EXPECT_TRUE(qimage::ReadImage(r.image, im, error)) << error;
  return im;
}

TEST(Image, TablesDescribeTheTypesProceduresAndVariables) {
  Result r = Compile(kScript);
  ASSERT_TRUE(r.ok) << r.Last();
  qimage::Image im = Read(r);
  ASSERT_EQ(im.vars.size(), 4u);
  const qimage::Type& rec = im.types[im.vars[0].typeNo];
  ASSERT_EQ(rec.code, 11);
  ASSERT_EQ(rec.fields.size(), 2u);
  EXPECT_EQ(im.types[rec.fields[0]].code, 1);
  EXPECT_EQ(im.types[rec.fields[1]].code, 10);
  EXPECT_LT(rec.fields[1], im.vars[0].typeNo);  // field types are numbered first
  const qimage::Type& set = im.types[im.vars[1].typeNo];
  EXPECT_EQ(set.code, 23);
  EXPECT_EQ(set.setBits, 3u);
  const qimage::Type& arr = im.types[im.vars[2].typeNo];
  EXPECT_EQ(arr.code, 22);
  // The bounds 2..5 give 4 elements, and the lower bound is kept apart as the start offset.
  EXPECT_EQ(arr.length, 4u);
  EXPECT_EQ(arr.startOffset, 2u);
  EXPECT_EQ(im.types[arr.element].code, 6);
  const qimage::Type& dyn = im.types[im.vars[3].typeNo];
  EXPECT_EQ(dyn.code, 12);
  EXPECT_EQ(dyn.element, im.vars[0].typeNo);

  ASSERT_EQ(im.procs.size(), 3u);
  EXPECT_EQ(im.procs[0].name, "!MAIN");
  EXPECT_EQ(im.procs[1].name, "F");
  EXPECT_EQ(im.procs[1].flags, 2);
  std::string s32 = std::to_string(arr.element);
  // The declaration lists the result type first and then the parameters: "!" marks the var
  // parameter p and "@" the value parameter q, each followed by its type number.
  EXPECT_EQ(im.procs[1].decl, s32 + " !" + std::to_string(im.vars[0].typeNo) + " @" + s32);
  EXPECT_EQ(im.procs[2].flags, 3);
  EXPECT_EQ(im.procs[2].name, "WRITELN");
  EXPECT_EQ(im.procs[2].importDecl, std::string("\0\0", 2));
}

TEST(Image, OnlyUsedTypesAreWrittenAndCounted) {
  Result small = Compile("begin end.");
  Result more = Compile("type T = record a, b: Int64; end; U = array of T; var u: U; begin end.");
  qimage::Image a = Read(small), b = Read(more);
  EXPECT_EQ(a.typeCount, a.types.size());
  // An unused type adds nothing, so the difference counts exactly the record and the array.
  EXPECT_EQ(b.types.size(), a.types.size() + 2);  // T and U; Int64 is in use already
}

TEST(Image, DebugNamesFollowTheTables) {
  TPSPascalCompiler c;
  ASSERT_TRUE(c.CompileText("var Alpha: Integer; procedure Beta; begin end; begin Beta; end."));
  // The text begins with a NUL byte, so the length of 16 must be given. Procedure names come
  // before variable names.
  EXPECT_EQ(c.DebugOutput(), std::string("\0\1Beta\1\0\1Alpha\1\0", 16));
}

TEST(ImageReader, RejectsEveryTruncation) {
  Result r = Compile(kScript);
  ASSERT_TRUE(r.ok);
  // Each proper prefix is tried, from the empty string up to the image without its last byte.
  for (size_t n = 0; n < r.image.size(); ++n) {
    qimage::Image im;
    std::string error;
    EXPECT_FALSE(qimage::ReadImage(r.image.substr(0, n), im, error)) << n;
    EXPECT_FALSE(error.empty()) << n;
  }
}

TEST(ImageReader, NamesWhatIsDamaged) {
  Result r = Compile("var i: Integer; begin i := 1; end.");
  ASSERT_TRUE(r.ok);
  qimage::Image im = Read(r);
  // The code offset is taken from the intact image, so that the cases below can aim at the first
  // instruction.
  size_t code = im.procs[0].codeOffset;
  struct Damage {
    size_t at;
    std::string bytes;
    std::string error;
  } cases[] = {
      {0, "XXXX", "bad magic (not an IFPS image) in header at offset 4"},
      {4, std::string("\x18\0\0\0", 4), "unsupported format build 24 in header at offset 8"},
      {8, std::string("\xFF\xFF\0\0", 4), "table count larger than the image in header at offset 28"},
      {20, std::string("\x07\0\0\0", 4),
       "main procedure index 7 is not a script procedure in variable table at offset " + std::to_string(code)},
      {28, std::string("\x0F", 1), "bad type code 15 in type table at offset 29"},
      {code, std::string("\x02", 1), "code of procedure 0: unknown opcode 2 at offset 0"},
  };
  for (const Damage& d : cases) {
    std::string bytes = r.image;
    // As many bytes are replaced as are put in, so the rest of the image keeps its offsets and
    // only the chosen field is wrong.
    bytes.replace(d.at, d.bytes.size(), d.bytes);
    qimage::Image out;
    std::string error;
    EXPECT_FALSE(qimage::ReadImage(bytes, out, error));
    EXPECT_EQ(error, d.error);
  }
  // A code length that runs past the end of the image.
  std::string entry = std::string("\x02", 1);
  qcode::AppendLong(entry, im.procs[0].codeOffset);
  qcode::AppendLong(entry, im.procs[0].codeLength);
  // The entry of the main procedure is found by its content: the byte 2, the code offset and the
  // code length.
  size_t at = r.image.find(entry);
  ASSERT_NE(at, std::string::npos);
  std::string grown = r.image;
  // The length field follows 1 flag byte and 4 offset bytes, hence at + 5. A length of 1000
  // reaches past the end of this small image.
  qcode::StoreLong(grown, at + 5, 1000);
  qimage::Image out;
  std::string error;
  EXPECT_FALSE(qimage::ReadImage(grown, out, error));
  EXPECT_EQ(error.rfind("code of procedure 0 outside the image", 0), 0u) << error;
}

}  // namespace
