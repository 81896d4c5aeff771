// Script procedure and function declarations: header, parameters, result,
// forward, external, export, local sections and the body.
#include "compiler/emitter.h"
#include "compiler/expressions.h"
#include "compiler/paramlist.h"

namespace {

// What a routine's heading declares, and the forward declaration it may
// complete.
struct RoutineHeading {
  bool isFunction = false;
  std::int32_t declPos = 0;
  std::uint32_t declRow = 0;
  std::uint32_t declCol = 0;
  std::string orgName;
  std::string name;  // upper case
  int forwardNo = -1;
  TPSInternalProcedure* forward = nullptr;  // a forward declaration of this name
  TPSParametersDecl decl;
};

// routine-name -> ident ; a new name, or that of a forward declaration
bool ReadRoutineName(TPSPascalCompiler& c, RoutineHeading& h) {
  TPSPascalParser& p = c.Parser();
  if (p.TokenKind() != CSTI_Identifier) {
    c.AddError(ecIdentifierExpected);
    return false;
  }
  h.declPos = static_cast<std::int32_t>(p.TokenPos());
  h.declRow = p.Row();
  h.declCol = p.Col();
  h.orgName = p.RawText();
  h.name = p.TokenText();
  h.forwardNo = c.FindInternalProc(h.name);
  if (h.forwardNo >= 0) {
    auto* found = static_cast<TPSInternalProcedure*>(c.Procedures()[h.forwardNo].get());
    if (found->Forwarded) h.forward = found;
  }
  if (!h.forward && c.CheckDuplicate(h.name, dkTypes | dkProcedures | dkVariables | dkConstants)) {
    c.AddError(ecDuplicateIdentifier, h.name);
    return false;
  }
  p.NextToken();
  return true;
}

// params -> "(" group {";" group} ")" ; group -> [CONST | OUT | VAR] name {"," name} ":" type
// A parameter may not repeat the routine's name, Result or another parameter.
bool ReadRoutineParameters(TPSPascalCompiler& c, RoutineHeading& h) {
  TPSPascalParser& p = c.Parser();
  std::vector<std::string> pending;  // names of the group being read, as written
  TPSParameterMode groupMode = pmIn;
  std::int32_t groupPos = 0;
  std::uint32_t groupRow = 0, groupCol = 0;
  auto onName = [&](TPSParameterMode mode) {
    if (pending.empty()) {
      groupMode = mode;
      groupPos = static_cast<std::int32_t>(p.TokenPos());
      groupRow = p.Row();
      groupCol = p.Col();
    }
    const std::string& upper = p.TokenText();
    bool duplicate = upper == "RESULT" || upper == h.name;
    for (const auto& earlier : h.decl.Params) duplicate = duplicate || earlier.Name == upper;
    for (const auto& other : pending) duplicate = duplicate || FastUpperCase(other) == upper;
    if (duplicate) {
      c.AddError(ecDuplicateIdentifier, p.RawText());
      return false;
    }
    if (c.OnUseVariable)
      c.OnUseVariable(c, 1, static_cast<int>(h.decl.ParamCount() + pending.size()) + (h.isFunction ? 1 : 0), -1,
                      p.TokenPos(), {});
    pending.push_back(p.RawText());
    return true;
  };
  auto onType = [&] {
    TPSType* type = c.MarkUsed(c.ReadType("", p));
    if (!type) return false;
    for (const std::string& org : pending) {
      TPSParameterDecl& param = h.decl.AddParam();
      param.SetOrgName(org);
      param.Mode = groupMode;
      param.ParamType = type;
      param.DeclarePos = groupPos;
      param.DeclareRow = groupRow;
      param.DeclareCol = groupCol;
    }
    pending.clear();
    return true;
  };
  auto onError = [&](TPSPascalCompilerErrorType code) { c.AddError(code); };
  return ReadParameterList(p, ParameterListRules{}, onName, onType, onError);
}

// heading -> (PROCEDURE | FUNCTION) name [params] [":" type] ";"
bool ReadRoutineHeading(TPSPascalCompiler& c, RoutineHeading& h) {
  TPSPascalParser& p = c.Parser();
  h.isFunction = p.TokenKind() == CSTII_function;
  p.NextToken();
  if (!ReadRoutineName(c, h) || !ReadRoutineParameters(c, h)) return false;
  if (h.isFunction) {
    if (!c.Expect(CSTI_Colon, ecColonExpected)) return false;
    h.decl.Result = c.MarkUsed(c.ReadType("", p));
    if (!h.decl.Result) return false;
  }
  return c.Expect(CSTI_SemiColon, ecSemicolonExpected);
}

// The text of a string token: its quotes dropped, each '' made one '.
std::string StringTokenText(const std::string& raw) {
  std::string text;
  for (size_t i = 1; i + 1 < raw.size(); ++i) {
    text.push_back(raw[i]);
    if (raw[i] == '\'') ++i;
  }
  return text;
}

// external-directive -> EXTERNAL string ";"
// The host's hook turns the string into a registered routine.
bool ReadExternalDirective(TPSPascalCompiler& c, RoutineHeading& h, std::unique_ptr<TPSAttributes>& attributes) {
  TPSPascalParser& p = c.Parser();
  p.NextToken();
  if (p.TokenKind() != CSTI_String) {
    c.AddError(ecStringExpected);
    return false;
  }
  const std::string importText = StringTokenText(p.TokenText());
  p.NextToken();
  // Without a host hook nothing can be imported: the declaration is read
  // to its `;` and fails there.
  if (p.TokenKind() != CSTI_SemiColon || !c.OnExternalProc) {
    c.AddError(ecSemicolonExpected);
    return false;
  }
  TPSRegProc* reg = c.OnExternalProc(c, h.decl, h.orgName, importText);
  if (!reg) {
    c.AddError(ecCustomError, "");
    return false;
  }
  p.NextToken();
  auto external = std::make_unique<TPSExternalProcedure>();
  external->RegProc = reg;
  external->Attributes.TakeFrom(*attributes);
  c.AppendProcedure(std::move(external));
  return true;
}

std::unique_ptr<TPSInternalProcedure> NewProcedure(const RoutineHeading& h, TPSAttributes& attributes) {
  auto proc = std::make_unique<TPSInternalProcedure>();
  proc->SetName(h.orgName);
  proc->DeclarePos = h.declPos;
  proc->DeclareRow = h.declRow;
  proc->DeclareCol = h.declCol;
  proc->Decl.Assign(h.decl);
  proc->Attributes.TakeFrom(attributes);
  return proc;
}

// forward-directive -> FORWARD ";"   (absent in an interface part)
bool ReadForwardDirective(TPSPascalCompiler& c, RoutineHeading& h, bool alwaysForward,
                          std::unique_ptr<TPSAttributes>& attributes) {
  if (h.forward) {
    c.AddError(ecBeginExpected);
    return false;
  }
  if (!alwaysForward) {
    c.Parser().NextToken();
    if (!c.Expect(CSTI_SemiColon, ecSemicolonExpected)) return false;
  }
  auto proc = NewProcedure(h, *attributes);
  proc->Forwarded = true;
  c.AppendProcedure(std::move(proc));
  return true;
}

// The procedure a body belongs to: the forward declaration it completes,
// whose header must match, or a new one. Null after an error.
TPSInternalProcedure* ProcedureForBody(TPSPascalCompiler& c, RoutineHeading& h,
                                       std::unique_ptr<TPSAttributes>& attributes, int& procNo) {
  if (!h.forward) {
    auto fresh = NewProcedure(h, *attributes);
    TPSInternalProcedure* proc = fresh.get();
    procNo = c.AppendProcedure(std::move(fresh));
    return proc;
  }
  if (!h.forward->Decl.Same(&h.decl)) {
    c.AddError(ecForwardParameterMismatch);
    return nullptr;
  }
  h.forward->Forwarded = false;
  h.forward->Decl.Assign(h.decl);  // the body uses the names of its own header
  h.forward->Attributes.TakeFrom(*attributes);
  procNo = h.forwardNo;
  return h.forward;
}

// local-sections -> [EXPORT ";"] {var-section | label-section} ; up to BEGIN
bool ReadLocalSections(TPSPascalCompiler& c, TPSInternalProcedure& proc) {
  TPSPascalParser& p = c.Parser();
  if (p.TokenKind() == CSTII_export) {
    p.NextToken();
    if (!c.Expect(CSTI_SemiColon, ecSemicolonExpected)) return false;
  }
  for (;;) {
    if (p.TokenKind() == CSTII_var) {
      if (!c.ProcessVarSection(&proc)) return false;
    } else if (p.TokenKind() == CSTII_label) {
      if (!c.ProcessLabelSection(proc)) return false;
    } else if (p.TokenKind() == CSTII_begin) {
      return true;
    } else {
      c.AddError(ecBeginExpected);
      return false;
    }
  }
}

// body -> BEGIN statements END ";"
bool CompileRoutineBody(TPSPascalCompiler& c, TPSInternalProcedure& proc, int procNo) {
  TPSPascalParser& p = c.Parser();
  // The locals are the first entries on the routine's stack; making them
  // belongs to the body's `begin`.
  if (c.RecordStatements) proc.Statements.push_back({0, p.Row(), p.Col()});
  for (const auto& local : proc.ProcVars) {
    qcode::AppendOp(proc.Data, qcode::Op::PushType);
    qcode::AppendLong(proc.Data, static_cast<std::uint32_t>(c.MarkUsed(local->VarType)->ExportIndex));
  }
  TPSBlockInfo block(&c.GlobalBlock());
  block.SubType = bkProcBegin;
  block.ProcNo = procNo;
  block.Proc = &proc;
  {
    TPSCodeGen gen(c, block);
    p.NextToken();
    if (!gen.CompileBody(bkProcBegin)) return false;
  }
  p.NextToken();
  return c.Expect(CSTI_SemiColon, ecSemicolonExpected);
}

// Hints for the locals and the result that the body never used.
void HintUnusedLocals(TPSPascalCompiler& c, const TPSInternalProcedure& proc) {
  for (const auto& local : proc.ProcVars)
    if (!local->Used)
      c.AddHint(ehVariableNotUsed, local->OrgName)
          .SetPosition(static_cast<std::uint32_t>(local->DeclarePos), local->DeclareRow, local->DeclareCol);
  if (proc.Decl.Result && !proc.ResultUsed)
    c.AddHint(ehVariableNotUsed, "Result")
        .SetPosition(static_cast<std::uint32_t>(proc.DeclarePos), proc.DeclareRow, proc.DeclareCol);
}

}  // namespace

// routine -> heading (forward-directive | external-directive | local-sections body)
bool TPSPascalCompiler::ProcessFunction(bool alwaysForward, std::unique_ptr<TPSAttributes> attributes) {
  RoutineHeading heading;
  if (!ReadRoutineHeading(*this, heading)) return false;
  TPSPascalParser& p = Parser();
  if (p.TokenKind() == CSTII_external && !heading.forward) return ReadExternalDirective(*this, heading, attributes);
  if (p.TokenKind() == CSTII_forward || alwaysForward)
    return ReadForwardDirective(*this, heading, alwaysForward, attributes);
  int procNo = -1;
  TPSInternalProcedure* proc = ProcedureForBody(*this, heading, attributes, procNo);
  if (!proc || !ReadLocalSections(*this, *proc) || !CompileRoutineBody(*this, *proc, procNo)) return false;
  HintUnusedLocals(*this, *proc);
  return ResolveLabels(*proc);
}
