#include "compiler/types.h"

#include <typeinfo>

#include "compiler/compiler.h"

bool IsIntegerType(TPSBaseType b) { return (b >= btU8 && b <= btS32) || b == btS64; }
bool IsRealType(TPSBaseType b) { return b == btSingle || b == btDouble || b == btExtended || b == btCurrency; }
bool IsIntegerOrRealType(TPSBaseType b) { return IsIntegerType(b) || IsRealType(b); }

std::uint32_t MakeHash(std::string_view s) {
  std::uint32_t h = 0;
  for (unsigned char c : s) h = ((h << 7) | (h >> 25)) + c;
  return h;
}

// ---------------------------------------------------------------- attributes

void TPSAttributes::TakeFrom(TPSAttributes& other) {
  for (auto& a : other.Items) Items.push_back(std::move(a));
  other.Items.clear();
}

void TPSAttributes::Assign(const TPSAttributes& other) {
  Items.clear();
  for (const auto& a : other.Items) {
    auto copy = std::make_unique<TPSAttribute>();
    copy->AttribType = a->AttribType;
    copy->Values = a->Values;
    Items.push_back(std::move(copy));
  }
}

// --------------------------------------------------------------------- types

void TPSType::SetName(std::string_view originalName) {
  OriginalName = originalName;
  Name = FastUpperCase(originalName);
  NameHash = MakeHash(Name);
}

void TPSRecordFieldTypeDef::SetFieldOrgName(std::string_view orgName) {
  FieldOrgName = orgName;
  FieldName = FastUpperCase(orgName);
  FieldNameHash = MakeHash(FieldName);
}

TPSRecordFieldTypeDef& TPSRecordType::AddField() {
  Fields.push_back(std::make_unique<TPSRecordFieldTypeDef>());
  return *Fields.back();
}

int TPSRecordType::FindField(std::string_view upperName) const {
  const std::uint32_t h = MakeHash(upperName);
  for (std::size_t i = 0; i < Fields.size(); ++i)
    if (Fields[i]->FieldNameHash == h && Fields[i]->FieldName == upperName) return static_cast<int>(i);
  return -1;
}

std::uint32_t EnumStorageBytes(const TPSEnumType& type) {
  return type.HighValue <= 0xFF ? 1 : type.HighValue <= 0xFFFF ? 2 : 4;
}

std::uint32_t TPSSetType::ByteSize() const {
  std::uint32_t members = kMaxSetMembers;
  if (ElementType && ElementType->BaseType == btEnum)
    members = static_cast<const TPSEnumType*>(ElementType)->HighValue + 1;
  return (members + 7) / 8;
}

// ------------------------------------------------------ routine signatures

void TPSParameterDecl::SetOrgName(std::string_view orgName) {
  OrgName = orgName;
  AssignUpperCase(Name, orgName);
}

TPSParameterDecl& TPSParametersDecl::AddParam() {
  // Most signatures have a few parameters: one allocation holds them, unless
  // the caller reserved the exact number.
  if (Params.capacity() == 0) Params.reserve(4);
  return Params.emplace_back();
}

void TPSParametersDecl::Assign(const TPSParametersDecl& other) {
  if (&other == this) return;
  Params = other.Params;
  Result = other.Result;
}

bool TPSParametersDecl::Same(const TPSParametersDecl* other) const {
  if (!other || other->Params.size() != Params.size() || other->Result != Result) return false;
  for (std::size_t i = 0; i < Params.size(); ++i)
    if (Params[i].Mode != other->Params[i].Mode || Params[i].ParamType != other->Params[i].ParamType) return false;
  return true;
}

std::string ExportDeclaration(const TPSParametersDecl& decl) {
  std::string out = decl.Result ? std::to_string(decl.Result->ExportIndex) : "-1";
  for (const auto& p : decl.Params) {
    out += p.Mode == pmIn ? " @" : " !";
    out += p.ParamType ? std::to_string(p.ParamType->ExportIndex) : "-1";
  }
  return out;
}

// ------------------------------------------------- classes and interfaces

bool TPSCompileTimeClass::InheritsFrom(const TPSCompileTimeClass* other) const {
  for (const TPSCompileTimeClass* c = this; c; c = c->Parent)
    if (c == other) return true;
  return false;
}

bool TPSInterface::InheritsFrom(const TPSInterface* other) const {
  for (const TPSInterface* i = this; i; i = i->Parent)
    if (i == other) return true;
  return false;
}

int TPSVariantType::GetDynInvokeProcNo(TPSPascalCompiler& compiler) const {
  return compiler.FindProc("IDISPATCHINVOKE");
}

TPSType* TPSVariantType::GetDynInvokeSelfType(TPSPascalCompiler& compiler) const {
  return compiler.MarkUsed(compiler.FindType("IDISPATCH"));
}

TPSType* TPSVariantType::GetDynInvokeParamType(TPSPascalCompiler& compiler) const {
  return compiler.MarkUsed(compiler.FindOrDeclareType("!OPENARRAYOFVARIANT", "array of variant"));
}

TPSType* TPSVariantType::GetDynInvokeResultType(TPSPascalCompiler& compiler) const {
  return compiler.FindType("VARIANT");
}

// ------------------------------------------------------------ compatibility

namespace {

bool IsStringLike(TPSBaseType b) { return b == btString || b == btPChar; }
bool IsArrayKind(TPSBaseType b) { return b == btArray || b == btStaticArray; }
bool IsVariantKind(TPSBaseType b) { return b == btVariant || b == btNotificationVariant; }

}  // namespace

bool SameLayout(const TPSType* a, const TPSType* b) {
  if (a == b) return true;
  if (!a || !b || a->BaseType != b->BaseType) return false;
  switch (a->BaseType) {
  case btRecord: {
    const auto& fa = static_cast<const TPSRecordType*>(a)->Fields;
    const auto& fb = static_cast<const TPSRecordType*>(b)->Fields;
    if (fa.size() != fb.size()) return false;
    for (std::size_t i = 0; i < fa.size(); ++i)
      if (!SameLayout(fa[i]->FieldType, fb[i]->FieldType)) return false;
    return true;
  }
  case btStaticArray: {
    const auto* sa = static_cast<const TPSStaticArrayType*>(a);
    const auto* sb = static_cast<const TPSStaticArrayType*>(b);
    return sa->Length == sb->Length && SameLayout(sa->ElementType, sb->ElementType);
  }
  case btArray:
    return SameLayout(static_cast<const TPSArrayType*>(a)->ElementType,
                      static_cast<const TPSArrayType*>(b)->ElementType);
  case btSet: return static_cast<const TPSSetType*>(a)->ByteSize() == static_cast<const TPSSetType*>(b)->ByteSize();
  case btEnum:
    return EnumStorageBytes(*static_cast<const TPSEnumType*>(a)) ==
           EnumStorageBytes(*static_cast<const TPSEnumType*>(b));
  case btProcPtr:
  case btClass:
  case btInterface:
  case btUndefinedClass: return false;  // distinct objects of these kinds never share a layout
  default: return true;                 // plain base types of the same code
  }
}

bool IsCompatibleType(const TPSType* target, const TPSType* source, bool cast) {
  if (!target || !source) return false;
  const TPSBaseType t = target->BaseType;
  const TPSBaseType s = source->BaseType;
  // 1. procedure pointers of the very same type; pointers
  if (t == btProcPtr && target == source) return true;
  if (t == btPointer || s == btPointer) return true;
  // 2. variants, integers, numbers into reals
  if (IsVariantKind(t) || IsVariantKind(s)) return true;
  if (IsIntegerType(t) && IsIntegerType(s)) return true;
  if (IsRealType(t) && IsIntegerOrRealType(s)) return true;
  // 3. strings
  if (IsStringLike(t) && (IsStringLike(s) || s == btChar)) return true;
  // 4. arrays with compatible elements
  if (IsArrayKind(t) && IsArrayKind(s))
    return IsCompatibleType(static_cast<const TPSArrayType*>(target)->ElementType,
                            static_cast<const TPSArrayType*>(source)->ElementType, false);
  // 5. chars and sets
  if (t == btChar && s == btChar) return true;
  if (t == btSet && s == btSet) return true;
  if (t == btWideChar && (s == btChar || s == btWideChar)) return true;
  // 6. wide strings
  if (t == btWideString && (s == btChar || s == btWideChar || IsStringLike(s) || s == btWideString)) return true;
  if (IsStringLike(t) && (s == btWideString || s == btWideChar || s == btChar)) return true;
  // 7. records of the same layout (any two records would let one layout be
  //    written through another); any two enumerations
  if (t == btRecord && s == btRecord) return SameLayout(target, source);
  if (t == btEnum && s == btEnum) return true;
  // 8. ordinal casts
  if (cast && ((IsIntegerType(t) && s == btEnum) || (t == btEnum && IsIntegerType(s)))) return true;
  // 9. classes and interfaces
  if (t == btClass) {
    if (s != btClass) return false;
    const auto* tc = static_cast<const TPSClassType*>(target)->Class;
    const auto* sc = static_cast<const TPSClassType*>(source)->Class;
    return sc && sc->InheritsFrom(tc);
  }
  if (t == btInterface) {
    if (s == btClass) return true;
    if (s != btInterface) return false;
    const auto* ti = static_cast<const TPSInterfaceType*>(target)->Interface;
    const auto* si = static_cast<const TPSInterfaceType*>(source)->Interface;
    return si && si->InheritsFrom(ti);
  }
  if (t == btUndefinedClass && s == btUndefinedClass) {
    const auto& te = static_cast<const TPSUndefinedClassType*>(target)->ExtClass;
    const auto& se = static_cast<const TPSUndefinedClassType*>(source)->ExtClass;
    return te && se && te->IsCompatibleWith(*se);
  }
  return false;
}

// ------------------------------------------------------------------ routines

void TPSRegProc::SetName(std::string_view orgName) {
  OrgName = orgName;
  AssignUpperCase(Name, orgName);
  NameHash = MakeHash(Name);
}

void TPSRegProc::BuildImportDecl() {
  ImportDecl.clear();
  ImportDecl += static_cast<char>(Decl.Result ? 1 : 0);
  for (const auto& p : Decl.Params) ImportDecl += static_cast<char>(p.Mode != pmIn ? 1 : 0);
}

namespace {

void PutU32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::uint32_t GetU32(const std::string& s, std::size_t at) {
  if (s.size() < at + 4) return 0;
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + i])) << (8 * i);
  return v;
}

}  // namespace

std::string MakeLabelEntry(std::string_view upperName) {
  std::string entry(8, '\0');
  PutU32(entry, 0, kLabelNotPlaced);
  PutU32(entry, 4, MakeHash(upperName));
  entry += upperName;
  return entry;
}

std::uint32_t LabelPosition(const std::string& entry) { return GetU32(entry, 0); }

void SetLabelPosition(std::string& entry, std::uint32_t pos) {
  if (entry.size() >= 4) PutU32(entry, 0, pos);
}

std::uint32_t LabelHash(const std::string& entry) { return GetU32(entry, 4); }

std::string_view LabelName(const std::string& entry) {
  return entry.size() > 8 ? std::string_view(entry).substr(8) : std::string_view();
}

void TPSInternalProcedure::SetName(std::string_view originalName) {
  OriginalName = originalName;
  Name = FastUpperCase(originalName);
  NameHash = MakeHash(Name);
}

int TPSInternalProcedure::FindProcVar(std::string_view upperName) const {
  const std::uint32_t h = MakeHash(upperName);
  for (std::size_t i = ProcVars.size(); i-- > 0;)
    if (ProcVars[i]->NameHash == h && ProcVars[i]->Name == upperName) return static_cast<int>(i);
  return -1;
}

int TPSInternalProcedure::FindParam(std::string_view upperName) const {
  for (std::size_t i = 0; i < Decl.Params.size(); ++i)
    if (Decl.Params[i].Name == upperName) return static_cast<int>(i);
  return -1;
}

int TPSInternalProcedure::FindLabel(std::string_view upperName) const {
  const std::uint32_t h = MakeHash(upperName);
  for (std::size_t i = 0; i < Labels.size(); ++i)
    if (LabelHash(Labels[i]) == h && LabelName(Labels[i]) == upperName) return static_cast<int>(i);
  return -1;
}
