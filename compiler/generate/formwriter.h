#pragma once
// Writes header forms as PackedForms (compiler/packedforms.h) for the
// generators that parse declaration texts when the program is built.

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/headerform.h"

namespace formwriter {

// Collects strings into one text and hands out their places.
class Text {
 public:
  std::string Place(std::string_view s) {
    const std::size_t at = text_.size();
    text_ += s;
    return "{" + std::to_string(at) + ", " + std::to_string(s.size()) + "}";
  }
  // The text as a C++ string literal.
  std::string Literal() const {
    std::string out = "\"";
    int column = 0;
    for (unsigned char c : text_) {
      if (column > 90) {
        out += "\"\n    \"";
        column = 0;
      }
      if (c == '"' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
        column += 2;
      } else if (c >= 0x20 && c < 0x7F && c != '?') {  // '?' could start a trigraph
        out += static_cast<char>(c);
        ++column;
      } else {
        char octal[8];
        std::snprintf(octal, sizeof octal, "\\%03o", c);
        out += octal;
        column += 4;
      }
    }
    return out + "\"";
  }

 private:
  std::string text_;
};

// Header forms gathered for one PackedForms table.
class Forms {
 public:
  explicit Forms(Text& text) : text_(text) {}

  void Add(std::string_view header, bool openArrays, bool requireSemicolon) {
    const HeaderForm& form = ParsedHeader(header, openArrays, requireSemicolon);
    const std::size_t firstParam = params_.size(), firstGroup = groups_.size();
    for (const HeaderParam& p : form.params)
      params_.push_back("{" + text_.Place(p.orgName) + ", " + text_.Place(p.name) + ", " +
                        std::to_string(static_cast<int>(p.mode)) + ", " + std::to_string(p.pos) + ", " +
                        std::to_string(p.row) + ", " + std::to_string(p.col) + "}");
    for (const HeaderGroup& g : form.groups)
      groups_.push_back("{" + std::to_string(g.paramEnd) + ", " + std::to_string(static_cast<int>(g.type.kind)) + ", " +
                        text_.Place(g.type.upperName) + "}");
    auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
    forms_.push_back("{" + text_.Place(header) + ", " + flag(openArrays) + ", " + flag(requireSemicolon) + ", " +
                     text_.Place(form.orgName) + ", " + text_.Place(form.name) + ", " + std::to_string(form.nameHash) +
                     "u, " + flag(form.isFunction) + ", " + flag(form.wellFormed) + ", " + std::to_string(firstParam) +
                     ", " + std::to_string(form.params.size()) + ", " + std::to_string(firstGroup) + ", " +
                     std::to_string(form.groups.size()) + ", " + text_.Place(form.resultName) + "}");
  }

  // The arrays, then `constexpr PackedForms name` over them; `textName` is
  // the array the Text is written to.
  std::string Write(const std::string& name, const std::string& textName) const {
    std::string out;
    out += Array("PackedParam", name + "Params", params_);
    out += Array("PackedGroup", name + "Groups", groups_);
    out += Array("PackedForm", name + "Forms", forms_);
    out += "constexpr PackedForms " + name + "{" + textName + ", " + name + "Params, " + name + "Groups, " + name +
           "Forms};\n\n";
    return out;
  }

  static std::string Array(const std::string& type, const std::string& name, const std::vector<std::string>& rows) {
    if (rows.empty()) return "constexpr std::span<const " + type + "> " + name + ";\n";
    std::string out = "constexpr " + type + " " + name + "[] = {\n";
    for (const std::string& r : rows) out += "    " + r + ",\n";
    return out + "};\n";
  }

 private:
  Text& text_;
  std::vector<std::string> params_, groups_, forms_;
};

// Replaces `path` with `text` unless it holds it already (so that nothing
// that depends on it is rebuilt); false when it cannot be written.
inline bool WriteIfChanged(const std::string& path, const std::string& text) {
  {
    std::ifstream old(path, std::ios::binary);
    std::ostringstream had;
    had << old.rdbuf();
    if (old && had.str() == text) return true;
  }
  const std::string temp = path + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) return false;
  }
  return std::rename(temp.c_str(), path.c_str()) == 0;
}

}  // namespace formwriter
