// Prints what CompileForRun gives beyond qnc's outputs: the verdict, the
// image size and, per procedure, its name and statement positions, then the
// global variable names. Used by compare_compiler_outputs.sh to check that a
// change to the compiler leaves the run's debug data as it was.
// Usage: dump_run_debug FILE...   (one block of lines per file)
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "host/quarn.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    std::string script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (script.starts_with("\xEF\xBB\xBF")) script.erase(0, 3);
    const quarn::RunCompileResult r = quarn::CompileForRun(script);
    std::cout << "file " << argv[i] << "\n";
    std::cout << "ok " << r.compile.ok << " image " << r.compile.image.size() << "\n";
    if (!r.compile.ok) std::cout << "reported " << r.compile.reported.text << "\n";
    for (const quarn::ProcDebugInfo& p : r.debug.procs) {
      std::cout << "proc " << p.name << ":";
      for (const quarn::StatementPosition& s : p.statements)
        std::cout << ' ' << s.offset << '@' << s.row << ':' << s.col;
      std::cout << "\n";
    }
    for (const std::string& v : r.debug.varNames) std::cout << "var " << v << "\n";
  }
  return 0;
}
