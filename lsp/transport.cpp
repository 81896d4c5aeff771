/*
 * Cuts a byte stream into message bodies and frames outgoing ones. Feed appends to a buffer, and
 * Next must then be called until it returns nothing, since it hands out one body or one framing
 * error at a time. After an error it removes the faulty bytes and looks for the next length
 * header, so reading can go on. Finish reports what is left when the input ends.
 */
#include "lsp/transport.h"

#include <algorithm>
#include <cctype>

namespace quarn::lsp {

namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  }
  return true;
}

constexpr std::string_view kLengthHeader = "Content-Length:";

}  // namespace

std::optional<MessageReader::Item> MessageReader::Next() {
  // A refused body may arrive over many reads; whatever is there is dropped, and no header is
  // looked for until the count reaches 0.
  if (skipBody_ > 0) {
    const std::size_t n = std::min(skipBody_, buffer_.size());
    buffer_.erase(0, n);
    skipBody_ -= n;
    if (skipBody_ > 0) return std::nullopt;
  }
  const std::size_t headerEnd = buffer_.find("\r\n\r\n");
  if (headerEnd == std::string::npos) {
    // A header never grows this long: the bytes are no header at all.
    if (buffer_.size() > 64 * 1024) {
      // The search starts at 1 so that a header at the very front is not found again. If there is
      // none, the last 15 bytes stay, as they may begin a header cut by the read.
      const std::size_t next = buffer_.find(kLengthHeader, 1);
      buffer_.erase(0, next == std::string::npos ? buffer_.size() - kLengthHeader.size() : next);
      return Item{{}, "a header line without its end"};
    }
    return std::nullopt;
  }
  const std::string_view header(buffer_.data(), headerEnd);
  std::optional<std::size_t> length;
  std::string error;
  for (std::size_t at = 0; at <= header.size();) {
    std::size_t eol = header.find("\r\n", at);
    if (eol == std::string_view::npos) eol = header.size();
    const std::string_view line = header.substr(at, eol - at);
    at = eol + 2;
    if (StartsWithNoCase(line, kLengthHeader)) {
      std::string_view value = line.substr(kLengthHeader.size());
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      std::size_t n = 0;
      // The limit of 12 digits keeps an accepted number within a 64-bit size_t.
      bool ok = !value.empty() && value.size() <= 12;
      for (char c : value) {
        if (c < '0' || c > '9') ok = false;
        else n = n * 10 + static_cast<std::size_t>(c - '0');
      }
      if (ok) length = n;
      else error = "a Content-Length that is no number";
    } else if (line.find(':') == std::string_view::npos) {
      error = "a header line that is no header";
    }
  }
  if (!error.empty() || !length) {
    // Drop the broken header and any stray bytes up to the next one.
    const std::size_t next = buffer_.find(kLengthHeader, 1);
    // At most this header is dropped. With "junk", a line break and then a good header, 6 bytes go
    // and the next call reads the good message.
    buffer_.erase(0, next == std::string::npos ? headerEnd + 4 : std::min(next, headerEnd + 4));
    return Item{{}, error.empty() ? "a header without Content-Length" : error};
  }
  if (*length > kMaxMessageBytes) {
    buffer_.erase(0, headerEnd + 4);
    // The error is returned at once, before the body has arrived; later calls drop its bytes.
    skipBody_ = *length;
    return Item{{}, "a message of " + std::to_string(*length) + " bytes, more than the server reads"};
  }
  // Nothing has been removed yet, so the header is simply parsed again when more bytes come.
  if (buffer_.size() - (headerEnd + 4) < *length) return std::nullopt;
  Item item{buffer_.substr(headerEnd + 4, *length), {}};
  buffer_.erase(0, headerEnd + 4 + *length);
  // Bytes between messages (a Content-Length that was too short) are skipped.
  std::size_t start = 0;
  while (start < buffer_.size() && (buffer_[start] == '\r' || buffer_[start] == '\n')) ++start;
  // If a length of 3 precedes "hello", the body is "hel" and the stray "lo" is dropped up to the
  // next header. Fewer than 15 stray bytes with no header after them stay for the next call.
  if (start < buffer_.size() && !StartsWithNoCase(std::string_view(buffer_).substr(start), "Content-")) {
    const std::size_t next = buffer_.find(kLengthHeader, start);
    if (next != std::string::npos || buffer_.size() - start >= kLengthHeader.size()) {
      // Keep a tail that may be the start of the next header.
      buffer_.erase(0, next != std::string::npos ? next : buffer_.size() - (kLengthHeader.size() - 1));
    }
  } else {
    buffer_.erase(0, start);
  }
  return item;
}

std::optional<MessageReader::Item> MessageReader::Finish() {
  // Line breaks and blanks after the last message are no error, but a refused body that was not
  // fully skipped is.
  const bool pending = buffer_.find_first_not_of("\r\n \t") != std::string::npos || skipBody_ > 0;
  buffer_.clear();
  skipBody_ = 0;
  if (!pending) return std::nullopt;
  return Item{{}, "the input ended inside a message"};
}

std::string Frame(std::string_view body) {
  // The length counts bytes, not characters, as the reader does.
  std::string out = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  out.append(body.data(), body.size());
  return out;
}

}  // namespace quarn::lsp
