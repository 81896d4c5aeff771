// Strings, dynamic arrays, reference counts, the run code page, and the
// generic finalise and copy of typed storage.
#include "interpreter/values.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "interpreter/values_detail.h"

namespace qvm {

using namespace detail;

// ---- Kinds ----------------------------------------------------------------------

bool IsInteger(Kind k) {
  switch (k) {
  case Kind::U8:
  case Kind::S8:
  case Kind::U16:
  case Kind::S16:
  case Kind::U32:
  case Kind::S32:
  case Kind::S64: return true;
  default: return false;
  }
}
bool IsOrdinal(Kind k) { return IsInteger(k) || k == Kind::Char || k == Kind::WideChar; }
bool IsReal(Kind k) { return k == Kind::Single || k == Kind::Double || k == Kind::Extended; }
bool IsSigned(Kind k) { return k == Kind::S8 || k == Kind::S16 || k == Kind::S32 || k == Kind::S64; }

const char* KindName(Kind k) {
  switch (k) {
  case Kind::U8: return "Byte";
  case Kind::S8: return "ShortInt";
  case Kind::U16: return "Word";
  case Kind::S16: return "SmallInt";
  case Kind::U32: return "LongWord";
  case Kind::S32: return "LongInt";
  case Kind::S64: return "Int64";
  case Kind::Single: return "Single";
  case Kind::Double: return "Double";
  case Kind::Extended: return "Extended";
  case Kind::Currency: return "Currency";
  case Kind::String: return "String";
  case Kind::PChar: return "PChar";
  case Kind::WideString: return "WideString";
  case Kind::Char: return "Char";
  case Kind::WideChar: return "WideChar";
  case Kind::Record: return "Record";
  case Kind::Array: return "Array";
  case Kind::StaticArray: return "Static array";
  case Kind::Set: return "Set";
  case Kind::Pointer: return "Pointer";
  case Kind::Variant: return "Variant";
  case Kind::ProcPtr: return "Procedure";
  case Kind::Class: return "Class";
  case Kind::Interface: return "Interface";
  }
  return "?";
}

// ---- The run code page --------------------------------------------------------

namespace {

// One setting for the whole process. The conversions below read it at each call, and changing it
// does not re-encode strings already stored: their bytes are simply read under the new page.
CodePage g_codePage = CodePage::Utf8;

// Windows-1251, bytes 0x80..0xFF. 0x98 has no character; it maps to U+0098
// as Windows does, so every byte survives a round trip.
constexpr char16_t k1251[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
    0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0098, 0x2122,
    0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6,
    0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
    0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457, 0x0410,
    0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D,
    0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429, 0x042A,
    0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F, 0x0440, 0x0441, 0x0442, 0x0443, 0x0444,
    0x0445, 0x0446, 0x0447, 0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};

bool IsAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

}  // namespace

char16_t From1251(uint8_t b) { return b < 0x80 ? char16_t(b) : k1251[b - 0x80]; }

// Returns 0 for a character the page lacks, which is also the result for U+0000, so a caller that
// must keep zero characters has to test for them first, as FromUtf16 does.
uint8_t To1251(char32_t c) {
  if (c < 0x80) return static_cast<uint8_t>(c);
  struct Reverse {
    uint8_t byCode[0x2200] = {};  // every code point of the table is below 0x2200
    Reverse() {
      for (int i = 0; i < 128; ++i) byCode[k1251[i]] = static_cast<uint8_t>(0x80 + i);
    }
  };
  static const Reverse reverse;
  return c < 0x2200 ? reverse.byCode[c] : 0;
}

// Needs i below s.size(). A good sequence moves i past all its bytes; a bad one moves it by one,
// so a loop over the text ends and picks up again at the next byte that can start a character.
char32_t DecodeUtf8(std::string_view s, size_t& i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  // 0xC0 and 0xC1 could only start overlong forms and bytes above 0xF4 only values beyond
  // 0x10FFFF, so they are refused here along with stray continuation bytes.
  int extra = b0 >= 0xC2 && b0 <= 0xDF ? 1 : b0 >= 0xE0 && b0 <= 0xEF ? 2 : b0 >= 0xF0 && b0 <= 0xF4 ? 3 : -1;
  // The bytes left include the lead byte, so they must exceed extra: 0xE2 0x82 at the end of the
  // text has 2 left, needs 3, and is bad.
  if (extra < 0 || s.size() - i <= static_cast<size_t>(extra)) {
    ++i;
    return kBadUtf8;
  }
  // Keeps the payload bits of the lead byte. For 0xE2 0x82 0xAC the mask is 0x0F, giving 2, then
  // 0x82 and then 0x20AC as the two continuation bytes add six bits each.
  char32_t c = b0 & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) {
    unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return kBadUtf8;
    }
    c = (c << 6) | (b & 0x3F);
  }
  static const char32_t minimum[] = {0, 0x80, 0x800, 0x10000};
  // The bit pattern alone admits overlong forms and surrogates. 0xE0 0x80 0x80 decodes to 0, below
  // the 0x800 that three bytes must reach, and is refused.
  if (c < minimum[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++i;
    return kBadUtf8;
  }
  i += extra + 1;
  return c;
}

void EncodeUtf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

void SetRunCodePage(CodePage cp) { g_codePage = cp; }
CodePage RunCodePage() { return g_codePage; }

std::string ToUtf8(std::string_view runText) {
  // ASCII bytes mean the same in both pages, so such text is copied as it is. Under UTF-8 the
  // bytes are passed on without being validated.
  if (g_codePage == CodePage::Utf8 || IsAscii(runText)) return std::string(runText);
  std::string out;
  out.reserve(runText.size() * 2);
  for (unsigned char c : runText) EncodeUtf8(From1251(c), out);
  return out;
}

std::string FromUtf8(std::string_view utf8) {
  if (g_codePage == CodePage::Utf8 || IsAscii(utf8)) return std::string(utf8);
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    uint8_t b = To1251(DecodeUtf8(utf8, i));
    out += b ? static_cast<char>(b) : '?';
  }
  return out;
}

std::u16string ToUtf16(std::string_view runText) {
  std::u16string out;
  out.reserve(runText.size());
  if (g_codePage == CodePage::Cp1251) {
    for (unsigned char c : runText) out += From1251(c);
    return out;
  }
  for (size_t i = 0; i < runText.size();) {
    char32_t c = DecodeUtf8(runText, i);
    if (c == kBadUtf8) c = '?';
    if (c >= 0x10000) {
      // U+1F600 leaves 0xF600 after the subtraction; its upper ten bits give 0xD83D and its lower
      // ten 0xDE00.
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

std::string FromUtf16(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    // A pair is joined only if both halves are there; a high surrogate at the end of the text or
    // before another kind of unit falls to the next branch and becomes a question mark.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = '?';  // a lone surrogate has no character
    }
    if (g_codePage == CodePage::Utf8) {
      EncodeUtf8(c, out);
    } else {
      uint8_t b = c == 0 ? 0 : To1251(c);
      out += (b || c == 0) ? static_cast<char>(b) : '?';
    }
  }
  return out;
}

// ---- String blocks --------------------------------------------------------------

namespace {

constexpr size_t kMaxStrLength = 0x7FFFFFFF;
// Never destroyed, so the blocks stay reachable (not leaks) until the process ends.
std::vector<StrBlock*>& Immortals() {
  static auto* list = new std::vector<StrBlock*>;
  return *list;
}

[[noreturn]] void TooLong(size_t n) {
  Raise(ErrorKind::erOutOfMemory, "a string of " + std::to_string(n) + " characters is longer than 2147483647");
}

size_t UnitSize(bool wide) { return wide ? 2 : 1; }

// Writes one unit past the text. Blocks are allocated with capacity + 1 units, so this fits even
// when length equals capacity.
void Terminate(StrBlock* b, bool wide) {
  if (wide) b->units()[b->length] = 0;
  else b->bytes()[b->length] = 0;
}

// Grows a block with one reference to hold `need` units (capacity at least
// doubles). Returns the new address.
StrBlock* Grow(StrBlock* b, size_t need, bool wide) {
  // Doubling keeps a run of appends from reallocating each time: capacity 16 and a need of 17 give
  // 32, while a need of 50 gives 50.
  size_t cap = std::max<size_t>(need, std::min<size_t>(kMaxStrLength, size_t(b->capacity) * 2));
  cap = std::max<size_t>(cap, 16);
  cap = std::min(cap, kMaxStrLength);
  // If realloc fails the old block is still valid and still held by the slot, since the caller
  // stores the new address only after this returns.
  void* grown = std::realloc(b, sizeof(StrBlock) + (cap + 1) * UnitSize(wide));
  if (!grown) Raise(ErrorKind::erOutOfMemory, "no memory for a string of " + std::to_string(need) + " characters");
  b = static_cast<StrBlock*>(grown);
  b->capacity = static_cast<uint32_t>(cap);
  return b;
}

// Appends `n` units at `text` to the string slot; `text` may lie inside the
// slot's own block.
void AppendUnits(void* storage, const void* text, size_t n, bool wide) {
  if (n == 0) return;
  const size_t unit = UnitSize(wide);
  StrBlock* b = StrSlot(storage);
  size_t len = b ? b->length : 0;
  if (n > kMaxStrLength - len) TooLong(len + n);
  size_t need = len + n;
  if (b && b->refs == 1) {
    if (need > b->capacity) {
      const char* start = b->bytes();
      const char* src = static_cast<const char*>(text);
      // Must be worked out before Grow, because realloc may move the block and leave text pointing
      // at freed memory. Kept as an offset, the source can be found again in the new block.
      bool inside = src >= start && src <= start + (size_t(b->capacity) + 1) * unit;
      size_t offset = inside ? static_cast<size_t>(src - start) : 0;
      b = Grow(b, need, wide);
      StrSlot(storage) = b;
      if (inside) text = b->bytes() + offset;
    }
    std::memmove(b->bytes() + len * unit, text, n * unit);
    b->length = static_cast<uint32_t>(need);
    Terminate(b, wide);
    return;
  }
  // Shared, immortal or nil: a block of its own, made before the old one is let go.
  StrBlock* nb = NewStr(need, need, wide);
  // Both copies come before PutStr, as text may point into the old block.
  if (len) std::memcpy(nb->bytes(), b->bytes(), len * unit);
  std::memcpy(nb->bytes() + len * unit, text, n * unit);
  PutStr(storage, nb, wide);
}

void StoreUnits(void* storage, const void* text, size_t n, bool wide) {
  StrBlock* b = StrSlot(storage);
  // An empty string is a null slot, not a block of length 0, so the old block is dropped whatever
  // its capacity.
  if (n == 0) {
    StrSlot(storage) = nullptr;
    Release(b, wide);
    return;
  }
  if (n > kMaxStrLength) TooLong(n);
  const size_t unit = UnitSize(wide);
  // Reuse is limited to a block nobody else holds, or other variables would see the change.
  // memmove is needed since text may be a part of this same string.
  if (b && b->refs == 1 && b->capacity >= n) {
    std::memmove(b->bytes(), text, n * unit);
    b->length = static_cast<uint32_t>(n);
    Terminate(b, wide);
    return;
  }
  StrBlock* nb = NewStr(n, n, wide);
  std::memcpy(nb->bytes(), text, n * unit);
  PutStr(storage, nb, wide);
}

// Copy on write: gives the slot a block of its own before its characters are changed in place.
// Immortal blocks, with a count of -1, are copied too, so shared text stays as it was.
StrBlock* Unique(void* storage, bool wide) {
  StrBlock* b = StrSlot(storage);
  if (!b || b->refs == 1) return b;
  StrBlock* nb = NewStr(b->length, b->length, wide);
  std::memcpy(nb->bytes(), b->bytes(), size_t(b->length) * UnitSize(wide));
  PutStr(storage, nb, wide);
  return nb;
}

StrBlock* Immortal(const void* text, size_t n, bool wide) {
  if (n == 0) return nullptr;
  StrBlock* b = NewStr(n, n, wide);
  std::memcpy(b->bytes(), text, n * UnitSize(wide));
  // Retain and Release act only on positive counts, so -1 keeps the block out of counting; the
  // list then owns it until FreeImmortalBlocks.
  b->refs = -1;
  Immortals().push_back(b);
  return b;
}

}  // namespace

namespace detail {

// The block starts with one reference, which belongs to the caller. The text itself is left
// uninitialised and must be filled up to length, which may not exceed capacity.
StrBlock* NewStr(size_t length, size_t capacity, bool wide) {
  if (capacity > kMaxStrLength) TooLong(capacity);
  void* raw = std::malloc(sizeof(StrBlock) + (capacity + 1) * UnitSize(wide));
  if (!raw) Raise(ErrorKind::erOutOfMemory, "no memory for a string of " + std::to_string(capacity) + " characters");
  auto* b = static_cast<StrBlock*>(raw);
  b->refs = 1;
  b->length = static_cast<uint32_t>(length);
  b->capacity = static_cast<uint32_t>(capacity);
  Terminate(b, wide);
  return b;
}

}  // namespace detail

std::string_view StrView(const void* storage) {
  StrBlock* b = StrOf(storage);
  return b ? std::string_view(b->bytes(), b->length) : std::string_view();
}

std::u16string_view WideView(const void* storage) {
  StrBlock* b = StrOf(storage);
  return b ? std::u16string_view(b->units(), b->length) : std::u16string_view();
}

void StoreStr(void* storage, std::string_view text) { StoreUnits(storage, text.data(), text.size(), false); }
void StoreWide(void* storage, std::u16string_view text) { StoreUnits(storage, text.data(), text.size(), true); }
void AppendStr(void* storage, std::string_view text) {
  // The loop `s := s + x`: one reference and room left, no call beyond the copy.
  StrBlock* b = StrSlot(storage);
  const size_t n = text.size();
  if (n == 0) return;
  // A null, shared, immortal or full block goes to AppendUnits instead. The terminator has its own
  // unit beyond capacity, so filling the room exactly still fits.
  if (b && b->refs == 1 && n <= size_t(b->capacity) - b->length) {
    char* end = b->bytes() + b->length;
    if (n == 1) end[0] = text[0];
    else std::memmove(end, text.data(), n);
    b->length += static_cast<uint32_t>(n);
    end[n] = '\0';
    return;
  }
  AppendUnits(storage, text.data(), n, false);
}
void AppendWide(void* storage, std::u16string_view text) { AppendUnits(storage, text.data(), text.size(), true); }

// Returns null for an empty string. Writing through the pointer is right only while the string
// stays unshared and unchanged; after that it must be fetched again.
char* UniqueStr(void* storage) {
  StrBlock* b = Unique(storage, false);
  return b ? b->bytes() : nullptr;
}
char16_t* UniqueWide(void* storage) {
  StrBlock* b = Unique(storage, true);
  return b ? b->units() : nullptr;
}

StrBlock* ImmortalStr(std::string_view text) { return Immortal(text.data(), text.size(), false); }
StrBlock* ImmortalWide(std::u16string_view text) { return Immortal(text.data(), text.size(), true); }

void FreeImmortalBlocks() {
  // Frees without looking at counts, so no slot may still point at one of these blocks: a later
  // read through it would touch freed memory.
  for (StrBlock* b : Immortals()) std::free(b);
  Immortals().clear();
}

void Retain(StrBlock* b) {
  if (b && b->refs > 0) ++b->refs;
}

void Release(StrBlock* b, bool /*wide*/) {
  if (b && b->refs > 0 && --b->refs == 0) std::free(b);
}

// ---- Dynamic arrays --------------------------------------------------------------

namespace {

constexpr int64_t kMaxArrayLength = 0x7FFFFFFF;

size_t ArrayBytes(const TypeInfo& element, uint64_t length) {
  uint64_t bytes = length * element.size;  // both below 2^32: no overflow
  if (bytes > (uint64_t{1} << 40))
    Raise(ErrorKind::erOutOfMemory, "an array of " + std::to_string(length) + " elements is too large");
  return sizeof(ArrBlock) + static_cast<size_t>(bytes);
}

void FinalizeElements(const TypeInfo& element, char* data, uint32_t from, uint32_t to) {
  if (!element.managed) return;
  for (uint32_t i = from; i < to; ++i) FinalizeValue(element, data + size_t(i) * element.size);
}

}  // namespace

ArrBlock* NewArray(const TypeInfo& element, uint32_t length) {
  // Zeroed memory is required here: CopyValue into a new element first reads what the element held
  // in order to release it.
  void* raw = std::calloc(1, ArrayBytes(element, length));
  if (!raw) Raise(ErrorKind::erOutOfMemory, "no memory for an array of " + std::to_string(length) + " elements");
  auto* b = static_cast<ArrBlock*>(raw);
  b->refs = 1;
  b->length = length;
  // The block keeps only a pointer to the element type, which Release uses to finalise the
  // elements, so the type must outlive the array.
  b->element = &element;
  return b;
}

uint32_t ArrayLength(const void* storage) {
  ArrBlock* b = ArrOf(storage);
  return b ? b->length : 0;
}

void SetArrayLength(const TypeInfo& arrayType, void* storage, int64_t length) {
  if (length < 0) Raise(ErrorKind::ErOutOfRange, "array length " + std::to_string(length) + " is negative");
  if (length > kMaxArrayLength)
    Raise(ErrorKind::erOutOfMemory, "an array of " + std::to_string(length) + " elements is too large");
  const TypeInfo& element = *arrayType.element;
  ArrBlock* b = ArrOf(storage);
  const auto n = static_cast<uint32_t>(length);
  if (n == 0) {
    ArrSlot(storage) = nullptr;
    Release(b);
    return;
  }
  if (b && b->refs == 1) {
    // Ours alone: no Ref keeps it, so it may move.
    if (n == b->length) return;
    // The elements cut off must release what they hold while they still exist: going from 5 to 3
    // finalises 3 and 4. When growing, the range is empty.
    FinalizeElements(element, b->data(), std::min(n, b->length), b->length);
    uint32_t old = b->length;
    void* grown = std::realloc(b, ArrayBytes(element, n));
    if (!grown) Raise(ErrorKind::erOutOfMemory, "no memory for an array of " + std::to_string(n) + " elements");
    b = static_cast<ArrBlock*>(grown);
    // realloc leaves the added part uninitialised, and managed elements need zeros there.
    if (n > old) std::memset(b->data() + size_t(old) * element.size, 0, size_t(n - old) * element.size);
    b->length = n;
    ArrSlot(storage) = b;
    return;
  }
  // A shared block is left as it is for its other holders; this slot gets a copy of the elements
  // that fit, with managed ones going through CopyValue to be counted.
  ArrBlock* nb = NewArray(element, n);
  if (b) {
    uint32_t keep = std::min(n, b->length);
    if (element.managed) {
      for (uint32_t i = 0; i < keep; ++i)
        CopyValue(element, nb->data() + size_t(i) * element.size, b->data() + size_t(i) * element.size);
    } else {
      std::memcpy(nb->data(), b->data(), size_t(keep) * element.size);
    }
  }
  ArrSlot(storage) = nb;
  Release(b);
}

void Retain(ArrBlock* b) {
  if (b && b->refs > 0) ++b->refs;
}

void Release(ArrBlock* b) {
  // The first two tests must precede the decrement, so a null or uncounted block is left alone.
  // The last holder finalises the elements, which may release nested arrays in turn.
  if (!b || b->refs <= 0 || --b->refs != 0) return;
  FinalizeElements(*b->element, b->data(), 0, b->length);
  std::free(b);
}

// ---- Generic finalise and copy ---------------------------------------------------

void FinalizeValue(const TypeInfo& t, void* p) {
  // String, array and pointer slots are set to null, so finalising them twice does not release
  // twice.
  switch (t.kind) {
  case Kind::String:
  case Kind::PChar:
  case Kind::WideString: {
    StrBlock* b = StrSlot(p);
    StrSlot(p) = nullptr;
    Release(b, t.kind == Kind::WideString);
    return;
  }
  case Kind::Array: {
    ArrBlock* b = ArrSlot(p);
    ArrSlot(p) = nullptr;
    Release(b);
    return;
  }
  case Kind::Variant: FinalizeVariant(*static_cast<Variant*>(p)); return;
  case Kind::Pointer: {
    auto* r = static_cast<Ref*>(p);
    ArrBlock* keep = r->keep;
    r->address = nullptr;
    r->keep = nullptr;
    Release(keep);
    return;
  }
  case Kind::Record:
    if (!t.managed) break;
    for (const Field& f : t.fields) FinalizeValue(*f.type, static_cast<char*>(p) + f.offset);
    return;
  case Kind::StaticArray:
    if (!t.managed) break;
    for (uint32_t i = 0; i < t.length; ++i)
      FinalizeValue(*t.element, static_cast<char*>(p) + size_t(i) * t.element->size);
    return;
  default: break;
  }
  // Unmanaged records and static arrays come here too, cleared in one step instead of element by
  // element.
  std::memset(p, 0, t.size);
}

// The destination must already hold a valid value or zeros, because what it held is released; raw
// memory there would be taken for pointers.
void CopyValue(const TypeInfo& t, void* dst, const void* src) {
  if (dst == src) return;
  switch (t.kind) {
  case Kind::String:
  case Kind::PChar:
  case Kind::WideString: ShareStr(dst, StrOf(src), t.kind == Kind::WideString); return;
  case Kind::Array: {
    ArrBlock* b = ArrOf(src);
    // Retained before the old block goes, since freeing that one finalises its elements and could
    // drop the last reference to this one.
    Retain(b);
    ArrBlock* old = ArrSlot(dst);
    ArrSlot(dst) = b;
    Release(old);
    return;
  }
  case Kind::Variant: CopyVariant(*static_cast<Variant*>(dst), *static_cast<const Variant*>(src)); return;
  case Kind::Pointer: {
    Ref r = *static_cast<const Ref*>(src);
    Retain(r.keep);
    auto* d = static_cast<Ref*>(dst);
    ArrBlock* old = d->keep;
    *d = r;
    Release(old);
    return;
  }
  case Kind::Record:
    if (!t.managed) break;
    for (const Field& f : t.fields)
      CopyValue(*f.type, static_cast<char*>(dst) + f.offset, static_cast<const char*>(src) + f.offset);
    return;
  case Kind::StaticArray:
    if (!t.managed) break;
    for (uint32_t i = 0; i < t.length; ++i) {
      size_t at = size_t(i) * t.element->size;
      CopyValue(*t.element, static_cast<char*>(dst) + at, static_cast<const char*>(src) + at);
    }
    return;
  default: break;
  }
  // Kinds without counted content are copied as bytes; memmove allows the two ranges to overlap.
  std::memmove(dst, src, t.size);
}

}  // namespace qvm
