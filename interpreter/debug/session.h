#pragma once
// A debugging session of one script over the Debug Adapter Protocol: the
// requests a client sends (read on a thread of their own), the run on the
// calling thread, and the stops the dispatch loop's hooks make.

#include <functional>
#include <string>

#include "host/quarn.h"
#include "interpreter/vm.h"

namespace qdbg {

struct ServerOptions {
  // --dap: the protocol on standard input and output; the script's output
  // goes out as output events and ReadLn reads the launch's `input`.
  // Otherwise the protocol runs on a Unix socket (--dap-connect PATH) and the
  // script keeps its standard input, output and error.
  bool stdio = true;
  std::string socketPath;
  // The report of an unhandled run-time error, as qn prints it.
  std::function<std::string(const qvm::Program&, const quarn::DebugInfo&, const std::string& scriptName,
                            const qvm::Exception&)>
      formatError;
};

// Serves one session; returns the process exit status (the script's, or 2
// when no script ran because the launch failed or the client left).
int RunServer(const ServerOptions& options);

}  // namespace qdbg
