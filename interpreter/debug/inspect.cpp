/*
 * Turns the raw memory of a stopped program into names, typed values and display text for a
 * debugger. A Value is either an immediate result or a Place, meaning a type plus an address in
 * the program's own storage. FrameScope finds Places from a frame's slots, the globals and the
 * enum constants; Load reads simple ones into immediates, while Children opens compound ones into
 * further Places. FormatValue and TypeText make the text, with Names supplying what the debug
 * tables know about types. Places point into live storage, so they hold only while the program
 * stays stopped and that storage is unchanged.
 */
#include "interpreter/debug/inspect.h"

#include <algorithm>
#include <cstring>

#include "interpreter/slots.h"

namespace qdbg {

using qvm::Kind;
using qvm::TypeInfo;

// Folds ASCII letters only, whatever the locale, and leaves bytes above 127 alone. Name lookups
// here compare against text folded this way, so callers must pass names already folded by the same
// rule.
std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// ---- Names ------------------------------------------------------------------

Names::Names(const qvm::Program& program, const quarn::DebugInfo& debug) : program_(program), debug_(debug) {
  // The debug and program type tables run in parallel by type number; the shorter one ends the
  // walk.
  for (size_t n = 0; n < debug.types.size() && n < program.types.size(); ++n) {
    const auto& t = debug.types[n];
    // Sets can carry member names as well, which SetText reads; constants are collected from
    // ordinal types.
    if (t.members.empty() || !qvm::IsOrdinal(program.types[static_cast<uint32_t>(n)].kind)) continue;
    // A member's position is its ordinal, so an empty name is a gap that is skipped without
    // shifting the later ones. The stored type pointers point into program.types, which must stay
    // in place while this object lives.
    for (size_t k = 0; k < t.members.size(); ++k)
      if (!t.members[k].empty())
        members_.push_back({Upper(t.members[k]), &program.types[static_cast<uint32_t>(n)], static_cast<int64_t>(k)});
  }
}

// Returns null for a type number beyond the debug table, so callers need a fallback for types
// without debug data.
const quarn::TypeDebugInfo* Names::Type(const TypeInfo& t) const {
  return t.number < debug_.types.size() ? &debug_.types[t.number] : nullptr;
}

// Storage alone does not tell a Boolean from another integer, so the debug name decides. Without
// debug data for the type, the value reads as a plain number.
bool Names::IsBoolean(const TypeInfo& t) const {
  const auto* d = Type(t);
  return d && qvm::IsInteger(t.kind) && Upper(d->name) == "BOOLEAN";
}

// Any integer type with member names passes, so Load asks IsBoolean first.
bool Names::IsEnum(const TypeInfo& t) const {
  const auto* d = Type(t);
  return d && qvm::IsInteger(t.kind) && !d->members.empty();
}

std::string Names::TypeName(const TypeInfo& t) const {
  const auto* d = Type(t);
  if (d && !d->name.empty()) return d->name;
  switch (t.kind) {
  case Kind::StaticArray:
    // The upper bound comes from the length: low 1 and length 10 give array[1..10].
    return "array[" + std::to_string(t.low) + ".." + std::to_string(t.low + static_cast<int64_t>(t.length) - 1) +
           "] of " + TypeName(*t.element);
  case Kind::Array: return "array of " + TypeName(*t.element);
  case Kind::Record: return "record";
  case Kind::Set: return "set";
  case Kind::ProcPtr: return "procedure";
  default: return qvm::KindName(t.kind);
  }
}

// Takes the first match in type order, so when two enums share a member name the one with the
// lower type number wins. The outputs are left untouched on failure.
bool Names::FindMember(std::string_view upperName, const TypeInfo*& type, int64_t& ordinal) const {
  for (const Member& m : members_)
    if (m.upper == upperName) {
      type = m.type;
      ordinal = m.ordinal;
      return true;
    }
  return false;
}

// Finds the last statement that starts at or before the offset, which needs the statements sorted
// by offset. With starts 0, 5 and 9, offset 7 makes the search land on 9, and the step back gives
// 5. An offset before the first statement has no position.
bool Names::PositionOf(uint32_t proc, uint32_t offset, int& row, int& col) const {
  if (proc >= debug_.procs.size()) return false;
  const auto& st = debug_.procs[proc].statements;
  auto it = std::upper_bound(st.begin(), st.end(), offset,
                             [](uint32_t off, const quarn::StatementPosition& p) { return off < p.offset; });
  if (it == st.begin()) return false;
  --it;
  row = it->row;
  col = it->col;
  return true;
}

// ---- Reading values -----------------------------------------------------------

namespace {

// Reduces a simple Variant to an immediate value. Unassigned counts as 0, while Null and types
// outside the listed ones throw EvalError, which Summary catches for nested values.
Value FromVariant(const qvm::Variant& v) {
  using namespace qvm;
  Value out;
  switch (v.vt) {
  case varEmpty: return Value::Int(0);
  case varNull: throw EvalError{"the Variant is Null"};
  case varSmallint:
  case varInteger:
  case varShortInt:
  case varByte:
  case varWord:
  case varLongWord:
  case varInt64:
  case varQWord:
  case varError: return Value::Int(v.i);
  case varBoolean: return Value::Bool(v.i != 0);
  case varSingle:
  case varDouble:
  case varDate:
    out.tag = Value::Tag::Real;
    out.r = v.d;
    return out;
  case varCurrency:
    out.tag = Value::Tag::Real;
    // Currency is held as an integer count of ten-thousandths: 12345 becomes 1.2345.
    out.r = static_cast<long double>(v.i) / 10000;
    return out;
  case varString:
    out.tag = Value::Tag::Str;
    out.s = std::string(StrView(&v.s));
    return out;
  case varOleStr:
    out.tag = Value::Tag::Str;
    out.s = FromUtf16(WideView(&v.s));
    return out;
  default: throw EvalError{std::string("a Variant holding ") + VarTypeName(v.vt) + " is not a simple value"};
  }
}

}  // namespace

// Reads a Place into an immediate value. Whatever has no immediate form, such as records, arrays,
// sets and pointers, comes back as the same Place, so callers must still check the tag.
Value Load(const Names& names, const Value& v) {
  if (v.tag != Value::Tag::Place) return v;
  const TypeInfo& t = *v.type;
  Value out;
  if (t.kind == Kind::Char) {
    out.tag = Value::Tag::Char;
    out.i = *static_cast<const uint8_t*>(v.p);
    return out;
  }
  if (t.kind == Kind::WideChar) {
    char16_t u;
    std::memcpy(&u, v.p, 2);
    out.tag = Value::Tag::Str;
    out.s = qvm::FromUtf16(std::u16string_view(&u, 1));
    // A character that fits one byte in the run's encoding becomes a Char; a longer one stays a
    // string.
    if (out.s.size() == 1) {
      out.tag = Value::Tag::Char;
      out.i = static_cast<uint8_t>(out.s[0]);
    }
    return out;
  }
  if (qvm::IsInteger(t.kind)) {
    const int64_t i = qvm::LoadOrd(t.kind, v.p);
    if (names.IsBoolean(t)) return Value::Bool(i != 0);
    // The type travels with the number only for enums; FormatValue uses it to print the member
    // name.
    return Value::Int(i, names.IsEnum(t) ? &t : nullptr);
  }
  if (qvm::IsReal(t.kind) || t.kind == Kind::Currency) {
    out.tag = Value::Tag::Real;
    out.r = qvm::ReadReal(t, v.p);
    return out;
  }
  if (t.kind == Kind::String || t.kind == Kind::PChar || t.kind == Kind::WideString) {
    out.tag = Value::Tag::Str;
    out.s = qvm::ReadStr(t, v.p);
    return out;
  }
  if (t.kind == Kind::Variant) {
    const auto& var = *static_cast<const qvm::Variant*>(v.p);
    // An array inside a Variant stays a Place so that its elements can still be reached through
    // Children.
    if (var.vt & qvm::varArray) return v;
    return FromVariant(var);
  }
  return v;
}

// ---- Text -----------------------------------------------------------------------

namespace {

constexpr size_t kMaxText = 4096;     // characters of a string shown
constexpr size_t kSummaryItems = 10;  // elements or fields in a one-line summary

// A string literal as the script would write it: 'it''s'#13#10'next'.
std::string Quoted(std::string_view runText) {
  // Cuts the input to 8192 bytes before converting, so a huge string costs no more than a long
  // one.
  const std::string utf8 = qvm::ToUtf8(runText.substr(0, std::min(runText.size(), kMaxText * 2)));
  std::string out;
  bool open = false;
  size_t shown = 0;
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    // UTF-8 continuation bytes do not count, so the limit is in characters. An open quote is
    // closed before the dots.
    if ((c & 0xC0) != 0x80 && ++shown > kMaxText) {
      if (open) out += '\'';
      return out + "...";
    }
    // Control characters cannot stand inside quotes, so the literal is closed and the code written
    // as #n; the next printable character opens it again.
    if (c < 32 || c == 127) {
      if (open) out += '\'';
      open = false;
      out += '#' + std::to_string(c);
      continue;
    }
    if (!open) out += '\'';
    open = true;
    out += static_cast<char>(c);
    if (c == '\'') out += '\'';
  }
  if (open) out += '\'';
  if (out.empty()) out = "''";
  // Reached when the converted part stayed within the character limit but the input had been cut
  // above.
  if (runText.size() > kMaxText * 2) out += "...";
  return out;
}

std::string CharText(int64_t code) {
  if (code < 32 || code == 127) return "#" + std::to_string(code);
  const char c = static_cast<char>(code);
  return Quoted(std::string_view(&c, 1));
}

// Falls back to the number when the ordinal has no name: 7 in an enum of three members prints as
// 7.
std::string MemberText(const Names& names, const TypeInfo& t, int64_t i) {
  const auto* d = names.Type(t);
  if (d && i >= 0 && static_cast<size_t>(i) < d->members.size() && !d->members[static_cast<size_t>(i)].empty())
    return d->members[static_cast<size_t>(i)];
  return std::to_string(i);
}

std::string SetText(const Names& names, const TypeInfo& t, const unsigned char* bytes) {
  const auto* d = names.Type(t);
  std::string out = "[";
  size_t shown = 0;
  for (uint32_t n = 0; n < t.setBits; ++n) {
    // Member n is bit n % 8 of byte n / 8, lowest bit first: member 10 is bit 2 of byte 1.
    if (!(bytes[n / 8] >> (n % 8) & 1)) continue;
    if (shown++) out += ", ";
    // Shows 64 members; the 65th becomes the dots.
    if (shown > 64) return out + "...]";
    if (d && n < d->members.size() && !d->members[n].empty()) out += d->members[n];
    else if (d && d->setOfChar) out += CharText(n);
    else out += std::to_string(n);
  }
  return out + "]";
}

// Gives the element block of a dynamic array or an array Variant, or null when there is none. For
// a Variant the caller must have checked varArray first, since the arr field is read without a
// test.
const qvm::ArrBlock* ArrayBlock(const Value& v) {
  if (v.type->kind == Kind::Variant) return static_cast<const qvm::Variant*>(v.p)->arr;
  const qvm::ArrBlock* b;
  std::memcpy(&b, v.p, sizeof b);
  return b;
}

// A one-line summary of a record or an array; nested ones show as (...), so
// a summary costs the same whatever the value's depth.
std::string Summary(const Names& names, const Value& v) {
  // FormatValue calls back into Summary for compound children, and this counter is what stops the
  // recursion after one level.
  static thread_local int depth = 0;
  if (depth > 0) return "(...)";
  struct Nested {
    // The destructor restores the counter even when an exception leaves, otherwise every later
    // summary on this thread would print as (...).
    Nested() { ++depth; }
    ~Nested() { --depth; }
  } nested;
  const Shape shape = ChildShape(names, v);
  std::vector<Child> kids = Children(names, v, 0, kSummaryItems);
  const bool record = v.type->kind == Kind::Record;
  std::string out = "(";
  for (size_t k = 0; k < kids.size(); ++k) {
    if (k) out += record ? "; " : ", ";
    if (record) out += kids[k].name + ": ";
    std::string text;
    try {
      // One child that cannot be read must not lose the whole summary.
      text = FormatValue(names, kids[k].value);
    } catch (const EvalError& e) {
      text = "?";
    }
    if (text.size() > 40) text = text.substr(0, 37) + "...";
    out += text;
  }
  // With 25 elements, ten are printed and the dots stand for the rest.
  if (shape.named + shape.indexed > kids.size()) out += kids.empty() ? "..." : ", ...";
  return out + ")";
}

}  // namespace

std::string FormatValue(const Names& names, const Value& in) {
  // Both states must be caught before Load, which would turn Unassigned into 0 and throw on Null.
  if (in.tag == Value::Tag::Place && in.type->kind == Kind::Variant) {
    const uint16_t vt = static_cast<const qvm::Variant*>(in.p)->vt;
    if (vt == qvm::varEmpty) return "Unassigned";
    if (vt == qvm::varNull) return "Null";
  }
  Value v;
  try {
    v = Load(names, in);
  } catch (const qvm::ScriptError& e) {
    // A script error raised while reading is shown in parentheses as the value's text instead of
    // reaching the caller.
    return "(" + qvm::ToUtf8(qvm::ExceptionText(e.kind, e.param)) + ")";
  }
  switch (v.tag) {
  case Value::Tag::Int: return v.type ? MemberText(names, *v.type, v.i) : std::to_string(v.i);
  case Value::Tag::Bool: return v.i ? "True" : "False";
  case Value::Tag::Char: return CharText(v.i);
  case Value::Tag::Real: return qvm::FormatFloat(v.r);
  case Value::Tag::Str: return Quoted(v.s);
  case Value::Tag::Place: break;
  }
  const TypeInfo& t = *v.type;
  switch (t.kind) {
  case Kind::Set: return SetText(names, t, static_cast<const unsigned char*>(v.p));
  case Kind::Record:
  case Kind::StaticArray:
  case Kind::Array:
  case Kind::Variant: return Summary(names, v);
  case Kind::ProcPtr: {
    const qvm::ProcDesc* proc;
    std::memcpy(&proc, v.p, sizeof proc);
    return proc ? proc->name : "nil";
  }
  case Kind::Pointer: {
    const auto* r = static_cast<const qvm::Ref*>(v.p);
    return r->address ? "(pointer)" : "nil";
  }
  default: return "nil";  // Class, Interface: always nil here
  }
}

std::string TypeText(const Names& names, const Value& v) {
  switch (v.tag) {
  case Value::Tag::Place: {
    if (v.type->kind == Kind::Variant) {
      // Names the type held at the moment, which can change as the program runs.
      const auto& var = *static_cast<const qvm::Variant*>(v.p);
      return std::string("Variant (") + (var.vt & qvm::varArray ? "array" : qvm::VarTypeName(var.vt)) + ")";
    }
    std::string name = names.TypeName(*v.type);
    if (v.type->kind == Kind::Array) {
      const qvm::ArrBlock* b = ArrayBlock(v);
      name += " (" + std::to_string(b ? b->length : 0) + " elements)";
    }
    return name;
  }
  case Value::Tag::Int: return v.type ? names.TypeName(*v.type) : "Int64";
  case Value::Tag::Bool: return "Boolean";
  case Value::Tag::Char: return "Char";
  case Value::Tag::Real: return "Extended";
  case Value::Tag::Str: return "String";
  }
  return {};
}

// ---- Children ---------------------------------------------------------------------

Shape ChildShape(const Names&, const Value& v) {
  Shape s;
  if (v.tag != Value::Tag::Place) return s;
  switch (v.type->kind) {
  case Kind::Record: s.named = static_cast<uint32_t>(v.type->fields.size()); break;
  case Kind::StaticArray: s.indexed = v.type->length; break;
  case Kind::Array: {
    const qvm::ArrBlock* b = ArrayBlock(v);
    s.indexed = b ? b->length : 0;
    break;
  }
  case Kind::Variant: {
    const auto& var = *static_cast<const qvm::Variant*>(v.p);
    if (var.vt & qvm::varArray) s.indexed = var.arr ? var.arr->length : 0;
    break;
  }
  default: break;
  }
  return s;
}

// The start and count arguments page through elements; a record's fields are returned all
// together. The children are Places inside the parent's storage, not copies.
std::vector<Child> Children(const Names& names, const Value& v, uint64_t start, uint64_t count) {
  std::vector<Child> out;
  if (v.tag != Value::Tag::Place) return out;
  const TypeInfo& t = *v.type;
  auto* base = static_cast<char*>(v.p);
  if (t.kind == Kind::Record) {
    const auto* d = names.Type(t);
    for (size_t k = 0; k < t.fields.size(); ++k) {
      std::string name = d && k < d->fields.size() ? d->fields[k] : "Field" + std::to_string(k);
      out.push_back({std::move(name), Value::Place(*t.fields[k].type, base + t.fields[k].offset)});
    }
    return out;
  }
  const uint64_t total = ChildShape(names, v).indexed;
  // Also protects the code below: a Variant without an array has a total of 0 and leaves here,
  // before ArrayBlock would read its arr field.
  if (start >= total) return out;
  const uint64_t end = std::min(total, start + count);
  const TypeInfo* element = nullptr;
  char* data = nullptr;
  int64_t low = 0;
  if (t.kind == Kind::StaticArray) {
    element = t.element;
    data = base;
    low = t.low;
  } else if (t.kind == Kind::Array || t.kind == Kind::Variant) {
    auto* b = const_cast<qvm::ArrBlock*>(ArrayBlock(v));
    if (!b) return out;
    element = b->element;
    data = b->data();
  }
  if (!element) return out;
  // Here i counts from zero and the label adds the low bound: in array[5..9], i = 2 is labelled
  // [7] and lies two element sizes into the data.
  for (uint64_t i = start; i < end; ++i)
    out.push_back(
        {"[" + std::to_string(low + static_cast<int64_t>(i)) + "]", Value::Place(*element, data + i * element->size)});
  return out;
}

// ---- Frames -------------------------------------------------------------------------

FrameScope::FrameScope(const Names& names, const qvm::Vm& vm, const qvm::Vm::FrameView& frame)
    : names_(names), vm_(vm), frame_(frame) {}

// Counts parameters, then the result, then the locals, the same order Local indexes. The main
// program reports none, so Find goes straight on to the globals.
size_t FrameScope::LocalCount() const {
  const qvm::ProcDesc& proc = *frame_.proc;
  if (proc.number == names_.program().mainProc) return 0;
  size_t n = proc.sig.params.size() + (proc.sig.hasResult ? 1 : 0);
  const auto& debug = names_.debug();
  if (proc.number < debug.procs.size()) {
    // The shape at the current record says how many slots are typed there; a local beyond that
    // depth has no type to read it by yet.
    const size_t depth = frame_.at && frame_.at->shape ? frame_.at->shape->depth : 0;
    n += std::min(debug.procs[proc.number].locals.size(), depth);
  }
  return n;
}

// Returns false for an entry that has no type or address at this point. The name may already be
// filled in then, so callers must rely on the return value.
bool FrameScope::Local(size_t i, Child& out) const {
  const qvm::ProcDesc& proc = *frame_.proc;
  const auto& sig = proc.sig;
  const auto* debug = proc.number < names_.debug().procs.size() ? &names_.debug().procs[proc.number] : nullptr;
  const size_t params = sig.params.size();
  // Parameters lie below the frame base, with the result's reference nearest to it. In a function
  // with two parameters, the result is at B-1, the first parameter at B-2 and the second at B-3;
  // in a procedure the first is at B-1.
  const int32_t first = sig.hasResult ? -2 : -1;
  if (i < params) {
    const auto& p = sig.params[i];
    qvm::Slot* s = frame_.B + first - static_cast<int32_t>(i);
    out.name = debug && i < debug->params.size() ? debug->params[i] : "Param" + std::to_string(i);
    if (!p.type) return false;
    // A by-reference slot holds the address of the caller's variable, so the Place leads there; a
    // by-value parameter lives in the slot itself.
    void* at = p.byRef ? reinterpret_cast<qvm::Ref*>(s)->address : qvm::SlotStorage(*p.type, s);
    if (!at) return false;
    out.value = Value::Place(*p.type, at);
    return true;
  }
  // From here i is renumbered past the parameters, and below past the result. With two parameters
  // and a result, index 3 becomes 1, then 0, the first local.
  i -= params;
  if (sig.hasResult) {
    if (i == 0) {
      out.name = "Result";
      void* at = reinterpret_cast<qvm::Ref*>(frame_.B - 1)->address;
      if (!at || !sig.result) return false;
      out.value = Value::Place(*sig.result, at);
      return true;
    }
    --i;
  }
  if (!debug || i >= debug->locals.size() || !frame_.at || !frame_.at->shape || i >= frame_.at->shape->depth)
    return false;
  // The type comes from the frame's current shape, the debug data gives only the name; both use
  // the same index, as does the slot counted up from B.
  const TypeInfo& t = *frame_.at->shape->At(static_cast<uint32_t>(i));
  out.name = debug->locals[i];
  out.value = Value::Place(t, qvm::SlotStorage(t, frame_.B + i));
  return true;
}

std::vector<Child> FrameScope::Locals() const {
  std::vector<Child> out;
  const size_t n = LocalCount();
  for (size_t i = 0; i < n; ++i) {
    Child c;
    if (Local(i, c)) out.push_back(std::move(c));
  }
  return out;
}

std::vector<Child> FrameScope::Globals() const {
  std::vector<Child> out;
  const auto& prog = names_.program();
  const auto& varNames = names_.debug().varNames;
  for (size_t i = 0; i < prog.globals.size(); ++i) {
    std::string name = i < varNames.size() ? varNames[i] : "Var" + std::to_string(i);
    if (name.empty() || name[0] == '!') continue;  // the compiler's own
    const TypeInfo& t = *prog.globals[i];
    out.push_back({std::move(name), Value::Place(t, qvm::SlotStorage(t, vm_.globals() + i))});
  }
  return out;
}

// Locals hide globals, and globals hide enum constants; within each group the first match wins.
// The name must already be in upper case.
bool FrameScope::Find(std::string_view upperName, Value& out) const {
  const size_t n = LocalCount();
  for (size_t i = 0; i < n; ++i) {
    Child c;
    if (Local(i, c) && Upper(c.name) == upperName) {
      out = c.value;
      return true;
    }
  }
  const auto& prog = names_.program();
  const auto& varNames = names_.debug().varNames;
  // Stops at the end of the name table, so a global that Globals lists under a made-up name such
  // as Var3 is not found by it.
  for (size_t i = 0; i < prog.globals.size() && i < varNames.size(); ++i)
    if (Upper(varNames[i]) == upperName) {
      const TypeInfo& t = *prog.globals[i];
      out = Value::Place(t, qvm::SlotStorage(t, vm_.globals() + i));
      return true;
    }
  const TypeInfo* type = nullptr;
  int64_t ordinal = 0;
  if (names_.FindMember(upperName, type, ordinal)) {
    // A constant yields an immediate value instead of a Place, as it has no storage.
    out = names_.IsBoolean(*type) ? Value::Bool(ordinal != 0) : Value::Int(ordinal, type);
    return true;
  }
  return false;
}

}  // namespace qdbg
