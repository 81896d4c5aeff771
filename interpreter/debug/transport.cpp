/*
 * Splits a byte stream into messages framed by a Content-Length header, and writes messages out in
 * the same framing. Channel::Read feeds raw bytes to a FrameReader until Next yields a frame,
 * which holds either a body or an error text, so a malformed message is reported in sequence and
 * reading goes on after it. ParseRequest then checks a body's JSON shape. Outgoing messages go
 * through Channel::Send, which numbers them under a lock.
 */
#include "interpreter/debug/transport.h"

#include <unistd.h>

#include <cerrno>
#include <cctype>
#include <cstring>

namespace qdbg {

namespace {

constexpr size_t kMaxHeaderBytes = 16 * 1024;

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The Content-Length of a header block (without its blank line), or an error.
bool ContentLength(std::string_view header, size_t& length, std::string& error) {
  bool found = false;
  while (!header.empty()) {
    const size_t end = header.find("\r\n");
    std::string_view line = header.substr(0, end);
    header = end == std::string_view::npos ? std::string_view{} : header.substr(end + 2);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      error = "a header line without ':'";
      return false;
    }
    // Other headers are ignored, but they still need a colon. If Content-Length is repeated, the
    // last value wins.
    if (!EqualsIgnoringCase(Trim(line.substr(0, colon)), "Content-Length")) continue;
    const std::string_view value = Trim(line.substr(colon + 1));
    // Twelve digits at most keep n below 10^12, so the accumulation below can't overflow a 64-bit
    // size_t.
    if (value.empty() || value.size() > 12) {
      error = "Content-Length is not a number";
      return false;
    }
    size_t n = 0;
    for (char c : value) {
      if (c < '0' || c > '9') {
        error = "Content-Length is not a number";
        return false;
      }
      n = n * 10 + static_cast<size_t>(c - '0');
    }
    length = n;
    found = true;
  }
  if (!found) error = "the header has no Content-Length";
  return found;
}

}  // namespace

void FrameReader::Feed(std::string_view bytes) {
  // The rest of an oversized body is dropped here before it reaches buf_, so it never takes up
  // memory.
  if (skip_) {
    const size_t n = std::min(skip_, bytes.size());
    skip_ -= n;
    bytes.remove_prefix(n);
  }
  buf_.append(bytes);
}

// Erases the consumed prefix only when it is large or is the whole buffer, so small messages don't
// each shift the remaining bytes. Views into buf_ are invalid afterwards.
void FrameReader::Compact() {
  if (pos_ > 64 * 1024 || pos_ == buf_.size()) {
    buf_.erase(0, pos_);
    pos_ = 0;
  }
}

// False means more bytes are needed; true means out was filled, possibly with an error. Each true
// result also moves pos_ forward or empties the buffer, so callers can loop.
bool FrameReader::Next(Frame& out) {
  if (skip_) return false;
  const std::string_view rest(buf_.data() + pos_, buf_.size() - pos_);
  const size_t end = rest.find("\r\n\r\n");
  if (end == std::string_view::npos) {
    if (rest.size() <= kMaxHeaderBytes) return false;
    // No header ends within the limit: drop what was read up to the next
    // header that could start one.
    const size_t next = rest.find("Content-Length", 1);
    // The last three bytes stay because they may begin a "\r\n\r\n" that the next read completes.
    // The search starts at 1 so that a header at the front can't match itself and stall.
    pos_ += next == std::string_view::npos ? rest.size() - 3 : next;
    Compact();
    out = {false, {}, "a header of more than 16 KiB"};
    return true;
  }
  size_t length = 0;
  std::string error;
  if (!ContentLength(rest.substr(0, end), length, error)) {
    pos_ += end + 4;
    Compact();
    out = {false, {}, error};
    return true;
  }
  if (length > kMaxMessageBytes) {
    const size_t have = rest.size() - end - 4;
    if (have >= length) {
      pos_ += end + 4 + length;
    } else {
      pos_ = buf_.size();
      // With a length of 70000000 and 1000 body bytes buffered, skip_ becomes 69999000.
      skip_ = length - have;
    }
    Compact();
    out = {false, {}, "a message of more than 64 MiB"};
    return true;
  }
  if (rest.size() - end - 4 < length) return false;
  // The body is copied before Compact, which may erase the bytes rest points to.
  out = {true, std::string(rest.substr(end + 4, length)), {}};
  pos_ += end + 4 + length;
  Compact();
  return true;
}

// Resetting the state makes a second call return false, so a truncated message is reported once.
bool FrameReader::Finish(Frame& out) {
  if (pos_ == buf_.size() && !skip_) return false;
  buf_.clear();
  pos_ = 0;
  skip_ = 0;
  out = {false, {}, "the input ended inside a message"};
  return true;
}

bool ParseRequest(const std::string& body, Json& request, long long& seq, std::string& error) {
  // seq is extracted before the other checks, so a rejected request can still be answered by
  // number; it stays 0 if none was readable.
  seq = 0;
  request = Json::parse(body, nullptr, false);
  if (request.is_discarded()) {
    error = "the message is not JSON";
    return false;
  }
  if (!request.is_object()) {
    error = "the message is not a JSON object";
    return false;
  }
  auto s = request.find("seq");
  if (s != request.end() && s->is_number_integer()) seq = s->get<long long>();
  auto type = request.find("type");
  if (type == request.end() || !type->is_string() || *type != "request") {
    error = "only requests are expected (\"type\": \"request\")";
    return false;
  }
  auto command = request.find("command");
  if (command == request.end() || !command->is_string()) {
    error = "the request has no command";
    return false;
  }
  if (s == request.end() || !s->is_number_integer()) {
    error = "the request has no whole-number seq";
    return false;
  }
  auto args = request.find("arguments");
  if (args != request.end() && !args->is_object() && !args->is_null()) {
    error = "the request's arguments are not an object";
    return false;
  }
  return true;
}

std::string ValidUtf8Text(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80                   ? 1
                 : (c >= 0xC2 && c <= 0xDF) ? 2
                 : (c & 0xF0) == 0xE0       ? 3
                 : (c >= 0xF0 && c <= 0xF4) ? 4
                                            : 0;
    bool ok = len != 0 && i + len <= s.size();
    uint32_t cp = len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
    for (size_t k = 1; ok && k < len; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      ok = (d & 0xC0) == 0x80;
      cp = cp << 6 | (d & 0x3F);
    }
    // Rejects overlong forms and surrogates: E0 80 80 decodes to 0, which is below 0x800.
    if (ok && len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (ok && len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ok = false;
    if (ok) {
      out.append(s, i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      // Advancing one byte resynchronises quickly: E2 82 41 gives two replacement characters and
      // then "A".
      ++i;
    }
  }
  return out;
}

// Buffered frames are handed out before the next blocking read. A read error counts as end of
// input.
bool Channel::Read(Frame& frame) {
  for (;;) {
    if (reader_.Next(frame)) return true;
    if (ended_) return reader_.Finish(frame);
    char buf[65536];
    const ssize_t got = ::read(in_, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ended_ = true;
      continue;
    }
    reader_.Feed(std::string_view(buf, static_cast<size_t>(got)));
  }
}

bool Channel::Send(Json message) {
  // Held across numbering and writing, so frames from different threads don't interleave and seq
  // follows the order on the wire.
  std::lock_guard<std::mutex> lock(writeMutex_);
  if (closed_) return false;
  message["seq"] = seq_++;
  // The replace handler substitutes invalid UTF-8, where the default one would throw.
  const std::string body = message.dump(-1, ' ', false, Json::error_handler_t::replace);
  const std::string data = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(out_, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Part of a frame may already be out, so later sends are refused.
      closed_ = true;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace qdbg
