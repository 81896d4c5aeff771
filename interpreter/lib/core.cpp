// The untyped built-ins (Length, SetLength, Low, High, Inc, Dec, SizeOf,
// GetArrayLength, SetArrayLength), the variant tests, the exception
// routines, Assigned, the notification variants and IDispatchInvoke.

#include <cstring>
#include <iterator>
#include <limits>

#include "interpreter/slots.h"
#include "interpreter/vm.h"

namespace qvm {

namespace {

// Tolerates a null type, which is how HostCall describes the result of a procedure.
[[noreturn]] void NotFor(const char* routine, const TypeInfo* t) {
  Raise(ErrorKind::ErTypeMismatch,
        std::string(routine) + " does not take a value of type " + (t ? KindName(t->kind) : "none"));
}

const Variant& VariantArg(const HostCall& c, int i) {
  // Checked before the cast below, which would otherwise read another type's storage as a Variant.
  if (c.arg(i).type->kind != Kind::Variant) NotFor("a variant routine", c.arg(i).type);
  return *static_cast<const Variant*>(c.arg(i).p);
}

// Counts the units of the type: bytes for String and PChar, UTF-16 units for WideString, elements
// for arrays. `routine` only names the caller in the error.
int64_t LengthOf(const char* routine, const HostArg& a) {
  switch (a.type->kind) {
  case Kind::String:
  case Kind::PChar: return static_cast<int64_t>(StrView(a.p).size());
  case Kind::WideString: return static_cast<int64_t>(WideView(a.p).size());
  case Kind::Array: return ArrayLength(a.p);
  case Kind::StaticArray: return a.type->length;
  case Kind::Variant: {
    const Variant& v = *static_cast<const Variant*>(a.p);
    if (v.vt == varString) return static_cast<int64_t>(StrView(&v.s).size());
    if (v.vt == varOleStr) return static_cast<int64_t>(WideView(&v.s).size());
    // varArray is a flag combined with the element type, so it is tested as a bit, after the two
    // exact string types. An array variant without storage has length 0.
    if (v.vt & varArray) return v.arr ? v.arr->length : 0;
    // Other variants, such as an empty one or a number, have no length and end in the type
    // mismatch below.
    break;
  }
  default: break;
  }
  NotFor(routine, a.type);
}

void Length(HostCall& c) { c.ReturnInt(LengthOf("Length", c.arg(0))); }
void GetArrayLength(HostCall& c) { c.ReturnInt(LengthOf("GetArrayLength", c.arg(0))); }

void SetLength(HostCall& c) {
  const HostArg& a = c.arg(0);
  // A negative length counts as 0; otherwise the casts to size_t below would make it a huge one.
  const int64_t n = std::max<int64_t>(c.Int(1), 0);
  switch (a.type->kind) {
  case Kind::String:
  case Kind::PChar: {
    std::string s(StrView(a.p));
    // Growing pads with zero characters and shrinking cuts the tail: "abc" set to 5 gives "abc"
    // and two zeros, set to 2 gives "ab".
    s.resize(static_cast<size_t>(n), '\0');
    StoreStr(a.p, s);
    return;
  }
  case Kind::WideString: {
    std::u16string s(WideView(a.p));
    s.resize(static_cast<size_t>(n), u'\0');
    StoreWide(a.p, s);
    return;
  }
  case Kind::Array: SetArrayLength(*a.type, a.p, n); return;
  // A static array lands here too: its length belongs to its type and cannot change.
  default: NotFor("SetLength", a.type);
  }
}

void SetArrayLengthRoutine(HostCall& c) {
  const HostArg& a = c.arg(0);
  // Unlike SetLength, this takes dynamic arrays only, so strings are refused.
  if (a.type->kind != Kind::Array) NotFor("SetArrayLength", a.type);
  SetArrayLength(*a.type, a.p, c.Int(1));
}

// The bounds of a value's type: arrays and strings by their contents.
void Bounds(const char* routine, const HostArg& a, int64_t& low, int64_t& high) {
  switch (a.type->kind) {
  case Kind::StaticArray:
    low = a.type->low;
    // The upper bound is inclusive: low 3 and length 4 give 3..6.
    high = a.type->low + a.type->length - 1;
    return;
  case Kind::Array:
    low = 0;
    // An empty array gives -1, so a loop from Low to High does not run.
    high = static_cast<int64_t>(ArrayLength(a.p)) - 1;
    return;
  case Kind::String:
  case Kind::PChar:
  case Kind::WideString:
    // Strings are indexed from 1, so High equals the length and is 0 for an empty string.
    low = 1;
    high = LengthOf(routine, a);
    return;
  case Kind::U8:
  case Kind::Char:
    low = 0;
    high = 255;
    return;
  case Kind::S8:
    low = -128;
    high = 127;
    return;
  case Kind::U16:
  case Kind::WideChar:
    low = 0;
    high = 65535;
    return;
  case Kind::S16:
    low = -32768;
    high = 32767;
    return;
  case Kind::U32:
    low = 0;
    high = 4294967295ll;
    return;
  case Kind::S32:
    low = std::numeric_limits<int32_t>::min();
    high = std::numeric_limits<int32_t>::max();
    return;
  case Kind::S64:
    low = std::numeric_limits<int64_t>::min();
    high = std::numeric_limits<int64_t>::max();
    return;
  // Reals, records and variants, among others, have no bounds here.
  default: NotFor(routine, a.type);
  }
}

void Low(HostCall& c) {
  int64_t low = 0, high = 0;
  Bounds("Low", c.arg(0), low, high);
  c.ReturnInt(low);
}

void High(HostCall& c) {
  int64_t low = 0, high = 0;
  Bounds("High", c.arg(0), low, high);
  c.ReturnInt(high);
}

void Step(HostCall& c, const char* routine, int64_t by) {
  const HostArg& a = c.arg(0);
  // LoadOrd and StoreOrd are used for ordinal kinds only; a real or a pointer is refused before
  // its storage is touched.
  if (!IsOrdinal(a.type->kind)) NotFor(routine, a.type);
  // Added as unsigned, where wrapping is defined: Inc of the highest int64_t gives the lowest
  // instead of a signed overflow.
  StoreOrd(a.type->kind, a.p,
           static_cast<int64_t>(static_cast<uint64_t>(LoadOrd(a.type->kind, a.p)) + static_cast<uint64_t>(by)));
}
void Inc(HostCall& c) { Step(c, "Inc", 1); }
void Dec(HostCall& c) { Step(c, "Dec", -1); }

// Sizes as Free Pascal gives them on x86-64 for scalars; aggregates by qn's layout.
void SizeOf(HostCall& c) {
  const TypeInfo& t = *c.arg(0).type;
  switch (t.kind) {
  // The 10 bytes of the x87 format, without the padding that long double has in memory on x86-64.
  case Kind::Extended: c.ReturnInt(10); return;
  case Kind::String:
  case Kind::PChar:
  case Kind::WideString:
  case Kind::Array:
  case Kind::ProcPtr:
  case Kind::Pointer:
  case Kind::Class:
  // All of these are held through a pointer, so the size is that of the reference and not of the
  // contents: SizeOf of a long string is still 8.
  case Kind::Interface: c.ReturnInt(8); return;
  case Kind::Variant: c.ReturnInt(24); return;
  default: c.ReturnInt(t.size); return;
  }
}

void SetVariant(const HostCall& c, uint16_t vt) {
  if (c.result().type->kind != Kind::Variant) NotFor("a variant routine", c.result().type);
  auto* v = static_cast<Variant*>(c.result().p);
  // Releases what the result held before; changing vt first would lose the record of what has to
  // be released.
  FinalizeValue(*c.result().type, v);
  v->vt = vt;
}
void Unassigned(HostCall& c) { SetVariant(c, varEmpty); }
void Null(HostCall& c) { SetVariant(c, varNull); }
void VarIsEmpty(HostCall& c) { c.ReturnBool(VariantArg(c, 0).vt == varEmpty); }
void VarIsNull(HostCall& c) { c.ReturnBool(VariantArg(c, 0).vt == varNull); }
// Gives the raw type code, including the varArray bit for an array.
void VarType(HostCall& c) { c.ReturnInt(VariantArg(c, 0).vt); }

ErrorKind KindArg(const HostCall& c, int i) {
  const int64_t k = c.Int(i);
  // Checked while still 64 bits wide: ErrorKind has one byte, so the cast would turn 256 into 0,
  // ErNoError.
  if (k < 0 || k >= ErrorKindCount)
    Raise(ErrorKind::ErOutOfRange, "exception kind " + std::to_string(k) + " is not one of TIFException");
  return static_cast<ErrorKind>(k);
}

// Null without a Vm or without a current exception; the routines below turn that into 0, an empty
// string or no action.
const Exception* Current(const HostCall& c) { return c.run().vm ? c.run().vm->CurrentException() : nullptr; }

void RaiseException(HostCall& c) {
  const ErrorKind kind = KindArg(c, 0);
  // Raising "no error" does nothing, and the script goes on after the call.
  if (kind == ErrorKind::ErNoError) return;
  Raise(kind, c.Str(1));
}

void RaiseLastException(HostCall& c) {
  // Throws Reraise with the whole exception instead of calling Raise, which would carry only kind
  // and param and lose proc and pos. Without a current exception the call simply returns.
  if (const Exception* x = Current(c)) throw Reraise{*x};
}

void ExceptionType(HostCall& c) {
  const Exception* x = Current(c);
  // Without an exception this is 0, the value of ErNoError.
  c.ReturnInt(x ? static_cast<int>(x->kind) : 0);
}
void ExceptionParam(HostCall& c) {
  const Exception* x = Current(c);
  c.ReturnStr(x ? x->param : std::string());
}
void ExceptionProc(HostCall& c) {
  const Exception* x = Current(c);
  c.ReturnInt(x ? x->proc : 0);
}
void ExceptionPos(HostCall& c) {
  const Exception* x = Current(c);
  c.ReturnInt(x ? x->pos : 0);
}
// Formats the kind and parameter it is given, not the current exception; a kind outside the
// enumeration raises ErOutOfRange.
void ExceptionToString(HostCall& c) { c.ReturnStr(ExceptionText(KindArg(c, 0), c.Str(1))); }

// Assigned of any value: non-nil, non-empty or nonzero.
void Assigned(HostCall& c) {
  const HostArg& a = c.arg(0);
  const TypeInfo& t = *a.type;
  bool yes = false;
  switch (t.kind) {
  case Kind::Pointer: yes = static_cast<const Ref*>(a.p)->address != nullptr; break;
  case Kind::String:
  case Kind::PChar:
  case Kind::WideString:
  case Kind::Array:
  case Kind::ProcPtr:
  case Kind::Class:
  case Kind::Interface: {
    void* p;
    // For these kinds the storage begins with a pointer, and only that pointer is tested. memcpy
    // reads it without assuming the static type of the storage.
    std::memcpy(&p, a.p, sizeof p);
    yes = p != nullptr;
    break;
  }
  case Kind::Variant: {
    const uint16_t vt = static_cast<const Variant*>(a.p)->vt;
    // Only the two empty states count as unassigned: a variant holding 0 or an empty string is
    // assigned.
    yes = vt != varEmpty && vt != varNull;
    break;
  }
  default:
    // Zero is unassigned for ordinals, so False and the first value of an enumeration starting at
    // 0 give False.
    if (IsOrdinal(t.kind)) yes = LoadOrd(t.kind, a.p) != 0;
    else if (IsReal(t.kind)) yes = ReadReal(t, a.p) != 0;
    else NotFor("Assigned", &t);
  }
  c.ReturnBool(yes);
}

void NotificationSet(HostCall& c) {
  if (!c.run().vm) return;
  // operator[] creates the entry when the name is new; an existing one is overwritten by the
  // assignment below.
  Slot& s = c.run().vm->notificationVariants()[c.Str(0)];
  AssignValue(VariantType(), &s, *c.arg(1).type, c.arg(1).p);
}

void NotificationGet(HostCall& c) {
  if (!c.run().vm) return;
  auto& table = c.run().vm->notificationVariants();
  // Looked up with find, so that asking for an unknown name does not add it to the table; the
  // result is then Unassigned.
  auto it = table.find(c.Str(0));
  if (it == table.end()) {
    SetVariant(c, varEmpty);
    return;
  }
  // Converts from Variant to the static type of the result.
  AssignValue(*c.result().type, c.result().p, VariantType(), &it->second);
}

// Registered so that the name resolves and a script can handle the error when the call is made.
void IDispatchInvoke(HostCall&) { Raise(ErrorKind::erInterfaceNotSupported, "COM automation is not available"); }

// Names with "!" are those the compiler gives to its own calls, and here too the spelling must
// match the image exactly.
const HostRoutine kRoutines[] = {
    {"LENGTH", Length},
    {"SETLENGTH", SetLength},
    {"LOW", Low},
    {"HIGH", High},
    {"INC", Inc},
    {"DEC", Dec},
    {"SIZEOF", SizeOf},
    {"GETARRAYLENGTH", GetArrayLength},
    {"SETARRAYLENGTH", SetArrayLengthRoutine},
    {"UNASSIGNED", Unassigned},
    {"NULL", Null},
    {"VARISEMPTY", VarIsEmpty},
    {"VARISNULL", VarIsNull},
    {"VARTYPE", VarType},
    {"RAISEEXCEPTION", RaiseException},
    {"RAISELASTEXCEPTION", RaiseLastException},
    {"EXCEPTIONTYPE", ExceptionType},
    {"EXCEPTIONPARAM", ExceptionParam},
    {"EXCEPTIONPROC", ExceptionProc},
    {"EXCEPTIONPOS", ExceptionPos},
    {"EXCEPTIONTOSTRING", ExceptionToString},
    {"!ASSIGNED", Assigned},
    {"!NOTIFICATIONVARIANTSET", NotificationSet},
    {"!NOTIFICATIONVARIANTGET", NotificationGet},
    {"IDISPATCHINVOKE", IDispatchInvoke},
};

}  // namespace

void RegisterCore(HostTable& t) { t.Add(kRoutines, std::size(kRoutines)); }

}  // namespace qvm
