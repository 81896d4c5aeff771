// The compiler object: its lists and their indexes, messages, and the driver
// that runs one compilation through its phases.

#include "compiler/compiler.h"

#include <typeinfo>

// ------------------------------------------------------------ nesting guard

NestingGuard::NestingGuard(TPSPascalCompiler& compiler) : compiler_(compiler) {
  ok_ = ++compiler_.nesting_ <= kMaxNesting;
  if (!ok_ && compiler_.nesting_ == kMaxNesting + 1)
    compiler_.AddError(ecCustomError, "Nesting too deep (more than " + std::to_string(kMaxNesting) + " levels)");
}

NestingGuard::~NestingGuard() { --compiler_.nesting_; }

// ------------------------------------------------------------------ life

TPSPascalCompiler::TPSPascalCompiler() {
  parser_.OnLexError = [this](TPSParserErrorKind kind) { OnLexError(kind); };
}

TPSPascalCompiler::~TPSPascalCompiler() { Cleanup(); }

// --------------------------------------------------------------- messages

TPSPascalCompilerMessage& TPSPascalCompiler::Append(std::unique_ptr<TPSPascalCompilerMessage> message) {
  message->SetPosition(parser_.TokenPos(), parser_.Row(), parser_.Col());
  if (parserHadError_) {
    // After a lexical error the tokenizer's message is the one reported.
    scratchMessage_ = std::move(message);
    return *scratchMessage_;
  }
  messages_.push_back(std::move(message));
  return *messages_.back();
}

TPSPascalCompilerMessage& TPSPascalCompiler::AddError(TPSPascalCompilerErrorType code, const std::string& param) {
  auto m = std::make_unique<TPSPascalCompilerError>(code);
  m->Param = param;
  return Append(std::move(m));
}

TPSPascalCompilerMessage& TPSPascalCompiler::AddWarning(TPSPascalCompilerWarningType code, const std::string& param) {
  auto m = std::make_unique<TPSPascalCompilerWarning>(code);
  m->Param = param;
  return Append(std::move(m));
}

TPSPascalCompilerMessage& TPSPascalCompiler::AddHint(TPSPascalCompilerHintType code, const std::string& param) {
  auto m = std::make_unique<TPSPascalCompilerHint>(code);
  m->Param = param;
  return Append(std::move(m));
}

const TPSPascalCompilerMessage* TPSPascalCompiler::MessageAt(std::size_t index) const {
  return index < messages_.size() ? messages_[index].get() : nullptr;
}

bool TPSPascalCompiler::HasErrors() const {
  for (const auto& m : messages_)
    if (dynamic_cast<const TPSPascalCompilerError*>(m.get())) return true;
  return false;
}

void TPSPascalCompiler::OnLexError(TPSParserErrorKind kind) {
  switch (kind) {
  case TPSParserErrorKind::CommentError: AddError(ecCommentError); break;
  case TPSParserErrorKind::StringError: AddError(ecStringError); break;
  case TPSParserErrorKind::CharError: AddError(ecCharError); break;
  default: AddError(ecSyntaxError);
  }
  parserHadError_ = true;
}

// ------------------------------------------------------------------ lists

TPSType* TPSPascalCompiler::AppendType(std::unique_ptr<TPSType> type) {
  TPSType* t = type.get();
  if (!t->Name.empty()) {
    typesLatest_[t->Name] = t;
    typesFirst_.try_emplace(t->Name, t);
  }
  if (typeid(*t) == typeid(TPSType) && !baseTypeIndex_[t->BaseType]) baseTypeIndex_[t->BaseType] = t;
  if (t->BaseType == btArray && (t->Name.empty() || t->Name[0] != '!')) {
    auto* element = static_cast<TPSArrayType*>(t)->ElementType;
    if (element) dynArrayByElement_.try_emplace(element, t);
  }
  types_.push_back(std::move(type));
  return t;
}

TPSRegProc* TPSPascalCompiler::AppendRegProc(TPSRegProc&& proc) {
  TPSRegProc& p = regProcs_.Make(std::move(proc));
  regProcIndex_[p.Name] = &p;
  return &p;
}

void TPSPascalCompiler::RenameRegProc(TPSRegProc& proc, std::string_view newName) {
  const std::string oldName = proc.Name;
  proc.Name = FastUpperCase(newName);
  proc.NameHash = MakeHash(proc.Name);
  auto it = regProcIndex_.find(oldName);
  if (it != regProcIndex_.end() && it->second == &proc) {
    regProcIndex_.erase(it);
    for (std::size_t i = regProcs_.size(); i-- > 0;)
      if (regProcs_[i].Name == oldName) {
        regProcIndex_[oldName] = &regProcs_[i];
        break;
      }
  }
  regProcIndex_[proc.Name] = &proc;
}

int TPSPascalCompiler::AppendProcedure(std::unique_ptr<TPSProcedure> proc) {
  const int index = static_cast<int>(procs_.size());
  if (auto* internal = dynamic_cast<TPSInternalProcedure*>(proc.get())) {
    procIndex_[internal->Name] = index;
    internalProcIndex_.try_emplace(internal->Name, index);
  } else if (auto* external = dynamic_cast<TPSExternalProcedure*>(proc.get())) {
    if (external->RegProc) procIndex_[external->RegProc->Name] = index;
  }
  procs_.push_back(std::move(proc));
  return index;
}

TPSVar* TPSPascalCompiler::AppendVar(std::unique_ptr<TPSVar> var) {
  TPSVar* v = var.get();
  varIndex_[v->Name] = static_cast<int>(vars_.size());
  vars_.push_back(std::move(var));
  return v;
}

TPSConstant* TPSPascalCompiler::AppendConstant(std::unique_ptr<TPSConstant> constant) {
  TPSConstant* c = constant.get();
  constIndex_[c->Name] = c;
  constants_.push_back(std::move(constant));
  return c;
}

// ---------------------------------------------------------------- lookups

namespace {

TPSType* ResolveLinks(TPSType* t) {
  // A link always targets a resolved type; the bound only guards misuse.
  for (int i = 0; t && t->BaseType == btTypeLink && i < 64; ++i) t = static_cast<TPSTypeLink*>(t)->LinkTarget;
  return t;
}

template <typename V>
V Lookup(const NameIndex<V>& index, std::string_view name, V absent) {
  auto it = index.find(name);
  return it == index.end() ? absent : it->second;
}

}  // namespace

TPSType* TPSPascalCompiler::FindType(std::string_view name) const {
  if (!compiling_) return nullptr;
  bool upper = true;
  for (char c : name) upper = upper && !(c >= 'a' && c <= 'z');
  if (upper) return ResolveLinks(Lookup<TPSType*>(typesLatest_, name, nullptr));
  return ResolveLinks(Lookup<TPSType*>(typesLatest_, FastUpperCase(name), nullptr));
}

TPSType* TPSPascalCompiler::FindUpperType(std::string_view upperName) const {
  if (!compiling_) return nullptr;
  return ResolveLinks(Lookup<TPSType*>(typesLatest_, upperName, nullptr));
}

TPSType* TPSPascalCompiler::FindTypeFromFirst(std::string_view upperName) const {
  return Lookup<TPSType*>(typesFirst_, upperName, nullptr);
}

namespace {

// The record class that fits a base-type code. Composite codes always get
// their own class (a set too), so that no code reading a type by its code
// meets a plain record where it expects the fields of a subclass.
std::unique_ptr<TPSType> MakeTypeOfCode(TPSBaseType code) {
  std::unique_ptr<TPSType> t;
  switch (code) {
  case btRecord: t = std::make_unique<TPSRecordType>(); break;
  case btArray: t = std::make_unique<TPSArrayType>(); break;
  case btVariant:
  case btNotificationVariant: t = std::make_unique<TPSVariantType>(); break;
  case btProcPtr: t = std::make_unique<TPSProceduralType>(); break;
  case btStaticArray: t = std::make_unique<TPSStaticArrayType>(); break;
  case btSet: t = std::make_unique<TPSSetType>(); break;
  case btClass: t = std::make_unique<TPSClassType>(); break;
  case btInterface: t = std::make_unique<TPSInterfaceType>(); break;
  case btEnum: t = std::make_unique<TPSEnumType>(); break;
  case btUndefinedClass: t = std::make_unique<TPSUndefinedClassType>(); break;
  case btTypeLink: t = std::make_unique<TPSTypeLink>(); break;
  default: t = std::make_unique<TPSType>();
  }
  t->BaseType = code;
  return t;
}

}  // namespace

TPSType* TPSPascalCompiler::FindBaseType(TPSBaseType code) {
  if (TPSType* first = baseTypeIndex_[code]) return MarkUsed(first);
  TPSType* t = AppendType(MakeTypeOfCode(code));
  if (!baseTypeIndex_[code]) baseTypeIndex_[code] = t;
  return MarkUsed(t);
}

TPSType* TPSPascalCompiler::AddType(std::string_view name, TPSBaseType code) {
  CheckCompiling();
  std::unique_ptr<TPSType> t = MakeTypeOfCode(code);
  t->SetName(name);
  return AppendType(std::move(t));
}

TPSType* TPSPascalCompiler::FindOrDeclareType(std::string_view name, std::string_view declaration) {
  if (TPSType* t = FindType(name)) return t;
  return MarkUsed(RegisterTypeText(name, declaration));
}

TPSType* TPSPascalCompiler::MarkUsed(TPSType* type) {
  type = ResolveLinks(type);
  if (!type || type->Used) return type;
  switch (type->BaseType) {
  case btRecord:
    for (const auto& f : static_cast<TPSRecordType*>(type)->Fields) MarkUsed(f->FieldType);
    break;
  case btArray:
  case btStaticArray: MarkUsed(static_cast<TPSArrayType*>(type)->ElementType); break;
  case btSet: MarkUsed(static_cast<TPSSetType*>(type)->ElementType); break;
  case btProcPtr: {
    auto& sig = static_cast<TPSProceduralType*>(type)->Signature;
    for (const auto& p : sig.Params) MarkUsed(p.ParamType);
    MarkUsed(sig.Result);
    break;
  }
  default: break;
  }
  type->Used = true;
  type->ExportIndex = exportIndexCounter_++;
  return type;
}

int TPSPascalCompiler::FindProc(std::string_view upperName) {
  const int index = Lookup<int>(procIndex_, upperName, -1);
  if (index >= 0) return index;
  TPSRegProc* reg = FindRegProc(upperName);
  if (!reg) return -1;
  auto external = std::make_unique<TPSExternalProcedure>();
  external->RegProc = reg;
  return AppendProcedure(std::move(external));
}

int TPSPascalCompiler::FindInternalProc(std::string_view upperName) const {
  return Lookup<int>(internalProcIndex_, upperName, -1);
}

TPSRegProc* TPSPascalCompiler::FindRegProc(std::string_view upperName) const {
  return Lookup<TPSRegProc*>(regProcIndex_, upperName, nullptr);
}

int TPSPascalCompiler::FindVar(std::string_view upperName) const { return Lookup<int>(varIndex_, upperName, -1); }

TPSConstant* TPSPascalCompiler::FindConstant(std::string_view upperName) const {
  return Lookup<TPSConstant*>(constIndex_, upperName, nullptr);
}

TPSInterface* TPSPascalCompiler::FindInterface(std::string_view upperName) const {
  for (std::size_t i = interfaces_.size(); i-- > 0;)
    if (interfaces_[i]->Name == upperName) return interfaces_[i].get();
  return nullptr;
}

TPSAttributeType* TPSPascalCompiler::FindAttributeType(std::string_view upperName) const {
  for (std::size_t i = attributeTypes_.size(); i-- > 0;)
    if (attributeTypes_[i]->Name == upperName) return attributeTypes_[i].get();
  return nullptr;
}

bool TPSPascalCompiler::CheckDuplicate(std::string_view upperName, unsigned kinds) const {
  if (upperName == "RESULT") return true;
  if ((kinds & dkTypes) && typesLatest_.count(upperName)) return true;
  if ((kinds & dkProcedures) && procIndex_.count(upperName)) return true;
  if ((kinds & dkVariables) && varIndex_.count(upperName)) return true;
  if ((kinds & dkConstants) && constIndex_.count(upperName)) return true;
  return false;
}

// ----------------------------------------------------------------- driver

bool TPSPascalCompiler::ReadOutput(std::string& out) const {
  if (output_.empty()) return false;
  out = output_;
  return true;
}

void TPSPascalCompiler::CheckCompiling() const {
  if (!compiling_) throw EPSCompilerException("This function can only be called from within the OnUses event");
}

void TPSPascalCompiler::Reset(std::string_view text) {
  WithCount = -1;
  TryCount = 0;
  HandlerCount = 0;
  nesting_ = 0;
  exportIndexCounter_ = 0;
  isUnit_ = false;
  debugOutput_.clear();
  debugData_ = {};
  output_.clear();
  messages_.clear();
  scratchMessage_.reset();
  parserHadError_ = false;
  parser_.SetScriptText(text);
}

void TPSPascalCompiler::BeginLists() {
  compiling_ = true;
  // Room for the built-ins and the SYSTEM declarations (about 40 types, 170
  // routines and 50 constants) without growing.
  typesLatest_.reserve(56);
  typesFirst_.reserve(56);
  regProcIndex_.reserve(224);
  procIndex_.reserve(16);
  constIndex_.reserve(56);
  types_.reserve(56);
  constants_.reserve(56);
  auto main = std::make_unique<TPSInternalProcedure>();
  main->OriginalName = "Main Proc";
  main->Name = "!MAIN";
  main->NameHash = MakeHash(main->Name);
  mainProc_ = main.get();
  mainProcNo_ = AppendProcedure(std::move(main));
  globalBlock_ = std::make_unique<TPSBlockInfo>();
  globalBlock_->SubType = bkMainBegin;
  globalBlock_->ProcNo = mainProcNo_;
  globalBlock_->Proc = mainProc_;
}

void TPSPascalCompiler::Cleanup() {
  if (compiling_ && OnBeforeCleanup) OnBeforeCleanup(*this);
  globalBlock_.reset();
  mainProc_ = nullptr;
  mainProcNo_ = -1;
  booleanType_ = nullptr;
  typesLatest_.clear();
  typesFirst_.clear();
  regProcIndex_.clear();
  procIndex_.clear();
  internalProcIndex_.clear();
  varIndex_.clear();
  constIndex_.clear();
  baseTypeIndex_.fill(nullptr);
  dynArrayByElement_.clear();
  regProcs_.Clear();
  constants_.clear();
  vars_.clear();
  procs_.clear();
  types_.clear();
  interfaces_.clear();
  classes_.clear();
  attributeTypes_.clear();
  compiling_ = false;
}

bool TPSPascalCompiler::CallUses(const std::string& upperName) {
  if (!OnUses) return true;
  try {
    return OnUses(*this, upperName);
  } catch (const std::exception& e) {
    AddError(ecCustomError, e.what());
    return false;
  }
}

bool TPSPascalCompiler::CompileText(std::string_view text) {
  Cleanup();
  Reset(text);
  BeginLists();
  struct CleanupAtEnd {
    TPSPascalCompiler& c;
    ~CleanupAtEnd() { c.Cleanup(); }
  } cleanupAtEnd{*this};

  try {
    DefinePredefinedTypes();
    DefineBuiltIns();
  } catch (const EPSCompilerException& e) {
    AddError(ecInternalError, e.what());
    return false;
  }
  if (!CallUses("SYSTEM")) return false;
  return CompileSections() && CheckAfterParsing();
}

// name-heading -> (PROGRAM | UNIT) ident ;
bool TPSPascalCompiler::ReadNameHeading() {
  parser_.NextToken();
  if (!Expect(CSTI_Identifier, ecIdentifierExpected)) return false;
  return Expect(CSTI_SemiColon, ecSemicolonExpected);
}

// heading-part -> PROGRAM ident ; | UNIT ident ; | INTERFACE | IMPLEMENTATION
// Each only where the place allows it (a unit only with AllowUnit).
TPSPascalCompiler::SectionStep TPSPascalCompiler::ReadHeadingPart(SectionPlace& place) {
  switch (parser_.TokenKind()) {
  case CSTII_program:
    if (place != SectionPlace::Start) return SectionStep::NotHere;
    place = SectionPlace::AfterProgram;
    return ReadNameHeading() ? SectionStep::Read : SectionStep::Failed;
  case CSTII_unit:
    if (place != SectionPlace::Start || !AllowUnit) return SectionStep::NotHere;
    place = SectionPlace::AfterUnit;
    isUnit_ = true;
    return ReadNameHeading() ? SectionStep::Read : SectionStep::Failed;
  case CSTII_interface:
    if (place != SectionPlace::AfterUnit) return SectionStep::NotHere;
    place = SectionPlace::AfterInterface;
    parser_.NextToken();
    return SectionStep::Read;
  case CSTII_implementation:
    if (place != SectionPlace::AfterInterface && place != SectionPlace::InInterface) return SectionStep::NotHere;
    place = SectionPlace::AfterImplementation;
    parser_.NextToken();
    return SectionStep::Read;
  default: return SectionStep::NotHere;
  }
}

// routine-declaration -> [attributes] (PROCEDURE | FUNCTION) ...
// In an interface part every routine is a forward declaration.
bool TPSPascalCompiler::ReadRoutineDeclaration(SectionPlace& place) {
  const bool forced = place == SectionPlace::AfterInterface || place == SectionPlace::InInterface;
  if (!forced) place = SectionPlace::Declarations;
  std::unique_ptr<TPSAttributes> attributes = ReadAttributes();
  if (!attributes) return false;
  if (parser_.TokenKind() != CSTII_procedure && parser_.TokenKind() != CSTII_function) {
    AddError(ecBeginExpected);
    return false;
  }
  return ProcessFunction(forced, std::move(attributes));
}

// declaration -> uses | label-section | var-section | const-section
//              | type-section | routine-declaration
// `uses` only before other declarations or right after `interface`.
TPSPascalCompiler::SectionStep TPSPascalCompiler::ReadDeclaration(SectionPlace& place) {
  const TPSPasToken kind = parser_.TokenKind();
  if (kind == CSTII_procedure || kind == CSTII_function || kind == CSTI_OpenBlock)
    return ReadRoutineDeclaration(place) ? SectionStep::Read : SectionStep::Failed;
  if (kind == CSTII_uses && place > SectionPlace::AfterUnit && place != SectionPlace::AfterInterface)
    return SectionStep::NotHere;
  if (kind != CSTII_uses && kind != CSTII_label && kind != CSTII_var && kind != CSTII_const && kind != CSTII_type)
    return SectionStep::NotHere;
  const bool inInterface = place == SectionPlace::AfterInterface || place == SectionPlace::InInterface;
  place = inInterface ? SectionPlace::InInterface : SectionPlace::Declarations;
  bool ok = false;
  switch (kind) {
  case CSTII_uses: ok = ProcessUses(); break;
  case CSTII_label: ok = ProcessLabelSection(*mainProc_); break;
  case CSTII_var: ok = ProcessVarSection(nullptr); break;
  case CSTII_const: ok = ProcessConstSection(); break;
  default: ok = ProcessTypeSection(); break;
  }
  return ok ? SectionStep::Read : SectionStep::Failed;
}

// program -> [PROGRAM ident ;] {declaration} main-block
// unit    -> UNIT ident ; [INTERFACE {declaration}] [IMPLEMENTATION] {declaration} END .
// With AllowNoBegin a program may end in `END .`, with AllowNoEnd at the
// end of the text.
bool TPSPascalCompiler::CompileSections() {
  SectionPlace place = SectionPlace::Start;
  for (;;) {
    switch (parser_.TokenKind()) {
    case CSTI_EOF:
      if (parserHadError_) return false;
      if (AllowNoEnd) return true;
      AddError(ecUnexpectedEndOfFile);
      return false;
    case CSTII_begin:
      mainProc_->DeclarePos = static_cast<std::int32_t>(parser_.TokenPos());
      mainProc_->DeclareRow = parser_.Row();
      mainProc_->DeclareCol = parser_.Col();
      return ProcessMainBlock();
    case CSTII_end:
      if (!AllowNoBegin && !isUnit_) break;
      parser_.NextToken();
      if (parser_.TokenKind() != CSTI_Period) {
        AddError(ecPeriodExpected);
        return false;
      }
      return true;
    default: {
      SectionStep step = ReadHeadingPart(place);
      if (step == SectionStep::NotHere) step = ReadDeclaration(place);
      if (step == SectionStep::Failed) return false;
      if (step == SectionStep::Read) continue;
      break;
    }
    }
    AddError(ecBeginExpected);
    return false;
  }
}

bool TPSPascalCompiler::CheckAfterParsing() {
  if (!ResolveLabels(*mainProc_)) return false;
  for (const auto& p : procs_) {
    auto* internal = dynamic_cast<TPSInternalProcedure*>(p.get());
    if (internal && internal->Forwarded) {
      AddError(ecUnsatisfiedForward, internal->OriginalName)
          .SetPosition(static_cast<std::uint32_t>(internal->DeclarePos), internal->DeclareRow, internal->DeclareCol);
      return false;
    }
  }
  if (OnExportCheck) {
    for (const auto& p : procs_) {
      auto* internal = dynamic_cast<TPSInternalProcedure*>(p.get());
      if (internal && !OnExportCheck(*this, *internal, ExportDeclaration(internal->Decl))) return false;
    }
  }
  for (const auto& v : vars_)
    if (!v->Used)
      AddHint(ehVariableNotUsed, v->OrgName)
          .SetPosition(static_cast<std::uint32_t>(v->DeclarePos), v->DeclareRow, v->DeclareCol);
  return WriteOutput();
}
