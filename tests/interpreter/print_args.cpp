// A program for the Execute tests: writes its current folder, its ignored
// signals (the SigIgn mask of /proc/self/status) and then each argument after
// argv[0] in hex, one per line, to the file named by $PRINT_ARGS_OUT
// (appending), or to stdout.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  const char* outName = std::getenv("PRINT_ARGS_OUT");
  FILE* out = outName ? std::fopen(outName, "a") : stdout;
  if (!out) return 2;
  char cwd[4096] = "?";
  if (!getcwd(cwd, sizeof cwd)) std::strcpy(cwd, "?");
  std::fprintf(out, "%s\n", cwd);
  std::ifstream status("/proc/self/status");
  std::string line, ignored = "?";
  while (std::getline(status, line))
    if (line.rfind("SigIgn:", 0) == 0) ignored = line.substr(7);
  std::fprintf(out, "%s\n", ignored.c_str() + ignored.find_first_not_of(" \t"));
  for (int i = 1; i < argc; ++i) {
    for (const char* p = argv[i]; *p; ++p) std::fprintf(out, "%02x", static_cast<unsigned char>(*p));
    std::fprintf(out, "\n");
  }
  return std::fclose(out) == 0 ? 0 : 3;
}
