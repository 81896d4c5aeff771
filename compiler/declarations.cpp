// Variable, constant, label and uses sections, and attributes.

#include "compiler/compiler.h"

namespace {

// Upper-case names, for duplicate tests that must not grow with the input
// (the value is unused).
using NameSet = NameIndex<bool>;

}  // namespace

// var-section -> VAR ident {, ident} : type ; { ident {, ident} : type ; }
bool TPSPascalCompiler::ProcessVarSection(TPSInternalProcedure* proc) {
  parser_.NextToken();
  if (parser_.TokenKind() != CSTI_Identifier) {
    AddError(ecIdentifierExpected);
    return false;
  }
  // Names of this procedure's locals and parameters, and of every name of
  // this section so far (the pending group included).
  NameSet taken;
  if (proc) {
    for (const auto& v : proc->ProcVars) taken.try_emplace(v->Name, true);
    for (const auto& p : proc->Decl.Params) taken.try_emplace(p.Name, true);
  }
  auto isDuplicate = [&](const std::string& upper) {
    if (CheckDuplicate(upper, dkProcedures | dkConstants)) return true;
    if (!proc && FindVar(upper) >= 0) return true;
    return taken.count(upper) > 0;
  };
  for (;;) {
    std::vector<std::string> orgNames;
    std::vector<std::string> upperNames;
    const std::int32_t pos = static_cast<std::int32_t>(parser_.TokenPos());
    const std::uint32_t row = parser_.Row();
    const std::uint32_t col = parser_.Col();
    for (;;) {
      if (isDuplicate(parser_.TokenText())) {
        AddError(ecDuplicateIdentifier, parser_.RawText());
        return false;
      }
      taken.try_emplace(parser_.TokenText(), true);
      orgNames.push_back(parser_.RawText());
      upperNames.push_back(parser_.TokenText());
      if (OnUseVariable) {
        const int position = static_cast<int>(upperNames.size()) - 1;
        if (proc)
          OnUseVariable(*this, 2, static_cast<int>(proc->ProcVars.size()) + position,
                        static_cast<int>(procs_.size()) - 1, parser_.TokenPos(), {});
        else
          OnUseVariable(*this, 0, static_cast<int>(vars_.size()) + position, -1,
                        parser_.TokenPos(), {});
      }
      parser_.NextToken();
      if (parser_.TokenKind() != CSTI_Comma) break;
      parser_.NextToken();
      if (parser_.TokenKind() != CSTI_Identifier) {
        AddError(ecIdentifierExpected);
        return false;
      }
    }
    if (parser_.TokenKind() != CSTI_Colon) {
      AddError(ecColonExpected);
      return false;
    }
    parser_.NextToken();
    TPSType* type = MarkUsed(ReadType({}, parser_));
    if (!type) return false;
    for (std::size_t i = 0; i < orgNames.size(); ++i) {
      if (proc) {
        auto v = std::make_unique<TPSProcVar>();
        v->OrgName = orgNames[i];
        v->Name = upperNames[i];
        v->NameHash = MakeHash(v->Name);
        v->VarType = type;
        v->DeclarePos = pos;
        v->DeclareRow = row;
        v->DeclareCol = col;
        proc->ProcVars.push_back(std::move(v));
      } else {
        auto v = std::make_unique<TPSVar>();
        v->OrgName = orgNames[i];
        v->Name = upperNames[i];
        v->NameHash = MakeHash(v->Name);
        v->VarType = type;
        v->DeclarePos = pos;
        v->DeclareRow = row;
        v->DeclareCol = col;
        AppendVar(std::move(v));
      }
    }
    if (parser_.TokenKind() != CSTI_SemiColon) {
      AddError(ecSemicolonExpected);
      return false;
    }
    parser_.NextToken();
    if (parser_.TokenKind() != CSTI_Identifier) return true;
  }
}

// const-section -> CONST ident = const-expr ; { ident = const-expr ; }
bool TPSPascalCompiler::ProcessConstSection() {
  parser_.NextToken();
  for (;;) {
    if (parser_.TokenKind() != CSTI_Identifier) {
      AddError(ecIdentifierExpected);
      return false;
    }
    auto c = std::make_unique<TPSConstant>();
    c->OrgName = parser_.RawText();
    c->Name = parser_.TokenText();
    c->NameHash = MakeHash(c->Name);
    c->DeclarePos = static_cast<std::int32_t>(parser_.TokenPos());
    c->DeclareRow = parser_.Row();
    c->DeclareCol = parser_.Col();
    if (CheckDuplicate(c->Name, dkProcedures | dkVariables | dkConstants)) {
      AddError(ecDuplicateIdentifier, c->OrgName);
      return false;
    }
    parser_.NextToken();
    if (parser_.TokenKind() != CSTI_Equal) {
      AddError(ecIsExpected);
      return false;
    }
    parser_.NextToken();
    if (!ReadConstantExpression(parser_, c->Value)) return false;
    if (parser_.TokenKind() != CSTI_SemiColon) {
      AddError(ecSemicolonExpected);
      return false;
    }
    AppendConstant(std::move(c));
    parser_.NextToken();
    if (parser_.TokenKind() != CSTI_Identifier) return true;
  }
}

// label-section -> LABEL ident {, ident} ;
bool TPSPascalCompiler::ProcessLabelSection(TPSInternalProcedure& proc) {
  NameSet labels;
  for (const std::string& entry : proc.Labels) labels.try_emplace(LabelName(entry), true);
  parser_.NextToken();
  for (;;) {
    if (parser_.TokenKind() != CSTI_Identifier) {
      AddError(ecIdentifierExpected);
      return false;
    }
    const std::string& upper = parser_.TokenText();
    const bool duplicate =
        CheckDuplicate(upper, dkTypes | dkProcedures | dkVariables | dkConstants) ||
        (&proc != mainProc_ && upper == proc.Name) || proc.FindParam(upper) >= 0 ||
        proc.FindProcVar(upper) >= 0 || labels.count(upper) > 0;
    if (duplicate) {
      AddError(ecDuplicateIdentifier, parser_.RawText());
      return false;
    }
    labels.try_emplace(upper, true);
    proc.Labels.push_back(MakeLabelEntry(upper));
    parser_.NextToken();
    if (parser_.TokenKind() == CSTI_SemiColon) {
      parser_.NextToken();
      return true;
    }
    if (parser_.TokenKind() != CSTI_Comma) {
      AddError(ecCommaExpected);
      return false;
    }
    parser_.NextToken();
  }
}

// uses-clause -> USES ident {, ident} ;
bool TPSPascalCompiler::ProcessUses() {
  NameSet units;
  units.try_emplace("SYSTEM", true);
  parser_.NextToken();
  for (;;) {
    if (parser_.TokenKind() != CSTI_Identifier) {
      AddError(ecIdentifierExpected);
      return false;
    }
    const std::string upper = parser_.TokenText();
    if (!units.try_emplace(upper, true).second) {
      AddError(ecDuplicateIdentifier, parser_.RawText());
      return false;
    }
    if (!CallUses(upper)) return false;
    parser_.NextToken();
    if (parser_.TokenKind() == CSTI_SemiColon) {
      parser_.NextToken();
      return true;
    }
    if (parser_.TokenKind() != CSTI_Comma) {
      AddError(ecSemicolonExpected);
      return false;
    }
    parser_.NextToken();
  }
}

// attributes -> '[' attribute-type [ ( const {, const} ) ] {, ...} ']'
std::unique_ptr<TPSAttributes> TPSPascalCompiler::ReadAttributes() {
  auto attributes = std::make_unique<TPSAttributes>();
  while (parser_.TokenKind() == CSTI_OpenBlock) {
    parser_.NextToken();
    for (;;) {
      if (parser_.TokenKind() != CSTI_Identifier) {
        AddError(ecIdentifierExpected);
        return nullptr;
      }
      TPSAttributeType* type = FindAttributeType(parser_.TokenText());
      if (!type) {
        AddError(ecUnknownIdentifier, parser_.RawText());
        return nullptr;
      }
      auto attribute = std::make_unique<TPSAttribute>();
      attribute->AttribType = type;
      parser_.NextToken();
      if (parser_.TokenKind() == CSTI_OpenRound) {
        parser_.NextToken();
        for (;;) {
          ConstValue value;
          if (!ReadConstantExpression(parser_, value)) return nullptr;
          attribute->Values.push_back(std::move(value));
          if (parser_.TokenKind() == CSTI_CloseRound) break;
          if (parser_.TokenKind() != CSTI_Comma) {
            AddError(ecCloseRoundExpected);
            return nullptr;
          }
          parser_.NextToken();
        }
        parser_.NextToken();
      }
      attributes->Items.push_back(std::move(attribute));
      if (parser_.TokenKind() == CSTI_CloseBlock) break;
      if (parser_.TokenKind() != CSTI_Comma) {
        AddError(ecCloseBlockExpected);
        return nullptr;
      }
      parser_.NextToken();
    }
    parser_.NextToken();
  }
  return attributes;
}
