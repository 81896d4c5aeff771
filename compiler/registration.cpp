// The registration interface through which a host declares routines, types
// and constants, and the compiler's own built-in declarations.

#include "compiler/compiler.h"
#include "compiler/headerform.h"
#include "compiler/prebuiltheaders.h"

namespace {

// The internal array type that stands for `array of T` in a host declaration.
struct OpenArrayName {
  TPSBaseType element;
  const char* name;
  const char* declaration;
};

constexpr OpenArrayName kOpenArrays[] = {
    {btU8, "!OPENARRAYOFU8", "array of byte"},
    {btS8, "!OPENARRAYOFS8", "array of ShortInt"},
    {btU16, "!OPENARRAYOFU16", "array of Word"},
    {btS16, "!OPENARRAYOFS16", "array of SmallInt"},
    {btU32, "!OPENARRAYOFU32", "array of Cardinal"},
    {btS32, "!OPENARRAYOFS32", "array of Longint"},
    {btSingle, "!OPENARRAYOFSINGLE", "array of Single"},
    {btDouble, "!OPENARRAYOFDOUBLE", "array of Double"},
    {btExtended, "!OPENARRAYOFEXTENDED", "array of Extended"},
    {btString, "!OPENARRAYOFSTRING", "array of String"},
    {btPChar, "!OPENARRAYOFPCHAR", "array of PChar"},
    {btVariant, "!OPENARRAYOFVARIANT", "array of variant"},
    {btNotificationVariant, "!OPENARRAYOFVARIANT", "array of variant"},
    {btS64, "!OPENARRAYOFS64", "array of Int64"},
    {btChar, "!OPENARRAYOFCHAR", "array of Char"},
    {btWideString, "!OPENARRAYOFWIDESTRING", "array of WideString"},
    {btWideChar, "!OPENARRAYOFWIDECHAR", "array of WideChar"},
    {btClass, "!OPENARRAYOFTOBJECT", "array of TObject"},
};

void AddUntypedParam(TPSRegProc& proc, const char* name, TPSParameterMode mode, TPSType* type = nullptr) {
  TPSParameterDecl& p = proc.Decl.AddParam();
  p.SetOrgName(name);
  p.Mode = mode;
  p.ParamType = type;
  proc.BuildImportDecl();
}

// {00000000-0000-0000-C000-000000000046} and {00020400-...}, as stored.
constexpr std::array<std::uint8_t, 16> kIUnknownGuid = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                        0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
constexpr std::array<std::uint8_t, 16> kIDispatchGuid = {0x00, 0x04, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                         0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

}  // namespace

TPSType* TPSPascalCompiler::OpenArrayType(TPSType* element, bool arrayOfConst) {
  if (arrayOfConst) return FindOrDeclareType("!OPENARRAYOFCONST", "array of ___Pointer");
  if (!element) return nullptr;
  if (element->BaseType == btRecord) {
    return FindOrDeclareType("!OPENARRAYOFRECORD_" + element->Name, "array of " + element->Name);
  }
  for (const OpenArrayName& o : kOpenArrays)
    if (o.element == element->BaseType) return FindOrDeclareType(o.name, o.declaration);
  return nullptr;
}

TPSType* TPSPascalCompiler::ResolveHeaderType(HeaderType::Kind kind, std::string_view upperName) {
  switch (kind) {
  case HeaderType::OpenArrayOfConst: return OpenArrayType(nullptr, true);
  case HeaderType::OpenArrayOf: return OpenArrayType(FindUpperType(upperName), false);
  case HeaderType::Named: break;
  }
  return FindUpperType(upperName);
}

// The header's types are looked up group by group, as a parse of the text
// would meet them; an open array type is declared at its group's turn.
template <class Form>
bool TPSPascalCompiler::FillFromForm(const Form& form, TPSRegProc& proc) {
  if (form.orgName.empty()) return false;
  TPSParametersDecl& decl = proc.Decl;
  decl.Params.reserve(form.params.size());
  std::size_t next = 0;
  for (const auto& group : form.groups) {
    TPSType* type = ResolveHeaderType(group.type.kind, group.type.upperName);
    if (!type) return false;
    for (; next < group.paramEnd; ++next) {
      const auto& from = form.params[next];
      TPSParameterDecl& d = decl.AddParam();
      d.OrgName = from.orgName;
      d.Name = from.name;
      d.Mode = from.mode;
      d.ParamType = type;
      d.DeclarePos = from.pos;
      d.DeclareRow = from.row;
      d.DeclareCol = from.col;
    }
  }
  if (!form.wellFormed) return false;
  if (form.isFunction && !(decl.Result = FindUpperType(form.resultName))) return false;
  proc.OrgName = form.orgName;
  proc.Name = form.name;
  proc.NameHash = form.nameHash;
  proc.ExportName = true;
  proc.BuildImportDecl();
  return true;
}

bool TPSPascalCompiler::ParseHeader(std::string_view text, bool openArrays, bool requireSemicolon, TPSRegProc& proc,
                                    std::string& orgName) {
  if (const HeaderFormData* built = PrebuiltHeader(text, openArrays, requireSemicolon)) {
    orgName = built->orgName;
    return FillFromForm(*built, proc);
  }
  const HeaderForm& form = ParsedHeader(text, openArrays, requireSemicolon);
  orgName = form.orgName;
  return FillFromForm(form, proc);
}

TPSRegProc* TPSPascalCompiler::RegisterFunction(std::string_view header) {
  CheckCompiling();
  std::string name;
  TPSRegProc proc;
  if (!ParseHeader(header, false, true, proc, name)) throw EPSCompilerException("Unable to register function " + name);
  return AppendRegProc(std::move(proc));
}

TPSRegProc* TPSPascalCompiler::AddFunction(std::string_view declaration) {
  CheckCompiling();
  std::string name;
  TPSRegProc proc;
  if (!ParseHeader(declaration, true, false, proc, name))
    throw EPSCompilerException("Unable to register function " + name);
  return AppendRegProc(std::move(proc));
}

TPSRegProc* TPSPascalCompiler::RegisterHostFunction(std::string_view declaration) {
  CheckCompiling();
  std::string name;
  TPSRegProc proc;
  if (!ParseHeader(declaration, true, false, proc, name))
    throw EPSCompilerException("Unable to register function " + std::string(declaration));
  return AppendRegProc(std::move(proc));
}

TPSRegProc* TPSPascalCompiler::RegisterHostForm(const HeaderFormData& form) {
  CheckCompiling();
  TPSRegProc proc;
  if (!FillFromForm(form, proc)) throw EPSCompilerException("Unable to register function " + std::string(form.text));
  return AppendRegProc(std::move(proc));
}

TPSConstant* TPSPascalCompiler::RegisterConstant(std::string_view name, std::string_view typeName) {
  CheckCompiling();
  TPSType* type = FindType(typeName);
  if (!type) throw EPSCompilerException("Unable to register constant " + std::string(name));
  auto c = std::make_unique<TPSConstant>();
  c->OrgName = name;
  c->Name = FastUpperCase(name);
  c->NameHash = MakeHash(c->Name);
  c->Value = MakeZeroValue(type);
  return AppendConstant(std::move(c));
}

TPSType* TPSPascalCompiler::RegisterTypeText(std::string_view name, std::string_view declaration) {
  CheckCompiling();
  TPSPascalParser p;
  p.SetScriptText(declaration);
  TPSType* type = ReadType(std::string(name), p);
  if (!type || p.TokenKind() != CSTI_EOF) throw EPSCompilerException("Unable to register type " + std::string(name));
  type->DeclarePos = -1;
  type->DeclareRow = 0;
  type->DeclareCol = 0;
  return type;
}

TPSType* TPSPascalCompiler::RegisterTypeAlias(std::string_view name, std::string_view typeName) {
  CheckCompiling();
  TPSType* target = FindType(typeName);
  if (!target) throw EPSCompilerException("Invalid Type");
  auto* link = static_cast<TPSTypeLink*>(AddType(name, btTypeLink));
  link->LinkTarget = target;
  return link;
}

TPSInterface* TPSPascalCompiler::RegisterInterface(TPSInterface* parent, const std::array<std::uint8_t, 16>& guid,
                                                   std::string_view name) {
  CheckCompiling();
  const std::string upper = FastUpperCase(name);
  if (TPSInterface* existing = FindInterface(upper)) {
    existing->Guid = guid;
    existing->Parent = parent;
    return existing;
  }
  auto* type = static_cast<TPSInterfaceType*>(AddType(name, btInterface));
  auto intf = std::make_unique<TPSInterface>();
  intf->Name = upper;
  intf->OrgName = name;
  intf->Guid = guid;
  intf->Parent = parent;
  intf->Type = type;
  type->Interface = intf.get();
  interfaces_.push_back(std::move(intf));
  return interfaces_.back().get();
}

TPSInterface* TPSPascalCompiler::LookupInterface(std::string_view name) const {
  TPSInterface* intf = FindInterface(FastUpperCase(name));
  if (!intf) throw EPSCompilerException("Unknown interface: " + std::string(name));
  return intf;
}

void TPSPascalCompiler::DefinePredefinedTypes() {
  AddType("Byte", btU8);
  booleanType_ = MarkUsed(RegisterTypeText("Boolean", "(False, True)"));
  static_cast<TPSEnumType*>(AddType("LongBool", btEnum))->HighValue = 2147483647;
  AddType("Char", btChar);
  AddType("WideChar", btWideChar);
  AddType("WideString", btWideString);
  AddType("ShortInt", btS8);
  AddType("Word", btU16);
  AddType("SmallInt", btS16);
  AddType("LongInt", btS32);
  MarkUsed(AddType("___Pointer", btPointer));
  AddType("LongWord", btU32);
  RegisterTypeAlias("Integer", "LONGINT");
  RegisterTypeAlias("Cardinal", "LONGWORD");
  AddType("string", btString);
  AddType("Int64", btS64);
  AddType("Single", btSingle);
  AddType("Double", btDouble);
  AddType("Extended", btExtended);
  AddType("Currency", btCurrency);
  AddType("PChar", btPChar);
  AddType("Variant", btVariant);
  AddType("!NotificationVariant", btNotificationVariant);
  for (std::size_t i = types_.size(); i-- > 0;) MarkUsed(types_[i].get());
  RegisterTypeText("TVariantArray", "array of variant");
  RenameRegProc(*RegisterFunction("function Assigned(I: Longint): Boolean;"), "!ASSIGNED");
  RenameRegProc(*RegisterFunction("procedure _T(Name: string; v: Variant);"), "!NOTIFICATIONVARIANTSET");
  RenameRegProc(*RegisterFunction("function _T(Name: string): Variant;"), "!NOTIFICATIONVARIANTGET");
}

// The built-in routines, types and constants. Their order of registration
// is kept: the lookups and the image's tables follow it.
void TPSPascalCompiler::DefineBuiltIns() {
  DefineStringBuiltIns();
  DefineMathBuiltIns();
  DefineVariantBuiltIns();
  DefineExceptionBuiltIns();
  DefineInterfaceBuiltIns();
}

// Strings, array and string lengths, Low, High, Inc and Dec.
void TPSPascalCompiler::DefineStringBuiltIns() {
  for (const char* h :
       {"function IntToStr(i: Int64): String;", "function StrToInt(s: string): Longint;",
        "function StrToIntDef(s: String; def: Longint): Longint;",
        "function Copy(s: string; iFrom, iCount: Longint): string;", "function Pos(SubStr, S: String): Longint;",
        "procedure Delete(var s: string; ifrom, icount: Longint);",
        "procedure Insert(s: string; var s2: string; iPos: Longint);"})
    RegisterFunction(h);

  TPSType* s32 = FindBaseType(btS32);
  AddUntypedParam(*RegisterFunction("function GetArrayLength: integer;"), "arr", pmInOut);
  TPSRegProc* setArrayLength = RegisterFunction("procedure SetArrayLength;");
  AddUntypedParam(*setArrayLength, "arr", pmInOut);
  AddUntypedParam(*setArrayLength, "count", pmIn, s32);

  for (const char* h :
       {"Function StrGet(var S : String; I : Integer) : Char;",
        "procedure StrSet(c : Char; I : Integer; var s : String);",
        "Function WStrGet(var S : WideString; I : Integer) : WideChar;",
        "procedure WStrSet(c : WideChar; I : Integer; var s : WideString);",
        "Function StrGet2(S : String; I : Integer) : Char;", "Function AnsiUppercase(s : string) : string;",
        "Function AnsiLowercase(s : string) : string;", "Function Uppercase(s : string) : string;",
        "Function Lowercase(s : string) : string;", "Function Trim(s : string) : string;"})
    RegisterFunction(h);

  AddUntypedParam(*RegisterFunction("function Length: Integer;"), "s", pmIn);
  TPSRegProc* setLength = RegisterFunction("procedure SetLength;");
  AddUntypedParam(*setLength, "s", pmInOut);
  AddUntypedParam(*setLength, "NewLength", pmIn, s32);
  AddUntypedParam(*RegisterFunction("function Low: Int64;"), "x", pmIn);
  AddUntypedParam(*RegisterFunction("function High: Int64;"), "x", pmIn);
  AddUntypedParam(*RegisterFunction("procedure Dec;"), "x", pmInOut);
  AddUntypedParam(*RegisterFunction("procedure Inc;"), "x", pmInOut);
}

// Real arithmetic, float text and padding.
void TPSPascalCompiler::DefineMathBuiltIns() {
  for (const char* h :
       {"Function Sin(e : Extended) : Extended;", "Function Cos(e : Extended) : Extended;",
        "Function Sqrt(e : Extended) : Extended;", "Function Round(e : Extended) : Longint;",
        "Function Trunc(e : Extended) : Longint;", "Function Int(e : Extended) : Extended;", "Function Pi : Extended;",
        "Function Abs(e : Extended) : Extended;", "function StrToFloat(s: string): Extended;",
        "Function FloatToStr(e : Extended) : String;", "Function Padl(s : string;I : longInt) : string;",
        "Function Padr(s : string;I : longInt) : string;", "Function Padz(s : string;I : longInt) : string;",
        "Function Replicate(c : char;I : longInt) : string;", "Function StringOfChar(c : char;I : longInt) : string;"})
    RegisterFunction(h);
}

// TVarType, its var* constants and the Variant tests.
void TPSPascalCompiler::DefineVariantBuiltIns() {
  RegisterTypeText("TVarType", "Word");
  struct NamedValue {
    const char* name;
    int value;
  };
  for (const NamedValue& v : std::initializer_list<NamedValue>{
           {"varEmpty", 0},  {"varNull", 1},     {"varSmallInt", 2},    {"varInteger", 3},  {"varSingle", 4},
           {"varDouble", 5}, {"varCurrency", 6}, {"varDate", 7},        {"varOleStr", 8},   {"varDispatch", 9},
           {"varError", 10}, {"varBoolean", 11}, {"varVariant", 12},    {"varUnknown", 13}, {"varShortInt", 16},
           {"varByte", 17},  {"varWord", 18},    {"varLongWord", 19},   {"varInt64", 20},   {"varStrArg", 72},
           {"varAny", 257},  {"varString", 256}, {"varTypeMask", 4095}, {"varArray", 8192}, {"varByRef", 16384}})
    RegisterConstant(v.name, "Word")->Value.Int = v.value;

  for (const char* d :
       {"function Unassigned: Variant;", "function VarIsEmpty(const V: Variant): Boolean;", "function Null: Variant;",
        "function VarIsNull(const V: Variant): Boolean;", "function VarType(const V: Variant): TVarType;"})
    RegisterHostFunction(d);
}

// TIFException and the routines that raise and describe exceptions; SizeOf.
void TPSPascalCompiler::DefineExceptionBuiltIns() {
  RegisterTypeText("TIFException",
                   "(ErNoError, erCannotImport, erInvalidType, ErInternalError, erInvalidHeader, "
                   "erInvalidOpcode, erInvalidOpcodeParameter, erNoMainProc, "
                   "erOutOfGlobalVarsRange, erOutOfProcRange, ErOutOfRange, erOutOfStackRange, "
                   "ErTypeMismatch, erUnexpectedEof, erVersionError, ErDivideByZero, "
                   "ErMathError,erCouldNotCallProc, erOutofRecordRange, erOutOfMemory, "
                   "erException, erNullPointerException, erNullVariantError, "
                   "erInterfaceNotSupported, erCustomError)");

  for (const char* h : {"procedure RaiseLastException;", "procedure RaiseException(Ex: TIFException; Param: string);",
                        "function ExceptionType: TIFException;", "function ExceptionParam: string;",
                        "function ExceptionProc: Cardinal;", "function ExceptionPos: Cardinal;",
                        "function ExceptionToString(er: TIFException; Param: string): string;",
                        "function StrToInt64(s: string): int64;", "function Int64ToStr(i: Int64): string;"})
    RegisterFunction(h);
  AddUntypedParam(*RegisterFunction("function SizeOf: Longint;"), "Data", pmIn);
}

// IUnknown, IInterface, IDispatch and IDispatchInvoke.
void TPSPascalCompiler::DefineInterfaceBuiltIns() {
  TPSInterface* unknown = RegisterInterface(nullptr, kIUnknownGuid, "IUnknown");
  unknown->MethodCount = 3;
  RegisterInterface(nullptr, kIUnknownGuid, "IInterface")->MethodCount = 3;
  TPSInterface* dispatch = RegisterInterface(unknown, kIDispatchGuid, "IDispatch");
  dispatch->MethodCount = 4;
  dispatch->Type->ExportName = true;

  RegisterHostFunction(
      "function IDispatchInvoke(Self: IDispatch; PropertySet: Boolean; const Name: String; Par: "
      "array of variant): variant;");
}
