#include "host/scriptfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quarn {

namespace {

std::string TooLarge() { return "it is larger than " + std::to_string(kMaxScriptBytes >> 20) + " MiB"; }

// Reads `fd` to its end, or fails once more than the limit has arrived.
bool ReadBounded(int fd, std::string& bytes, std::string& error) {
  bytes.clear();
  char block[1 << 16];
  for (;;) {
    const ssize_t n = read(fd, block, sizeof block);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      error = std::strerror(errno);
      return false;
    }
    if (bytes.size() + static_cast<std::size_t>(n) > kMaxScriptBytes) {
      error = TooLarge();
      return false;
    }
    bytes.append(block, static_cast<std::size_t>(n));
  }
}

}  // namespace

bool ReadScriptFile(const std::string& path, std::string& bytes, std::string& error) {
  // Standard input may be a pipe or a terminal: only its length is bounded.
  if (path == "-") return ReadBounded(STDIN_FILENO, bytes, error);
  // O_NONBLOCK: opening a FIFO with no writer must not hang before the check.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  struct stat st {};
  bool ok = fstat(fd, &st) == 0;
  if (!ok) {
    error = std::strerror(errno);
  } else if (S_ISDIR(st.st_mode)) {
    error = "it is a folder";
    ok = false;
  } else if (!S_ISREG(st.st_mode)) {
    error = "it is not a regular file";
    ok = false;
  } else if (static_cast<std::size_t>(st.st_size) > kMaxScriptBytes) {
    error = TooLarge();
    ok = false;
  } else {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    ok = ReadBounded(fd, bytes, error);  // the file may grow while it is read
  }
  close(fd);
  return ok;
}

}  // namespace quarn
