#include "compiler/messages.h"

#include <iterator>
#include <string_view>

namespace {

// Indexed by code; "%s" is the message parameter. An empty entry stands for
// the parameter itself (custom messages).
constexpr const char* kErrorTexts[] = {
    "Unknown identifier '%s'",
    "Identifier expected",
    "Comment error",
    "String error",
    "Char error",
    "Syntax error",
    "Unexpected end of file",
    "Semicolon (';') expected",
    "'BEGIN' expected",
    "period ('.') expected",
    "Duplicate identifier '%s'",
    "colon (':') expected",
    "Unknown type '%s'",
    "Close round expected",
    "Type mismatch",
    "Internal error (%s)",
    "Assignment expected",
    "'THEN' expected",
    "'DO' expected",
    "No result",
    "open round ('(')expected",
    "comma (',') expected",
    "'TO' expected",
    "is ('=') expected",
    "'OF' expected",
    "Close block(']') expected",
    "Variable Expected",
    "String Expected",
    "'END' expected",
    "Label '%s' not set",
    "Not in a loop",
    "Invalid jump",
    "Open Block ('[') expected",
    "Write-only property",
    "Read-only property",
    "Class type expected",
    "%s",
    "Divide by Zero",
    "Math Error",
    "Unsatisfied Forward %s",
    "Forward Parameter Mismatch",
    "Invalid number of parameters",
};
static_assert(std::size(kErrorTexts) == kErrorCodeCount, "one text per error code");

constexpr const char* kWarningTexts[] = {
    "Calculation always evaluates to %s",
    "%s is not needed",
    "Abstract Class Construction",
    "%s",
};
static_assert(std::size(kWarningTexts) == kWarningCodeCount, "one text per warning code");

constexpr const char* kHintTexts[] = {
    "Variable '%s' never used",
    "Function '%s' never used",
    "%s",
};
static_assert(std::size(kHintTexts) == kHintCodeCount, "one text per hint code");

// Replaces the first "%s" of `text` by `param`.
std::string Format(std::string_view text, const std::string& param) {
  const std::size_t at = text.find("%s");
  if (at == std::string_view::npos) return std::string(text);
  std::string out(text.substr(0, at));
  out += param;
  out += text.substr(at + 2);
  return out;
}

}  // namespace

std::string ErrorText(std::uint8_t code, const std::string& param) {
  if (code >= kErrorCodeCount) return "Unknown error";
  return Format(kErrorTexts[code], param);
}

std::string WarningText(std::uint8_t code, const std::string& param) {
  if (code >= kWarningCodeCount) return "Unknown warning";
  return Format(kWarningTexts[code], param);
}

std::string HintText(std::uint8_t code, const std::string& param) {
  if (code >= kHintCodeCount) return "Unknown hint";
  return Format(kHintTexts[code], param);
}

std::string TPSPascalCompilerMessage::FullText() const {
  // Appended piece by piece: gcc 12 at -O3 warns falsely (-Wrestrict) on
  // "literal" + std::string temporaries.
  std::string text = "[";
  text += KindText();
  text += "] ";
  text += ModuleName;
  text += "(";
  text += std::to_string(Row);
  text += ":";
  text += std::to_string(Col);
  text += "): ";
  text += ShortText();
  return text;
}
