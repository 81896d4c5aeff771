// Header texts parsed into their forms, once per distinct text and thread.

#include "compiler/headerform.h"

#include "compiler/nameindex.h"
#include "compiler/paramlist.h"
#include "compiler/tokenizer.h"

namespace {

// param-type -> type-ident | ARRAY OF (CONST | type-ident)   (ARRAY only with openArrays)
bool ReadHeaderType(TPSPascalParser& p, bool openArrays, HeaderType& type) {
  if (openArrays && p.TokenKind() == CSTII_array) {
    p.NextToken();
    if (p.TokenKind() != CSTII_of) return false;
    p.NextToken();
    if (p.TokenKind() == CSTII_const) {
      type.kind = HeaderType::OpenArrayOfConst;
    } else if (p.TokenKind() == CSTI_Identifier) {
      type.kind = HeaderType::OpenArrayOf;
      type.upperName = p.TokenText();
    } else {
      return false;
    }
  } else if (p.TokenKind() == CSTI_Identifier) {
    type.upperName = p.TokenText();
  } else {
    return false;
  }
  p.NextToken();
  return true;
}

// header -> (FUNCTION | PROCEDURE) ident params [ : type-ident ] [;]
// Reads the header's grammar into `form`; stops at the first token that
// breaks it, leaving `wellFormed` false. The parser has no error handler, so
// a lexical error simply ends the text there.
void Parse(TPSPascalParser& p, bool openArrays, bool requireSemicolon, HeaderForm& form) {
  form.isFunction = p.TokenKind() == CSTII_function;
  if (!form.isFunction && p.TokenKind() != CSTII_procedure) return;
  p.NextToken();
  if (p.TokenKind() != CSTI_Identifier) return;
  form.orgName = p.RawText();
  form.name = p.TokenText();
  form.nameHash = MakeHash(form.name);
  p.NextToken();

  // A group is recorded once its type is read.
  auto onName = [&](TPSParameterMode mode) {
    form.params.push_back(
        {p.RawText(), p.TokenText(), mode, static_cast<std::int32_t>(p.TokenPos()), p.Row(), p.Col()});
    return true;
  };
  auto onType = [&] {
    HeaderGroup group;
    group.paramEnd = form.params.size();
    if (!ReadHeaderType(p, openArrays, group.type)) return false;
    form.groups.push_back(std::move(group));
    return true;
  };
  auto silent = [](TPSPascalCompilerErrorType) {};
  if (!ReadParameterList(p, {.emptyAllowed = true}, onName, onType, silent)) return;

  if (form.isFunction) {
    if (p.TokenKind() != CSTI_Colon) return;
    p.NextToken();
    if (p.TokenKind() != CSTI_Identifier) return;
    form.resultName = p.TokenText();
    p.NextToken();
  }
  if (p.TokenKind() == CSTI_SemiColon) p.NextToken();
  else if (requireSemicolon) return;
  form.wellFormed = p.TokenKind() == CSTI_EOF;
}

using FormMemo = NameIndex<HeaderForm>;

// A host that registers ever new texts must not grow the memo for ever.
constexpr std::size_t kMaxRememberedForms = 4096;

}  // namespace

const HeaderForm& ParsedHeader(std::string_view text, bool openArrays, bool requireSemicolon) {
  thread_local FormMemo memo[4];
  thread_local TPSPascalParser parser;
  FormMemo& forms = memo[(openArrays ? 2 : 0) + (requireSemicolon ? 1 : 0)];
  if (auto it = forms.find(text); it != forms.end()) return it->second;
  if (forms.size() >= kMaxRememberedForms) forms.clear();
  HeaderForm& form = forms[text];
  parser.SetScriptText(text);
  Parse(parser, openArrays, requireSemicolon, form);
  return form;
}
