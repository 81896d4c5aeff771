// Variable, constant, label and uses sections, and attributes.

#include "compiler/compiler.h"

namespace {

// Upper-case names, for duplicate tests that must not grow with the input
// (the value is unused).
using NameSet = NameIndex<bool>;

// The names of one group of variables, as written and in upper case, and
// where the group starts.
struct VarGroup {
  std::vector<std::string> orgNames;
  std::vector<std::string> upperNames;
  std::int32_t pos = 0;
  std::uint32_t row = 0;
  std::uint32_t col = 0;
};

// Names of this procedure's locals and parameters (the global section: none).
NameSet TakenNames(const TPSInternalProcedure* proc) {
  NameSet taken;
  if (proc) {
    for (const auto& v : proc->ProcVars) taken.try_emplace(v->Name, true);
    for (const auto& p : proc->Decl.Params) taken.try_emplace(p.Name, true);
  }
  return taken;
}

// var-names -> ident {, ident} ; none may repeat a routine, a constant, a
// global (in the global section) or a name in `taken`, which they join.
bool ReadVarNames(TPSPascalCompiler& c, TPSInternalProcedure* proc, NameSet& taken, VarGroup& group) {
  TPSPascalParser& parser = c.Parser();
  group.pos = static_cast<std::int32_t>(parser.TokenPos());
  group.row = parser.Row();
  group.col = parser.Col();
  for (;;) {
    const std::string& upper = parser.TokenText();
    if (c.CheckDuplicate(upper, dkProcedures | dkConstants) || (!proc && c.FindVar(upper) >= 0) ||
        taken.count(upper) > 0) {
      c.AddError(ecDuplicateIdentifier, parser.RawText());
      return false;
    }
    taken.try_emplace(upper, true);
    group.orgNames.push_back(parser.RawText());
    group.upperNames.push_back(upper);
    if (c.OnUseVariable) {
      const int position = static_cast<int>(group.upperNames.size()) - 1;
      if (proc)
        c.OnUseVariable(c, 2, static_cast<int>(proc->ProcVars.size()) + position,
                        static_cast<int>(c.Procedures().size()) - 1, parser.TokenPos(), {});
      else c.OnUseVariable(c, 0, static_cast<int>(c.Vars().size()) + position, -1, parser.TokenPos(), {});
    }
    parser.NextToken();
    if (parser.TokenKind() != CSTI_Comma) return true;
    parser.NextToken();
    if (parser.TokenKind() != CSTI_Identifier) {
      c.AddError(ecIdentifierExpected);
      return false;
    }
  }
}

// Sets what a local and a global variable have alike.
template <class Var>
std::unique_ptr<Var> NewVar(const VarGroup& group, std::size_t i, TPSType* type) {
  auto v = std::make_unique<Var>();
  v->OrgName = group.orgNames[i];
  v->Name = group.upperNames[i];
  v->NameHash = MakeHash(v->Name);
  v->VarType = type;
  v->DeclarePos = group.pos;
  v->DeclareRow = group.row;
  v->DeclareCol = group.col;
  return v;
}

// The group's variables: locals of `proc`, or globals.
void DeclareVars(TPSPascalCompiler& c, TPSInternalProcedure* proc, const VarGroup& group, TPSType* type) {
  for (std::size_t i = 0; i < group.orgNames.size(); ++i) {
    if (proc) proc->ProcVars.push_back(NewVar<TPSProcVar>(group, i, type));
    else c.AppendVar(NewVar<TPSVar>(group, i, type));
  }
}

}  // namespace

// var-section -> VAR var-group { var-group } ; var-group -> var-names : type ;
bool TPSPascalCompiler::ProcessVarSection(TPSInternalProcedure* proc) {
  parser_.NextToken();
  if (parser_.TokenKind() != CSTI_Identifier) {
    AddError(ecIdentifierExpected);
    return false;
  }
  // Every name of this section so far joins the routine's own names.
  NameSet taken = TakenNames(proc);
  for (;;) {
    VarGroup group;
    if (!ReadVarNames(*this, proc, taken, group)) return false;
    if (!Expect(CSTI_Colon, ecColonExpected)) return false;
    TPSType* type = MarkUsed(ReadType({}, parser_));
    if (!type) return false;
    DeclareVars(*this, proc, group, type);
    if (!Expect(CSTI_SemiColon, ecSemicolonExpected)) return false;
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
    if (!Expect(CSTI_Equal, ecIsExpected)) return false;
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
    const bool duplicate = CheckDuplicate(upper, dkTypes | dkProcedures | dkVariables | dkConstants) ||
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
    if (!Expect(CSTI_Comma, ecCommaExpected)) return false;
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
    if (!Expect(CSTI_Comma, ecSemicolonExpected)) return false;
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
          if (!Expect(CSTI_Comma, ecCloseRoundExpected)) return nullptr;
        }
        parser_.NextToken();
      }
      attributes->Items.push_back(std::move(attribute));
      if (parser_.TokenKind() == CSTI_CloseBlock) break;
      if (!Expect(CSTI_Comma, ecCloseBlockExpected)) return nullptr;
    }
    parser_.NextToken();
  }
  return attributes;
}
