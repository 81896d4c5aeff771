#pragma once
// The protocol's framing: "Content-Length: N\r\n\r\n" and N bytes of JSON.
// The reader takes bytes as they come and hands out whole bodies; a broken
// header is reported and skipped up to the next header, so one bad message
// never stops the ones after it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quarn::lsp {

// A body larger than this is refused (its bytes are skipped).
inline constexpr std::size_t kMaxMessageBytes = 64u << 20;

class MessageReader {
 public:
  struct Item {
    std::string body;   // a message's bytes, when `error` is empty
    std::string error;  // what was wrong with the framing
  };

  void Feed(std::string_view bytes) { buffer_.append(bytes.data(), bytes.size()); }
  // The next whole message or framing error; nothing while more bytes are
  // needed.
  std::optional<Item> Next();
  // At the end of input: a message cut short is an error.
  std::optional<Item> Finish();

 private:
  std::string buffer_;
  std::size_t skipBody_ = 0;  // bytes of a refused body still to drop
};

// The frame of one outgoing message.
std::string Frame(std::string_view body);

}  // namespace quarn::lsp
