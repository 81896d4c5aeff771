// The file library's loops, timed: LoadLineFromFile reading every line in
// turn (microseconds per line should not grow with the file), line counting,
// CRC-32 and CopyFile throughput, and FileMaskEquate on masks that make a
// naive backtracking matcher exponential.
//
//   bench_files [FOLDER]    (default /tmp; the files are removed afterwards)

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "interpreter/lib/files.h"
#include "interpreter/lib/textfiles.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The stream is closed when the function returns, so the file is complete before the caller starts
// its clock.
std::string MakeLines(const std::string& path, long lines) {
  std::ofstream out(path, std::ios::binary);
  for (long i = 0; i < lines; ++i) out << "line " << i << " of a log file with some text\r\n";
  return path;
}

// Writing the byte total to a volatile keeps the optimiser from dropping the summing in the read
// loop.
volatile size_t g_sink;

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = argc > 1 ? argv[1] : "/tmp";
  // The process number in the name keeps two runs in the same folder apart.
  const std::string base = folder + "/qn_bench_files_" + std::to_string(getpid());

  for (long lines : {10000L, 100000L, 1000000L}) {
    const std::string path = MakeLines(base + ".txt", lines);
    auto start = std::chrono::steady_clock::now();
    std::string line;
    size_t bytes = 0;
    // Lines are numbered from 1, and the loop has no count of its own: it ends at the first number
    // LoadLineFromFile refuses. For a load of 0.5 s over 1 000 000 lines the report shows 0.50
    // us/line; a flat figure over the three sizes means no rescan from the start.
    for (long n = 1; qlib::LoadLineFromFile(path, n, line); ++n) bytes += line.size();
    const double load = Seconds(start);
    start = std::chrono::steady_clock::now();
    const int64_t counted = qlib::TextFileLinesCount(path);
    const double count = Seconds(start);
    g_sink = bytes;
    std::printf(
        "LoadLineFromFile every line of %8ld lines: %7.3f s, %6.2f us/line; "
        "GetTextFileLinesCount %8lld lines in %6.1f ms\n",
        lines, load, load * 1e6 / static_cast<double>(lines), static_cast<long long>(counted), count * 1e3);
    std::filesystem::remove(path);
  }

  {
    const std::string path = base + ".bin";
    std::string block(1 << 20, '\0');
    // i * 31 alone would repeat every 256 bytes; the shifted term moves the pattern by one every
    // 512. At i = 512 the product's low byte is 0 again and the shift adds 1.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31 + (i >> 9));
    {
      // The inner scope closes the stream, so all 256 blocks of 1 MiB are handed over before the
      // timing.
      std::ofstream out(path, std::ios::binary);
      for (int i = 0; i < 256; ++i) out << block;
    }
    auto start = std::chrono::steady_clock::now();
    const qlib::FileCrc crc = qlib::CalcFileCrc32(path);
    const double crcTime = Seconds(start);
    start = std::chrono::steady_clock::now();
    // The copy's rate is worked out from the full 256 MiB whatever happened, so it means something
    // only without the "(failed)" mark.
    const qlib::FsResult copied = qlib::CopyFileTo(path, base + ".copy", false);
    const double copyTime = Seconds(start);
    std::printf("CalcFileCRC32 of 256 MiB: %6.0f MB/s (crc %08x); CopyFile of it: %6.0f MB/s%s\n",
                static_cast<double>(crc.bytes) / crcTime / 1e6, crc.crc, 256.0 * (1 << 20) / copyTime / 1e6,
                copied ? "" : " (failed)");
    std::filesystem::remove(path);
    std::filesystem::remove(base + ".copy");
  }

  {
    const std::string name(10000, 'a');
    std::string mask;
    // Forty "*a" and a final "*b" against a name of only "a": each star has many places to stop,
    // yet no choice can match, so a backtracking matcher would try them all.
    for (int i = 0; i < 40; ++i) mask += "*a";
    mask += "*b";
    auto start = std::chrono::steady_clock::now();
    const int rounds = 100;
    // The sum is printed, which uses every result; it should read 0.
    int matches = 0;
    for (int i = 0; i < rounds; ++i) matches += qlib::FileMaskEquate(name, mask, qvm::CodePage::Utf8);
    std::printf("FileMaskEquate of a 10 000-letter name and 41 stars, no match: %8.1f us per call (%d)\n",
                Seconds(start) * 1e6 / rounds, matches);
  }
  return 0;
}
