#pragma once
// The interface between the dispatch loop and the script function library:
// the run's context, the view of one call's arguments, and the table of host
// routines by the names the image uses for them.
//
// A host routine reads its parameters and writes its result and var
// parameters through HostCall, and fails by throwing (Raise for a run-time
// error the script can handle, ScriptExit for ExitScript). It never pops or
// pushes anything itself.

#include <atomic>
#include <csignal>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "interpreter/errors.h"
#include "interpreter/values.h"

namespace qvm {

class Vm;

// What a run shares with every routine it calls.
struct RunContext {
  std::string scriptName;              // as shown in messages ("runscript.qn")
  std::vector<std::string> arguments;  // what GetCmdLineParameters returns (run code page)
  bool noGui = false;                  // --no-gui: no dialogs even with a desktop
  bool lineBuffered = false;           // stdout is a terminal or QN_LINE_BUFFERED=1
  // Set from a signal handler (SIGINT, SIGTERM) or the timeout timer; read at
  // the loop's step points and by blocking routines, which return early.
  volatile std::sig_atomic_t interrupted = 0;  // 0, or the signal number; -1 for the timeout
  Vm* vm = nullptr;
  // The handles the `uses` units gave out (maps, open files), freed with the run.
  std::shared_ptr<void> unitState;
};

// One argument or result: the storage and its static type (for a var
// parameter, the target's). For untyped parameters (Length, Inc, ...) the type
// is the actual's static type.
struct HostArg {
  void* p = nullptr;
  const TypeInfo* type = nullptr;
};

class HostCall {
 public:
  HostCall(RunContext& run, HostArg result, const HostArg* args, int count)
      : run_(run), result_(result), args_(args), count_(count) {}

  RunContext& run() const { return run_; }
  int count() const { return count_; }
  const HostArg& arg(int i) const { return args_[i]; }  // declaration order, from 0
  const HostArg& result() const { return result_; }     // type null for a procedure

  // Reads of parameter i, converting as assign does.
  int64_t Int(int i) const { return ReadInt(*args_[i].type, args_[i].p); }
  bool Bool(int i) const { return Int(i) != 0; }
  long double Real(int i) const { return ReadReal(*args_[i].type, args_[i].p); }
  std::string Str(int i) const { return ReadStr(*args_[i].type, args_[i].p); }
  std::string_view StrRef(int i) const { return StrView(args_[i].p); }  // String/PChar only

  // Writes of var parameter i.
  void SetInt(int i, int64_t v) const { WriteInt(*args_[i].type, args_[i].p, v); }
  void SetReal(int i, long double v) const { WriteReal(*args_[i].type, args_[i].p, v); }
  void SetStr(int i, std::string_view s) const { WriteStr(*args_[i].type, args_[i].p, s); }

  // The result.
  void ReturnInt(int64_t v) const { WriteInt(*result_.type, result_.p, v); }
  void ReturnBool(bool v) const { WriteInt(*result_.type, result_.p, v ? 1 : 0); }
  void ReturnReal(long double v) const { WriteReal(*result_.type, result_.p, v); }
  void ReturnStr(std::string_view s) const { WriteStr(*result_.type, result_.p, s); }

 private:
  RunContext& run_;
  HostArg result_;
  const HostArg* args_;
  int count_;
};

using HostFn = void (*)(HostCall&);

struct HostRoutine {
  const char* name;  // as the image names the external: upper case ("COPYFILE", "!ASSIGNED")
  HostFn fn;
};

// Every family of routines registers its table here (lib/*.cpp); the loader
// resolves an external by name. A SYSTEM routine that no family provides yet
// resolves to a routine raising erCouldNotCallProc "NAME is not available in
// this version".
class HostTable {
 public:
  void Add(const HostRoutine* routines, size_t count);
  const HostRoutine* Find(std::string_view upperName) const;
  const std::vector<HostRoutine>& Routines() const { return routines_; }
  static const HostTable& Default();  // every family of lib/

 private:
  std::vector<HostRoutine> routines_;
};

// Families: each lib/FAMILY.cpp defines one of these.
void RegisterConsole(HostTable& t);
void RegisterStrings(HostTable& t);
void RegisterConvert(HostTable& t);
void RegisterMath(HostTable& t);
void RegisterTime(HostTable& t);
void RegisterEnvironment(HostTable& t);
void RegisterCore(HostTable& t);  // untyped built-ins, variants, exceptions, Assigned
void RegisterFiles(HostTable& t);
void RegisterIni(HostTable& t);
void RegisterRegistry(HostTable& t);
void RegisterProcess(HostTable& t);
void RegisterSystemInfo(HostTable& t);
void RegisterRussian(HostTable& t);
void RegisterNet(HostTable& t);
void RegisterDesktop(HostTable& t);
void RegisterCrypto(HostTable& t);
void RegisterFileInfo(HostTable& t);  // GetFileVersion, GetUNCFileName
void RegisterUnits(HostTable& t);     // the `uses` units (lib/units/)

// Console output of the run (lib/console.cpp): buffered, converted to UTF-8
// for a Windows-1251 run, flushed at exit and before anything that waits.
void WriteOut(RunContext& run, std::string_view runText);
void FlushOut(RunContext& run);

}  // namespace qvm
