#pragma once
// Values at run time: the storage of every base type, the type table built
// from the image, and the generic assign / calculate / compare operations on
// typed storage. The dispatch loop adds fast paths for common scalar shapes;
// everything else comes here.
//
// Every kind's empty value is all zero bytes (nil string, nil array,
// varEmpty, 0), so initialising storage is clearing it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/imagereader.h"
#include "interpreter/errors.h"

namespace qvm {

// Base kinds are the image's type codes.
enum class Kind : uint8_t {
  U8 = 1,
  S8 = 2,
  U16 = 3,
  S16 = 4,
  U32 = 5,
  S32 = 6,
  Single = 7,
  Double = 8,
  Extended = 9,
  String = 10,
  Record = 11,
  Array = 12,
  Pointer = 13,
  PChar = 14,
  Variant = 16,
  S64 = 17,
  Char = 18,
  WideString = 19,
  WideChar = 20,
  ProcPtr = 21,
  StaticArray = 22,
  Set = 23,
  Currency = 24,
  Class = 25,
  Interface = 26,
};

struct TypeInfo;

struct Field {
  const TypeInfo* type;
  uint32_t offset;
};

struct TypeInfo {
  uint32_t number = 0;  // index in the image's type table
  Kind kind = Kind::U8;
  uint32_t size = 0;  // storage bytes
  uint32_t align = 1;
  bool managed = false;               // holds strings, arrays or variants somewhere
  bool boxed = false;                 // size > 16: a slot holds a pointer to a heap box
  const TypeInfo* element = nullptr;  // Array, StaticArray
  uint32_t length = 0;                // StaticArray element count
  int64_t low = 0;                    // StaticArray low bound (StartOffset)
  uint32_t setBits = 0;               // Set: member count; size is (bits + 7) / 8
  std::vector<Field> fields;          // Record
  std::string procDecl;               // ProcPtr: the declaration text of the image
  std::string name;                   // export name, when the image gives one
};

bool IsInteger(Kind k);  // U8..S32, S64
bool IsOrdinal(Kind k);  // integers, Char, WideChar
bool IsReal(Kind k);     // Single, Double, Extended
bool IsSigned(Kind k);
const char* KindName(Kind k);  // "LongInt", "String", ... as error texts name them

// The type table of one image. Types are checked as they are built (element
// and field types defined before use, sizes in range, set sizes, procedural
// declarations); a bad entry gives false with a reason naming the entry and
// its byte offset.
// The storage bytes of every type of an image, without the limit the
// table holds types to (so that a script's data too large for qn can be
// reported as the script's limit). Damaged entries count as scalars.
std::vector<uint64_t> StorageBytes(const qimage::Image& image);

class TypeTable {
 public:
  bool Build(const qimage::Image& image, std::string& error);
  const TypeInfo& operator[](uint32_t n) const { return *types_[n]; }
  size_t size() const { return types_.size(); }

 private:
  std::vector<std::unique_ptr<TypeInfo>> types_;
};

// ---- Reference-counted blocks ---------------------------------------------

// String, PChar and WideString storage is one pointer to a block (nil is '').
// Blocks with refs < 0 are immortal (constants).
struct StrBlock {
  int32_t refs;
  uint32_t length;    // in units: bytes, or char16_t for WideString
  uint32_t capacity;  // in units
  // units follow, then a terminating zero unit
  char* bytes() { return reinterpret_cast<char*>(this + 1); }
  char16_t* units() { return reinterpret_cast<char16_t*>(this + 1); }
};

// A dynamic array, and the keep-alive cell of a Ref: refs, length, the
// element type, then the elements (16-byte aligned).
struct ArrBlock {
  int32_t refs;
  uint32_t length;
  const TypeInfo* element;
  char* data() { return reinterpret_cast<char*>(this) + 16; }
};
static_assert(sizeof(ArrBlock) == 16);

// Pointer storage: the address of the target, and the block that keeps it
// alive (a dynamic array holding the element, or a boxed constant), or nil.
struct Ref {
  void* address;
  ArrBlock* keep;
};

// Variant storage: Delphi's varType code and an 8-byte payload.
enum VarType : uint16_t {
  varEmpty = 0,
  varNull = 1,
  varSmallint = 2,
  varInteger = 3,
  varSingle = 4,
  varDouble = 5,
  varCurrency = 6,
  varDate = 7,
  varOleStr = 8,
  varDispatch = 9,
  varError = 10,
  varBoolean = 11,
  varVariant = 12,
  varUnknown = 13,
  varShortInt = 16,
  varByte = 17,
  varWord = 18,
  varLongWord = 19,
  varInt64 = 20,
  varQWord = 21,
  varString = 256,
  varArray = 0x2000,
};
struct Variant {
  uint16_t vt;
  uint16_t pad[3];
  union {
    int64_t i;      // every integer varType, varBoolean, varCurrency (x 10 000)
    double d;       // varSingle, varDouble, varDate
    StrBlock* s;    // varString (bytes) and varOleStr (char16_t)
    ArrBlock* arr;  // varArray | varVariant
  };
};
static_assert(sizeof(Variant) == 16);

// ---- The run code page ----------------------------------------------------

enum class CodePage : uint8_t { Utf8, Cp1251 };
// The code page of the current run ("ANSI"); set once before the run starts.
void SetRunCodePage(CodePage cp);
CodePage RunCodePage();
// Between the run code page and UTF-8 (the OS side); unmappable gives '?'.
std::string ToUtf8(std::string_view runText);
std::string FromUtf8(std::string_view utf8);
std::u16string ToUtf16(std::string_view runText);
std::string FromUtf16(std::u16string_view units);
// A Windows-1251 byte as its character, and a character as its byte (0 when
// 1251 has none).
char16_t From1251(uint8_t b);
uint8_t To1251(char32_t c);
// One UTF-8 sequence at s[i], advancing i; a malformed one (overlong, a
// surrogate, past U+10FFFF, cut short) gives kBadUtf8 and advances one byte.
constexpr char32_t kBadUtf8 = 0x110000;
char32_t DecodeUtf8(std::string_view s, size_t& i);
void EncodeUtf8(char32_t c, std::string& out);

// ---- Strings ----------------------------------------------------------------

// A view of String/PChar storage (the pointer slot), valid while the value lives.
std::string_view StrView(const void* storage);
std::u16string_view WideView(const void* storage);
// Replace the value in String/PChar or WideString storage.
void StoreStr(void* storage, std::string_view text);
void StoreWide(void* storage, std::u16string_view text);
// Append in place when the block has one reference (capacity doubles).
void AppendStr(void* storage, std::string_view text);
// Give the storage a block of its own (before writing a character in place).
char* UniqueStr(void* storage);
char16_t* UniqueWide(void* storage);
// A block that never dies, for constants.
StrBlock* ImmortalStr(std::string_view text);
StrBlock* ImmortalWide(std::u16string_view text);
void Retain(StrBlock* b);
void Release(StrBlock* b, bool wide);
// WideString storage: append in place as AppendStr does.
void AppendWide(void* storage, std::u16string_view text);
// Frees every block ImmortalStr and ImmortalWide made. Only once nothing made
// from the constants of any loaded image is in use (tests, fuzzers, exit).
void FreeImmortalBlocks();

// ---- Dynamic arrays ---------------------------------------------------------

uint32_t ArrayLength(const void* storage);
// Resizes, first giving the variable a block of its own; new elements empty.
void SetArrayLength(const TypeInfo& arrayType, void* storage, int64_t length);
// A new block of `length` empty elements with one reference (also the
// keep-alive box of a constant: length 1).
ArrBlock* NewArray(const TypeInfo& element, uint32_t length);
void Retain(ArrBlock* b);
void Release(ArrBlock* b);

// ---- Generic operations on typed storage ------------------------------------

void FinalizeValue(const TypeInfo& t, void* p);                 // release what p holds, leave it empty
void CopyValue(const TypeInfo& t, void* dst, const void* src);  // same type; aliasing safe

// Load-time checks: is the pair or combination in the tables? (`why` says
// what is wrong when it is not)
bool AssignAllowed(const TypeInfo& dst, const TypeInfo& src, std::string& why);
bool CalculateAllowed(uint8_t code, const TypeInfo& dst, const TypeInfo& src, std::string& why);
bool CompareAllowed(uint8_t code, const TypeInfo& left, const TypeInfo& right, std::string& why);

// Run time. Each raises a ScriptError (via Raise) on a run-time error.
// Storage is the value itself: for a boxed type, the box's address.
void AssignValue(const TypeInfo& dt, void* d, const TypeInfo& st, const void* s);
void CalculateValue(uint8_t code, const TypeInfo& dt, void* d, const TypeInfo& st, const void* s);
bool CompareValues(uint8_t code, const TypeInfo& lt, const void* l, const TypeInfo& rt, const void* r);
// True when an ordinal or Variant operand is nonzero (conditional jumps, set flag).
bool IsTrue(const TypeInfo& t, const void* p);
void NegateValue(const TypeInfo& t, void* p);

// Scalar reads and writes through any numeric, character, string or
// Variant storage (conversions as assign makes them), for host routines.
int64_t ReadInt(const TypeInfo& t, const void* p);
long double ReadReal(const TypeInfo& t, const void* p);
std::string ReadStr(const TypeInfo& t, const void* p);  // in the run code page
void WriteInt(const TypeInfo& t, void* p, int64_t v);   // wraps to t's width
void WriteReal(const TypeInfo& t, void* p, long double v);
void WriteStr(const TypeInfo& t, void* p, std::string_view runText);

// A constant of type t from the image's data bytes into zeroed storage.
// String constants become immortal blocks. False with a reason when the data
// does not fit the type. `data` is an operand's data as the decoder gives it
// (strings keep their 4-byte length); a ProcPtr constant stores its procedure
// number, which the loader replaces with the resolved procedure.
bool DecodeConstant(const TypeInfo& t, const std::string& data, void* storage, std::string& error);

// Variants for host routines (Unassigned, Null, VarType, messages).
void ClearVariant(Variant& v);                  // release the payload, leave varEmpty
const char* VarTypeName(uint16_t vt);           // "Empty", "Null", "LongInt", "String", ...
std::string DescribeVariant(const Variant& v);  // "String 'abc'", "Double 1.5", "Null"

// Formatting shared by FloatToStr, Variant conversions and the library.
std::string FormatFloat(long double v);  // 15 significant digits, as fpc's FloatToStr

}  // namespace qvm
