#pragma once
// Header forms packed as constant data without pointers: every string is an
// offset into one text, so a table made when the program is built costs the
// loader no relocations (and the process no written pages) at start.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "compiler/headerform.h"

struct PackedString {
  std::uint32_t at = 0;
  std::uint32_t size = 0;
};

struct PackedParam {
  PackedString orgName;
  PackedString name;
  std::uint8_t mode = 0;  // TPSParameterMode
  std::int32_t pos = 0;
  std::uint32_t row = 0;
  std::uint32_t col = 0;
};

struct PackedGroup {
  std::uint32_t paramEnd = 0;
  std::uint8_t kind = 0;  // HeaderType::Kind
  PackedString upperName;
};

struct PackedForm {
  PackedString text;
  bool openArrays = false;
  bool requireSemicolon = false;
  PackedString orgName;
  PackedString name;
  std::uint32_t nameHash = 0;
  bool isFunction = false;
  bool wellFormed = false;
  std::uint32_t firstParam = 0;  // into PackedForms::params
  std::uint32_t paramCount = 0;
  std::uint32_t firstGroup = 0;  // into PackedForms::groups
  std::uint32_t groupCount = 0;
  PackedString resultName;
};

struct PackedForms {
  const char* text = nullptr;
  std::span<const PackedParam> params;
  std::span<const PackedGroup> groups;
  std::span<const PackedForm> forms;

  std::string_view Str(PackedString s) const { return {text + s.at, s.size}; }
};

// The form of `text` under these options in a table sorted by
// (openArrays, requireSemicolon, text); null when it has none.
inline const PackedForm* FindPackedForm(const PackedForms& table, std::string_view text, bool openArrays,
                                        bool requireSemicolon) {
  auto before = [&](const PackedForm& f) {
    if (f.openArrays != openArrays) return f.openArrays < openArrays;
    if (f.requireSemicolon != requireSemicolon) return f.requireSemicolon < requireSemicolon;
    return table.Str(f.text) < text;
  };
  std::size_t low = 0, high = table.forms.size();
  while (low < high) {
    const std::size_t mid = (low + high) / 2;
    if (before(table.forms[mid])) low = mid + 1;
    else high = mid;
  }
  if (low == table.forms.size()) return nullptr;
  const PackedForm& f = table.forms[low];
  return f.openArrays == openArrays && f.requireSemicolon == requireSemicolon && table.Str(f.text) == text ? &f
                                                                                                           : nullptr;
}

// Turns packed forms back into HeaderFormData, keeping the parameters and
// groups of the last one unpacked.
class UnpackedForm {
 public:
  const HeaderFormData& Unpack(const PackedForms& table, const PackedForm& form) {
    params_.clear();
    for (const PackedParam& p : table.params.subspan(form.firstParam, form.paramCount))
      params_.push_back(
          {table.Str(p.orgName), table.Str(p.name), static_cast<TPSParameterMode>(p.mode), p.pos, p.row, p.col});
    groups_.clear();
    for (const PackedGroup& g : table.groups.subspan(form.firstGroup, form.groupCount))
      groups_.push_back({g.paramEnd, {static_cast<HeaderType::Kind>(g.kind), table.Str(g.upperName)}});
    data_ = {table.Str(form.text),
             table.Str(form.orgName),
             table.Str(form.name),
             form.nameHash,
             form.isFunction,
             params_,
             groups_,
             table.Str(form.resultName),
             form.wellFormed};
    return data_;
  }

 private:
  HeaderFormData data_;
  std::vector<HeaderParamData> params_;
  std::vector<HeaderGroupData> groups_;
};
