#pragma once
// The parsed form of a registered routine's header text. Parsing a header
// depends on nothing but its text and the grammar options, so each distinct
// text is parsed once per thread and its form reused by every compilation
// that registers it; the type names in it are still looked up by each
// compilation, at the moment it registers the header.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/types.h"

struct HeaderType {
  enum Kind : std::uint8_t { Named, OpenArrayOf, OpenArrayOfConst };
  Kind kind = Named;
  std::string upperName;  // the type, or the open array's element type
};

struct HeaderParam {
  std::string orgName;
  std::string name;  // upper case
  TPSParameterMode mode = pmIn;
  std::int32_t pos = 0;  // of the name in the header text
  std::uint32_t row = 0;
  std::uint32_t col = 0;
};

// A parameter group: the parameters up to `paramEnd` share `type`.
struct HeaderGroup {
  std::size_t paramEnd = 0;
  HeaderType type;
};

// Groups are recorded in text order, each once its type has been read, so a
// compilation that looks their types up in that order and then stops where
// the text broke the grammar behaves as if it had parsed the text itself.
struct HeaderForm {
  std::string orgName;  // empty when the text broke off before the name
  std::string name;     // upper case
  std::uint32_t nameHash = 0;
  bool isFunction = false;
  std::vector<HeaderParam> params;
  std::vector<HeaderGroup> groups;
  std::string resultName;  // upper case; empty for a procedure
  // False when the text breaks the grammar after the recorded groups.
  bool wellFormed = false;
};

// header -> (FUNCTION | PROCEDURE) ident [ ( params ) ] [ : type-ident ] [;]
// params -> group {; group}
// group  -> [CONST | VAR | OUT] ident {, ident} : param-type
// param-type -> type-ident | ARRAY OF (CONST | type-ident)   (with openArrays)
// The closing `;` is required with requireSemicolon. The reference is valid
// until the next call on the same thread.
const HeaderForm& ParsedHeader(std::string_view text, bool openArrays, bool requireSemicolon);

// The same form as constant data, for tables of headers parsed when the
// program is built (a host's declaration lists), so that registering them
// parses nothing. The strings are those a parse of `text` gives.
struct HeaderParamData {
  std::string_view orgName;
  std::string_view name;  // upper case
  TPSParameterMode mode = pmIn;
  std::int32_t pos = 0;
  std::uint32_t row = 0;
  std::uint32_t col = 0;
};

struct HeaderTypeData {
  HeaderType::Kind kind = HeaderType::Named;
  std::string_view upperName;
};

struct HeaderGroupData {
  std::size_t paramEnd = 0;
  HeaderTypeData type;
};

struct HeaderFormData {
  std::string_view text;  // the header it was parsed from
  std::string_view orgName;
  std::string_view name;
  std::uint32_t nameHash = 0;
  bool isFunction = false;
  std::span<const HeaderParamData> params;
  std::span<const HeaderGroupData> groups;
  std::string_view resultName;
  bool wellFormed = false;
};
