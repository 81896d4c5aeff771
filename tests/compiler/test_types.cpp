// The symbol and type model: hashing, lookups, predefined types and their
// export numbering, MarkUsed order, compatibility, set sizes, signatures.
#include <gtest/gtest.h>

#include "compiler/front_support.h"

using namespace front_test;

namespace {

// Checks the compiler's symbol and type tables by looking names up and comparing the objects
// found. WithinCompilation passes a compiler that already holds the predefined symbols; tests that
// need types from a script use Compile and inspect them in its callback. Each test works on fresh
// tables, so nothing registered in one reaches the next. Some lookups change the tables,
// FindBaseType by adding a type and FindProc by adding a procedure, so the order of calls within a
// test matters.
TEST(Types, NameHashRotatesAndAdds) {
  EXPECT_EQ(MakeHash(""), 0u);
  EXPECT_EQ(MakeHash("A"), 65u);
  // Each step rotates the hash left by seven bits and adds the next byte, which for small values
  // is a multiplication by 128: 65 * 128 + 66 = 8386. The next check passes a length because its
  // zero bytes would end a C string.
  EXPECT_EQ(MakeHash("AB"), 65u * 128 + 66);
  // After five bytes the first byte's bits have wrapped around to the low end.
  EXPECT_EQ(MakeHash(std::string_view("\x01\x00\x00\x00\x00\x00", 6)), 1u << 3);
  EXPECT_NE(MakeHash("AB"), MakeHash("BA"));
}

TEST(Types, PredefinedTypesAndTheirExportOrder) {
  WithinCompilation([](TPSPascalCompiler& c) {
    // Boolean and ___Pointer are used first, then every type last to first.
    const std::pair<const char*, int> order[] = {
        {"Boolean", 0},   {"___Pointer", 1},  {"!NotificationVariant", 2},
        {"Variant", 3},   {"PChar", 4},       {"Currency", 5},
        {"Extended", 6},  {"Double", 7},      {"Single", 8},
        {"Int64", 9},     {"string", 10},     {"Cardinal", 11},
        {"Integer", 12},  {"SmallInt", 13},   {"Word", 14},
        {"ShortInt", 15}, {"WideString", 16}, {"WideChar", 17},
        {"Char", 18},     {"LongBool", 19},   {"Byte", 20},
    };
    // The numbers follow the order in which types were marked used, so adding or moving a
    // predefined type shifts those after it. Integer and Cardinal are links, and the index found
    // belongs to their target.
    for (const auto& [name, index] : order) {
      TPSType* t = c.FindType(name);
      ASSERT_NE(t, nullptr) << name;
      EXPECT_EQ(t->ExportIndex, index) << name;
      EXPECT_TRUE(t->Used) << name;
    }
    // Links resolve: Integer is the LongInt type itself, Cardinal LongWord.
    EXPECT_EQ(c.FindType("integer"), c.FindType("LONGINT"));
    EXPECT_EQ(c.FindType("integer")->BaseType, btS32);
    EXPECT_EQ(c.FindType("Cardinal")->BaseType, btU32);
    EXPECT_EQ(c.FindType("int64")->BaseType, btS64);
    EXPECT_EQ(c.FindType("boolean"), c.BooleanType());
    EXPECT_EQ(static_cast<TPSEnumType*>(c.BooleanType())->HighValue, 1u);
    EXPECT_EQ(c.FindConstant("FALSE")->Value.Int, 0);
    EXPECT_EQ(c.FindConstant("TRUE")->Value.Int, 1);
    EXPECT_EQ(c.FindConstant("TRUE")->Value.Type, c.BooleanType());
    EXPECT_EQ(static_cast<TPSEnumType*>(c.FindType("LongBool"))->HighValue, 2147483647u);
    // Declared after the marking: not used, no export index.
    EXPECT_EQ(c.FindType("TVariantArray")->BaseType, btArray);
    EXPECT_EQ(c.FindType("TVariantArray")->ExportIndex, -1);
    EXPECT_EQ(c.FindType("NoSuchType"), nullptr);
  });
}

TEST(Types, FindBaseTypeMakesOneTypePerMissingCode) {
  WithinCompilation([](TPSPascalCompiler& c) {
    EXPECT_EQ(c.FindBaseType(btS32), c.FindType("LongInt"));
    const std::size_t before = c.Types().size();
    // No type has the code btSet yet, so this call creates one, unnamed and already used. The
    // second call must return the same object, or repeated requests would keep growing the type
    // list.
    TPSType* made = c.FindBaseType(btSet);
    EXPECT_EQ(c.Types().size(), before + 1);
    EXPECT_EQ(made->BaseType, btSet);
    EXPECT_TRUE(made->Name.empty());
    EXPECT_TRUE(made->Used);
    EXPECT_EQ(c.FindBaseType(btSet), made);
    EXPECT_EQ(c.Types().size(), before + 1);
  });
}

TEST(Types, LookupsGiveTheLatestEntryAndTypeReadingTheFirst) {
  WithinCompilation([](TPSPascalCompiler& c) {
    // AddType does not refuse a name that is taken, even in another case. Both entries stay in the
    // list, and the lookup used decides which one is seen.
    TPSType* first = c.AddType("Twice", btU8);
    TPSType* second = c.AddType("TWICE", btU16);
    EXPECT_EQ(c.FindType("twice"), second);
    EXPECT_EQ(c.FindTypeFromFirst("TWICE"), first);
  });
}

TEST(Types, MarkUsedNumbersDependentsFirstAndOnlyUsedTypes) {
  std::int32_t arrayIndex = 0, recordIndex = 0, unusedIndex = 0, counter = 0;
  const Outcome r = Compile(
      "type TA = array[1..2] of Byte; TU = array of Word; TR = record x: TA; y: Word; end;\n"
      "var v: TR;\nbegin v.y := 1; end.",
      [&](TPSPascalCompiler& c) {
        arrayIndex = c.FindType("TA")->ExportIndex;
        recordIndex = c.FindType("TR")->ExportIndex;
        unusedIndex = c.FindType("TU")->ExportIndex;
        counter = c.ExportIndexCounter();
      });
  ASSERT_TRUE(r.ok) << r.Last();
  EXPECT_GE(arrayIndex, 0);
  // TR depends on TA, so TA is numbered just before it. The field y adds no number, as Word got
  // one among the predefined types, and the counter is left at the next free number.
  EXPECT_EQ(recordIndex, arrayIndex + 1);
  EXPECT_EQ(unusedIndex, -1);
  EXPECT_EQ(counter, recordIndex + 1);
}

TEST(Types, Compatibility) {
  const Outcome r = Compile(
      "type E1 = (a1, b1); E2 = (a2); R1 = record x: Integer; s: string; end;\n"
      "R2 = record y: LongInt; t: string; end; R3 = record x: Byte; s: string; end;\n"
      "SC = set of Char; SE = set of E1; AInt = array of Integer; AByte = array[0..3] of Byte;\n"
      "AStr = array of string; P1 = procedure(x: Integer); P2 = procedure(x: Integer);\n"
      "begin end.",
      [](TPSPascalCompiler& c) {
        auto t = [&c](const char* n) { return c.FindType(n); };
        struct Case {
          const char* target;
          const char* source;
          bool plain, cast;
        };
        // Records compare field by field on types, not names: R1 accepts R2 but not R3, whose Byte
        // x differs although Integer alone accepts Byte. Arrays go by their elements, so AInt
        // accepts the static AByte. P1 and P2 are written alike and still do not match, as each
        // declaration makes its own type. Where plain and cast differ, the pair is an ordinal type
        // and an enumeration.
        const Case cases[] = {
            {"Integer", "Byte", true, true},
            {"Int64", "Word", true, true},
            {"Double", "Integer", true, true},
            {"Integer", "Double", false, false},
            {"Currency", "Single", true, true},
            {"string", "Char", true, true},
            {"Char", "string", false, false},
            {"PChar", "string", true, true},
            {"WideString", "string", true, true},
            {"string", "WideString", true, true},
            {"WideChar", "Char", true, true},
            {"Char", "WideChar", false, false},
            {"Variant", "R1", true, true},
            {"Integer", "Variant", true, true},
            {"___Pointer", "R1", true, true},
            {"E1", "E2", true, true},
            {"Integer", "E1", false, true},
            {"E1", "Integer", false, true},
            {"Boolean", "Integer", false, true},
            {"SC", "SE", true, true},
            {"R1", "R2", true, true},
            {"R1", "R3", false, false},
            {"AInt", "AByte", true, true},
            {"AStr", "AInt", false, false},
            {"P1", "P1", true, true},
            {"P1", "P2", false, false},
            {"string", "Integer", false, false},
            {"R1", "Integer", false, false},
        };
        for (const Case& k : cases) {
          ASSERT_NE(t(k.target), nullptr) << k.target;
          ASSERT_NE(t(k.source), nullptr) << k.source;
          EXPECT_EQ(IsCompatibleType(t(k.target), t(k.source), false), k.plain) << k.target << " <- " << k.source;
          EXPECT_EQ(IsCompatibleType(t(k.target), t(k.source), true), k.cast)
              << k.target << " <- " << k.source << " (cast)";
        }
        EXPECT_FALSE(IsCompatibleType(nullptr, t("Integer"), false));
      });
  EXPECT_TRUE(r.ok) << r.Last();
}

TEST(Types, SetSizes) {
  const Outcome r = Compile(
      "type E9 = (e0, e1, e2, e3, e4, e5, e6, e7, e8); S9 = set of E9; SC = set of Char;\n"
      "SB = set of Byte; SE = set of Boolean;\nbegin end.",
      [](TPSPascalCompiler& c) {
        // A set takes one bit for each ordinal up to the element's highest, rounded up to whole
        // bytes: nine members need 2 bytes, 256 characters 32, two Booleans 1.
        EXPECT_EQ(static_cast<TPSSetType*>(c.FindType("S9"))->ByteSize(), 2u);
        EXPECT_EQ(static_cast<TPSSetType*>(c.FindType("SC"))->ByteSize(), 32u);
        EXPECT_EQ(static_cast<TPSSetType*>(c.FindType("SB"))->ByteSize(), 32u);
        EXPECT_EQ(static_cast<TPSSetType*>(c.FindType("SE"))->ByteSize(), 1u);
      });
  EXPECT_TRUE(r.ok) << r.Last();
}

TEST(Types, SignaturesCompareModesAndTypeObjects) {
  WithinCompilation([](TPSPascalCompiler& c) {
    TPSParametersDecl a, b;
    a.Result = b.Result = c.FindType("Integer");
    // The first parameter gets a type and keeps the default mode; the second gets a mode but no
    // type, so a null ParamType is covered as well.
    for (TPSParametersDecl* d : {&a, &b}) {
      d->AddParam().ParamType = c.FindType("string");
      d->AddParam().Mode = pmInOut;
    }
    a.GetParam(0).SetOrgName("first");
    b.GetParam(0).SetOrgName("other");  // names do not count
    EXPECT_TRUE(a.Same(&b));
    EXPECT_FALSE(a.Same(nullptr));
    b.GetParam(1).Mode = pmOut;
    EXPECT_FALSE(a.Same(&b));
    // Restored so that the next comparison differs from a in the result alone.
    b.GetParam(1).Mode = pmInOut;
    b.Result = c.FindType("Byte");
    EXPECT_FALSE(a.Same(&b));

    TPSParametersDecl copy;
    copy.Assign(a);
    EXPECT_TRUE(copy.Same(&a));
    EXPECT_EQ(copy.GetParam(0).Name, "FIRST");
    // Assign must create new parameter objects; with shared ones, a later change to the copy would
    // alter a too.
    EXPECT_NE(&copy.GetParam(0), &a.GetParam(0));
    // The text is the result's export index, then for each parameter a mode sign and its type's
    // index. Integer has 12 and string 10, which gives "12 @10 !-1": the ! is for pmInOut and the
    // -1 for the missing type.
    EXPECT_EQ(ExportDeclaration(a), std::to_string(a.Result->ExportIndex) + " @" +
                                        std::to_string(c.FindType("string")->ExportIndex) + " !-1");
  });
}

TEST(Types, RegisteredRoutinesEnterTheProcedureListOnFirstUse) {
  WithinCompilation([](TPSPascalCompiler& c) {
    const std::size_t before = c.Procedures().size();
    const int index = c.FindProc("INTTOSTR");
    ASSERT_GE(index, 0);
    EXPECT_EQ(c.Procedures().size(), before + 1);
    EXPECT_EQ(c.FindProc("INTTOSTR"), index);
    EXPECT_EQ(c.Procedures().size(), before + 1);
    auto* external = dynamic_cast<TPSExternalProcedure*>(c.Procedures()[index].get());
    ASSERT_NE(external, nullptr);
    EXPECT_EQ(external->RegProc->OrgName, "IntToStr");
    EXPECT_EQ(c.FindProc("NOSUCHROUTINE"), -1);
    // The three internal built-ins are found only by their internal names.
    EXPECT_EQ(c.FindProc("ASSIGNED"), -1);
    EXPECT_GE(c.FindProc("!ASSIGNED"), 0);
    EXPECT_EQ(c.FindRegProc("!NOTIFICATIONVARIANTGET")->Decl.Result, c.FindType("Variant"));
    EXPECT_EQ(c.FindRegProc("!NOTIFICATIONVARIANTSET")->Decl.Result, nullptr);
  });
}

TEST(Types, DuplicateChecksByKind) {
  WithinCompilation([](TPSPascalCompiler& c) {
    // True means the name is taken. RESULT is reported even when no kind is asked for; for the
    // other names the second argument limits which tables count.
    EXPECT_TRUE(c.CheckDuplicate("RESULT", 0));
    EXPECT_TRUE(c.CheckDuplicate("INTEGER", dkTypes));
    EXPECT_FALSE(c.CheckDuplicate("INTEGER", dkProcedures | dkVariables | dkConstants));
    EXPECT_TRUE(c.CheckDuplicate("VARINTEGER", dkConstants));
    EXPECT_FALSE(c.CheckDuplicate("VARINTEGER", dkTypes));
    // A registered routine counts only once it is in the procedure list.
    EXPECT_FALSE(c.CheckDuplicate("INTTOSTR", dkProcedures));
    c.FindProc("INTTOSTR");
    EXPECT_TRUE(c.CheckDuplicate("INTTOSTR", dkProcedures));
  });
}

TEST(Types, LabelEntries) {
  std::string entry = MakeLabelEntry("DONE");
  // Of the 12 bytes, 4 hold the position and 4 the letters of DONE, which leaves 4 for the hash.
  // The position bytes are all FF until SetLabelPosition is called.
  ASSERT_EQ(entry.size(), 12u);
  EXPECT_EQ(entry.substr(0, 4), std::string(4, '\xFF'));
  EXPECT_EQ(LabelHash(entry), MakeHash("DONE"));
  EXPECT_EQ(LabelName(entry), "DONE");
  SetLabelPosition(entry, 0x01020304);
  // The position is stored lowest byte first. None of its bytes is zero, so the comparison with a
  // C string covers all four.
  EXPECT_EQ(entry.substr(0, 4), "\x04\x03\x02\x01");
  EXPECT_EQ(LabelPosition(entry), 0x01020304u);
}

}  // namespace
