// The output image: header, type table, procedure table, variable table and
// the code of every script procedure; and the debug names kept beside it.
#include "compiler/image.h"

#include <algorithm>
#include <unordered_map>

#include "compiler/emitter.h"
#include "compiler/expressions.h"

namespace {

using qcode::AppendByte;
using qcode::AppendLong;

void AppendString(std::string& out, const std::string& s) {
  AppendLong(out, static_cast<std::uint32_t>(s.size()));
  out += s;
}

void AppendAttributes(TPSPascalCompiler& c, std::string& out, const TPSAttributes& attributes) {
  AppendLong(out, static_cast<std::uint32_t>(attributes.Count()));
  for (const auto& a : attributes.Items) {
    AppendString(out, a->AttribType ? a->AttribType->Name : std::string());
    AppendLong(out, static_cast<std::uint32_t>(a->Values.size()));
    for (const ConstValue& v : a->Values) AppendConstant(c, out, v);
  }
}

std::uint8_t TypeCode(const TPSType& t) {
  std::uint8_t code = t.BaseType;
  if (t.BaseType == btEnum) {
    const std::uint32_t bytes = EnumStorageBytes(static_cast<const TPSEnumType&>(t));
    code = bytes == 1 ? btU8 : bytes == 2 ? btU16 : btU32;
  } else if (t.BaseType == btNotificationVariant || t.BaseType == btType) {
    code = btU32;
  }
  return t.ExportName ? static_cast<std::uint8_t>(code + 128) : code;
}

std::uint32_t SetMembers(const TPSSetType& t) {
  if (t.ElementType && t.ElementType->BaseType == btEnum)
    return static_cast<const TPSEnumType*>(t.ElementType)->HighValue + 1;
  return 256;
}

void WriteTypeEntry(TPSPascalCompiler& c, std::string& out, TPSType& t) {
  AppendByte(out, TypeCode(t));
  switch (t.BaseType) {
  case btInterface: {
    auto& it = static_cast<TPSInterfaceType&>(t);
    for (std::uint8_t b : it.Interface ? it.Interface->Guid : std::array<std::uint8_t, 16>{}) AppendByte(out, b);
    break;
  }
  case btClass: {
    auto& ct = static_cast<TPSClassType&>(t);
    AppendString(out, ct.Class ? ct.Class->Name : std::string());
    break;
  }
  case btProcPtr: {
    std::string modes(1, '\0');
    if (auto* pt = dynamic_cast<TPSProceduralType*>(&t)) {
      modes[0] = pt->Signature.Result ? '\1' : '\0';
      for (const auto& param : pt->Signature.Params) modes.push_back(param.Mode != pmIn ? '\1' : '\0');
    }
    AppendString(out, modes);
    break;
  }
  case btArray:
    AppendLong(out, static_cast<std::uint32_t>(c.MarkUsed(static_cast<TPSArrayType&>(t).ElementType)->ExportIndex));
    break;
  case btStaticArray: {
    auto& st = static_cast<TPSStaticArrayType&>(t);
    AppendLong(out, static_cast<std::uint32_t>(c.MarkUsed(st.ElementType)->ExportIndex));
    AppendLong(out, static_cast<std::uint32_t>(st.Length));
    AppendLong(out, static_cast<std::uint32_t>(st.StartOffset));
    break;
  }
  case btRecord: {
    auto& rt = static_cast<TPSRecordType&>(t);
    AppendLong(out, static_cast<std::uint32_t>(rt.Fields.size()));
    for (const auto& f : rt.Fields) AppendLong(out, static_cast<std::uint32_t>(c.MarkUsed(f->FieldType)->ExportIndex));
    break;
  }
  case btSet: AppendLong(out, SetMembers(static_cast<TPSSetType&>(t))); break;
  default: break;
  }
  if (t.ExportName) AppendString(out, t.Name);
  AppendAttributes(c, out, t.Attributes);
}

}  // namespace

// Debug names: every procedure's name (none for the main one), then every
// global variable's.
void TPSPascalCompiler::WriteDebugNames() {
  debugOutput_.assign(1, '\0');
  for (const auto& p : procs_) {
    if (auto* internal = dynamic_cast<TPSInternalProcedure*>(p.get())) {
      if (internal->Name != "!MAIN") debugOutput_ += internal->OriginalName;
    } else {
      debugOutput_ += static_cast<TPSExternalProcedure*>(p.get())->RegProc->OrgName;
    }
    debugOutput_ += '\1';
  }
  debugOutput_ += std::string("\0\1", 2);
  for (const auto& v : vars_) debugOutput_ += v->OrgName + '\1';
  debugOutput_ += '\0';
}

// What a run needs beside the image: names and statement marks.
void TPSPascalCompiler::KeepDebugData() {
  debugData_.Procs.resize(procs_.size());
  for (size_t i = 0; i < procs_.size(); ++i) {
    auto* internal = dynamic_cast<TPSInternalProcedure*>(procs_[i].get());
    if (!internal) continue;
    ProcDebugData& proc = debugData_.Procs[i];
    if (static_cast<int>(i) != mainProcNo_) proc.Name = internal->OriginalName;
    proc.Statements = std::move(internal->Statements);
    for (const TPSParameterDecl& param : internal->Decl.Params) proc.Params.push_back(param.OrgName);
    for (const auto& local : internal->ProcVars) proc.Locals.push_back(local->OrgName);
  }
  debugData_.VarNames.reserve(vars_.size());
  for (const auto& v : vars_) debugData_.VarNames.push_back(v->OrgName);
  debugData_.MainProcNo = mainProcNo_;
}

// The names a debugger shows values with, by type number: type names,
// enumeration members (in ordinal order) and record fields.
void TPSPascalCompiler::KeepTypeDebugData(const std::vector<TPSType*>& used) {
  std::unordered_map<const TPSType*, std::vector<std::string>> members;
  for (const auto& c : constants_)
    if (c->Value.Type && c->Value.Type->BaseType == btEnum) {
      auto& names = members[c->Value.Type];
      if (c->Value.Int < 0 || c->Value.Int > 65535) continue;  // LongBool's values are not members
      const auto ordinal = static_cast<std::size_t>(c->Value.Int);
      if (ordinal >= names.size()) names.resize(ordinal + 1);
      names[ordinal] = c->OrgName;
    }
  debugData_.Types.assign(used.size(), {});
  for (std::size_t i = 0; i < used.size(); ++i) {
    const TPSType* t = used[i];
    if (!t) continue;
    TypeDebugData& d = debugData_.Types[i];
    d.Name = t->OriginalName.empty() ? t->Name : t->OriginalName;
    if (t->BaseType == btEnum) {
      auto it = members.find(t);
      if (it != members.end()) d.Members = it->second;
    } else if (t->BaseType == btRecord) {
      for (const auto& f : static_cast<const TPSRecordType*>(t)->Fields) d.Fields.push_back(f->FieldOrgName);
    } else if (t->BaseType == btSet) {
      const TPSType* e = static_cast<const TPSSetType*>(t)->ElementType;
      while (e && e->BaseType == btTypeLink) e = static_cast<const TPSTypeLink*>(e)->LinkTarget;
      if (e && e->BaseType == btEnum) {
        auto it = members.find(e);
        if (it != members.end()) d.Members = it->second;
      }
      d.SetOfChar = e && e->BaseType == btChar;
    }
  }
}

// Every type the tables refer to is numbered before the header counts them;
// the types by export index (a gap stays null). `pointerType` is the last
// pointer type, which variables saved as pointers use.
std::vector<TPSType*> TPSPascalCompiler::NumberUsedTypes(TPSType*& pointerType) {
  for (const auto& v : vars_) MarkUsed(v->VarType);
  pointerType = nullptr;
  for (const auto& t : types_)
    if (t->BaseType == btPointer) pointerType = t.get();
  for (const auto& v : vars_)
    if (v->SaveAsPointer && pointerType) MarkUsed(pointerType);
  std::vector<TPSType*> used(static_cast<size_t>(exportIndexCounter_), nullptr);
  for (const auto& t : types_)
    if (t->Used && t->BaseType != btTypeLink && t->ExportIndex >= 0 && t->ExportIndex < exportIndexCounter_)
      used[t->ExportIndex] = t.get();
  return used;
}

namespace {
// A registered routine's name in the image: its length byte, then the bytes.
void AppendShortName(std::string& out, const std::string& name) {
  std::uint8_t n = static_cast<std::uint8_t>(name.size());
  AppendByte(out, n);
  out.append(name, 0, n);
}
}  // namespace

// proc-entry -> flags (2: script routine with code offset and size to fill
//               in, name, declaration | 3: imported with a declaration | 1:
//               registered by name) [attributes]
void TPSPascalCompiler::WriteProcEntry(std::string& out, TPSProcedure& proc) {
  std::uint8_t attributesFlag = proc.Attributes.Count() ? 4 : 0;
  if (auto* internal = dynamic_cast<TPSInternalProcedure*>(&proc)) {
    AppendByte(out, 2 | attributesFlag);
    AppendLong(out, 0);
    AppendLong(out, 0);
    AppendString(out, internal->Name);
    AppendString(out, ExportDeclaration(internal->Decl));
  } else {
    TPSRegProc& reg = *static_cast<TPSExternalProcedure&>(proc).RegProc;
    if (!reg.ImportDecl.empty()) {
      AppendByte(out, 3 | attributesFlag);
      if (reg.ExportName) AppendShortName(out, reg.Name);
      else AppendByte(out, 0);
      AppendString(out, reg.ImportDecl);
    } else {
      AppendByte(out, 1 | attributesFlag);
      AppendShortName(out, reg.Name);
    }
  }
  if (attributesFlag) AppendAttributes(*this, out, proc.Attributes);
}

// var-entry -> type-index (0 | 1 export-name)
void TPSPascalCompiler::WriteVarEntries(std::string& out, TPSType* pointerType) {
  for (const auto& v : vars_) {
    TPSType* type = v->SaveAsPointer && pointerType ? pointerType : MarkUsed(v->VarType);
    AppendLong(out, static_cast<std::uint32_t>(type->ExportIndex));
    if (v->ExportName.empty()) {
      AppendByte(out, 0);
    } else {
      AppendByte(out, 1);
      AppendString(out, v->ExportName);
    }
  }
}

// The code moves into the image: each buffer is freed once copied, so the
// code is held only once at the peak. Each script routine's entry (at
// `entries`) gets its code's offset and size.
void TPSPascalCompiler::WriteCode(std::string& out, const std::vector<size_t>& entries) {
  size_t codeBytes = 0;
  for (const auto& p : procs_)
    if (auto* internal = dynamic_cast<TPSInternalProcedure*>(p.get()))
      codeBytes += std::max<size_t>(internal->Data.size(), 1);
  out.reserve(out.size() + codeBytes);
  for (size_t i = 0; i < procs_.size(); ++i) {
    auto* internal = dynamic_cast<TPSInternalProcedure*>(procs_[i].get());
    if (!internal) continue;
    if (internal->Data.empty()) qcode::AppendOp(internal->Data, qcode::Op::Return);
    qcode::StoreLong(out, entries[i] + 1, static_cast<std::uint32_t>(out.size()));
    qcode::StoreLong(out, entries[i] + 5, static_cast<std::uint32_t>(internal->Data.size()));
    out += internal->Data;
    std::string().swap(internal->Data);
  }
}

bool TPSPascalCompiler::FailTypeNumbering() {
  AddError(ecInternalError, "type numbering");
  output_.clear();
  debugData_ = {};
  return false;
}

// image -> header types procs vars code
// header -> magic build type-count proc-count var-count main-proc 0
bool TPSPascalCompiler::WriteOutput() {
  if (OnBeforeOutput && !OnBeforeOutput(*this)) return false;
  WriteDebugNames();
  if (RecordStatements) KeepDebugData();
  TPSType* pointerType = nullptr;
  const std::vector<TPSType*> used = NumberUsedTypes(pointerType);
  if (RecordStatements) KeepTypeDebugData(used);

  std::string& out = output_;
  out.clear();
  AppendLong(out, qimage::Magic);
  AppendLong(out, qimage::FormatBuild);
  AppendLong(out, static_cast<std::uint32_t>(used.size()));
  AppendLong(out, static_cast<std::uint32_t>(procs_.size()));
  AppendLong(out, static_cast<std::uint32_t>(vars_.size()));
  AppendLong(out, static_cast<std::uint32_t>(mainProcNo_));
  AppendLong(out, 0);
  for (TPSType* t : used) {
    if (!t) return FailTypeNumbering();
    WriteTypeEntry(*this, out, *t);
  }
  std::vector<size_t> entries(procs_.size(), 0);
  for (size_t i = 0; i < procs_.size(); ++i) {
    entries[i] = out.size();
    WriteProcEntry(out, *procs_[i]);
  }
  WriteVarEntries(out, pointerType);
  WriteCode(out, entries);
  // A type first used while the tables were written would be missing.
  if (exportIndexCounter_ != static_cast<std::int32_t>(used.size())) return FailTypeNumbering();
  return true;
}
