#pragma once
// The Debug Adapter Protocol's framing: "Content-Length: N\r\n\r\n" and N
// bytes of JSON. FrameReader cuts a byte stream into message bodies and
// reports a malformed header as an error frame, then reads on from the next
// header; Channel reads and writes frames on file descriptors.

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qdbg {

using Json = nlohmann::json;

// A body larger than this is refused (its bytes are skipped).
constexpr size_t kMaxMessageBytes = size_t{64} << 20;

struct Frame {
  bool ok = false;
  std::string body;   // ok: the message's JSON text
  std::string error;  // !ok: what was wrong with the header
};

class FrameReader {
 public:
  void Feed(std::string_view bytes);
  // The next complete frame, or false when more bytes are needed.
  bool Next(Frame& out);
  // At the end of input: bytes of an unfinished frame, if any, as an error.
  bool Finish(Frame& out);

 private:
  std::string buf_;
  size_t pos_ = 0;   // start of the unread part of buf_
  size_t skip_ = 0;  // body bytes of a refused message still to drop
  void Compact();
};

// A request checked for the fields every request has. False with `error`
// (and `seq` when the message had one) otherwise.
bool ParseRequest(const std::string& body, Json& request, long long& seq, std::string& error);

// Text safe to put into a JSON string: invalid UTF-8 bytes become U+FFFD.
std::string ValidUtf8Text(std::string_view bytes);

class Channel {
 public:
  Channel(int in, int out) : in_(in), out_(out) {}
  // The next frame; false at the end of input or on a read error.
  bool Read(Frame& frame);
  // Sends a message; "seq" is set here. False once the peer is gone.
  bool Send(Json message);
  bool closed() const { return closed_; }

 private:
  int in_, out_;
  FrameReader reader_;
  std::mutex writeMutex_;
  long long seq_ = 1;
  bool closed_ = false;
  bool ended_ = false;
};

}  // namespace qdbg
