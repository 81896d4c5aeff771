// qnc: checks a Quarn script from the command line with the same entry the
// editor uses. Exit status: 0 compiles, 1 does not, 2 bad usage or an
// unreadable file.

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <new>
#include <string_view>
#include <string>
#include <vector>

#include "compiler/listing.h"
#include "host/quarn.h"
#include "host/scriptfile.h"
#include "lsp/server.h"
#include "quarn_version.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

const char kUsage[] =
    "Usage: qnc [--all] [--list] [-o OUT] FILE\n"
    "       qnc --lsp\n"
    "Checks a Quarn script (.qn) with the compiler and the SYSTEM declarations.\n"
    "\n"
    "  FILE     the script to check; '-' reads standard input\n"
    "  --all    print every message of the compilation (hints and warnings too),\n"
    "           one per line, in the order made\n"
    "  --list   print a listing of the compiled image (types, procedures,\n"
    "           variables, code) when the script compiles\n"
    "  -o OUT   write the compiled image to OUT when the script compiles\n"
    "  --lsp    serve the Language Server Protocol on standard input and output\n"
    "           (for editors: diagnostics, completion, hover, navigation, rename)\n"
    "  --help   print this help and exit\n"
    "  --version  print the version and exit\n"
    "\n"
    "A UTF-8 byte-order mark at the start of FILE is skipped.\n"
    "Without --all nothing is printed when the script compiles; otherwise the one\n"
    "message that stopped it, as \"[Error] (row:col): text\".\n"
    "Exit status: 0 the script compiles, 1 it does not, 2 bad arguments, or a\n"
    "file cannot be read or written.\n";

constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

struct Options {
  bool all = false;
  bool help = false;
  bool version = false;
  bool list = false;
  bool lsp = false;
  std::string output;  // -o: where the image goes
  std::string file;    // "-" for standard input
};

// Parses the arguments; false with `error` set for bad ones.
bool ParseArguments(const std::vector<std::string>& args, Options& options, std::string& error) {
  bool haveFile = false;
  bool endOfOptions = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!endOfOptions && arg == "--") {
      endOfOptions = true;
    } else if (!endOfOptions && (arg == "--help" || arg == "-h")) {
      options.help = true;
    } else if (!endOfOptions && arg == "--version") {
      options.version = true;
    } else if (!endOfOptions && arg == "--all") {
      options.all = true;
    } else if (!endOfOptions && arg == "--lsp") {
      options.lsp = true;
    } else if (!endOfOptions && arg == "--list") {
      options.list = true;
    } else if (!endOfOptions && arg == "-o") {
      if (i + 1 >= args.size()) {
        error = "option '-o' needs a file name";
        return false;
      }
      options.output = args[++i];
    } else if (!endOfOptions && arg.size() > 1 && arg[0] == '-') {
      error = "unknown option '" + arg + "'";
      return false;
    } else if (haveFile) {
      error = "more than one file given ('" + options.file + "' and '" + arg + "')";
      return false;
    } else {
      options.file = arg;
      haveFile = true;
    }
  }
  if (!haveFile && !options.help && !options.version && !options.lsp) {
    error = "no file given";
    return false;
  }
  return true;
}

int Check(const Options& options, const std::string& script) {
  std::string error;
  // One compilation per process: a check that prints one message skips the
  // text of the others, and the compiler's memory goes with the exit.
  quarn::CompileOptions how;
  how.allMessages = options.all;
  how.leaveMemoryToExit = true;
  const quarn::CompileResult result = quarn::Compile(script, how);
  if (options.all) {
    for (const quarn::Diagnostic& d : result.messages) std::cout << d.text << '\n';
    // A refused unit leaves no message in the list: print the reported one.
    if (!result.ok && result.messages.empty()) std::cout << result.reported.text << '\n';
  } else if (!result.ok) {
    std::cout << result.reported.text << '\n';
  }
  if (!result.ok) return kExitFailed;
  if (options.list) {
    std::string listing;
    if (!qimage::ListImageBytes(result.image, listing, error)) {
      std::cerr << "qnc: the compiled image is damaged: " << error << "\n";
      return kExitFailed;
    }
    std::cout << listing;
  }
  if (!options.output.empty()) {
    std::ofstream out(options.output, std::ios::binary | std::ios::trunc);
    out.write(result.image.data(), static_cast<std::streamsize>(result.image.size()));
    out.close();
    if (!out) {
      std::cerr << "qnc: cannot write '" << options.output << "': " << std::strerror(errno) << "\n";
      return kExitUsage;
    }
  }
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string error;
  if (!ParseArguments(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
    std::cerr << "qnc: " << error << "\n"
              << "Try 'qnc --help'.\n";
    return kExitUsage;
  }
  if (options.help) {
    std::cout << kUsage;
    return kExitOk;
  }
  if (options.version) {
    std::cout << "qnc " << QUARN_VERSION_STRING << "\n";
    return kExitOk;
  }
  if (options.lsp) return quarn::lsp::RunStdio();
  std::string script;
  if (!quarn::ReadScriptFile(options.file, script, error)) {
    std::cerr << "qnc: cannot read " << (options.file == "-" ? "standard input" : "'" + options.file + "'") << ": "
              << error << "\n";
    return kExitUsage;
  }
  // Editors that save UTF-8 with a byte-order mark put it before the first
  // line; the editor compiles the text after it, and so does qnc.
  if (script.starts_with(kUtf8ByteOrderMark)) script.erase(0, kUtf8ByteOrderMark.size());
  try {
    return Check(options, script);
  } catch (const std::bad_alloc&) {
    // Under an address-space limit: the compile ends with a reason, not an abort.
    std::cerr << "qnc: not enough memory to compile "
              << (options.file == "-" ? "standard input" : "'" + options.file + "'") << "\n";
    return kExitUsage;
  }
}
