// Script procedure and function declarations: header, parameters, result,
// forward, external, export, local sections and the body.
#include "compiler/emitter.h"
#include "compiler/expressions.h"

// routine -> (PROCEDURE | FUNCTION) name [params] [":" type] ";"
//            (FORWARD ";" | EXTERNAL string ";" | [EXPORT ";"] {var-section | label-section} body ";")
// params  -> "(" group {";" group} ")" ; group -> [CONST | OUT | VAR] name {"," name} ":" type
bool TPSPascalCompiler::ProcessFunction(bool alwaysForward, std::unique_ptr<TPSAttributes> attributes) {
  TPSPascalParser& p = Parser();
  const bool isFunction = p.TokenKind() == CSTII_function;
  p.NextToken();
  if (p.TokenKind() != CSTI_Identifier) {
    AddError(ecIdentifierExpected);
    return false;
  }
  const std::int32_t declPos = static_cast<std::int32_t>(p.TokenPos());
  const std::uint32_t declRow = p.Row(), declCol = p.Col();
  const std::string orgName = p.RawText();
  const std::string name = p.TokenText();

  int forwardNo = FindInternalProc(name);
  TPSInternalProcedure* forward = nullptr;
  if (forwardNo >= 0) {
    auto* found = static_cast<TPSInternalProcedure*>(Procedures()[forwardNo].get());
    if (found->Forwarded) forward = found;
  }
  if (!forward && CheckDuplicate(name, dkTypes | dkProcedures | dkVariables | dkConstants)) {
    AddError(ecDuplicateIdentifier, name);
    return false;
  }
  p.NextToken();

  TPSParametersDecl decl;
  if (p.TokenKind() == CSTI_OpenRound) {
    p.NextToken();
    for (;;) {
      TPSParameterMode mode = pmIn;
      if (p.TokenKind() == CSTII_const) p.NextToken();
      else if (p.TokenKind() == CSTII_out) mode = pmOut, p.NextToken();
      else if (p.TokenKind() == CSTII_var) mode = pmInOut, p.NextToken();
      std::vector<std::string> pending;  // names as written
      const std::int32_t groupPos = static_cast<std::int32_t>(p.TokenPos());
      const std::uint32_t groupRow = p.Row(), groupCol = p.Col();
      for (;;) {
        if (p.TokenKind() != CSTI_Identifier) {
          AddError(ecIdentifierExpected);
          return false;
        }
        const std::string& upper = p.TokenText();
        bool duplicate = upper == "RESULT" || upper == name;
        for (const auto& earlier : decl.Params) duplicate = duplicate || earlier.Name == upper;
        for (const auto& other : pending) duplicate = duplicate || FastUpperCase(other) == upper;
        if (duplicate) {
          AddError(ecDuplicateIdentifier, p.RawText());
          return false;
        }
        if (OnUseVariable)
          OnUseVariable(*this, 1,
                        static_cast<int>(decl.ParamCount() + pending.size()) + (isFunction ? 1 : 0), -1,
                        p.TokenPos(), {});
        pending.push_back(p.RawText());
        p.NextToken();
        if (p.TokenKind() != CSTI_Comma) break;
        p.NextToken();
      }
      if (p.TokenKind() != CSTI_Colon) {
        AddError(ecColonExpected);
        return false;
      }
      p.NextToken();
      TPSType* type = MarkUsed(ReadType("", p));
      if (!type) return false;
      for (const std::string& org : pending) {
        TPSParameterDecl& param = decl.AddParam();
        param.SetOrgName(org);
        param.Mode = mode;
        param.ParamType = type;
        param.DeclarePos = groupPos;
        param.DeclareRow = groupRow;
        param.DeclareCol = groupCol;
      }
      if (p.TokenKind() == CSTI_CloseRound) break;
      if (p.TokenKind() != CSTI_SemiColon) {
        AddError(ecSemicolonExpected);
        return false;
      }
      p.NextToken();
    }
    p.NextToken();
  }
  if (isFunction) {
    if (p.TokenKind() != CSTI_Colon) {
      AddError(ecColonExpected);
      return false;
    }
    p.NextToken();
    decl.Result = MarkUsed(ReadType("", p));
    if (!decl.Result) return false;
  }
  if (p.TokenKind() != CSTI_SemiColon) {
    AddError(ecSemicolonExpected);
    return false;
  }
  p.NextToken();

  if (p.TokenKind() == CSTII_external && !forward) {
    p.NextToken();
    if (p.TokenKind() != CSTI_String) {
      AddError(ecStringExpected);
      return false;
    }
    const std::string& raw = p.TokenText();
    std::string importText;
    for (size_t i = 1; i + 1 < raw.size(); ++i) {
      importText.push_back(raw[i]);
      if (raw[i] == '\'') ++i;
    }
    p.NextToken();
    // Without a host hook nothing can be imported: the declaration is read
    // to its `;` and fails there.
    if (p.TokenKind() != CSTI_SemiColon || !OnExternalProc) {
      AddError(ecSemicolonExpected);
      return false;
    }
    TPSRegProc* reg = OnExternalProc(*this, decl, orgName, importText);
    if (!reg) {
      AddError(ecCustomError, "");
      return false;
    }
    p.NextToken();
    auto external = std::make_unique<TPSExternalProcedure>();
    external->RegProc = reg;
    external->Attributes.TakeFrom(*attributes);
    AppendProcedure(std::move(external));
    return true;
  }

  if (p.TokenKind() == CSTII_forward || alwaysForward) {
    if (forward) {
      AddError(ecBeginExpected);
      return false;
    }
    if (!alwaysForward) {
      p.NextToken();
      if (p.TokenKind() != CSTI_SemiColon) {
        AddError(ecSemicolonExpected);
        return false;
      }
      p.NextToken();
    }
    auto proc = std::make_unique<TPSInternalProcedure>();
    proc->SetName(orgName);
    proc->DeclarePos = declPos;
    proc->DeclareRow = declRow;
    proc->DeclareCol = declCol;
    proc->Forwarded = true;
    proc->Decl.Assign(decl);
    proc->Attributes.TakeFrom(*attributes);
    AppendProcedure(std::move(proc));
    return true;
  }

  TPSInternalProcedure* proc;
  int procNo;
  if (forward) {
    if (!forward->Decl.Same(&decl)) {
      AddError(ecForwardParameterMismatch);
      return false;
    }
    forward->Forwarded = false;
    forward->Decl.Assign(decl);  // the body uses the names of its own header
    forward->Attributes.TakeFrom(*attributes);
    proc = forward;
    procNo = forwardNo;
  } else {
    auto fresh = std::make_unique<TPSInternalProcedure>();
    fresh->SetName(orgName);
    fresh->DeclarePos = declPos;
    fresh->DeclareRow = declRow;
    fresh->DeclareCol = declCol;
    fresh->Decl.Assign(decl);
    fresh->Attributes.TakeFrom(*attributes);
    proc = fresh.get();
    procNo = AppendProcedure(std::move(fresh));
  }

  if (p.TokenKind() == CSTII_export) {
    p.NextToken();
    if (p.TokenKind() != CSTI_SemiColon) {
      AddError(ecSemicolonExpected);
      return false;
    }
    p.NextToken();
  }
  for (;;) {
    if (p.TokenKind() == CSTII_var) {
      if (!ProcessVarSection(proc)) return false;
    } else if (p.TokenKind() == CSTII_label) {
      if (!ProcessLabelSection(*proc)) return false;
    } else if (p.TokenKind() == CSTII_begin) {
      break;
    } else {
      AddError(ecBeginExpected);
      return false;
    }
  }

  // The locals are the first entries on the routine's stack; making them
  // belongs to the body's `begin`.
  if (RecordStatements) proc->Statements.push_back({0, p.Row(), p.Col()});
  for (const auto& local : proc->ProcVars) {
    qcode::AppendOp(proc->Data, qcode::Op::PushType);
    qcode::AppendLong(proc->Data, static_cast<std::uint32_t>(MarkUsed(local->VarType)->ExportIndex));
  }
  TPSBlockInfo block(&GlobalBlock());
  block.SubType = bkProcBegin;
  block.ProcNo = procNo;
  block.Proc = proc;
  {
    TPSCodeGen gen(*this, block);
    p.NextToken();
    if (!gen.CompileBody(bkProcBegin)) return false;
  }
  p.NextToken();
  if (p.TokenKind() != CSTI_SemiColon) {
    AddError(ecSemicolonExpected);
    return false;
  }
  p.NextToken();

  for (const auto& local : proc->ProcVars)
    if (!local->Used)
      AddHint(ehVariableNotUsed, local->OrgName)
          .SetPosition(static_cast<std::uint32_t>(local->DeclarePos), local->DeclareRow, local->DeclareCol);
  if (proc->Decl.Result && !proc->ResultUsed)
    AddHint(ehVariableNotUsed, "Result")
        .SetPosition(static_cast<std::uint32_t>(proc->DeclarePos), proc->DeclareRow, proc->DeclareCol);
  return ResolveLabels(*proc);
}
