// Type denotations and type sections.

#include <unordered_set>

#include "compiler/compiler.h"
#include "compiler/paramlist.h"

namespace {

void SetPositionFrom(TPSType& t, const TPSPascalParser& p, bool mainParser) {
  if (!mainParser) return;  // registered types keep -1, 0, 0
  t.DeclarePos = static_cast<std::int32_t>(p.TokenPos());
  t.DeclareRow = p.Row();
  t.DeclareCol = p.Col();
}

// An integer bound of a static array; S64 bounds use their low 32 bits.
bool BoundValue(const ConstValue& v, std::int64_t& out) {
  switch (v.BaseType()) {
  case btU8:
  case btS8:
  case btU16:
  case btS16:
  case btU32:
  case btS32: out = v.Int; return true;
  case btS64: out = static_cast<std::int32_t>(static_cast<std::uint32_t>(v.Int)); return true;
  default: return false;
  }
}

}  // namespace

// type-section -> TYPE { [attributes] (ident = type-denotation ; | routine) }
bool TPSPascalCompiler::ProcessTypeSection() {
  parser_.NextToken();
  for (;;) {
    std::unique_ptr<TPSAttributes> attributes = ReadAttributes();
    if (!attributes) return false;
    if (parser_.TokenKind() == CSTII_procedure || parser_.TokenKind() == CSTII_function)
      return ProcessFunction(false, std::move(attributes));
    if (parser_.TokenKind() != CSTI_Identifier) {
      AddError(ecIdentifierExpected);
      return false;
    }
    const std::string orgName = parser_.RawText();
    if (CheckDuplicate(parser_.TokenText(), dkTypes | dkProcedures | dkVariables)) {
      AddError(ecDuplicateIdentifier, orgName);
      return false;
    }
    parser_.NextToken();
    if (!Expect(CSTI_Equal, ecIsExpected)) return false;
    TPSType* type = ReadType(orgName, parser_);
    if (!type) return false;
    type->Attributes.TakeFrom(*attributes);
    if (!Expect(CSTI_SemiColon, ecSemicolonExpected)) return false;
    if (parser_.TokenKind() != CSTI_Identifier && parser_.TokenKind() != CSTI_OpenBlock) return true;
  }
}

// type-denotation -> type-ident | enum-type | array-type | record-type
//                  | set-type | procedural-type
// `name` is empty for an anonymous type.
TPSType* TPSPascalCompiler::ReadType(const std::string& name, TPSPascalParser& parser) {
  NestingGuard guard(*this);
  if (!guard) return nullptr;
  switch (parser.TokenKind()) {
  case CSTI_Identifier: return ReadTypeReference(name, parser);
  case CSTI_OpenRound: return ReadEnumType(name, parser);
  case CSTII_array: return ReadArrayType(name, parser);
  case CSTII_procedure:
  case CSTII_function: return ReadProceduralType(name, parser);
  case CSTII_record: return ReadRecordType(name, parser);
  case CSTII_set: return ReadSetType(name, parser);
  default: return TypeError(parser, ecIdentifierExpected);
  }
}

// Errors of host type texts are left to the registration call, except
// those that are always recorded.
TPSType* TPSPascalCompiler::TypeError(const TPSPascalParser& parser, TPSPascalCompilerErrorType code,
                                      const std::string& param) {
  if (RecordsErrors(parser)) AddError(code, param);
  return nullptr;
}

// Expect on `parser`, with ReadType's error policy.
bool TPSPascalCompiler::ExpectIn(TPSPascalParser& parser, TPSPasToken token, TPSPascalCompilerErrorType error) {
  if (parser.TokenKind() != token) {
    TypeError(parser, error);
    return false;
  }
  parser.NextToken();
  return true;
}

// type-ident -> ident ; a named declaration of it is a link to the type
TPSType* TPSPascalCompiler::ReadTypeReference(const std::string& name, TPSPascalParser& parser) {
  TPSType* found = FindTypeFromFirst(parser.TokenText());
  if (!found) return TypeError(parser, ecUnknownType, parser.RawText());
  auto link = std::make_unique<TPSTypeLink>();
  SetPositionFrom(*link, parser, RecordsErrors(parser));
  parser.NextToken();
  while (found && found->BaseType == btTypeLink) found = static_cast<TPSTypeLink*>(found)->LinkTarget;
  if (name.empty()) return found;
  link->SetName(name);
  link->BaseType = btTypeLink;
  link->LinkTarget = found;
  return AppendType(std::move(link));
}

// enum-type -> ( ident {, ident} )
TPSType* TPSPascalCompiler::ReadEnumType(const std::string& name, TPSPascalParser& parser) {
  const bool mainParser = RecordsErrors(parser);
  parser.NextToken();
  auto owned = std::make_unique<TPSEnumType>();
  owned->SetName(name);
  owned->BaseType = btEnum;
  SetPositionFrom(*owned, parser, mainParser);
  auto* e = static_cast<TPSEnumType*>(AppendType(std::move(owned)));
  for (std::uint32_t ordinal = 0;; ++ordinal) {
    if (parser.TokenKind() != CSTI_Identifier) return TypeError(parser, ecIdentifierExpected);
    // Beyond type names, a member may not repeat a constant (an earlier
    // member included) or a variable: it would silently hide it.
    if (CheckDuplicate(parser.TokenText(), dkTypes | dkProcedures | dkVariables | dkConstants))
      return TypeError(parser, ecDuplicateIdentifier, parser.RawText());
    auto member = std::make_unique<TPSConstant>();
    member->OrgName = parser.RawText();
    member->Name = parser.TokenText();
    member->NameHash = MakeHash(member->Name);
    if (mainParser) {
      member->DeclarePos = static_cast<std::int32_t>(parser.TokenPos());
      member->DeclareRow = parser.Row();
      member->DeclareCol = parser.Col();
    }
    member->Value.Type = e;
    member->Value.Int = ordinal;
    AppendConstant(std::move(member));
    parser.NextToken();
    if (parser.TokenKind() == CSTI_CloseRound) {
      parser.NextToken();
      e->HighValue = ordinal;
      return e;
    }
    if (!ExpectIn(parser, CSTI_Comma, ecCloseRoundExpected)) return nullptr;
  }
}

// array-bound -> const-expr ; an integer (the low 32 bits of an Int64)
bool TPSPascalCompiler::ReadArrayBound(TPSPascalParser& parser, std::int64_t& out) {
  ConstValue value;
  if (!ReadConstantExpression(parser, value)) return false;
  if (BoundValue(value, out)) return true;
  AddError(ecTypeMismatch);
  return false;
}

// array-range -> '[' array-bound .. array-bound ']' ; these errors are always recorded
bool TPSPascalCompiler::ReadArrayRange(TPSPascalParser& parser, std::int64_t& low, std::int64_t& length) {
  parser.NextToken();
  if (!ReadArrayBound(parser, low)) return false;
  if (parser.TokenKind() != CSTI_TwoDots) {
    AddError(ecPeriodExpected);
    return false;
  }
  parser.NextToken();
  std::int64_t high = 0;
  if (!ReadArrayBound(parser, high)) return false;
  length = high - low + 1;
  if (length < 0 || length > 0x1FFFFFFF) {
    AddError(ecTypeMismatch);
    return false;
  }
  if (parser.TokenKind() != CSTI_CloseBlock) {
    AddError(ecCloseBlockExpected);
    return false;
  }
  parser.NextToken();
  return true;
}

// array-type -> ARRAY [ array-range ] OF type-denotation
// Without a range the array is dynamic; an anonymous one of an element
// type already used is the first such type made.
TPSType* TPSPascalCompiler::ReadArrayType(const std::string& name, TPSPascalParser& parser) {
  parser.NextToken();
  const bool isStatic = parser.TokenKind() == CSTI_OpenBlock;
  std::int64_t low = 0;
  std::int64_t length = 0;
  if (isStatic && !ReadArrayRange(parser, low, length)) return nullptr;
  if (!ExpectIn(parser, CSTII_of, ecOfExpected)) return nullptr;
  // A failed element type has made its own message; a second one would
  // hide it from the user.
  TPSType* element = ReadType({}, parser);
  if (!element) return nullptr;
  if (!isStatic && name.empty() && element->Used) {
    auto it = dynArrayByElement_.find(element);
    if (it != dynArrayByElement_.end()) return it->second;
  }
  std::unique_ptr<TPSArrayType> a;
  if (isStatic) {
    auto s = std::make_unique<TPSStaticArrayType>();
    s->BaseType = btStaticArray;
    s->StartOffset = static_cast<std::int32_t>(low);
    s->Length = static_cast<std::int32_t>(length);
    a = std::move(s);
  } else {
    a = std::make_unique<TPSArrayType>();
    a->BaseType = btArray;
  }
  a->SetName(name);
  SetPositionFrom(*a, parser, RecordsErrors(parser));
  a->ElementType = element;
  return AppendType(std::move(a));
}

// A type named by one identifier, for the parameters and the result of a
// procedural type.
TPSType* TPSPascalCompiler::ReadTypeIdent(TPSPascalParser& parser) {
  if (parser.TokenKind() != CSTI_Identifier) return TypeError(parser, ecIdentifierExpected);
  TPSType* type = FindType(parser.TokenText());
  if (!type) return TypeError(parser, ecUnknownIdentifier, parser.RawText());
  parser.NextToken();
  return type;
}

// procedural-type -> PROCEDURE params | FUNCTION params : type-ident
// params allow "()" and a ";" before ")"; each group's type is a type-ident.
TPSType* TPSPascalCompiler::ReadProceduralType(const std::string& name, TPSPascalParser& parser) {
  const bool isFunction = parser.TokenKind() == CSTII_function;
  auto proc = std::make_unique<TPSProceduralType>();
  proc->SetName(name);
  proc->BaseType = btProcPtr;
  SetPositionFrom(*proc, parser, RecordsErrors(parser));
  parser.NextToken();
  std::vector<std::string> names;  // of the group being read, as written
  TPSParameterMode groupMode = pmIn;
  auto onName = [&](TPSParameterMode mode) {
    groupMode = mode;
    names.push_back(parser.RawText());
    return true;
  };
  auto onType = [&] {
    TPSType* type = ReadTypeIdent(parser);
    if (!type) return false;
    for (const std::string& n : names) {
      TPSParameterDecl& p = proc->Signature.AddParam();
      p.SetOrgName(n);
      p.Mode = groupMode;
      p.ParamType = type;
    }
    names.clear();
    return true;
  };
  auto onError = [&](TPSPascalCompilerErrorType code) { TypeError(parser, code); };
  const ParameterListRules rules{.emptyAllowed = true, .closeAfterSemicolon = true};
  if (!ReadParameterList(parser, rules, onName, onType, onError)) return nullptr;
  if (isFunction) {
    if (!ExpectIn(parser, CSTI_Colon, ecColonExpected)) return nullptr;
    proc->Signature.Result = ReadTypeIdent(parser);
    if (!proc->Signature.Result) return nullptr;
  }
  return AppendType(std::move(proc));
}

// record-type -> RECORD field-group ; {field-group ;} END
// field-group -> ident {, ident} : type-denotation ; field names are unique
TPSType* TPSPascalCompiler::ReadRecordType(const std::string& name, TPSPascalParser& parser) {
  parser.NextToken();
  auto rec = std::make_unique<TPSRecordType>();
  rec->SetName(name);
  rec->BaseType = btRecord;
  SetPositionFrom(*rec, parser, RecordsErrors(parser));
  std::unordered_set<std::string> fieldNames;  // upper case, every group so far
  for (;;) {
    if (parser.TokenKind() != CSTI_Identifier) return TypeError(parser, ecIdentifierExpected);
    std::vector<std::string> names;
    for (;;) {
      if (!fieldNames.insert(parser.TokenText()).second)
        return TypeError(parser, ecDuplicateIdentifier, parser.RawText());
      names.push_back(parser.RawText());
      parser.NextToken();
      if (parser.TokenKind() == CSTI_Colon) break;
      if (!ExpectIn(parser, CSTI_Comma, ecColonExpected)) return nullptr;
      if (parser.TokenKind() != CSTI_Identifier) return TypeError(parser, ecIdentifierExpected);
    }
    parser.NextToken();
    TPSType* fieldType = ReadType({}, parser);
    if (!fieldType) return nullptr;
    for (const std::string& n : names) {
      TPSRecordFieldTypeDef& f = rec->AddField();
      f.SetFieldOrgName(n);
      f.FieldType = fieldType;
    }
    if (!ExpectIn(parser, CSTI_SemiColon, ecSemicolonExpected)) return nullptr;
    if (parser.TokenKind() == CSTII_end) {
      parser.NextToken();
      return AppendType(std::move(rec));
    }
  }
}

// set-type -> SET OF type-ident ; of Byte, Char or an enumeration of at most
// 256 members. These errors are always recorded.
TPSType* TPSPascalCompiler::ReadSetType(const std::string& name, TPSPascalParser& parser) {
  parser.NextToken();
  if (parser.TokenKind() != CSTII_of) {
    AddError(ecOfExpected);
    return nullptr;
  }
  parser.NextToken();
  if (parser.TokenKind() != CSTI_Identifier) {
    AddError(ecIdentifierExpected);
    return nullptr;
  }
  TPSType* element = FindType(parser.TokenText());
  if (!element) {
    AddError(ecUnknownIdentifier, parser.RawText());
    return nullptr;
  }
  // Sets hold at most 256 members: an enumeration beyond that (LongBool
  // has 2^31) would make every set value a huge bit string.
  const bool fits = element->BaseType == btU8 || element->BaseType == btChar ||
                    (element->BaseType == btEnum && static_cast<TPSEnumType*>(element)->HighValue < kMaxSetMembers);
  if (!fits) {
    AddError(ecTypeMismatch);
    return nullptr;
  }
  parser.NextToken();
  auto set = std::make_unique<TPSSetType>();
  set->SetName(name);
  set->BaseType = btSet;
  SetPositionFrom(*set, parser, RecordsErrors(parser));
  set->ElementType = element;
  return AppendType(std::move(set));
}
