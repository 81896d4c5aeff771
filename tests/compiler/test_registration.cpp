// The registration interface: its exceptions, the routines, types and
// constants it declares, open-array parameters, and the built-ins.
#include <gtest/gtest.h>

#include "compiler/front_support.h"

using namespace front_test;

namespace {

// The message of the exception `fn` raises, or "no exception".
template <typename Fn>
std::string Raised(Fn&& fn) {
  // Only EPSCompilerException is caught; another exception type passes through to the test
  // framework and fails the test. A call that raises nothing gives a text that matches none of the
  // expected messages, so a missing exception shows up as an ordinary mismatch.
  try {
    fn();
  } catch (const EPSCompilerException& e) {
    return e.what();
  }
  return "no exception";
}

// The compiler here has been given no script, so each registering call must refuse, including
// those whose arguments would be valid during a compilation.
TEST(Registration, OnlyDuringACompilation) {
  TPSPascalCompiler idle;
  const std::string onlyInUses = "This function can only be called from within the OnUses event";
  EXPECT_EQ(Raised([&] { idle.RegisterFunction("procedure P;"); }), onlyInUses);
  EXPECT_EQ(Raised([&] { idle.RegisterHostFunction("procedure P"); }), onlyInUses);
  EXPECT_EQ(Raised([&] { idle.AddFunction("procedure P"); }), onlyInUses);
  EXPECT_EQ(Raised([&] { idle.RegisterConstant("K", "Integer"); }), onlyInUses);
  EXPECT_EQ(Raised([&] { idle.RegisterTypeText("T", "(a, b)"); }), onlyInUses);
  EXPECT_EQ(Raised([&] { idle.RegisterTypeAlias("T", "Integer"); }), onlyInUses);
  EXPECT_EQ(Raised([&] { idle.RegisterInterface(nullptr, {}, "I"); }), onlyInUses);
  EXPECT_EQ(Raised([&] { idle.AddType("T", btU8); }), onlyInUses);
  // Lookups do not raise outside a compilation. They find nothing, since even a basic type such as
  // Integer is not declared yet.
  EXPECT_EQ(idle.FindType("Integer"), nullptr);
}

// The message names the routine only if reading got as far as its name: "frobnicate F;" and
// "function 5;" leave the name empty, so those messages end in a space. The word "function" is
// fixed text, used for procedures too. RegisterHostFunction quotes the whole header instead, which
// is why "function" appears twice in its message.
TEST(Registration, FailuresNameWhatFailed) {
  WithinCompilation([](TPSPascalCompiler& c) {
    struct Case {
      // The call is stored and run later inside Raised; made while the table is being built, it
      // would throw before any case was compared.
      std::function<void()> call;
      const char* message;
    };
    // Two cases show where the entry points differ. RegisterFunction needs the closing ";" and
    // refuses "array of Byte", while RegisterHostFunction takes headers without the ";" and with
    // open arrays, as the tests below do.
    const Case cases[] = {
        {[&] { c.RegisterFunction("frobnicate F;"); }, "Unable to register function "},
        {[&] { c.RegisterFunction("function 5;"); }, "Unable to register function "},
        {[&] { c.RegisterFunction("function F(x: Foo): Integer;"); }, "Unable to register function F"},
        {[&] { c.RegisterFunction("function F(x: Integer): Integer"); }, "Unable to register function F"},
        {[&] { c.RegisterFunction("function F(x: Integer;"); }, "Unable to register function F"},
        {[&] { c.RegisterFunction("function F: Foo;"); }, "Unable to register function F"},
        {[&] { c.RegisterFunction("function F;"); }, "Unable to register function F"},
        {[&] { c.RegisterFunction("procedure P(a: array of Byte);"); }, "Unable to register function P"},
        {[&] { c.AddFunction("procedure P(a b: Integer)"); }, "Unable to register function P"},
        {[&] { c.AddFunction("procedure P(a: array of Boolean)"); }, "Unable to register function P"},
        {[&] { c.AddFunction("procedure P; extra"); }, "Unable to register function P"},
        {[&] { c.RegisterHostFunction("function F(x: Foo): Integer"); },
         "Unable to register function function F(x: Foo): Integer"},
        {[&] { c.RegisterConstant("K", "NoType"); }, "Unable to register constant K"},
        {[&] { c.RegisterTypeText("T", "record end"); }, "Unable to register type T"},
        {[&] { c.RegisterTypeText("T", "Integer Byte"); }, "Unable to register type T"},
        {[&] { c.RegisterTypeAlias("T", "Nope"); }, "Invalid Type"},
        {[&] { c.LookupInterface("INope"); }, "Unknown interface: INope"},
    };
    for (const Case& k : cases) EXPECT_EQ(Raised(k.call), k.message);
    // Host type texts fail silently: no message is made for them.
    EXPECT_EQ(c.MessageCount(), 0u);
  });
}

// An exception thrown by the handler does not escape CompileText: it becomes one error at (1:1),
// and the call returns false. The script has no uses clause, so the handler runs without one.
TEST(Registration, AnExceptionInTheUsesHandlerBecomesAnError) {
  TPSPascalCompiler c;
  // The handler has to be in place before CompileText, which is what calls it. The registration
  // throws, so the return below it is not reached.
  c.OnUses = [](TPSPascalCompiler& compiler, const std::string&) {
    compiler.RegisterHostFunction("procedure Broken(x: NoSuchType)");
    return true;
  };
  EXPECT_FALSE(c.CompileText("begin end."));
  ASSERT_EQ(c.MessageCount(), 1u);
  EXPECT_EQ(c.MessageAt(0)->FullText(), "[Error] (1:1): Unable to register function procedure Broken(x: NoSuchType)");
}

// A group such as "var b, b2: string" becomes separate parameters that share mode and type, so
// five names in four groups give five entries: a, b, b2, c, d at indexes 0 to 4.
TEST(Registration, RoutinesWithModesAndImportDeclarations) {
  WithinCompilation([](TPSPascalCompiler& c) {
    TPSRegProc* f =
        c.RegisterHostFunction("function Mixed(a: Integer; var b, b2: string; out c: Byte; const d: Word): Boolean");
    // OrgName keeps the spelling of the header, while Name is its upper-case form. The hash is
    // taken from the upper-case form, and the lookup below uses that form too.
    EXPECT_EQ(f->OrgName, "Mixed");
    EXPECT_EQ(f->Name, "MIXED");
    EXPECT_EQ(f->NameHash, MakeHash("MIXED"));
    EXPECT_TRUE(f->ExportName);
    // The explicit length is needed because the text contains zero bytes; built from a plain C
    // string it would stop at the first one. The length is one more than the parameter count: six
    // for five parameters here, one for Plain, which has none.
    EXPECT_EQ(f->ImportDecl, std::string("\x01\x00\x01\x01\x01\x00", 6));
    ASSERT_EQ(f->Decl.ParamCount(), 5u);
    EXPECT_EQ(f->Decl.GetParam(2).OrgName, "b2");
    EXPECT_EQ(f->Decl.GetParam(2).Mode, pmInOut);
    EXPECT_EQ(f->Decl.GetParam(3).Mode, pmOut);
    EXPECT_EQ(f->Decl.GetParam(4).ParamType, c.FindType("Word"));
    // Columns count from the start of the header text and point at the parameter's name, not at
    // its "var": "function Mixed(a: Integer; var " is 31 characters, so b stands at column 32.
    EXPECT_EQ(f->Decl.GetParam(1).DeclareCol, 32u);
    EXPECT_EQ(f->Decl.Result, c.BooleanType());
    EXPECT_EQ(c.FindRegProc("MIXED"), f);

    TPSRegProc* p = c.RegisterFunction("procedure Plain;");
    EXPECT_EQ(p->ImportDecl, std::string(1, '\0'));
    // A procedure is told apart from a function by its null result type.
    EXPECT_EQ(p->Decl.Result, nullptr);
  });
}

TEST(Registration, OpenArrayParameters) {
  WithinCompilation([](TPSPascalCompiler& c) {
    // The record must exist before the header that mentions it, because types are looked up while
    // the header is being registered.
    c.RegisterTypeText("TRec", "record a: Integer; end");
    TPSRegProc* p = c.RegisterHostFunction(
        "procedure P(a: array of Byte; b: array of const; c: array of string; d: Array of TRec; "
        "e: array of Variant; f: array of Integer)");
    // Expected type names in parameter order. A record's own name is part of the type name, as in
    // "RECORD_TREC", so open arrays of different records do not share a name.
    const char* expected[] = {"!OPENARRAYOFU8",          "!OPENARRAYOFCONST",   "!OPENARRAYOFSTRING",
                              "!OPENARRAYOFRECORD_TREC", "!OPENARRAYOFVARIANT", "!OPENARRAYOFS32"};
    ASSERT_EQ(p->Decl.ParamCount(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
      TPSType* t = p->Decl.GetParam(i).ParamType;
      // This check ends the test on a null type, since the lines below read through the pointer.
      ASSERT_NE(t, nullptr);
      EXPECT_EQ(t->Name, expected[i]);
      EXPECT_EQ(t->BaseType, btArray);
      EXPECT_TRUE(t->Used);
    }
    // The casts are unchecked and rely on the loop above having found btArray as the base type. An
    // "array of const" has ___Pointer as its element type.
    EXPECT_EQ(static_cast<TPSArrayType*>(p->Decl.GetParam(0).ParamType)->ElementType, c.FindType("Byte"));
    EXPECT_EQ(static_cast<TPSArrayType*>(p->Decl.GetParam(1).ParamType)->ElementType, c.FindType("___Pointer"));
    EXPECT_EQ(static_cast<TPSArrayType*>(p->Decl.GetParam(3).ParamType)->ElementType, c.FindType("TRec"));
    // The same element type finds the same open-array type again.
    TPSRegProc* q = c.RegisterHostFunction("procedure Q(x: array of byte)");
    EXPECT_EQ(q->Decl.GetParam(0).ParamType, p->Decl.GetParam(0).ParamType);
  });
}

// A header text is parsed once and its form reused, but each compilation
// looks its types up afresh, at the moment it registers the header.
TEST(Registration, ARepeatedHeaderLooksItsTypesUpInEachCompilation) {
  const char* header = "procedure P(a: array of Integer; b: TMine)";
  // TMine is an enumeration in this compilation and a record in the next. If the reused form held
  // on to a type instead of its name, the second registration would return the type of the first
  // compilation.
  WithinCompilation([&](TPSPascalCompiler& c) {
    TPSType* mine = c.RegisterTypeText("TMine", "(x, y)");
    EXPECT_EQ(c.RegisterHostFunction(header)->Decl.GetParam(1).ParamType, mine);
  });
  WithinCompilation([&](TPSPascalCompiler& c) {
    TPSType* mine = c.RegisterTypeText("TMine", "record f: Byte; end");
    EXPECT_EQ(c.RegisterHostFunction(header)->Decl.GetParam(1).ParamType, mine);
  });
  // TMine is not declared here, so the same text that succeeded twice must now fail. Earlier
  // successes must not hide a missing type.
  WithinCompilation([&](TPSPascalCompiler& c) {
    EXPECT_EQ(Raised([&] { c.RegisterHostFunction(header); }), std::string("Unable to register function ") + header);
    // The open array of the group before the failing one was declared.
    EXPECT_NE(c.FindType("!OPENARRAYOFS32"), nullptr);
    // Registration is not undone as a whole: the open-array type declared on the way stays, but
    // the routine itself is not added.
    EXPECT_EQ(c.FindRegProc("P"), nullptr);
  });
}

// More distinct texts than the memo keeps: each is still read right, before
// and after the memo starts over.
TEST(Registration, ManyDistinctHeadersInOneCompilation) {
  // The number is part of both the routine name and the parameter name, so a form mixed up with
  // that of another header would show in either one.
  WithinCompilation([](TPSPascalCompiler& c) {
    constexpr int kCount = 10000;
    for (int i = 0; i < kCount; ++i) {
      const std::string n = std::to_string(i);
      c.RegisterHostFunction("function F" + n + "(var A" + n + ": Byte): Word");
    }
    // The lookups run after all the headers have been registered, so the early routines must have
    // stayed intact while thousands of later texts were read.
    for (int i : {0, 4095, 4096, kCount - 1}) {
      const std::string n = std::to_string(i);
      const TPSRegProc* f = c.FindRegProc("F" + n);
      ASSERT_NE(f, nullptr) << i;
      ASSERT_EQ(f->Decl.ParamCount(), 1u);
      EXPECT_EQ(f->Decl.GetParam(0).OrgName, "A" + n);
      EXPECT_EQ(f->Decl.GetParam(0).Mode, pmInOut);
      EXPECT_EQ(f->Decl.Result, c.FindType("Word"));
    }
  });
}

TEST(Registration, ConstantsTypesAliasesAndInterfaces) {
  WithinCompilation([](TPSPascalCompiler& c) {
    TPSConstant* k = c.RegisterConstant("Answer", "Byte");
    // A position of -1 marks a name declared by the host, which has no place in the script.
    EXPECT_EQ(k->DeclarePos, -1);
    EXPECT_EQ(k->Value.Type, c.FindType("Byte"));
    EXPECT_EQ(k->Value.Int, 0);
    EXPECT_EQ(c.FindConstant("ANSWER"), k);

    TPSType* e = c.RegisterTypeText("TMode", "(mOff, mOn)");
    EXPECT_EQ(e->DeclarePos, -1);
    // Registering an enumeration also declares its members as constants numbered from zero: mOff
    // is 0 and mOn is 1.
    EXPECT_EQ(c.FindConstant("MON")->Value.Int, 1);
    TPSType* alias = c.RegisterTypeAlias("TSmall", "Byte");
    // The call returns the link object itself, but FindType follows the link and gives Byte. The
    // returned alias and a later lookup of its name are therefore different pointers.
    EXPECT_EQ(alias->BaseType, btTypeLink);
    EXPECT_EQ(c.FindType("TSmall"), c.FindType("Byte"));

    // The lookup ignores case, and the interface is found although this test registers none
    // beforehand.
    TPSInterface* dispatch = c.LookupInterface("idispatch");
    EXPECT_EQ(dispatch->Parent, c.LookupInterface("IUnknown"));
    EXPECT_EQ(dispatch->MethodCount, 4u);
    EXPECT_EQ(dispatch->Guid[1], 0x04);
    EXPECT_TRUE(dispatch->Type->ExportName);
    EXPECT_EQ(c.LookupInterface("IInterface")->Guid, c.LookupInterface("IUnknown")->Guid);
    EXPECT_EQ(c.FindType("IDispatch"), dispatch->Type);
    // Registering a known name again updates it in place.
    const std::array<std::uint8_t, 16> guid{1, 2, 3};
    // The existing object is reused, so pointers taken earlier stay valid but see the new
    // contents: the null parent replaces IUnknown, and the guid becomes 1, 2, 3 followed by
    // thirteen zeros.
    EXPECT_EQ(c.RegisterInterface(nullptr, guid, "IDispatch"), dispatch);
    EXPECT_EQ(dispatch->Guid, guid);
    EXPECT_EQ(dispatch->Parent, nullptr);
  });
}

TEST(Registration, BuiltInsInTheirOrder) {
  WithinCompilation([](TPSPascalCompiler& c) {
    const auto& procs = c.RegProcs();
    // The count is fixed exactly, so adding or removing a built-in means updating this test. The
    // check also guards the indexed reads and back() below.
    ASSERT_EQ(procs.size(), 59u);
    const char* first[] = {"!ASSIGNED",
                           "!NOTIFICATIONVARIANTSET",
                           "!NOTIFICATIONVARIANTGET",
                           "INTTOSTR",
                           "STRTOINT",
                           "STRTOINTDEF",
                           "COPY",
                           "POS",
                           "DELETE",
                           "INSERT",
                           "GETARRAYLENGTH",
                           "SETARRAYLENGTH",
                           "STRGET"};
    // The position is compared as well as the name, so moving one of these thirteen fails even
    // when the total stays the same.
    for (std::size_t i = 0; i < std::size(first); ++i) EXPECT_EQ(procs[i].Name, first[i]) << i;
    // The leading "!" belongs to the lookup name only; OrgName does not have it.
    EXPECT_EQ(procs[0].OrgName, "Assigned");
    EXPECT_EQ(procs.back().Name, "IDISPATCHINVOKE");

    // Untyped parameters of the built-ins that take any value.
    const TPSRegProc* setLength = c.FindRegProc("SETARRAYLENGTH");
    ASSERT_EQ(setLength->Decl.ParamCount(), 2u);
    // A null type means that the parameter takes any value. Code that walks the parameters of
    // built-ins must expect it, as the second parameter of this same routine does have a type.
    EXPECT_EQ(setLength->Decl.GetParam(0).ParamType, nullptr);
    EXPECT_EQ(setLength->Decl.GetParam(0).Mode, pmInOut);
    EXPECT_EQ(setLength->Decl.GetParam(1).ParamType->BaseType, btS32);
    EXPECT_EQ(setLength->ImportDecl, std::string("\x00\x01\x00", 3));
    EXPECT_EQ(c.FindRegProc("LENGTH")->Decl.GetParam(0).Mode, pmIn);
    EXPECT_EQ(c.FindRegProc("INC")->Decl.GetParam(0).Mode, pmInOut);
    EXPECT_EQ(c.FindRegProc("SIZEOF")->Decl.GetParam(0).OrgName, "Data");
    EXPECT_EQ(c.FindRegProc("VARTYPE")->Decl.Result, c.FindType("Word"));

    EXPECT_EQ(c.FindConstant("VAREMPTY")->Value.Int, 0);
    EXPECT_EQ(c.FindConstant("VARSTRARG")->Value.Int, 72);
    EXPECT_EQ(c.FindConstant("VARTYPEMASK")->Value.Type, c.FindType("Word"));
    // The highest value equals that of ERCUSTOMERROR below, so this constant is the last member;
    // one added after it changes the first number but not the second.
    EXPECT_EQ(static_cast<TPSEnumType*>(c.FindType("TIFException"))->HighValue, 24u);
    EXPECT_EQ(c.FindConstant("ERCUSTOMERROR")->Value.Int, 24);

    auto* variant = static_cast<TPSVariantType*>(c.FindType("Variant"));
    // The types used for a dynamic call on a Variant are found through the compiler passed in. The
    // parameter type has the same name as the one made for "array of Variant" in a header, and the
    // result is the Variant type itself.
    EXPECT_EQ(variant->GetDynInvokeSelfType(c), c.FindType("IDispatch"));
    EXPECT_EQ(variant->GetDynInvokeParamType(c)->Name, "!OPENARRAYOFVARIANT");
    EXPECT_EQ(variant->GetDynInvokeResultType(c), variant);
    EXPECT_GE(variant->GetDynInvokeProcNo(c), 0);
  });
}

}  // namespace
