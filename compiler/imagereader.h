#pragma once
// The loader of compiled images: reads the header, the tables and the code of
// every procedure, and rejects a damaged image with the specific reason.

#include <cstdint>
#include <string>
#include <vector>

#include "compiler/emitter.h"

namespace qimage {

constexpr uint32_t Magic = 0x53504649;  // "IFPS"
constexpr uint32_t FormatBuild = 23;

struct Value {
  uint32_t typeNo = 0;
  std::string data;
};

struct Attribute {
  std::string name;
  std::vector<Value> values;
};

struct Type {
  uint8_t code = 0;  // as written, without the export-name bit
  bool exportName = false;
  std::string name;                      // export name when flagged
  uint32_t element = 0;                  // arrays and static arrays
  uint32_t length = 0, startOffset = 0;  // static arrays
  std::vector<uint32_t> fields;          // records
  uint32_t setBits = 0;                  // sets
  std::string guid;                      // interfaces (16 bytes)
  std::string className;                 // classes
  std::string procDecl;                  // procedural types
  std::vector<Attribute> attributes;
};

struct Proc {
  uint8_t flags = 0;
  bool internal() const { return (flags & 3) == 2; }
  uint32_t codeOffset = 0, codeLength = 0;  // internal
  std::string name;                         // internal name or external name
  std::string decl;                         // export declaration (internal)
  std::string importDecl;                   // external with flags 3
  std::vector<Attribute> attributes;
};

struct Var {
  uint32_t typeNo = 0;
  bool hasExportName = false;
  std::string exportName;
};

struct Image {
  uint32_t typeCount = 0, procCount = 0, varCount = 0;
  int32_t mainProc = -1;
  std::vector<Type> types;
  std::vector<Proc> procs;
  std::vector<Var> vars;
  std::string bytes;  // the whole image; code is read from here

  std::string CodeOf(const Proc& p) const { return bytes.substr(p.codeOffset, p.codeLength); }
  qcode::DecodeContext Context() const;
};

// Reads `bytes`; on failure returns false and sets `error`
// (for example "truncated type table at offset 812").
bool ReadImage(const std::string& bytes, Image& out, std::string& error);

// Name of a type-table code ("S32", "STRING", ...).
std::string TypeCodeName(uint8_t code);

}  // namespace qimage
