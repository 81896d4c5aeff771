// Storage of values: the type table's layout and checks, strings with
// copy-on-write and in-place appends, dynamic arrays, the run code page,
// constants from the image and float formatting.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "values_fixture.h"

using namespace qvm;
using valuetest::Cell;
using valuetest::CodePageGuard;
using valuetest::ErrorOf;
using valuetest::T;

namespace {

// The cell's eight bytes are the block pointer itself, so two cells share storage exactly when
// this returns the same address for both, and null stands for an empty string.
StrBlock* BlockOf(Cell& c) { return *static_cast<StrBlock**>(c.p()); }

}  // namespace

// The expected numbers follow from the element and field sizes: vStatic is 3 elements of 4 bytes,
// so 12, and vCharSet packs 256 bits into 32 bytes with alignment 1. In these rows the types of 32
// bytes and more are boxed, and those of 16 bytes and less are not.
TEST(TypeTable, LayoutOfEveryKind) {
  struct Case {
    const char* var;
    Kind kind;
    uint32_t size, align;
    bool managed, boxed;
  } cases[] = {
      {"vU8", Kind::U8, 1, 1, false, false},
      {"vS16", Kind::S16, 2, 2, false, false},
      {"vU32", Kind::U32, 4, 4, false, false},
      {"vS64", Kind::S64, 8, 8, false, false},
      {"vSingle", Kind::Single, 4, 4, false, false},
      {"vExt", Kind::Extended, 16, 16, false, false},
      {"vCur", Kind::Currency, 8, 8, false, false},
      {"vStr", Kind::String, 8, 8, true, false},
      {"vWide", Kind::WideString, 8, 8, true, false},
      {"vChar", Kind::Char, 1, 1, false, false},
      {"vWChar", Kind::WideChar, 2, 2, false, false},
      {"vVar", Kind::Variant, 16, 8, true, false},
      {"vBool", Kind::U8, 1, 1, false, false},
      {"vProc", Kind::ProcPtr, 8, 8, false, false},
      {"vDyn", Kind::Array, 8, 8, true, false},
      {"vSmallSet", Kind::Set, 1, 1, false, false},
      {"vCharSet", Kind::Set, 32, 1, false, true},
      {"vStatic", Kind::StaticArray, 12, 4, false, false},
      {"vStatic5", Kind::StaticArray, 40, 8, true, true},
      {"vRec", Kind::Record, 32, 8, true, true},
      {"vPair", Kind::Record, 8, 4, false, false},
  };
  for (const Case& c : cases) {
    const TypeInfo& t = T(c.var);
    EXPECT_EQ(t.kind, c.kind) << c.var;
    EXPECT_EQ(t.size, c.size) << c.var;
    EXPECT_EQ(t.align, c.align) << c.var;
    EXPECT_EQ(t.managed, c.managed) << c.var;
    EXPECT_EQ(t.boxed, c.boxed) << c.var;
  }
  // vRec shows both kinds of padding. The Byte at 0 is followed by 7 unused bytes so that the
  // string starts at 8, and the WideChar ends at 26, which is rounded up to 32 to keep the
  // record's size a multiple of its alignment of 8.
  const TypeInfo& rec = T("vRec");
  ASSERT_EQ(rec.fields.size(), 4u);
  EXPECT_EQ(rec.fields[0].offset, 0u);   // Byte
  EXPECT_EQ(rec.fields[1].offset, 8u);   // string, aligned to 8
  EXPECT_EQ(rec.fields[2].offset, 16u);  // Double
  EXPECT_EQ(rec.fields[3].offset, 24u);  // WideChar
  EXPECT_EQ(T("vStatic").length, 3u);
  EXPECT_EQ(T("vStatic").low, 1);
  EXPECT_EQ(T("vStatic5").low, -2);
  EXPECT_EQ(T("vSmallSet").setBits, 3u);
  EXPECT_EQ(T("vCharSet").setBits, 256u);
  EXPECT_EQ(T("vDyn").element->kind, Kind::S32);
  // The explicit length 2 is needed because a plain literal would end at its first zero byte and
  // give an empty string.
  EXPECT_EQ(T("vProc").procDecl, std::string("\0\0", 2));
}

// Builds type lists by hand, since these entries have to be wrong in exactly one respect, and
// checks the whole message, so a change to the wording or to the offset arithmetic shows up here.
TEST(TypeTable, RejectsBadEntriesNamingEntryAndOffset) {
  // Keeps typeCount equal to the size of the vector, so each case fails for its bad entry and not
  // for a count that disagrees.
  auto image = [](std::vector<qimage::Type> types) {
    qimage::Image im;
    im.types = std::move(types);
    im.typeCount = static_cast<uint32_t>(im.types.size());
    return im;
  };
  auto type = [](uint8_t code) {
    qimage::Type t;
    t.code = code;
    return t;
  };
  // Placed as entry 1, it names itself as its element. An element has to be defined earlier, so an
  // entry's own index is already too late.
  qimage::Type forward = type(22);
  forward.element = 1;
  forward.length = 3;
  // The length is the greatest one allowed, so the length check passes and the size check has to
  // catch it: 536870911 * 8 = 4294967288.
  qimage::Type huge = type(22);
  huge.element = 0;
  huge.length = 0x1FFFFFFF;  // 8-byte elements: over 2 GiB
  // One above the greatest allowed length, which the table rejects before any question of size.
  qimage::Type longArray = type(22);
  longArray.length = 0x20000000;
  qimage::Type noBits = type(23);
  qimage::Type tooManyBits = type(23);
  tooManyBits.setBits = 65538;
  // Byte 0 is 1, which is accepted, so the error must point at byte 1.
  qimage::Type badProc = type(21);
  badProc.procDecl = std::string("\1\2", 2);
  // Field 0 is legal and field 1 refers to the record itself, so the reported offset must be that
  // of the second field.
  qimage::Type selfRecord = type(11);
  selfRecord.fields = {0, 1};

  // The offsets can be traced by hand. Entries start at 28, and a leading simple entry takes 5
  // bytes, so entry 1 starts at 33. Its element field is then at 34 and its length at 38. In the
  // record the field count is at 34, field 0 at 38 and field 1 at 42.
  struct Case {
    std::vector<qimage::Type> types;
    const char* error;
  } cases[] = {
      {{type(6), forward}, "type 1 (static array): element type 1 is not defined before it (offset 34)"},
      {{type(8), huge}, "type 1 (static array): size of 4294967288 bytes is above 2 GiB (offset 38)"},
      {{type(6), longArray}, "type 1 (static array): length 536870912 is above 536870911 (offset 38)"},
      {{noBits}, "type 0 (set): set of 0 members is outside 1..65537 (offset 29)"},
      {{tooManyBits}, "type 0 (set): set of 65538 members is outside 1..65537 (offset 29)"},
      {{type(27)}, "type 0 (type): type code 27 is not allowed (offset 28)"},
      {{badProc}, "type 0 (procedural type): procedural declaration byte 1 is 2, not 0 or 1 (offset 34)"},
      {{type(6), selfRecord}, "type 1 (record): field type 1 is not defined before it (offset 42)"},
  };
  for (const Case& c : cases) {
    TypeTable table;
    std::string error;
    EXPECT_FALSE(table.Build(image(c.types), error));
    EXPECT_EQ(error, c.error);
  }
  TypeTable ok;
  std::string error;
  qimage::Type fine = type(22);
  fine.length = 0;  // array[1..0]: empty, but legal
  EXPECT_TRUE(ok.Build(image({type(6), fine}), error)) << error;
}

TEST(TypeTable, OffsetsPointAtTheBytesOfARealImage) {
  // A compiled image, its TStatic entry (code 22, element, length 3, low 1)
  // made to refer to the last type: the reason must name that entry and the
  // offset of its element field, counted across every entry before it.
  quarn::CompileResult r = quarn::Compile(valuetest::kTypesScript);
  ASSERT_TRUE(r.ok);
  std::string bytes = r.image;
  const TypeInfo& st = T("vStatic");
  // The length 3 and the low bound 1 as little-endian longs. The size is passed explicitly because
  // the text contains zero bytes.
  const std::string tail("\x03\0\0\0\x01\0\0\0", 8);
  size_t at = std::string::npos;
  // The search starts at 28, where the type entries begin, and needs 13 bytes per candidate: 1 for
  // the code and 4 each for element, length and low bound.
  for (size_t i = 28; i + 13 <= bytes.size(); ++i) {
    // Only the low seven bits are compared, so an entry with the top bit set is still found.
    uint8_t code = static_cast<uint8_t>(bytes[i]) & 0x7F;
    // Matching code, element number and tail together keeps bytes inside some other entry from
    // being taken for the start of this one. The element number comes from the fixture's table, so
    // the numbering there must agree with the image compiled here.
    if (code == 22 && qcode::ReadLong(bytes, i + 1) == st.element->number && bytes.compare(i + 5, 8, tail) == 0) {
      at = i;
      break;
    }
  }
  ASSERT_NE(at, std::string::npos);
  qimage::Image image;
  std::string error;
  ASSERT_TRUE(qimage::ReadImage(bytes, image, error)) << error;
  // The last index exists, so the reader has no objection, but it does not come before this entry,
  // and that is what Build must refuse.
  qcode::StoreLong(bytes, at + 1, image.typeCount - 1);
  ASSERT_TRUE(qimage::ReadImage(bytes, image, error)) << error;  // the reader allows a later index
  TypeTable table;
  EXPECT_FALSE(table.Build(image, error));
  EXPECT_EQ(error, "type " + std::to_string(st.number) + " (static array): element type " +
                       std::to_string(image.typeCount - 1) + " is not defined before it (offset " +
                       std::to_string(at + 1) + ")");
}

TEST(Strings, CopyOnWriteSharesUntilWritten) {
  Cell a("vStr"), b("vStr");
  StoreStr(a.p(), "hello");
  CopyValue(a.type(), b.p(), a.p());
  EXPECT_EQ(BlockOf(a), BlockOf(b));
  EXPECT_EQ(BlockOf(a)->refs, 2);
  // UniqueStr has to be called before the write: it gives b a block of its own, and the returned
  // pointer goes into that block. Writing through the shared one would change a as well.
  char* bytes = UniqueStr(b.p());
  bytes[0] = 'j';
  EXPECT_NE(BlockOf(a), BlockOf(b));
  EXPECT_EQ(StrView(a.p()), "hello");
  EXPECT_EQ(StrView(b.p()), "jello");
  // When b left the shared block it gave up its reference, so a is the sole owner again.
  EXPECT_EQ(BlockOf(a)->refs, 1);
  StoreStr(a.p(), "");
  EXPECT_EQ(BlockOf(a), nullptr);  // '' is nil
}

TEST(Strings, AppendGrowsInPlaceAndSurvivesAliasing) {
  Cell s("vStr");
  StoreStr(s.p(), "ab");
  // The source view points into the block being grown, so the append must not read it after that
  // block has been freed. Five doublings take 2 characters to 2 * 32 = 64.
  for (int i = 0; i < 5; ++i) AppendStr(s.p(), StrView(s.p()));  // s := s + s
  EXPECT_EQ(StrView(s.p()).size(), 64u);
  EXPECT_EQ(StrView(s.p()).substr(0, 6), "ababab");
  EXPECT_EQ(StrView(s.p())[64], '\0');  // terminated

  // One reference: appends reuse the block; capacity grows geometrically.
  Cell big("vStr");
  int moves = 0;
  StrBlock* last = nullptr;
  for (int i = 0; i < 100000; ++i) {
    AppendStr(big.p(), "x");
    // Counts changes of address. The first append, from null to a block, is one of them.
    if (BlockOf(big) != last) ++moves;
    last = BlockOf(big);
  }
  EXPECT_EQ(StrView(big.p()).size(), 100000u);
  // Doubling would need about 17 moves to reach 100000 and growth by half about 30, so 40 allows
  // either, while growth by a fixed small step would go far beyond it.
  EXPECT_LT(moves, 40);
  EXPECT_GE(BlockOf(big)->capacity, 100000u);
}

TEST(Strings, AppendToSharedOrImmortalCopiesFirst) {
  StrBlock* constant = ImmortalStr("const");
  Cell a("vStr"), b("vStr");
  *static_cast<StrBlock**>(a.p()) = constant;
  Retain(constant);  // no effect on an immortal
  // A negative count is what marks a block as immortal, and it must still be negative after
  // Retain.
  EXPECT_LT(constant->refs, 0);
  AppendStr(a.p(), "!");
  EXPECT_EQ(StrView(a.p()), "const!");
  EXPECT_EQ(std::string_view(constant->bytes(), constant->length), "const");

  StoreStr(a.p(), "shared");
  CopyValue(a.type(), b.p(), a.p());
  // Here the source view lies in a block that a also holds. The append has to build a new block
  // for b and leave the shared one as it was.
  AppendStr(b.p(), StrView(b.p()));
  EXPECT_EQ(StrView(a.p()), "shared");
  EXPECT_EQ(StrView(b.p()), "sharedshared");
}

TEST(Strings, WideStringsAppendAndUnshare) {
  Cell w("vWide"), v("vWide");
  StoreWide(w.p(), u"Жук");
  AppendWide(w.p(), WideView(w.p()));
  EXPECT_EQ(WideView(w.p()), u"ЖукЖук");
  CopyValue(w.type(), v.p(), w.p());
  // v shares its block with w until this call, so only v may show the lower-case letter
  // afterwards.
  UniqueWide(v.p())[0] = u'ж';
  EXPECT_EQ(WideView(w.p()), u"ЖукЖук");
  EXPECT_EQ(WideView(v.p()), u"жукЖук");
}

TEST(Strings, RandomSharingAppendsAndWritesMatchAModel) {
  // Four string variables under random stores, copies, appends (also of a
  // variable to itself), in-place writes and clears; each must always hold
  // what plain std::string copies hold. Under ASan this also checks that no
  // shared or grown block is read after it is freed.
  const TypeInfo& t = T("vStr");
  std::vector<std::unique_ptr<Cell>> cells;
  for (int i = 0; i < 4; ++i) cells.push_back(std::make_unique<Cell>(t));
  std::string model[4];
  // The fixed seed makes every run take the same steps, so the step number in a failure is enough
  // to reproduce it.
  uint32_t seed = 12345;
  // A linear congruential generator whose low bits repeat quickly, hence the shift. The result is
  // in 0..n-1 and never above 65535, and n must not be zero.
  auto next = [&](uint32_t n) {
    seed = seed * 1103515245 + 12345;
    return (seed >> 16) % n;
  };
  for (int step = 0; step < 20000; ++step) {
    // a and b may be the same variable, which is how copies and appends of a string to itself come
    // up.
    const uint32_t a = next(4), b = next(4);
    void* pa = cells[a]->p();
    void* pb = cells[b]->p();
    uint32_t op = next(6);
    // Appends can double a string, so one that would pass 100000 characters becomes the halving
    // step instead.
    if ((op == 2 || op == 4) && model[a].size() + model[b].size() > 100000) op = 5;  // keep sizes bounded
    switch (op) {
    case 0: {
      std::string text(next(20), static_cast<char>('a' + next(26)));
      StoreStr(pa, text);
      model[a] = text;
      break;
    }
    case 1:
      CopyValue(t, pa, pb);
      model[a] = model[b];
      break;
    case 2:
      AppendStr(pa, StrView(pb));
      model[a] += model[b];
      break;
    case 3:
      // An empty string has no block to write into, and next(0) would divide by zero.
      if (!model[a].empty()) {
        size_t at = next(static_cast<uint32_t>(model[a].size()));
        UniqueStr(pa)[at] = '#';
        model[a][at] = '#';
      }
      break;
    case 4:
      // Operator code 0 on two strings must give the same result as AppendStr in case 2, also when
      // both operands are one variable.
      CalculateValue(0, t, pa, t, pb);
      model[a] += model[b];
      break;
    default:
      if (model[a].size() > 4096) {
        // The new text is the tail of the old, so 5000 characters become the last 2500. The store
        // must take them before it lets go of the block they are in.
        StoreStr(pa, StrView(pa).substr(model[a].size() / 2));  // from its own block
        model[a] = model[a].substr(model[a].size() / 2);
      }
      break;
    }
    // All four are compared, not just the one changed, because a write that leaks through a shared
    // block shows up in another variable.
    for (int i = 0; i < 4; ++i) ASSERT_EQ(StrView(cells[i]->p()), model[i]) << "step " << step;
  }
}

TEST(Strings, LengthLimitIsOutOfMemory) {
  Cell s("vStr");
  StoreStr(s.p(), "x");
  // A real pointer with a false length: 1 + 2147483647 = 2147483648 characters would be needed.
  std::string_view huge(StrView(s.p()).data(), size_t{0x7FFFFFFF});  // never read: the size check comes first
  EXPECT_EQ(ErrorOf([&] { AppendStr(s.p(), huge); }).kind, ErrorKind::erOutOfMemory);
  // A refused append must leave the string as it was.
  EXPECT_EQ(StrView(s.p()), "x");
}

TEST(Arrays, SetLengthKeepsElementsAndUnsharesFirst) {
  const TypeInfo& t = T("vDynStr");
  Cell a(t), b(t);
  SetArrayLength(t, a.p(), 3);
  // Reads the block pointer anew on every call, since SetArrayLength may have replaced the block.
  // The step of 8 is the size of a string element, and the array must not be empty because its
  // pointer is then null.
  auto elem = [&](Cell& c, uint32_t i) {
    return static_cast<void*>((*static_cast<ArrBlock**>(c.p()))->data() + i * 8);
  };
  StoreStr(elem(a, 0), "zero");
  StoreStr(elem(a, 2), "two");
  CopyValue(t, b.p(), a.p());  // shared: reference semantics
  EXPECT_EQ(*static_cast<ArrBlock**>(a.p()), *static_cast<ArrBlock**>(b.p()));
  // The new block needs its own references to the strings it takes over, otherwise the write to
  // b's element 0 below would reach a.
  SetArrayLength(t, b.p(), 5);  // b gets its own block
  EXPECT_NE(*static_cast<ArrBlock**>(a.p()), *static_cast<ArrBlock**>(b.p()));
  EXPECT_EQ(ArrayLength(a.p()), 3u);
  EXPECT_EQ(ArrayLength(b.p()), 5u);
  EXPECT_EQ(StrView(elem(b, 0)), "zero");
  EXPECT_EQ(StrView(elem(b, 2)), "two");
  // Added elements start out as empty strings, not as whatever the memory held.
  EXPECT_EQ(StrView(elem(b, 4)), "");
  StoreStr(elem(b, 0), "changed");
  EXPECT_EQ(StrView(elem(a, 0)), "zero");

  SetArrayLength(t, a.p(), 1);  // shrinking releases the dropped strings
  EXPECT_EQ(ArrayLength(a.p()), 1u);
  EXPECT_EQ(StrView(elem(a, 0)), "zero");
  // An empty array is a null pointer, just as an empty string is.
  SetArrayLength(t, a.p(), 0);
  EXPECT_EQ(*static_cast<ArrBlock**>(a.p()), nullptr);
  EXPECT_EQ(ErrorOf([&] { SetArrayLength(t, a.p(), -1); }).kind, ErrorKind::ErOutOfRange);
}

TEST(Arrays, AKeptBlockStaysValidAcrossResize) {
  const TypeInfo& t = T("vDyn");
  Cell a(t);
  SetArrayLength(t, a.p(), 2);
  // A bare pointer that holds no reference. It stays usable after the resize only because of the
  // Retain below.
  ArrBlock* block = *static_cast<ArrBlock**>(a.p());
  int32_t seven = 7;
  std::memcpy(block->data() + 4, &seven, 4);
  Ref ref{block->data() + 4, block};  // a Ref to element 1 keeps the block
  Retain(block);
  // The count is 2 at this point, so the array must move to a new block and drop its own
  // reference, which leaves 1 for the Ref. Growing in place could move the memory and leave
  // ref.address dangling.
  SetArrayLength(t, a.p(), 100000);
  EXPECT_NE(*static_cast<ArrBlock**>(a.p()), block);
  int32_t seen = 0;
  std::memcpy(&seen, ref.address, 4);
  EXPECT_EQ(seen, 7);
  EXPECT_EQ(block->refs, 1);
  // Gives up the last reference, so neither block nor ref may be used after this.
  Release(ref.keep);
}

TEST(Arrays, FinalizeReleasesNestedValues) {
  // A record with a string inside a dynamic array inside a variant: ASan
  // builds see any leak or double release here.
  const TypeInfo& rec = T("vRec");
  Cell r(rec);
  StoreStr(static_cast<char*>(r.p()) + rec.fields[1].offset, "inside");
  Cell copy(rec);
  CopyValue(rec, copy.p(), r.p());
  // The copy has its own reference to the string, so finalizing the original must not take the
  // text away from it.
  FinalizeValue(rec, r.p());
  EXPECT_EQ(StrView(static_cast<char*>(copy.p()) + rec.fields[1].offset), "inside");

  const TypeInfo& va = T("vVarArr");
  Cell arr(va), v("vVar");
  SetArrayLength(va, arr.p(), 2);
  WriteStr(*va.element, (*static_cast<ArrBlock**>(arr.p()))->data(), "first");
  // The variant has to hold the array by itself, because the source is finalized on the next line
  // and the element is read through the variant afterwards.
  AssignValue(v.type(), v.p(), va, arr.p());
  FinalizeValue(va, arr.p());
  EXPECT_EQ(v.var().vt, varArray | varVariant);
  EXPECT_EQ(ReadStr(*va.element, v.var().arr->data()), "first");
}

namespace {

// An independent reference for the code page tables. Failures come back as marker texts, which
// match no expected character and so fail the comparison.
std::u16string IconvToUtf16(const std::string& cp1251) {
  // Naming the byte order keeps iconv from writing a byte order mark, and little-endian is how
  // char16_t lies in memory on x86.
  iconv_t cd = iconv_open("UTF-16LE", "WINDOWS-1251");
  if (cd == reinterpret_cast<iconv_t>(-1)) return u"<no iconv>";
  std::string in = cp1251;
  // Two units per input byte is more than enough, since a character of this page takes one unit.
  std::u16string out(in.size() * 2, u'\0');
  char* ip = in.data();
  char* op = reinterpret_cast<char*>(out.data());
  size_t il = in.size(), ol = out.size() * 2;
  size_t rc = iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  if (rc == static_cast<size_t>(-1)) return u"<unmappable>";
  // iconv counts ol down by the bytes it writes. For one input byte the buffer is 4 bytes and 2
  // are left, so (4 - 2) / 2 = 1 unit is kept.
  out.resize((out.size() * 2 - ol) / 2);
  return out;
}

}  // namespace

TEST(CodePage, Windows1251AgreesWithIconv) {
  CodePageGuard guard(CodePage::Cp1251);
  // Checking both directions for each byte shows that no two bytes share a character, since the
  // way back must give the same byte.
  for (int b = 1; b < 256; ++b) {
    if (b == 0x98) continue;  // no character in 1251; kept as U+0098
    std::string one(1, static_cast<char>(b));
    std::u16string expected = IconvToUtf16(one);
    EXPECT_EQ(ToUtf16(one), expected) << "byte " << b;
    EXPECT_EQ(FromUtf16(expected), one) << "byte " << b;
  }
  EXPECT_EQ(ToUtf16("\x98"), u"\u0098");
  EXPECT_EQ(FromUtf16(u"\u0098"), "\x98");
  EXPECT_EQ(FromUtf16(u"日本"), "??");  // no such characters in 1251
  EXPECT_EQ(ToUtf8("\xCF\xF0\xE8\xE2\xE5\xF2"), "Привет");
  // Each of the two characters outside the page becomes one question mark, not one for each of its
  // UTF-8 bytes.
  EXPECT_EQ(FromUtf8("Привет, 日本"), "\xCF\xF0\xE8\xE2\xE5\xF2, ??");
}

TEST(CodePage, Utf8DecodesAndMarksBadBytes) {
  CodePageGuard guard(CodePage::Utf8);
  EXPECT_EQ(ToUtf16("Жук 🐞"), u"Жук 🐞");
  EXPECT_EQ(FromUtf16(u"Жук 🐞"), "Жук 🐞");
  // The literal is split because a hex escape takes in every hex digit that follows, and the b
  // would become part of it.
  EXPECT_EQ(ToUtf16("a\xFF"
                    "b\xC3"),
            u"a?b?");                                              // a bad byte and a cut sequence
  // Each byte of a rejected sequence gets its own mark, so two bytes give two here and the three
  // of the surrogate below give three.
  EXPECT_EQ(ToUtf16("\xC0\xAF"), u"??");                           // overlong
  EXPECT_EQ(ToUtf16("\xED\xA0\x80"), u"???");                      // encoded surrogate
  EXPECT_EQ(ToUtf16("\xEF\xBF\xBD"), u"\uFFFD");                   // a real U+FFFD survives
  EXPECT_EQ(FromUtf16(std::u16string(1, char16_t(0xD800))), "?");  // lone surrogate
  EXPECT_EQ(ToUtf8("\xFF"), "\xFF");                               // run text in UTF-8 passes as it is
}

// The rows pin both ends of the plain notation: 1E14 is written out and 1E15 is not, 0.00001 is
// written out and 1E-6 is not. Rounding to 15 digits comes before that choice, so
// 999999999999999.9 turns into 1E15. Negative zero loses its sign.
TEST(FormatFloat, AsFpcFloatToStr) {
  // Each expected text is what fpc 3.2 FloatToStr prints for the same Extended.
  struct Case {
    long double v;
    const char* text;
  } cases[] = {
      {0.1L, "0.1"},
      {1.0L / 3, "0.333333333333333"},
      {2.0L / 3, "0.666666666666667"},
      {1E20L, "1E20"},
      {-1E20L, "-1E20"},
      {123.456L, "123.456"},
      {0, "0"},
      {-0.0L, "0"},
      {100, "100"},
      {-2.5L, "-2.5"},
      {1E15L, "1E15"},
      {1E14L, "100000000000000"},
      {123456789012345.0L, "123456789012345"},
      {1234567890123456.0L, "1.23456789012346E15"},
      {999999999999999.9L, "1E15"},
      {123456789012345678.0L, "1.23456789012346E17"},
      {0.0001L, "0.0001"},
      {0.00001L, "0.00001"},
      {0.000015L, "0.000015"},
      {0.0000123456789L, "0.0000123456789"},
      {1E-6L, "1E-6"},
      {1.5E-6L, "1.5E-6"},
      {0.00000123456789L, "1.23456789E-6"},
      {1.25E-10L, "1.25E-10"},
      {1E100L, "1E100"},
      {1.7976931348623157E308L, "1.79769313486232E308"},
      {1.1E4000L, "1.1E4000"},
      {0.9999999999999999L, "1"},
      {99999.99999999999L, "100000"},
      {static_cast<long double>(0.1f), "0.100000001490116"},
      // A Double is written with 17 digits first, then rounded half up to 15
      // (826640.7647692645 -> ...265), and a carry moves the exponent.
      {static_cast<long double>(7E27 / 8.46800726305080E21), "826640.764769265"},
      {static_cast<long double>(0.30000000000000004), "0.3"},
      {static_cast<long double>(9.9999999999999995), "10"},
      {std::numeric_limits<long double>::quiet_NaN(), "Nan"},
      {std::numeric_limits<long double>::infinity(), "+Inf"},
      {-std::numeric_limits<long double>::infinity(), "-Inf"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatFloat(c.v), c.text) << c.text;
}

TEST(Constants, DecodeEachKindFromImageData) {
  // Takes int because a value such as 0xFE in braces would be a narrowing error for a signed char.
  auto data = [](std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s += static_cast<char>(b);
    return s;
  };
  std::string error;
  {
    Cell c("vS16");
    // Little-endian: FE FF is 0xFFFE, which is -2 as a signed 16-bit number.
    ASSERT_TRUE(DecodeConstant(c.type(), data({0xFE, 0xFF}), c.p(), error)) << error;
    EXPECT_EQ(ReadInt(c.type(), c.p()), -2);
  }
  {
    Cell c("vExt");
    long double v = 1.5L;
    // An x87 extended value has 10 meaningful bytes. The rest of the 16-byte cell is padding and
    // is not part of the image data.
    std::string bytes(reinterpret_cast<const char*>(&v), 10);
    ASSERT_TRUE(DecodeConstant(c.type(), bytes, c.p(), error)) << error;
    EXPECT_EQ(c.as<long double>(), 1.5L);
  }
  {
    Cell c("vStr");
    ASSERT_TRUE(DecodeConstant(c.type(), data({3, 0, 0, 0, 'a', 'b', 'c'}), c.p(), error)) << error;
    EXPECT_EQ(StrView(c.p()), "abc");
    EXPECT_LT(BlockOf(c)->refs, 0);  // immortal
  }
  {
    Cell c("vWide");
    // The length prefix counts UTF-16 units, not bytes: one unit, 0x0416.
    ASSERT_TRUE(DecodeConstant(c.type(), data({1, 0, 0, 0, 0x16, 0x04}), c.p(), error)) << error;
    EXPECT_EQ(WideView(c.p()), u"Ж");
  }
  {
    Cell c("vStr");
    // A length of zero must give the null pointer and not an immortal block of no characters, as
    // code elsewhere in these tests takes null for an empty string.
    ASSERT_TRUE(DecodeConstant(c.type(), data({0, 0, 0, 0}), c.p(), error)) << error;
    EXPECT_EQ(BlockOf(c), nullptr);
  }
  {
    Cell c("vSmallSet");
    ASSERT_TRUE(DecodeConstant(c.type(), data({5}), c.p(), error)) << error;
    // The byte is stored as it is: 5 has bits 0 and 2 set, so the set holds its first and third
    // members.
    EXPECT_EQ(c.as<uint8_t>(), 5);
  }
  // Data that does not fit the type: 2 bytes for a 4-byte integer, 8 for a 10-byte Extended,
  // strings that promise more characters than follow, a string too short even for its length
  // prefix, and one byte for a 32-byte set.
  struct Bad {
    const char* var;
    std::string bytes;
  } bad[] = {
      {"vS32", data({1, 2})}, {"vExt", data({1, 2, 3, 4, 5, 6, 7, 8})}, {"vStr", data({5, 0, 0, 0, 'a'})},
      {"vStr", data({1})},    {"vWide", data({2, 0, 0, 0, 'a', 0})},    {"vCharSet", data({1})},
      {"vRec", data({1})},
  };
  for (const Bad& b : bad) {
    Cell c(b.var);
    // Without this, the reason left by the previous row would satisfy the search for "data bytes"
    // even if this row set none.
    error.clear();
    EXPECT_FALSE(DecodeConstant(c.type(), b.bytes, c.p(), error)) << b.var;
    EXPECT_NE(error.find("data bytes"), std::string::npos) << error;
  }
  Cell c("vS32");
  DecodeConstant(c.type(), data({1, 2}), c.p(), error);
  EXPECT_EQ(error, "constant of type " + std::to_string(c.type().number) + " (LongInt) has 2 data bytes, not 4");
}

// Constants live until the test program ends; free them once so leak
// checkers see a clean exit.
class FreeConstants : public ::testing::Environment {
 public:
  // Immortal blocks ignore reference counts, so no Release ever frees them. This runs after the
  // last test, when no cell still points at a constant.
  void TearDown() override { FreeImmortalBlocks(); }
};
// The variable exists so that the registration runs during static initialization, before the tests
// start. The framework takes ownership of the environment, so it must not be deleted here.
const auto* const kFreeConstants = ::testing::AddGlobalTestEnvironment(new FreeConstants);
