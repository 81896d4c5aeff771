// The PE layout read here: the DOS header's e_lfanew, the "PE\0\0" signature,
// the COFF header, the optional header's resource directory entry, the
// section table (to map the resource RVAs to file offsets), then the resource
// tree type RT_VERSION -> first name -> first language -> data, whose
// VS_VERSIONINFO block holds VS_FIXEDFILEINFO.
#include "interpreter/lib/pefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qlib {

namespace {

constexpr uint32_t kRtVersion = 16;
constexpr uint32_t kFixedFileInfoSignature = 0xFEEF04BD;
constexpr uint16_t kPe32Magic = 0x10B;
constexpr uint16_t kPe32PlusMagic = 0x20B;
constexpr uint32_t kResourceDirectory = 2;  // index in the data directories
constexpr uint32_t kHighBit = 0x80000000;

// Reads of little-endian fields through the bounded reader.
class Image {
 public:
  explicit Image(const PeReader& read) : read_(read) {}

  bool U16(uint64_t offset, uint16_t& v) const {
    unsigned char b[2];
    if (!read_(offset, b, sizeof b)) return false;
    v = static_cast<uint16_t>(b[0] | b[1] << 8);
    return true;
  }
  bool U32(uint64_t offset, uint32_t& v) const {
    unsigned char b[4];
    if (!read_(offset, b, sizeof b)) return false;
    v = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
        static_cast<uint32_t>(b[3]) << 24;
    return true;
  }
  bool Bytes(uint64_t offset, void* out, size_t size) const { return read_(offset, out, size); }

 private:
  const PeReader& read_;
};

// The sections of the image and how an RVA range maps into the file.
class Layout {
 public:
  bool Read(const Image& image, uint32_t& resourceRva) {
    uint16_t mz = 0;
    uint32_t peOffset = 0, signature = 0;
    if (!image.U16(0, mz) || mz != 0x5A4D || !image.U32(0x3C, peOffset)) return false;
    if (!image.U32(peOffset, signature) || signature != 0x00004550) return false;
    const uint64_t coff = uint64_t{peOffset} + 4;
    uint16_t sectionCount = 0, optionalSize = 0, magic = 0;
    if (!image.U16(coff + 2, sectionCount) || !image.U16(coff + 16, optionalSize)) return false;
    const uint64_t optional = coff + 20;
    if (!image.U16(optional, magic)) return false;
    uint64_t countAt = 0;
    if (magic == kPe32Magic) countAt = 92;
    else if (magic == kPe32PlusMagic) countAt = 108;
    else return false;
    uint32_t directoryCount = 0;
    const uint64_t entryEnd = countAt + 4 + (kResourceDirectory + 1) * 8;
    if (optionalSize < entryEnd || !image.U32(optional + countAt, directoryCount) ||
        directoryCount <= kResourceDirectory)
      return false;
    if (!image.U32(optional + countAt + 4 + kResourceDirectory * 8, resourceRva) || resourceRva == 0) return false;
    sectionsAt_ = optional + optionalSize;
    sectionCount_ = sectionCount;
    return true;
  }

  // The file offset of `size` bytes at `rva`, when they lie in one section's
  // raw data.
  bool Map(const Image& image, uint64_t rva, uint64_t size, uint64_t& offset) const {
    for (uint32_t i = 0; i < sectionCount_; ++i) {
      const uint64_t at = sectionsAt_ + uint64_t{i} * 40;
      uint32_t virtualAddress = 0, rawSize = 0, rawOffset = 0;
      if (!image.U32(at + 12, virtualAddress) || !image.U32(at + 16, rawSize) || !image.U32(at + 20, rawOffset))
        return false;
      if (rva < virtualAddress) continue;
      const uint64_t inside = rva - virtualAddress;
      if (inside + size > rawSize) continue;
      offset = uint64_t{rawOffset} + inside;
      return true;
    }
    return false;
  }

 private:
  uint64_t sectionsAt_ = 0;
  uint32_t sectionCount_ = 0;
};

// One level of the resource tree: the entry with `id`, or the first entry
// when id is 0. Gives the entry's OffsetToData field.
bool FindEntry(const Image& image, const Layout& layout, uint32_t resourceRva, uint32_t directory, uint32_t id,
               uint32_t& target) {
  uint64_t at = 0;
  if (!layout.Map(image, uint64_t{resourceRva} + directory, 16, at)) return false;
  uint16_t named = 0, ids = 0;
  if (!image.U16(at + 12, named) || !image.U16(at + 14, ids)) return false;
  // The entries follow the directory in one piece of a section; id entries
  // come after the named ones.
  const uint32_t count = uint32_t{named} + ids;
  uint64_t entries = 0;
  if (count == 0 || !layout.Map(image, uint64_t{resourceRva} + directory + 16, uint64_t{count} * 8, entries))
    return false;
  for (uint32_t i = id == 0 ? 0 : named; i < count; ++i) {
    uint32_t name = 0;
    if (!image.U32(entries + uint64_t{i} * 8, name) || !image.U32(entries + uint64_t{i} * 8 + 4, target)) return false;
    if (id == 0 || name == id) return true;
  }
  return false;
}

}  // namespace

std::string PeVersion::Text() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(release) + "." +
         std::to_string(build);
}

std::optional<PeVersion> ReadPeVersion(const PeReader& read) {
  const Image image(read);
  Layout layout;
  uint32_t resourceRva = 0;
  if (!layout.Read(image, resourceRva)) return std::nullopt;

  // Type, name and language are three levels of directories; the third
  // entry points at a data entry, not at a directory.
  uint32_t target = 0;
  if (!FindEntry(image, layout, resourceRva, 0, kRtVersion, target) || !(target & kHighBit)) return std::nullopt;
  if (!FindEntry(image, layout, resourceRva, target & ~kHighBit, 0, target) || !(target & kHighBit))
    return std::nullopt;
  if (!FindEntry(image, layout, resourceRva, target & ~kHighBit, 0, target) || (target & kHighBit)) return std::nullopt;
  uint64_t dataEntry = 0;
  uint32_t dataRva = 0, dataSize = 0;
  if (!layout.Map(image, uint64_t{resourceRva} + target, 16, dataEntry) || !image.U32(dataEntry, dataRva) ||
      !image.U32(dataEntry + 4, dataSize))
    return std::nullopt;

  // VS_VERSIONINFO: wLength, wValueLength, wType, L"VS_VERSION_INFO\0",
  // padding to 32 bits, then the 52 bytes of VS_FIXEDFILEINFO.
  constexpr uint64_t kKeyAt = 6, kValueAt = 40, kValueSize = 52;
  static const char16_t kKey[] = u"VS_VERSION_INFO";
  uint64_t block = 0;
  if (dataSize < kValueAt + kValueSize || !layout.Map(image, dataRva, kValueAt + kValueSize, block))
    return std::nullopt;
  uint16_t valueLength = 0;
  unsigned char key[sizeof kKey];
  if (!image.U16(block + 2, valueLength) || valueLength < kValueSize || !image.Bytes(block + kKeyAt, key, sizeof key))
    return std::nullopt;
  for (size_t i = 0; i < std::size(kKey); ++i)
    if (key[2 * i] != static_cast<unsigned char>(kKey[i]) || key[2 * i + 1] != 0) return std::nullopt;
  uint32_t signature = 0, versionMs = 0, versionLs = 0;
  if (!image.U32(block + kValueAt, signature) || signature != kFixedFileInfoSignature ||
      !image.U32(block + kValueAt + 8, versionMs) || !image.U32(block + kValueAt + 12, versionLs))
    return std::nullopt;
  PeVersion v;
  v.major = static_cast<uint16_t>(versionMs >> 16);
  v.minor = static_cast<uint16_t>(versionMs & 0xFFFF);
  v.release = static_cast<uint16_t>(versionLs >> 16);
  v.build = static_cast<uint16_t>(versionLs & 0xFFFF);
  return v;
}

std::optional<PeVersion> ReadPeVersion(std::string_view bytes) {
  const PeReader read = [bytes](uint64_t offset, void* out, size_t size) {
    if (offset > bytes.size() || size > bytes.size() - offset) return false;
    std::memcpy(out, bytes.data() + offset, size);
    return true;
  };
  return ReadPeVersion(read);
}

std::string PeFileVersion(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  struct stat st {};
  std::optional<PeVersion> v;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    // pread, not mmap: a file on a share that shrinks meanwhile gives a short
    // read here instead of SIGBUS.
    const PeReader read = [fd](uint64_t offset, void* out, size_t size) {
      auto* p = static_cast<char*>(out);
      while (size > 0) {
        const ssize_t n = pread(fd, p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
      }
      return true;
    };
    v = ReadPeVersion(read);
  }
  close(fd);
  return v ? v->Text() : "";
}

}  // namespace qlib
