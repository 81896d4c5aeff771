// Fuzz target: any bytes as the input stream of the language server, read
// by its message reader and handled message by message (checks run at
// once, on this thread). Besides the sanitizers it checks that every
// answer the server writes is valid JSON and that an answer came for each
// framing error.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lsp/server.h"
#include "lsp/transport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t answers = 0;
  quarn::lsp::Server server(
      [&answers](const std::string& body) {
        if (!nlohmann::json::accept(body)) __builtin_trap();
        ++answers;
      },
      {false, "file:///help.html"});
  quarn::lsp::MessageReader reader;
  // Fed in uneven pieces, as a pipe delivers them.
  std::size_t at = 0;
  for (std::size_t piece = 1; at < input.size(); piece = piece * 3 % 61 + 1) {
    reader.Feed(input.substr(at, piece));
    at += piece;
    while (auto item = reader.Next()) {
      if (!item->error.empty()) {
        const std::size_t before = answers;
        server.FramingError(item->error);
        if (answers != before + 1) __builtin_trap();
      } else if (!server.Handle(item->body)) {
        return 0;
      }
    }
  }
  if (auto item = reader.Finish()) server.FramingError(item->error);
  return 0;
}
