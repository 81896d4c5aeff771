#pragma once
// The text-file routines of the script library as plain functions on UTF-8
// paths; file contents are the script's bytes, never converted. The HostCall
// bindings live in textfiles.cpp.

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "interpreter/lib/files.h"

namespace qlib {

// Appends `line` and LF in one O_APPEND write, creating the file. The last
// files appended to stay open until a change notice (filewatch.h) says the
// path may name another file now.
FsResult AppendLine(const std::string& path, std::string_view line);
// "dd.mm.yyyy hh:nn:ss " for the local time `when`.
std::string ProtocolStamp(time_t when);

// The standard CRC-32 (reflected 0xEDB88320, initial value and final xor
// 0xFFFFFFFF), continued from `crc` (0 to start).
uint32_t Crc32(uint32_t crc, const void* data, size_t size);
struct FileCrc {
  uint32_t crc = 0;
  int64_t bytes = 0;  // read before a failure, or the whole size
  int error = 0;      // 0, or the Win32 code (2, 3, 5, 31)
};
// Stops when *interrupted turns non-zero (the run was told to end).
FileCrc CalcFileCrc32(const std::string& path, const volatile std::sig_atomic_t* interrupted = nullptr);

// True when the file exists but cannot be opened read-write, or another
// process holds a lock on it.
bool FileDeny(const std::string& path);

// Line n (1-based) without its line end; false when the file cannot be read
// or has no such line. The line offsets and the bytes (of a file up to
// 16 MiB; of larger ones a window read ahead) of the last files read are
// kept while the path names the same file version (device, inode, size,
// mtime). The path is checked again only after a change notice (see
// filewatch.h), so reading every line in turn makes no system call per line.
bool LoadLineFromFile(const std::string& path, int64_t n, std::string& line,
                      const volatile std::sig_atomic_t* interrupted = nullptr);
// LF, CR LF and CR each end a line; a last line without one counts. -1 when
// the file cannot be read (or the run was interrupted).
int64_t TextFileLinesCount(const std::string& path, const volatile std::sig_atomic_t* interrupted = nullptr);

}  // namespace qlib
