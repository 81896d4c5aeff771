#pragma once
// Builds small PE images with a version resource, for the tests of the PE
// reader and the seeds of its fuzz corpus. Offsets of the parts are kept, so
// a test can damage one field.
#include <cstdint>
#include <string>

namespace petest {

struct PeShape {
  bool pe32plus = false;
  uint32_t fileVersionMs = 0x00010002;  // 1.2
  uint32_t fileVersionLs = 0x00030004;  // 3.4
  bool namedTypeFirst = false;          // a named resource type before RT_VERSION
  uint32_t resourceType = 16;           // RT_VERSION
};

struct PeImage {
  std::string bytes;
  // File offsets of fields a test may damage.
  size_t peSignature = 0, optionalMagic = 0, resourceRva = 0, sectionRawOffset = 0;
  size_t rootDirectory = 0, typeEntry = 0, languageEntry = 0, dataEntrySize = 0;
  size_t versionKey = 0, fixedSignature = 0;
};

inline void Put16(std::string& b, size_t at, uint32_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>(v >> 8 & 0xFF);
}
inline void Put32(std::string& b, size_t at, uint32_t v) {
  Put16(b, at, v & 0xFFFF);
  Put16(b, at + 2, v >> 16);
}

inline PeImage BuildPe(const PeShape& shape = {}) {
  PeImage pe;
  std::string& b = pe.bytes;
  constexpr size_t kRaw = 0x200;     // the resource section's data in the file
  constexpr uint32_t kRva = 0x1000;  // and in memory
  b.assign(kRaw + 0x100, '\0');
  b[0] = 'M';
  b[1] = 'Z';
  Put32(b, 0x3C, 0x40);
  pe.peSignature = 0x40;
  b.replace(0x40, 4, std::string("PE\0\0", 4));
  const size_t coff = 0x44;
  const uint32_t optionalSize = shape.pe32plus ? 240 : 224;
  Put16(b, coff, shape.pe32plus ? 0x8664 : 0x14C);
  Put16(b, coff + 2, 1);  // sections
  Put16(b, coff + 16, optionalSize);
  const size_t optional = coff + 20;
  pe.optionalMagic = optional;
  Put16(b, optional, shape.pe32plus ? 0x20B : 0x10B);
  const size_t countAt = optional + (shape.pe32plus ? 108 : 92);
  Put32(b, countAt, 16);
  pe.resourceRva = countAt + 4 + 2 * 8;
  Put32(b, pe.resourceRva, kRva);
  Put32(b, pe.resourceRva + 4, 0x100);
  const size_t section = optional + optionalSize;
  b.replace(section, 5, ".rsrc");
  Put32(b, section + 8, 0x100);   // VirtualSize
  Put32(b, section + 12, kRva);   // VirtualAddress
  Put32(b, section + 16, 0x100);  // SizeOfRawData
  pe.sectionRawOffset = section + 20;
  Put32(b, pe.sectionRawOffset, kRaw);

  // The resource tree: type -> name 1 -> language 0x409 -> data entry.
  const uint32_t root = 0, names = 0x20, languages = 0x38, data = 0x50, version = 0x60;
  pe.rootDirectory = kRaw + root;
  const uint32_t named = shape.namedTypeFirst ? 1 : 0;
  Put16(b, kRaw + root + 12, named);
  Put16(b, kRaw + root + 14, 1);
  if (named) {
    Put32(b, kRaw + root + 16, 0x80000000 | 0xF0);  // a name string, never read
    Put32(b, kRaw + root + 20, 0x80000000 | names);
  }
  pe.typeEntry = kRaw + root + 16 + named * 8;
  Put32(b, pe.typeEntry, shape.resourceType);
  Put32(b, pe.typeEntry + 4, 0x80000000 | names);
  Put16(b, kRaw + names + 14, 1);
  Put32(b, kRaw + names + 16, 1);
  Put32(b, kRaw + names + 20, 0x80000000 | languages);
  Put16(b, kRaw + languages + 14, 1);
  pe.languageEntry = kRaw + languages + 16;
  Put32(b, pe.languageEntry, 0x409);
  Put32(b, pe.languageEntry + 4, data);
  Put32(b, kRaw + data, kRva + version);
  pe.dataEntrySize = kRaw + data + 4;
  Put32(b, pe.dataEntrySize, 92);

  // VS_VERSIONINFO with its VS_FIXEDFILEINFO.
  const size_t v = kRaw + version;
  Put16(b, v, 92);
  Put16(b, v + 2, 52);
  pe.versionKey = v + 6;
  const char* key = "VS_VERSION_INFO";
  for (size_t i = 0; key[i]; ++i) b[pe.versionKey + 2 * i] = key[i];
  pe.fixedSignature = v + 40;
  Put32(b, pe.fixedSignature, 0xFEEF04BD);
  Put32(b, v + 44, 0x00010000);
  Put32(b, v + 48, shape.fileVersionMs);
  Put32(b, v + 52, shape.fileVersionLs);
  Put32(b, v + 56, 0x00090008);  // the product version, which is not the one read
  Put32(b, v + 60, 0x00070006);
  return pe;
}

}  // namespace petest
