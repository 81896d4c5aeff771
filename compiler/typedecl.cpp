// Type denotations and type sections.

#include <unordered_set>

#include "compiler/compiler.h"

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
    case btS32:
      out = v.Int;
      return true;
    case btS64:
      out = static_cast<std::int32_t>(static_cast<std::uint32_t>(v.Int));
      return true;
    default:
      return false;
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
    if (parser_.TokenKind() != CSTI_Equal) {
      AddError(ecIsExpected);
      return false;
    }
    parser_.NextToken();
    TPSType* type = ReadType(orgName, parser_);
    if (!type) return false;
    type->Attributes.TakeFrom(*attributes);
    if (parser_.TokenKind() != CSTI_SemiColon) {
      AddError(ecSemicolonExpected);
      return false;
    }
    parser_.NextToken();
    if (parser_.TokenKind() != CSTI_Identifier && parser_.TokenKind() != CSTI_OpenBlock) return true;
  }
}

// type-denotation -> type-ident | ( ident {, ident} ) | ARRAY [ '[' const .. const ']' ] OF type
//                  | RECORD { ident {, ident} : type ; } END | SET OF type-ident
//                  | (PROCEDURE | FUNCTION) [ ( params ) ] [ : type-ident ]
TPSType* TPSPascalCompiler::ReadType(const std::string& name, TPSPascalParser& parser) {
  NestingGuard guard(*this);
  if (!guard) return nullptr;
  const bool mainParser = RecordsErrors(parser);
  // Errors of host type texts are left to the registration call, except
  // those that are always recorded.
  auto error = [&](TPSPascalCompilerErrorType code, const std::string& param = {}) {
    if (mainParser) AddError(code, param);
    return nullptr;
  };

  switch (parser.TokenKind()) {
    case CSTI_Identifier: {
      TPSType* found = FindTypeFromFirst(parser.TokenText());
      if (!found) return error(ecUnknownType, parser.RawText());
      auto link = std::make_unique<TPSTypeLink>();
      SetPositionFrom(*link, parser, mainParser);
      parser.NextToken();
      while (found && found->BaseType == btTypeLink) found = static_cast<TPSTypeLink*>(found)->LinkTarget;
      if (name.empty()) return found;
      link->SetName(name);
      link->BaseType = btTypeLink;
      link->LinkTarget = found;
      return AppendType(std::move(link));
    }

    case CSTI_OpenRound: {
      parser.NextToken();
      auto owned = std::make_unique<TPSEnumType>();
      owned->SetName(name);
      owned->BaseType = btEnum;
      SetPositionFrom(*owned, parser, mainParser);
      auto* e = static_cast<TPSEnumType*>(AppendType(std::move(owned)));
      for (std::uint32_t ordinal = 0;; ++ordinal) {
        if (parser.TokenKind() != CSTI_Identifier) return error(ecIdentifierExpected);
        // Beyond type names, a member may not repeat a constant (an earlier
        // member included) or a variable: it would silently hide it.
        if (CheckDuplicate(parser.TokenText(), dkTypes | dkProcedures | dkVariables | dkConstants))
          return error(ecDuplicateIdentifier, parser.RawText());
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
        if (parser.TokenKind() != CSTI_Comma) return error(ecCloseRoundExpected);
        parser.NextToken();
      }
    }

    case CSTII_array: {
      parser.NextToken();
      bool isStatic = false;
      std::int64_t low = 0;
      std::int64_t length = 0;
      if (parser.TokenKind() == CSTI_OpenBlock) {
        isStatic = true;
        parser.NextToken();
        ConstValue lowValue;
        if (!ReadConstantExpression(parser, lowValue)) return nullptr;
        if (!BoundValue(lowValue, low)) {
          AddError(ecTypeMismatch);
          return nullptr;
        }
        if (parser.TokenKind() != CSTI_TwoDots) {
          AddError(ecPeriodExpected);
          return nullptr;
        }
        parser.NextToken();
        ConstValue highValue;
        std::int64_t high = 0;
        if (!ReadConstantExpression(parser, highValue)) return nullptr;
        if (!BoundValue(highValue, high)) {
          AddError(ecTypeMismatch);
          return nullptr;
        }
        length = high - low + 1;
        if (length < 0 || length > 0x1FFFFFFF) {
          AddError(ecTypeMismatch);
          return nullptr;
        }
        if (parser.TokenKind() != CSTI_CloseBlock) {
          AddError(ecCloseBlockExpected);
          return nullptr;
        }
        parser.NextToken();
      }
      if (parser.TokenKind() != CSTII_of) return error(ecOfExpected);
      parser.NextToken();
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
      SetPositionFrom(*a, parser, mainParser);
      a->ElementType = element;
      return AppendType(std::move(a));
    }

    case CSTII_procedure:
    case CSTII_function: {
      const bool isFunction = parser.TokenKind() == CSTII_function;
      auto proc = std::make_unique<TPSProceduralType>();
      proc->SetName(name);
      proc->BaseType = btProcPtr;
      SetPositionFrom(*proc, parser, mainParser);
      parser.NextToken();
      if (parser.TokenKind() == CSTI_OpenRound) {
        parser.NextToken();
        while (parser.TokenKind() != CSTI_CloseRound) {
          TPSParameterMode mode = pmIn;
          if (parser.TokenKind() == CSTII_const) {
            parser.NextToken();
          } else if (parser.TokenKind() == CSTII_out) {
            mode = pmOut;
            parser.NextToken();
          } else if (parser.TokenKind() == CSTII_var) {
            mode = pmInOut;
            parser.NextToken();
          }
          std::vector<std::string> names;
          for (;;) {
            if (parser.TokenKind() != CSTI_Identifier) return error(ecIdentifierExpected);
            names.push_back(parser.RawText());
            parser.NextToken();
            if (parser.TokenKind() != CSTI_Comma) break;
            parser.NextToken();
          }
          if (parser.TokenKind() != CSTI_Colon) return error(ecColonExpected);
          parser.NextToken();
          if (parser.TokenKind() != CSTI_Identifier) return error(ecIdentifierExpected);
          TPSType* type = FindType(parser.TokenText());
          if (!type) return error(ecUnknownIdentifier, parser.RawText());
          parser.NextToken();
          for (const std::string& n : names) {
            TPSParameterDecl& p = proc->Signature.AddParam();
            p.SetOrgName(n);
            p.Mode = mode;
            p.ParamType = type;
          }
          if (parser.TokenKind() == CSTI_SemiColon) {
            parser.NextToken();
          } else if (parser.TokenKind() != CSTI_CloseRound) {
            return error(ecSemicolonExpected);
          }
        }
        parser.NextToken();
      }
      if (isFunction) {
        if (parser.TokenKind() != CSTI_Colon) return error(ecColonExpected);
        parser.NextToken();
        if (parser.TokenKind() != CSTI_Identifier) return error(ecIdentifierExpected);
        TPSType* result = FindType(parser.TokenText());
        if (!result) return error(ecUnknownIdentifier, parser.RawText());
        proc->Signature.Result = result;
        parser.NextToken();
      }
      return AppendType(std::move(proc));
    }

    case CSTII_record: {
      parser.NextToken();
      auto rec = std::make_unique<TPSRecordType>();
      rec->SetName(name);
      rec->BaseType = btRecord;
      SetPositionFrom(*rec, parser, mainParser);
      std::unordered_set<std::string> fieldNames;  // upper case, every group so far
      for (;;) {
        if (parser.TokenKind() != CSTI_Identifier) return error(ecIdentifierExpected);
        std::vector<std::string> names;
        for (;;) {
          if (!fieldNames.insert(parser.TokenText()).second)
            return error(ecDuplicateIdentifier, parser.RawText());
          names.push_back(parser.RawText());
          parser.NextToken();
          if (parser.TokenKind() == CSTI_Colon) break;
          if (parser.TokenKind() != CSTI_Comma) return error(ecColonExpected);
          parser.NextToken();
          if (parser.TokenKind() != CSTI_Identifier) return error(ecIdentifierExpected);
        }
        parser.NextToken();
        TPSType* fieldType = ReadType({}, parser);
        if (!fieldType) return nullptr;
        for (const std::string& n : names) {
          TPSRecordFieldTypeDef& f = rec->AddField();
          f.SetFieldOrgName(n);
          f.FieldType = fieldType;
        }
        if (parser.TokenKind() != CSTI_SemiColon) return error(ecSemicolonExpected);
        parser.NextToken();
        if (parser.TokenKind() == CSTII_end) {
          parser.NextToken();
          return AppendType(std::move(rec));
        }
      }
    }

    case CSTII_set: {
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
      const bool fits =
          element->BaseType == btU8 || element->BaseType == btChar ||
          (element->BaseType == btEnum &&
           static_cast<TPSEnumType*>(element)->HighValue < kMaxSetMembers);
      if (!fits) {
        AddError(ecTypeMismatch);
        return nullptr;
      }
      parser.NextToken();
      auto set = std::make_unique<TPSSetType>();
      set->SetName(name);
      set->BaseType = btSet;
      SetPositionFrom(*set, parser, mainParser);
      set->ElementType = element;
      return AppendType(std::move(set));
    }

    default:
      return error(ecIdentifierExpected);
  }
}
