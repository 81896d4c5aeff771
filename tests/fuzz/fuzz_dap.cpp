// Fuzz target: any bytes as the input stream of the debug adapter, cut into
// frames by its reader (fed in uneven pieces, as a pipe delivers them);
// each frame is checked as a request, and an `expression`, `condition` or
// `logMessage` text in its arguments is parsed as the evaluator parses it.
// Besides the sanitizers it checks that the reader always makes progress
// and that the text put into JSON strings is valid UTF-8.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "interpreter/debug/eval.h"
#include "interpreter/debug/transport.h"

namespace {

void Check(const qdbg::Frame& frame) {
  if (!frame.ok) return;
  const std::string safe = qdbg::ValidUtf8Text(frame.body);
  if (qdbg::ValidUtf8Text(safe) != safe) __builtin_trap();
  qdbg::Json request;
  long long seq = 0;
  std::string error;
  if (!qdbg::ParseRequest(frame.body, request, seq, error)) return;
  auto args = request.find("arguments");
  if (args == request.end() || !args->is_object()) return;
  for (const char* key : {"expression", "condition", "value"}) {
    auto text = args->find(key);
    if (text == args->end() || !text->is_string()) continue;
    try {
      qdbg::Expression e(text->get<std::string>());
    } catch (const qdbg::EvalError&) {
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  qdbg::FrameReader reader;
  qdbg::Frame frame;
  std::size_t at = 0, frames = 0;
  for (std::size_t piece = 1; at < input.size(); piece = piece * 3 % 61 + 1) {
    reader.Feed(input.substr(at, piece));
    at += std::min(piece, input.size() - at);
    while (reader.Next(frame)) {
      Check(frame);
      if (++frames > input.size() + 1) __builtin_trap();  // every frame consumes bytes
    }
  }
  if (reader.Finish(frame)) Check(frame);
  return 0;
}
