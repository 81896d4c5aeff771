#pragma once
// What a stopped run shows a debugger: values read from their storage (or
// computed by an expression), their text and type as a Quarn programmer
// writes them, the children of records and arrays, and the names in scope
// of a frame.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/quarn.h"
#include "interpreter/vm.h"

namespace qdbg {

// An expression that cannot be evaluated, with the reason shown to the user.
struct EvalError {
  std::string message;
};

// A value: a place in the run's memory, or a scalar computed from places.
struct Value {
  enum class Tag : uint8_t { Place, Int, Real, Str, Char, Bool };
  Tag tag = Tag::Int;
  const qvm::TypeInfo* type = nullptr;  // Place: the storage's type; Int: an enumeration's type or null
  void* p = nullptr;                    // Place
  int64_t i = 0;                        // Int, Char (the code, in the run code page), Bool (0 or 1)
  long double r = 0;                    // Real
  std::string s;                        // Str, in the run code page

  static Value Place(const qvm::TypeInfo& t, void* p) {
    Value v;
    v.tag = Tag::Place;
    v.type = &t;
    v.p = p;
    return v;
  }
  static Value Int(int64_t i, const qvm::TypeInfo* enumType = nullptr) {
    Value v;
    v.i = i;
    v.type = enumType;
    return v;
  }
  static Value Bool(bool b) {
    Value v;
    v.tag = Tag::Bool;
    v.i = b;
    return v;
  }
};

// The debug data of one program, in the form the inspector asks for it.
class Names {
 public:
  Names(const qvm::Program& program, const quarn::DebugInfo& debug);
  const qvm::Program& program() const { return program_; }
  const quarn::DebugInfo& debug() const { return debug_; }
  const quarn::TypeDebugInfo* Type(const qvm::TypeInfo& t) const;
  bool IsBoolean(const qvm::TypeInfo& t) const;
  bool IsEnum(const qvm::TypeInfo& t) const;  // with member names (Boolean included)
  std::string TypeName(const qvm::TypeInfo& t) const;
  // A member constant by upper-case name: its enumeration's type and ordinal.
  bool FindMember(std::string_view upperName, const qvm::TypeInfo*& type, int64_t& ordinal) const;
  // The statement holding `offset` in procedure `proc`: row and byte column.
  bool PositionOf(uint32_t proc, uint32_t offset, int& row, int& col) const;

 private:
  const qvm::Program& program_;
  const quarn::DebugInfo& debug_;
  struct Member {
    std::string upper;
    const qvm::TypeInfo* type;
    int64_t ordinal;
  };
  std::vector<Member> members_;
};

// A scalar place read into a computed value (a record, an array, a set and
// the like stay places). A Variant gives its content; Null is an error.
Value Load(const Names& names, const Value& v);

// The text of a value, in UTF-8: 42, 'it''s', #13, Red, [a, c], (X: 1; Y: 2).
std::string FormatValue(const Names& names, const Value& v);
std::string TypeText(const Names& names, const Value& v);

// A child of a record, array or variant array.
struct Child {
  std::string name;  // "X", "[3]"
  Value value;
};
// Whether the value has children: named ones (a record's fields) or indexed
// ones (array elements), and how many.
struct Shape {
  uint32_t named = 0;
  uint64_t indexed = 0;
};
Shape ChildShape(const Names& names, const Value& v);
// Children `start` .. `start + count - 1` (indexed), or all named ones.
std::vector<Child> Children(const Names& names, const Value& v, uint64_t start, uint64_t count);

// The names in scope of one frame: parameters, Result, locals, globals.
class FrameScope {
 public:
  FrameScope(const Names& names, const qvm::Vm& vm, const qvm::Vm::FrameView& frame);
  // The frame's own variables ("Locals") and the program's ("Globals").
  std::vector<Child> Locals() const;
  std::vector<Child> Globals() const;
  // A name as the script writes it (any case); false when no variable has it.
  bool Find(std::string_view upperName, Value& out) const;
  const Names& names() const { return names_; }

 private:
  const Names& names_;
  const qvm::Vm& vm_;
  qvm::Vm::FrameView frame_;
  bool Local(size_t i, Child& out) const;
  size_t LocalCount() const;
};

std::string Upper(std::string_view s);

}  // namespace qdbg
