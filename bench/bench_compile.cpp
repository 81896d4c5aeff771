// Speed and peak memory of the compile-check entry: "begin end." (the fixed
// cost of the built-ins and the SYSTEM declarations) and generated programs of
// 1 000 to 500 000 lines. The programs are made at bench time into
// $QUARN_BENCH_DIR (default /tmp/quarn-bench) by bench/gen_program.py.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <string>

#include "host/quarn.h"

// Heap accounting: while gTracking is set, every allocation is counted, so the
// peak of live bytes during one compile is exact. It is set only for one
// compile outside the timed loop, which runs without the accounting cost.
namespace {
bool gTracking = false;
size_t gLive = 0;
size_t gPeak = 0;

void* Track(void* p) {
  if (!p) throw std::bad_alloc();
  if (gTracking) {
    gLive += malloc_usable_size(p);
    if (gLive > gPeak) gPeak = gLive;
  }
  return p;
}
void Untrack(void* p) {
  if (!p) return;
  if (gTracking) gLive -= malloc_usable_size(p);
  std::free(p);
}
}  // namespace

void* operator new(size_t n) { return Track(std::malloc(n ? n : 1)); }
void* operator new[](size_t n) { return Track(std::malloc(n ? n : 1)); }
void operator delete(void* p) noexcept { Untrack(p); }
void operator delete[](void* p) noexcept { Untrack(p); }
void operator delete(void* p, size_t) noexcept { Untrack(p); }
void operator delete[](void* p, size_t) noexcept { Untrack(p); }

namespace {

std::string BenchDir() {
  const char* d = std::getenv("QUARN_BENCH_DIR");
  return d && *d ? d : "/tmp/quarn-bench";
}

// The generated program of about `lines` lines, made once.
const std::string& Program(int lines) {
  static std::string texts[8];
  static int made[8] = {};
  int slot = lines == 1000 ? 0 : lines == 10000 ? 1 : lines == 100000 ? 2 : 3;
  if (made[slot] == lines) return texts[slot];
  std::filesystem::create_directories(BenchDir());
  std::string path = BenchDir() + "/prog" + std::to_string(lines) + ".pas";
  if (!std::filesystem::exists(path)) {
    std::string cmd = std::string("python3 '") + QUARN_GEN_PROGRAM + "' " + std::to_string(lines) + " '" + path + "'";
    if (std::system(cmd.c_str()) != 0) return texts[slot];
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  texts[slot] = ss.str();
  made[slot] = lines;
  return texts[slot];
}

size_t LineCount(const std::string& s) {
  size_t n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

void Compile(benchmark::State& state, const std::string& text, size_t lines) {
  if (text.empty()) {
    state.SkipWithError("could not generate the program (python3 and the generator needed)");
    return;
  }
  int col = 0, row = 0;
  std::string error;
  if (!quarn::CompileCheck(text, false, col, row, error)) {
    state.SkipWithError(("the program does not compile: " + error).c_str());
    return;
  }
  // Peak heap of one compile: what it allocates beyond what was live before
  // (blocks freed during the compile that were allocated before it are not
  // subtracted, so the figure errs on the high side).
  gLive = gPeak = 0;
  gTracking = true;
  quarn::CompileCheck(text, false, col, row, error);
  gTracking = false;
  double peak = static_cast<double>(gPeak);
  for (auto _ : state) {
    bool ok = quarn::CompileCheck(text, false, col, row, error);
    benchmark::DoNotOptimize(ok);
  }
  state.counters["lines"] = static_cast<double>(lines);
  state.counters["lines_per_s"] =
      benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["peak_heap_bytes"] = peak;
  state.counters["peak_bytes_per_line"] = peak / static_cast<double>(lines);
}

void BM_BeginEnd(benchmark::State& state) { Compile(state, "begin end.", 1); }
BENCHMARK(BM_BeginEnd)->Unit(benchmark::kMicrosecond);

void BM_Program(benchmark::State& state) {
  const std::string& text = Program(static_cast<int>(state.range(0)));
  Compile(state, text, LineCount(text));
}
BENCHMARK(BM_Program)->Arg(1000)->Arg(10000)->Arg(100000)->Arg(500000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
