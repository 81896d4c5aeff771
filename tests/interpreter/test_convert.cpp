// The assign table and the conversions it makes: integer wrapping, chars
// through the run code page, reals and Currency, strings, variants by their
// run-time type, arrays, records and sets; and the host routines' reads and writes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "values_fixture.h"

using namespace qvm;
using valuetest::Cell;
using valuetest::CodePageGuard;
using valuetest::ErrorOf;
using valuetest::T;

namespace {

// A dynamic array variable holds only a pointer to its block, and this returns that pointer
// without adding a reference. It mustn't be used on a static array, whose elements lie in the
// variable itself.
ArrBlock* BlockOf(Cell& c) { return *static_cast<ArrBlock**>(c.p()); }

}  // namespace

// A Variant on either side is always accepted, as the compiler accepts it;
// impossible conversions fail at run time.
TEST(AssignTable, AcceptsWhatTheCompilerMayEmitAndNothingElse) {
  // Integers take other ordinals but no reals or strings, while reals take integers and Chars.
  // Dynamic arrays may differ in element type if the elements convert, as Byte from LongInt does,
  // but not String from LongInt. A Variant source is accepted even for a record or a set, where
  // only the run-time value can decide.
  struct Case {
    const char* dst;
    const char* src;
    bool ok;
  } cases[] = {
      {"vS32", "vU8", true},          {"vU8", "vS64", true},           {"vS32", "vChar", true},
      {"vS32", "vWChar", true},       {"vS32", "vDouble", false},      {"vS32", "vCur", false},
      {"vS32", "vStr", false},        {"vChar", "vS32", true},         {"vChar", "vWChar", true},
      {"vChar", "vStr", false},       {"vWChar", "vChar", true},       {"vDouble", "vS64", true},
      {"vSingle", "vExt", true},      {"vExt", "vCur", true},          {"vCur", "vDouble", true},
      {"vCur", "vS32", true},         {"vDouble", "vStr", false},      {"vDouble", "vChar", true},
      {"vStr", "vS32", false},        {"vStr", "vWChar", true},        {"vStr", "vPChar", true},
      {"vPChar", "vStr", true},       {"vWide", "vChar", true},        {"vWide", "vStr", true},
      {"vVar", "vS32", true},         {"vVar", "vWide", true},         {"vVar", "vVarArr", true},
      {"vVar", "vRec", true},         {"vVar", "vStatic", true},       {"vVar", "vDyn", true},
      {"vVar", "vSmallSet", true},    {"vS32", "vVar", true},          {"vStr", "vVar", true},
      {"vChar", "vVar", true},        {"vCur", "vVar", true},          {"vVarArr", "vVar", true},
      {"vDyn", "vVar", true},         {"vRec", "vVar", true},          {"vSmallSet", "vVar", true},
      {"vRec", "vRec2", true},        {"vRec", "vPair", false},        {"vStatic", "vDyn", true},
      {"vDyn", "vStatic", true},      {"vDynByte", "vDyn", true},      {"vDynStr", "vDyn", false},
      {"vStatic", "vStatic5", false}, {"vSmallSet", "vCharSet", true}, {"vCharSet", "vSmallSet", true},
      {"vProc", "vProc", true},       {"vProc", "vS32", false},        {"vS32", "vProc", false},
      {"vBool", "vS32", true},
  };
  for (const Case& c : cases) {
    // Made anew for each row, because the check below takes any text in it for a refusal.
    std::string why;
    EXPECT_EQ(AssignAllowed(T(c.dst), T(c.src), why), c.ok) << c.dst << " := " << c.src;
    EXPECT_EQ(why.empty(), c.ok) << why;
  }
  std::string why;
  AssignAllowed(T("vS32"), T("vDouble"), why);
  // The message names the source first and the destination second, the reverse of the argument
  // order. The type numbers are looked up, as they depend on the fixture's type table.
  EXPECT_EQ(why, "cannot assign Double (type " + std::to_string(T("vDouble").number) + ") to LongInt (type " +
                     std::to_string(T("vS32").number) + ")");
}

TEST(Assign, ScalarConversions) {
  CodePageGuard utf8(CodePage::Utf8);
  // Source values are written as text into the source's type, the result read back as text.
  struct Case {
    // Integers keep the low bits that fit: 300 becomes 44 in a Byte, 200 becomes -56 in a
    // ShortInt, and 4294967297, which is 2^32 + 1, becomes 1 in a LongInt. A Char from a number
    // works the same way: 321 - 256 is 65, 'A'.
    const char* dst;
    const char* src;
    const char* value;
    // Currency rows depend on where the scaling is rounded. The Double 1.23455 scales to a tie at
    // 12345.5 and goes to the even 12346, but 0.00015 ends as 0.0001 where an exact tie at 1.5
    // would have given 0.0002. Scaling in a wider type than the source's would change such rows.
    const char* expected;
  } cases[] = {
      {"vU8", "vS32", "300", "44"},
      {"vS8", "vS32", "200", "-56"},
      {"vS16", "vU32", "4294967295", "-1"},
      {"vU32", "vS32", "-1", "4294967295"},
      {"vS64", "vU32", "4294967295", "4294967295"},
      {"vS32", "vS64", "4294967297", "1"},
      {"vU16", "vS8", "-1", "65535"},
      {"vS32", "vChar", "A", "65"},
      {"vS32", "vWChar", "Ж", "1046"},
      {"vChar", "vS32", "321", "A"},
      {"vWChar", "vS32", "66", "B"},
      {"vWChar", "vS32", "1046", "Ж"},
      {"vDouble", "vS64", "9007199254740993", "9.00719925474099E15"},
      {"vExt", "vS64", "-9223372036854775808", "-9.22337203685478E18"},
      {"vSingle", "vDouble", "0.1", "0.100000001490116"},
      {"vDouble", "vCur", "1.2345", "1.2345"},
      {"vDouble", "vChar", "A", "65"},  // what the compiler writes for Double := Integer(c)
      {"vCur", "vDouble", "-1.23456", "-1.2346"},
      {"vCur", "vDouble", "0.00004", "0"},
      // fpc-checked: the scaling by 10 000 happens in the source's precision, then half to even
      {"vCur", "vDouble", "1.23455", "1.2346"},
      {"vCur", "vDouble", "0.00015", "0.0001"},
      {"vCur", "vDouble", "0.00025", "0.0002"},
      {"vCur", "vDouble", "0.00005", "0"},
      {"vCur", "vDouble", "123456789.12345", "123456789.1234"},
      {"vCur", "vSingle", "1.23455", "1.2346"},
      {"vCur", "vSingle", "0.1", "0.1"},
      {"vCur", "vExt", "0.00025", "0.0002"},
      {"vCur", "vExt", "2.00005", "2"},
      {"vCur", "vS32", "-7", "-7"},
      {"vStr", "vWide", "Жук", "Жук"},
      {"vStr", "vChar", "x", "x"},
      {"vStr", "vWChar", "Ж", "Ж"},
      {"vWide", "vStr", "Жук", "Жук"},
      {"vChar", "vWChar", "Ж", "?"},  // no one-byte Ж in a UTF-8 run
      {"vWChar", "vChar", "\xC6", "?"},
      {"vPChar", "vStr", "abc", "abc"},
  };
  for (const Case& c : cases) {
    Cell d(c.dst), s(c.src);
    // The text is first read into the source type, so a Single source carries its own rounding of
    // 0.1 into the assignment.
    WriteStr(s.type(), s.p(), c.value);
    AssignValue(d.type(), d.p(), s.type(), s.p());
    EXPECT_EQ(d.str(), c.expected) << c.dst << " := " << c.src << " " << c.value;
  }
}

TEST(Assign, CharsThroughWindows1251) {
  // In this code page each Cyrillic letter is one byte, so Char and WideChar can convert without
  // loss, which the UTF-8 rows above can't show.
  CodePageGuard cp(CodePage::Cp1251);
  Cell c("vChar"), w("vWChar");
  c.set<char>('\xC6');
  AssignValue(w.type(), w.p(), c.type(), c.p());
  EXPECT_EQ(w.as<char16_t>(), u'Ж');
  w.set<char16_t>(u'ё');
  AssignValue(c.type(), c.p(), w.type(), w.p());
  EXPECT_EQ(c.as<char>(), '\xB8');
  // This character has no byte in the code page. It is replaced by '?' and raises no error.
  w.set<char16_t>(u'日');
  AssignValue(c.type(), c.p(), w.type(), w.p());
  EXPECT_EQ(c.as<char>(), '?');
  Cell s("vStr"), ws("vWide");
  // Stored as UTF-16 directly, so the assignment to the String is the only conversion under test.
  // Three units become three bytes, the last one '?'.
  StoreWide(ws.p(), u"Ёж日");
  AssignValue(s.type(), s.p(), ws.type(), ws.p());
  EXPECT_EQ(StrView(s.p()), "\xA8\xE6?");
}

// Where integers wrap, reals and Currency refuse. 1E15 and 922337203685478 both exceed the
// Currency limit of 922337203685477.5807, and 1E300 is too large for a Single, which must raise an
// error and not store infinity.
TEST(Assign, OverflowsAreMathErrors) {
  struct Case {
    const char* dst;
    const char* src;
    const char* value;
  } cases[] = {
      {"vCur", "vDouble", "1E15"},
      {"vCur", "vS64", "922337203685478"},
      {"vSingle", "vDouble", "1E300"},
      {"vDouble", "vExt", "1E4000"},
  };
  for (const Case& c : cases) {
    Cell d(c.dst), s(c.src);
    WriteStr(s.type(), s.p(), c.value);
    // The source is written outside ErrorOf, so the error that is caught can only come from the
    // assignment.
    EXPECT_EQ(ErrorOf([&] { AssignValue(d.type(), d.p(), s.type(), s.p()); }).kind, ErrorKind::ErMathError)
        << c.dst << " := " << c.value;
  }
}

TEST(Assign, PCharToStringEndsAtNul) {
  Cell p("vPChar"), s("vStr");
  // The length is given explicitly, since a plain literal would be cut at the inner NUL and the
  // five stored bytes would be lost.
  StoreStr(p.p(), std::string_view("ab\0cd", 5));
  AssignValue(s.type(), s.p(), p.type(), p.p());
  EXPECT_EQ(StrView(s.p()), "ab");
  StoreStr(p.p(), "whole");
  AssignValue(s.type(), s.p(), p.type(), p.p());
  // Without an inner NUL the text needs no shortening, so both variables can point to one block.
  // The shortened case above can't do this, because the block holds more than the result.
  EXPECT_EQ(*static_cast<StrBlock**>(s.p()), *static_cast<StrBlock**>(p.p()));  // shared, no copy
}

TEST(Assign, StringToItselfKeepsTheValue) {
  Cell s("vStr");
  StoreStr(s.p(), "same");
  // The variable holds the only reference. Releasing the old value before retaining the new one
  // would free the very block being assigned.
  AssignValue(s.type(), s.p(), s.type(), s.p());
  EXPECT_EQ(StrView(s.p()), "same");
  // Still exactly one reference: a count of 2 would mean a block that is never freed.
  EXPECT_EQ((*static_cast<StrBlock**>(s.p()))->refs, 1);
  Cell r("vRec");
  StoreStr(static_cast<char*>(r.p()) + r.type().fields[1].offset, "field");
  // The same hazard one level down, since a record is assigned field by field and its string field
  // is then its own source.
  AssignValue(r.type(), r.p(), r.type(), r.p());
  EXPECT_EQ(StrView(static_cast<char*>(r.p()) + r.type().fields[1].offset), "field");
}

namespace {

// A Variant holding `value` written into a variable of type `from`.
void MakeVariant(Cell& v, const char* from, const char* value) {
  // The typed variable lives only until this function returns, so a string in the Variant needs a
  // reference of its own.
  Cell s(from);
  WriteStr(s.type(), s.p(), value);
  AssignValue(v.type(), v.p(), s.type(), s.p());
}

}  // namespace

// Not every type has a tag of its own: a Boolean is stored as varByte and an Extended as
// varDouble. Char and PChar become varString, while WideChar joins WideString under varOleStr.
TEST(Variants, StoreTheVarTypeOfTheSource) {
  struct Case {
    const char* from;
    const char* value;
    uint16_t vt;
  } cases[] = {
      {"vU8", "1", varByte},       {"vBool", "1", varByte},     {"vS8", "-1", varShortInt}, {"vU16", "1", varWord},
      {"vS16", "1", varSmallint},  {"vU32", "1", varLongWord},  {"vS32", "1", varInteger},  {"vS64", "1", varInt64},
      {"vSingle", "1", varSingle}, {"vDouble", "1", varDouble}, {"vExt", "1", varDouble},   {"vCur", "1", varCurrency},
      {"vStr", "a", varString},    {"vChar", "a", varString},   {"vPChar", "a", varString}, {"vWide", "a", varOleStr},
      {"vWChar", "a", varOleStr},
  };
  for (const Case& c : cases) {
    Cell v("vVar");
    MakeVariant(v, c.from, c.value);
    EXPECT_EQ(v.var().vt, c.vt) << c.from;
  }
  Cell v("vVar"), s("vStr");
  StoreStr(s.p(), "shared");
  AssignValue(v.type(), v.p(), s.type(), s.p());
  EXPECT_EQ(v.var().s, *static_cast<StrBlock**>(s.p()));  // the block is shared, not copied
}

// The value is read by its run-time type and then fitted to the destination. Strings may have
// spaces around the number, a $ for hexadecimal, and a comma or a point as the decimal separator.
// Reals go to integers by rounding half to even, so 2.5 gives 2 and 3.5 gives 4, and the string
// '2.5' follows the same rule.
TEST(Variants, ConvertByRunTimeType) {
  struct Case {
    const char* from;
    const char* value;
    const char* to;
    const char* expected;
  } cases[] = {
      {"vBool", "1", "vStr", "1"},  // a Boolean is varByte: '1', not 'True'
      {"vDouble", "1.5", "vStr", "1.5"},   {"vDouble", "0.1", "vStr", "0.1"},
      {"vCur", "1.5", "vStr", "1.5"},      {"vS64", "-9223372036854775808", "vStr", "-9223372036854775808"},
      {"vDouble", "2.5", "vS32", "2"},  // half to even
      {"vDouble", "3.5", "vS32", "4"},     {"vDouble", "-2.5", "vS32", "-2"},
      {"vStr", "12", "vS32", "12"},        {"vStr", " 7 ", "vS32", "7"},
      {"vStr", "$ff", "vS32", "255"},      {"vStr", "1,5", "vDouble", "1.5"},
      {"vStr", "1.5e2", "vDouble", "150"}, {"vStr", "2.5", "vS32", "2"},
      {"vStr", "1,25", "vCur", "1.25"},    {"vS32", "300", "vU8", "44"},  // then wrapped to the destination
      {"vWide", "Жук", "vStr", "Жук"},     {"vStr", "Жук", "vWide", "Жук"},
      {"vCur", "2.5", "vS32", "2"},        {"vS32", "7", "vExt", "7"},
      {"vS32", "7", "vVar", "7"},
  };
  for (const Case& c : cases) {
    Cell v("vVar"), d(c.to);
    MakeVariant(v, c.from, c.value);
    AssignValue(d.type(), d.p(), v.type(), v.p());
    EXPECT_EQ(d.str(), c.expected) << c.from << " " << c.value << " -> " << c.to;
  }
}

// The message quotes the value as well as its type, with quotes only around text. An empty string
// isn't read as zero, and a real beyond the Int64 range is a type mismatch here, not the math
// error that plain reals give.
TEST(Variants, ImpossibleConversionsNameBothTypes) {
  struct Case {
    const char* from;
    const char* value;
    const char* to;
    ErrorKind kind;
    const char* param;
  } cases[] = {
      {"vStr", "abc", "vS32", ErrorKind::ErTypeMismatch, "cannot convert Variant (String 'abc') to LongInt"},
      {"vStr", "12a", "vDouble", ErrorKind::ErTypeMismatch, "cannot convert Variant (String '12a') to Double"},
      {"vStr", "", "vCur", ErrorKind::ErTypeMismatch, "cannot convert Variant (String '') to Currency"},
      {"vDouble", "1E30", "vS64", ErrorKind::ErTypeMismatch, "cannot convert Variant (Double 1E30) to Int64"},
      {"vWide", "x", "vU8", ErrorKind::ErTypeMismatch, "cannot convert Variant (WideString 'x') to Byte"},
  };
  for (const Case& c : cases) {
    Cell v("vVar"), d(c.to);
    MakeVariant(v, c.from, c.value);
    ScriptError e = ErrorOf([&] { AssignValue(d.type(), d.p(), v.type(), v.p()); });
    EXPECT_EQ(e.kind, c.kind) << c.param;
    EXPECT_EQ(e.param, c.param);
  }
  Cell null("vVar"), i("vS32"), s("vStr");
  // The tag can be overwritten directly because a new Variant is Empty and owns nothing.
  null.var().vt = varNull;
  ScriptError e = ErrorOf([&] { AssignValue(i.type(), i.p(), null.type(), null.p()); });
  EXPECT_EQ(e.kind, ErrorKind::erNullVariantError);
  EXPECT_EQ(e.param, "cannot convert Variant (Null) to LongInt");
  // Null doesn't turn into an empty string either; only Empty does, as checked below.
  EXPECT_EQ(ErrorOf([&] { AssignValue(s.type(), s.p(), null.type(), null.p()); }).kind, ErrorKind::erNullVariantError);
  Cell empty("vVar");
  // Both destinations start with other values, so the 0 and the empty string below must come from
  // the assignment.
  i.set<int32_t>(5);
  StoreStr(s.p(), "x");
  AssignValue(i.type(), i.p(), empty.type(), empty.p());
  AssignValue(s.type(), s.p(), empty.type(), empty.p());
  EXPECT_EQ(i.as<int32_t>(), 0);
  EXPECT_EQ(StrView(s.p()), "");
}

TEST(Variants, ArraysOfVariantShareTheirBlock) {
  const TypeInfo& va = T("vVarArr");
  Cell a(va), v("vVar"), back(va), ints("vDyn");
  SetArrayLength(va, a.p(), 2);
  // The elements are Variants already, so the Variant can take the block as it is; arrays of other
  // elements have to be converted one by one.
  AssignValue(v.type(), v.p(), va, a.p());
  AssignValue(va, back.p(), v.type(), v.p());
  EXPECT_EQ(BlockOf(back), BlockOf(a));
  // One reference each for a, the Variant and back.
  EXPECT_EQ(BlockOf(a)->refs, 3);
  Cell i("vS32");
  EXPECT_EQ(ErrorOf([&] { AssignValue(i.type(), i.p(), v.type(), v.p()); }).param,
            "cannot convert Variant (Array) to LongInt");
}

TEST(Variants, ArraysOfOtherElementsConvertBothWays) {
  const TypeInfo& dyn = T("vDyn");
  Cell a(dyn), back(dyn), v("vVar"), st("vStatic"), strs("vDynStr");
  SetArrayLength(dyn, a.p(), 3);
  auto* ints = reinterpret_cast<int32_t*>(BlockOf(a)->data());
  ints[0] = 7;
  ints[1] = -1;
  ints[2] = 300;
  AssignValue(v.type(), v.p(), dyn, a.p());  // a variant array of copies
  // The tag says an array whose elements are Variants, whatever the element type of the source
  // was.
  ASSERT_EQ(v.var().vt, varArray | varVariant);
  ASSERT_EQ(v.var().arr->length, 3u);
  // Borrowed from the block that v holds now, so it may be used only until v is assigned again
  // further down.
  auto* items = reinterpret_cast<Variant*>(v.var().arr->data());
  EXPECT_EQ(items[1].vt, varInteger);
  EXPECT_EQ(items[1].i, -1);
  ints[0] = 8;  // the variant holds copies
  EXPECT_EQ(items[0].i, 7);

  AssignValue(strs.type(), strs.p(), v.type(), v.p());  // and back, converting each element
  ASSERT_EQ(ArrayLength(strs.p()), 3u);
  // Element 2 starts at byte 16, as a String element is an 8-byte pointer. The LongInt 300 has
  // become text on the way.
  EXPECT_EQ(StrView(BlockOf(strs)->data() + 16), "300");
  AssignValue(st.type(), st.p(), v.type(), v.p());
  EXPECT_EQ(static_cast<int32_t*>(st.p())[2], 300);
  SetArrayLength(dyn, a.p(), 2);
  // The Variant still held the three copied elements, so it has to be assigned again to see the
  // shorter array.
  AssignValue(v.type(), v.p(), dyn, a.p());
  // A static array can't change its length: two elements don't fill three, and this shows only at
  // run time.
  EXPECT_EQ(ErrorOf([&] { AssignValue(st.type(), st.p(), v.type(), v.p()); }).kind, ErrorKind::ErOutOfRange);
  AssignValue(v.type(), v.p(), st.type(), st.p());  // a static array too
  EXPECT_EQ(v.var().arr->length, 3u);

  Cell e("vVar"), set("vSmallSet"), rec("vRec");
  // Starts with members 0 and 2, so that the empty result below can't be the initial state.
  set.set<uint8_t>(5);
  AssignValue(set.type(), set.p(), e.type(), e.p());  // Empty gives the empty set
  EXPECT_EQ(set.as<uint8_t>(), 0);
  // The assign table lets a set go to a Variant, so this case has to be refused here, when the
  // assignment runs.
  ScriptError toVariant = ErrorOf([&] { AssignValue(e.type(), e.p(), set.type(), set.p()); });
  EXPECT_EQ(toVariant.kind, ErrorKind::ErTypeMismatch);
  EXPECT_EQ(toVariant.param, "cannot convert Set to Variant");
  // WriteInt gives a Variant the type Int64 even for a small number, which is why the two messages
  // below say Int64 5.
  WriteInt(e.type(), e.p(), 5);
  EXPECT_EQ(ErrorOf([&] { AssignValue(rec.type(), rec.p(), e.type(), e.p()); }).param,
            "cannot convert Variant (Int64 5) to Record");
  EXPECT_EQ(ErrorOf([&] { AssignValue(a.type(), a.p(), e.type(), e.p()); }).param,
            "cannot convert Variant (Int64 5) to Array");
}

TEST(Arrays, DynamicSharesStaticCopies) {
  const TypeInfo& dyn = T("vDyn");
  const TypeInfo& st = T("vStatic");
  Cell a(dyn), b(dyn), s(st), bytes("vDynByte");
  SetArrayLength(dyn, a.p(), 3);
  // Views the elements of a block as LongInts; the block must come from an array of that element
  // type.
  auto ints = [](ArrBlock* blk) { return reinterpret_cast<int32_t*>(blk->data()); };
  ints(BlockOf(a))[0] = 10;
  ints(BlockOf(a))[1] = 300;
  ints(BlockOf(a))[2] = -1;

  AssignValue(dyn, b.p(), dyn, a.p());
  EXPECT_EQ(BlockOf(b), BlockOf(a));  // reference semantics

  AssignValue(st, s.p(), dyn, a.p());  // static := dynamic copies
  // Changes the shared block after the copy was made. Had the static array referred to the block,
  // it would now show 11.
  ints(BlockOf(a))[0] = 11;
  // Elements of a static array start at the variable's own address, so this reads element 0.
  EXPECT_EQ(s.as<int32_t>(), 10);

  Cell d2(dyn);
  AssignValue(dyn, d2.p(), st, s.p());  // dynamic := static: a new block
  EXPECT_EQ(ArrayLength(d2.p()), 3u);
  EXPECT_EQ(ints(BlockOf(d2))[1], 300);
  // The static array can't share storage with a dynamic one, so the new array needs a block of its
  // own.
  EXPECT_NE(BlockOf(d2), BlockOf(a));

  AssignValue(bytes.type(), bytes.p(), dyn, a.p());  // other element type: converted copy
  EXPECT_NE(static_cast<void*>(BlockOf(bytes)), static_cast<void*>(BlockOf(a)));
  const auto* b8 = reinterpret_cast<const uint8_t*>(BlockOf(bytes)->data());
  // The elements go through the scalar conversion: 11 is the value written after the static copy,
  // 300 wraps to 44, and -1 becomes 255.
  EXPECT_EQ(b8[0], 11);
  EXPECT_EQ(b8[1], 44);
  EXPECT_EQ(b8[2], 255);

  // The static array still has 3 elements, so the lengths no longer agree, and the error text
  // gives both.
  SetArrayLength(dyn, a.p(), 2);
  ScriptError e = ErrorOf([&] { AssignValue(st, s.p(), dyn, a.p()); });
  EXPECT_EQ(e.kind, ErrorKind::ErOutOfRange);
  EXPECT_EQ(e.param, "cannot assign an array of 2 elements to one of 3");
}

TEST(Arrays, StaticFromTheOnlyReferenceToItsSource) {
  // The copied strings are shared, so they outlive the source array.
  const TypeInfo& st = T("vStatic5");
  const TypeInfo& dyn = T("vDynStr");
  Cell a(dyn), s(st);
  SetArrayLength(dyn, a.p(), 5);
  // The fifth and last element, at 8 bytes for each string pointer. A loop that stops early would
  // miss it.
  StoreStr(BlockOf(a)->data() + 8 * 4, "last");
  AssignValue(st, s.p(), dyn, a.p());
  // Releases the array and its references to the strings. The static array's string survives only
  // if the assignment took a reference for it.
  FinalizeValue(dyn, a.p());
  EXPECT_EQ(StrView(static_cast<char*>(s.p()) + 8 * 4), "last");
}

TEST(Records, SameLayoutCopiesFieldByField) {
  const TypeInfo& r1 = T("vRec");
  const TypeInfo& r2 = T("vRec2");
  // Two distinct record types whose fields agree in layout, which is what makes the assignment
  // legal.
  Cell a(r1), b(r2);
  char* ap = static_cast<char*>(a.p());
  ap[0] = 9;
  StoreStr(ap + r1.fields[1].offset, "text");
  AssignValue(r2, b.p(), r1, a.p());
  char* bp = static_cast<char*>(b.p());
  EXPECT_EQ(bp[0], 9);
  EXPECT_EQ(StrView(bp + r2.fields[1].offset), "text");
  // The string field is copied by adding a reference to its block, so both records point to the
  // same text.
  EXPECT_EQ(*reinterpret_cast<StrBlock**>(bp + 8), *reinterpret_cast<StrBlock**>(ap + 8));  // shared
}

TEST(Sets, OfAnotherSizeCopyTheCommonBytes) {
  Cell small("vSmallSet"), chars("vCharSet");
  // Filled with ones, so any byte the assignment fails to clear past the first one will show.
  std::memset(chars.p(), 0xFF, 32);
  small.set<uint8_t>(0x05);
  AssignValue(chars.type(), chars.p(), small.type(), small.p());
  const auto* c = static_cast<const uint8_t*>(chars.p());
  EXPECT_EQ(c[0], 0x05);
  for (int i = 1; i < 32; ++i) EXPECT_EQ(c[i], 0) << i;
  std::memset(chars.p(), 0x0A, 32);
  AssignValue(small.type(), small.p(), chars.type(), chars.p());
  // The common byte is copied whole, without masking: bit 3 arrives although the small set has
  // only three members.
  EXPECT_EQ(small.as<uint8_t>(), 0x0A);
}

TEST(Pointers, CopyTheRefAndItsKeepAlive) {
  TypeInfo ptr;
  ptr.kind = Kind::Pointer;
  ptr.size = sizeof(Ref);
  // Marks the type as needing reference counting, which lets an assignment retain the block and a
  // finalize release it.
  ptr.managed = true;
  const TypeInfo& dyn = T("vDyn");
  Cell arr(dyn);
  SetArrayLength(dyn, arr.p(), 4);
  ArrBlock* block = BlockOf(arr);
  Cell a(ptr), b(ptr);
  // set stores the Ref without counting it, so the reference that a stands for is added by hand.
  // Otherwise finalizing a would take away the array's own reference.
  Retain(block);
  // The address points inside the block, at the third LongInt, so it can't be used to find the
  // block's start; the Ref carries the block separately to keep it alive.
  a.set(Ref{block->data() + 8, block});
  AssignValue(ptr, b.p(), ptr, a.p());
  EXPECT_EQ(b.as<Ref>().address, block->data() + 8);
  // One reference each for the array, a and b.
  EXPECT_EQ(block->refs, 3);
  FinalizeValue(ptr, a.p());
  FinalizeValue(ptr, b.p());
  EXPECT_EQ(block->refs, 1);
}

TEST(HostReads, ScalarsAsIntRealAndText) {
  Cell s("vStr"), c("vCur"), d("vDouble"), v("vVar"), i("vS32"), w("vWChar");
  StoreStr(s.p(), "12");
  EXPECT_EQ(ReadInt(s.type(), s.p()), 12);
  EXPECT_EQ(ReadReal(s.type(), s.p()), 12.0L);
  StoreStr(s.p(), "x1");
  // A plain String is named without the "Variant (...)" wrapping used for Variants, and the target
  // is Int64 because ReadInt reads in that type.
  EXPECT_EQ(ErrorOf([&] { ReadInt(s.type(), s.p()); }).param, "cannot convert String 'x1' to Int64");
  WriteReal(c.type(), c.p(), 1.23456L);
  // Currency storage counts ten-thousandths: 1.23456 is 12345.6 of them and rounds to 12346.
  EXPECT_EQ(c.as<int64_t>(), 12346);
  EXPECT_EQ(ReadStr(c.type(), c.p()), "1.2346");
  EXPECT_EQ(ReadInt(c.type(), c.p()), 1);
  d.set(2.5);
  // Reading a real as an integer rounds half to even, so 2.5 gives 2.
  EXPECT_EQ(ReadInt(d.type(), d.p()), 2);
  EXPECT_EQ(ReadStr(d.type(), d.p()), "2.5");
  WriteInt(v.type(), v.p(), 5);
  EXPECT_EQ(v.var().vt, varInt64);
  EXPECT_EQ(ReadStr(v.type(), v.p()), "5");
  WriteStr(v.type(), v.p(), "text");
  // Writing text replaces the Variant's run-time type too; the earlier Int64 doesn't force a
  // conversion back to a number.
  EXPECT_EQ(v.var().vt, varString);
  EXPECT_EQ(ReadStr(v.type(), v.p()), "text");
  // 2^32 + 7 keeps only its low 32 bits, so a host value wraps just as an assignment does.
  WriteInt(i.type(), i.p(), int64_t{1} << 32 | 7);
  EXPECT_EQ(i.as<int32_t>(), 7);
  WriteStr(i.type(), i.p(), "-42");
  EXPECT_EQ(i.as<int32_t>(), -42);
  // The low 16 bits of 0x10416 are 0x0416, the code of Ж.
  WriteInt(w.type(), w.p(), 0x10416);
  EXPECT_EQ(w.as<char16_t>(), u'Ж');
  // Host writes are freer than the assign table, which refuses an integer for a String: here the
  // number is stored as its text.
  WriteInt(s.type(), s.p(), -3);
  EXPECT_EQ(StrView(s.p()), "-3");
}
