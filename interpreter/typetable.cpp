// The run-time type table: storage layout of every type entry of an image,
// with the checks a damaged entry fails.
#include <algorithm>

#include "interpreter/values.h"

namespace qvm {

namespace {

constexpr uint32_t kMaxStaticLength = 0x1FFFFFFF;
constexpr uint64_t kMaxTypeBytes = uint64_t{1} << 31;
constexpr uint32_t kMaxSetBits = 65537;
constexpr size_t kHeaderBytes = 28;

const char* EntryWord(uint8_t code) {
  switch (code) {
  case 11: return "record";
  case 12: return "array";
  case 21: return "procedural type";
  case 22: return "static array";
  case 23: return "set";
  case 25: return "class";
  case 26: return "interface";
  default: return "type";
  }
}

// Bytes an entry takes in the image, from what the reader decoded; so each
// error can name where the entry starts.
size_t EntryBytes(const qimage::Image& image, const qimage::Type& t) {
  // The count starts with the byte of the type code. A record of three fields with no exported
  // name and no attributes takes 1 + 4 + 12 + 4 = 21 bytes.
  size_t n = 1;
  switch (t.code) {
  case 26: n += 16; break;
  case 25: n += 4 + t.className.size(); break;
  case 21: n += 4 + t.procDecl.size(); break;
  case 12: n += 4; break;
  case 22: n += 12; break;
  case 11: n += 4 + 4 * t.fields.size(); break;
  case 23: n += 4; break;
  default: break;
  }
  if (t.exportName) n += 4 + t.name.size();
  n += 4;
  for (const qimage::Attribute& a : t.attributes) {
    n += 4 + a.name.size() + 4;
    for (const qimage::Value& v : a.values) {
      // An attribute value may name a type number past the table. It then counts as code 0, so the
      // lookup stays in bounds and no extra four bytes are added.
      uint8_t code = v.typeNo < image.types.size() ? image.types[v.typeNo].code : 0;
      n += 4 + v.data.size() + (code == 10 || code == 19 ? 4 : 0);
    }
  }
  return n;
}

struct Layout {
  uint32_t size, align;
};

Layout ScalarLayout(Kind k) {
  switch (k) {
  case Kind::U8:
  case Kind::S8:
  case Kind::Char: return {1, 1};
  case Kind::U16:
  case Kind::S16:
  case Kind::WideChar: return {2, 2};
  case Kind::U32:
  case Kind::S32:
  case Kind::Single: return {4, 4};
  case Kind::Extended: return {sizeof(long double), alignof(long double)};
  case Kind::Pointer: return {sizeof(Ref), alignof(Ref)};
  case Kind::Variant: return {sizeof(Variant), alignof(Variant)};
  default: return {8, 8};  // S64, Double, Currency, strings, Array, ProcPtr, Class, Interface
  }
}

// True for kinds whose storage needs more than a plain byte copy or clear. Records and static
// arrays answer false here; Build derives their flag from what they contain.
bool IsManagedKind(Kind k) {
  return k == Kind::String || k == Kind::PChar || k == Kind::WideString || k == Kind::Array || k == Kind::Variant ||
         k == Kind::Pointer;
}

// Rounds up to a multiple of a, which must not be zero: 9 with alignment 8 gives (9 + 7) / 8 * 8 =
// 16.
uint64_t AlignUp(uint64_t v, uint32_t a) { return (v + a - 1) / a * a; }

}  // namespace

// Works on an unchecked image and reports no error. A reference that does not point to an earlier
// entry is not followed: a static array then keeps the default of 8 bytes, and a record stops
// adding at that field.
std::vector<uint64_t> StorageBytes(const qimage::Image& image) {
  std::vector<uint64_t> bytes(image.types.size(), 0);
  std::vector<uint32_t> align(image.types.size(), 1);
  constexpr uint64_t kCap = uint64_t{1} << 62;  // saturates: no overflow on absurd sizes
  for (uint32_t i = 0; i < image.types.size(); ++i) {
    const qimage::Type& t = image.types[i];
    const Layout scalar = t.code > 0 && t.code <= 26 ? ScalarLayout(static_cast<Kind>(t.code)) : Layout{8, 8};
    bytes[i] = scalar.size;
    align[i] = scalar.align;
    if (t.code == 22 && t.element < i) {
      // An empty record has size 0; counting it as one byte keeps the length visible in the
      // result, so 1000 of them give 1000 rather than 0.
      bytes[i] = std::min(kCap, uint64_t{t.length} * std::max<uint64_t>(bytes[t.element], 1));
      align[i] = align[t.element];
    } else if (t.code == 11) {
      uint64_t offset = 0;
      uint32_t a = 1;
      for (uint32_t f : t.fields) {
        if (f >= i) break;
        offset = std::min(kCap, AlignUp(offset, align[f]) + bytes[f]);
        a = std::max(a, align[f]);
      }
      bytes[i] = AlignUp(offset, a);
      align[i] = a;
    }
  }
  return bytes;
}

// Entries are resolved in one pass in table order, so a pointer to another type leads to an entry
// already finished. On failure the table is left empty and error is set; on success error is not
// touched.
bool TypeTable::Build(const qimage::Image& image, std::string& error) {
  types_.clear();
  types_.reserve(image.types.size());
  size_t at = kHeaderBytes;
  for (uint32_t i = 0; i < image.types.size(); ++i) {
    const qimage::Type& src = image.types[i];
    const size_t entry = at;
    at += EntryBytes(image, src);
    auto fail = [&](const std::string& why, size_t offset) {
      error = "type " + std::to_string(i) + " (" + EntryWord(src.code) + "): " + why + " (offset " +
              std::to_string(offset) + ")";
      types_.clear();
      return false;
    };
    // A referenced type must come earlier in the table.
    auto earlier = [&](uint32_t n, const char* what, size_t offset, const TypeInfo*& out) {
      // Exactly i types are stored at this point, so a number below i is a valid index. Refusing i
      // itself and later numbers keeps the types free of cycles, so the recursion through fields
      // and elements in FinalizeValue comes to an end.
      if (n >= i) return fail(std::string(what) + " " + std::to_string(n) + " is not defined before it", offset);
      out = types_[n].get();
      return true;
    };

    auto t = std::make_unique<TypeInfo>();
    t->number = i;
    if (src.code == 0 || src.code == 15 || src.code > 26)
      return fail("type code " + std::to_string(src.code) + " is not allowed", entry);
    t->kind = static_cast<Kind>(src.code);
    if (src.exportName) t->name = src.name;
    Layout layout = ScalarLayout(t->kind);
    t->size = layout.size;
    t->align = layout.align;
    t->managed = IsManagedKind(t->kind);

    switch (t->kind) {
    case Kind::Array:
      if (!earlier(src.element, "element type", entry + 1, t->element)) return false;
      break;
    case Kind::StaticArray: {
      if (!earlier(src.element, "element type", entry + 1, t->element)) return false;
      if (src.length > kMaxStaticLength)
        return fail("length " + std::to_string(src.length) + " is above " + std::to_string(kMaxStaticLength),
                    entry + 5);
      uint64_t bytes = uint64_t{src.length} * t->element->size;
      // With 536870911 elements, the longest allowed, four-byte elements make 2147483644 bytes and
      // just pass, while eight-byte elements are refused.
      if (bytes > kMaxTypeBytes) return fail("size of " + std::to_string(bytes) + " bytes is above 2 GiB", entry + 5);
      t->length = src.length;
      t->low = static_cast<int32_t>(src.startOffset);
      t->size = static_cast<uint32_t>(bytes);
      t->align = t->element->align;
      t->managed = t->element->managed;
      break;
    }
    case Kind::Record: {
      uint64_t offset = 0;
      uint32_t align = 1;
      bool managed = false;
      for (size_t f = 0; f < src.fields.size(); ++f) {
        const TypeInfo* ft = nullptr;
        if (!earlier(src.fields[f], "field type", entry + 5 + 4 * f, ft)) return false;
        // Fields of 1, 8 and 1 bytes, aligned to their own size, land at offsets 0, 8 and 16. The
        // end at 17 is then rounded up to 24 below, so that consecutive array elements stay
        // aligned.
        offset = AlignUp(offset, ft->align);
        t->fields.push_back({ft, static_cast<uint32_t>(offset)});
        offset += ft->size;
        // Checked after each field, so the next offset starts from at most 2 GiB and its cast to
        // 32 bits loses nothing.
        if (offset > kMaxTypeBytes) return fail("size is above 2 GiB", entry + 5 + 4 * f);
        align = std::max(align, ft->align);
        managed = managed || ft->managed;
      }
      t->size = static_cast<uint32_t>(AlignUp(offset, align));
      t->align = align;
      t->managed = managed;
      break;
    }
    case Kind::Set:
      if (src.setBits < 1 || src.setBits > kMaxSetBits)
        return fail("set of " + std::to_string(src.setBits) + " members is outside 1..65537", entry + 1);
      t->setBits = src.setBits;
      t->size = (src.setBits + 7) / 8;
      t->align = 1;
      break;
    case Kind::ProcPtr:
      if (src.procDecl.empty()) return fail("procedural declaration is empty", entry + 1);
      for (size_t k = 0; k < src.procDecl.size(); ++k)
        if (src.procDecl[k] != '\0' && src.procDecl[k] != '\1')
          return fail("procedural declaration byte " + std::to_string(k) + " is " +
                          std::to_string(static_cast<unsigned char>(src.procDecl[k])) + ", not 0 or 1",
                      entry + 5 + k);
      t->procDecl = src.procDecl;
      break;
    default: break;
    }
    // A type of exactly 16 bytes is not boxed; a record of 24 bytes is.
    t->boxed = t->size > 16;
    types_.push_back(std::move(t));
  }
  return true;
}

}  // namespace qvm
