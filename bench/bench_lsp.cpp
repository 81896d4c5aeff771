// The language server on a script of about 11 000 lines (default): how long
// after the debounce a change's diagnostics are published (the check, the
// position conversion and the message), beside the compile alone; and what
// the first request after a change costs (its outline is made then).
//
//   bench_lsp [LINES]

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/quarn.h"
#include "lsp/server.h"

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// A record type, then procedures of ten lines each, then a main block.
std::string Script(int lines) {
  std::string text =
      "type TItem = record Name: string; Size: Integer; end;\nvar total: Integer; s: string; item: TItem;\n";
  const int procedures = std::max(1, lines / 10);
  for (int k = 0; k < procedures; ++k) {
    const std::string n = std::to_string(k);
    text += "procedure Step" + n + "(x: Integer);\nvar y: Integer;\nbegin\n  y := x * 2 + " + n +
            ";\n  if y > 10 then\n    total := total + y\n  else\n    total := total - 1;\n  s := IntToStr(y);\nend;\n";
  }
  return text + "begin\n  Step0(1);\nend.\n";
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int lines = argc > 1 ? std::atoi(argv[1]) : 11000;
  constexpr int kDebounceMs = 100;
  const std::string text = Script(lines);
  const int counted = static_cast<int>(std::count(text.begin(), text.end(), '\n'));

  std::mutex mutex;
  std::condition_variable published;
  int lastVersion = 0;
  Clock::time_point publishedAt;
  std::string lastBody;
  quarn::lsp::Server server(
      [&](const std::string& body) {
        // Answers are not parsed here: the time is the server's alone.
        if (body.find("\"textDocument/publishDiagnostics\"") == std::string::npos) {
          lastBody = body;
          return;
        }
        const json m = json::parse(body);
        std::lock_guard<std::mutex> lock(mutex);
        lastVersion = m["params"]["version"];
        publishedAt = Clock::now();
        published.notify_all();
      },
      {true, "file:///help.html"});
  const auto send = [&server](const json& m) { server.Handle(m.dump()); };
  send({{"jsonrpc", "2.0"},
        {"id", 1},
        {"method", "initialize"},
        {"params", {{"capabilities", json::object()}, {"initializationOptions", {{"debounceMs", kDebounceMs}}}}}});
  const std::string uri = "file:///bench.qn";
  send({{"jsonrpc", "2.0"},
        {"method", "textDocument/didOpen"},
        {"params", {{"textDocument", {{"uri", uri}, {"version", 1}, {"text", text}}}}}});
  const auto waitFor = [&](int version) {
    std::unique_lock<std::mutex> lock(mutex);
    published.wait(lock, [&] { return lastVersion == version; });
    return publishedAt;
  };
  waitFor(1);

  std::vector<double> afterDebounce, compileOnly, firstRequest, symbols, completion;
  const int middle = counted / 2;
  for (int run = 0; run < 15; ++run) {
    const int version = run + 2;
    // Odd runs break a line in the middle, even runs mend it.
    const std::string edit = run % 2 == 0 ? "  y := x * 3 + Unknown;" : "  y := x * 3 + 1;";
    const Clock::time_point sent = Clock::now();
    send({{"jsonrpc", "2.0"},
          {"method", "textDocument/didChange"},
          {"params",
           {{"textDocument", {{"uri", uri}, {"version", version}}},
            {"contentChanges",
             {{{"range",
                {{"start", {{"line", middle - middle % 10 + 3}, {"character", 0}}},
                 {"end", {{"line", middle - middle % 10 + 3}, {"character", 200}}}}},
               {"text", edit}}}}}}});
    // A request right after the change: it makes the new outline.
    Clock::time_point t0 = Clock::now();
    send({{"jsonrpc", "2.0"},
          {"id", 100 + run},
          {"method", "textDocument/hover"},
          {"params", {{"textDocument", {{"uri", uri}}}, {"position", {{"line", middle}, {"character", 4}}}}}});
    firstRequest.push_back(Ms(Clock::now() - t0));
    t0 = Clock::now();
    send({{"jsonrpc", "2.0"},
          {"id", 300 + run},
          {"method", "textDocument/documentSymbol"},
          {"params", {{"textDocument", {{"uri", uri}}}}}});
    symbols.push_back(Ms(Clock::now() - t0));
    t0 = Clock::now();
    send({{"jsonrpc", "2.0"},
          {"id", 200 + run},
          {"method", "textDocument/completion"},
          {"params", {{"textDocument", {{"uri", uri}}}, {"position", {{"line", middle}, {"character", 4}}}}}});
    completion.push_back(Ms(Clock::now() - t0));
    const Clock::time_point done = waitFor(version);
    afterDebounce.push_back(Ms(done - sent) - kDebounceMs);
    // The compile alone, on the same text, for comparison.
    std::string current = text;
    t0 = Clock::now();
    (void)quarn::Compile(current);
    compileOnly.push_back(Ms(Clock::now() - t0));
  }
  std::printf("script: %d lines, %zu bytes, debounce %d ms, 15 changes\n", counted, text.size(), kDebounceMs);
  std::printf("diagnostics after the debounce: median %.1f ms, max %.1f ms\n", Median(afterDebounce),
              *std::max_element(afterDebounce.begin(), afterDebounce.end()));
  std::printf("compile alone:                  median %.1f ms\n", Median(compileOnly));
  std::printf("first request after a change (hover, makes the outline): median %.1f ms\n", Median(firstRequest));
  std::printf("document symbols of the script:  median %.1f ms\n", Median(symbols));
  std::printf("completion in the middle of the script:  median %.1f ms\n", Median(completion));
  return 0;
}
