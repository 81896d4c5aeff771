// Header texts parsed into their forms, once per distinct text and thread.

#include "compiler/headerform.h"

#include "compiler/nameindex.h"
#include "compiler/tokenizer.h"

namespace {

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

  if (p.TokenKind() == CSTI_OpenRound) {
    p.NextToken();
    while (p.TokenKind() != CSTI_CloseRound) {
      TPSParameterMode mode = pmIn;
      if (p.TokenKind() == CSTII_const) {
        p.NextToken();
      } else if (p.TokenKind() == CSTII_var) {
        mode = pmInOut;
        p.NextToken();
      } else if (p.TokenKind() == CSTII_out) {
        mode = pmOut;
        p.NextToken();
      }
      for (;;) {
        if (p.TokenKind() != CSTI_Identifier) return;
        form.params.push_back({p.RawText(), p.TokenText(), mode,
                               static_cast<std::int32_t>(p.TokenPos()), p.Row(), p.Col()});
        p.NextToken();
        if (p.TokenKind() != CSTI_Comma) break;
        p.NextToken();
      }
      if (p.TokenKind() != CSTI_Colon) return;
      p.NextToken();
      HeaderGroup group;
      group.paramEnd = form.params.size();
      if (openArrays && p.TokenKind() == CSTII_array) {
        p.NextToken();
        if (p.TokenKind() != CSTII_of) return;
        p.NextToken();
        if (p.TokenKind() == CSTII_const) {
          group.type.kind = HeaderType::OpenArrayOfConst;
        } else if (p.TokenKind() == CSTI_Identifier) {
          group.type.kind = HeaderType::OpenArrayOf;
          group.type.upperName = p.TokenText();
        } else {
          return;
        }
      } else if (p.TokenKind() == CSTI_Identifier) {
        group.type.upperName = p.TokenText();
      } else {
        return;
      }
      form.groups.push_back(std::move(group));
      p.NextToken();
      if (p.TokenKind() == CSTI_SemiColon) {
        p.NextToken();
        if (p.TokenKind() == CSTI_CloseRound) return;
      } else if (p.TokenKind() != CSTI_CloseRound) {
        return;
      }
    }
    p.NextToken();
  }

  if (form.isFunction) {
    if (p.TokenKind() != CSTI_Colon) return;
    p.NextToken();
    if (p.TokenKind() != CSTI_Identifier) return;
    form.resultName = p.TokenText();
    p.NextToken();
  }
  if (p.TokenKind() == CSTI_SemiColon)
    p.NextToken();
  else if (requireSemicolon)
    return;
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
