/*
 * Runs one Quarn script under a debug client: it compiles and loads the script, marks the
 * statement records where the run must stop, and answers requests about the stopped state.
 * RunServer opens the channel and starts a detached thread on ReaderLoop, which dispatches
 * requests, while its own thread enters Main and runs the VM. The VM calls back into OnStatement
 * and OnRaise, and StopHere waits on cv_ until a request sets resume_ or terminate_. The two
 * threads share the Session's fields under m_. The run starts after initialize, a successful
 * launch and configurationDone; frames and variables are readable while stopped_ is set.
 */
#include "interpreter/debug/session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "interpreter/debug/eval.h"
#include "interpreter/debug/hooks.h"
#include "interpreter/debug/inspect.h"
#include "interpreter/debug/transport.h"
#include "interpreter/loader.h"

namespace qdbg {

namespace {

using qvm::Instr;

// ---- Output of the script as output events (--dap) ---------------------------

// Reads the pipes that stand in for the script's standard output and error
// and sends what arrives as output events. Drain sends everything written
// so far (before a stop or the end, so output comes before the event).
class OutputPump {
 public:
  OutputPump(Channel& channel, int out, int err) : channel_(channel) {
    fds_[0] = out;
    fds_[1] = err;
    // ReadAvailable loops until read has nothing left, so both pipes must be non-blocking; a
    // blocking read on an empty pipe would hang there with m_ held. The thread starts only after
    // both descriptors are prepared.
    for (int fd : fds_) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    thread_ = std::thread([this] { Loop(); });
  }
  // The loop sees stop_ after at most about one poll timeout, so the join is short. The Drain that
  // follows picks up bytes written since the loop's last read.
  ~OutputPump() {
    stop_ = true;
    thread_.join();
    Drain();
  }
  // Called from the VM thread while the pump's own thread may be reading too. m_ keeps their
  // reads, their use of carry_ and the order of the events they send from mixing.
  void Drain() {
    std::lock_guard<std::mutex> lock(m_);
    for (int k = 0; k < 2; ++k) ReadAvailable(k);
  }

 private:
  void Loop() {
    while (!stop_) {
      pollfd p[2] = {{fds_[0], POLLIN, 0}, {fds_[1], POLLIN, 0}};
      // The 50 ms timeout bounds how long a set stop_ can go unnoticed. A timeout (0) and an error
      // (-1) both just lead to another look at stop_.
      if (poll(p, 2, 50) <= 0) continue;
      std::lock_guard<std::mutex> lock(m_);
      for (int k = 0; k < 2; ++k)
        if (p[k].revents) ReadAvailable(k);
    }
  }
  // The caller holds m_. What the pipe has now is appended to carry_[k], which may still begin
  // with the cut character of an earlier read.
  void ReadAvailable(int k) {
    char buf[65536];
    for (;;) {
      const ssize_t n = read(fds_[k], buf, sizeof buf);
      // Zero or less covers an empty non-blocking pipe as well as a closed one; in either case
      // what has been collected so far goes on to be sent.
      if (n <= 0) break;
      carry_[k].append(buf, static_cast<size_t>(n));
    }
    // Send whole UTF-8 sequences; keep a cut one for the next read.
    size_t cut = carry_[k].size();
    // Looks back at most three bytes for the lead byte of the last character, because a UTF-8
    // sequence has at most three bytes after its lead. With carry_ holding 61 E2 82, back 1 finds
    // a continuation byte, back 2 finds E2 with a length of 3; 3 > 2, so cut becomes 1. The "a" is
    // sent and E2 82 waits for its third byte.
    for (size_t back = 1; back <= 3 && back <= carry_[k].size(); ++back) {
      const auto c = static_cast<unsigned char>(carry_[k][carry_[k].size() - back]);
      if ((c & 0xC0) == 0x80) continue;
      const size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      if (len > back) cut = carry_[k].size() - back;
      break;
    }
    // Reached with cut 0 when nothing was read or when only the beginning of one character is
    // held; no empty event goes out.
    if (cut == 0) return;
    channel_.Send(
        {{"type", "event"},
         {"event", "output"},
         {"body", {{"category", k == 0 ? "stdout" : "stderr"}, {"output", ValidUtf8Text(carry_[k].substr(0, cut))}}}});
    // Erases only what was sent, so the bytes of a cut character stay at the front for the next
    // read.
    carry_[k].erase(0, cut);
  }

  Channel& channel_;
  int fds_[2];
  // One buffer per pipe, because a character cut on standard output must not be completed with
  // bytes from standard error.
  std::string carry_[2];
  std::mutex m_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// ---- Breakpoints ------------------------------------------------------------------

// `5` stops at the fifth hit; `>= 5`, `> 5`, `< 5`, `<= 5`, `= 5` compare;
// `% 3` stops at every third.
struct HitCondition {
  std::string op;  // empty: none
  int64_t n = 0;
  // Drops blanks, then splits the text into leading operator characters and digits: ">= 5" becomes
  // op ">=" and n 5, and a bare "5" gets op "=". Returns false with `error` filled when the text
  // is no valid condition, and leaves op empty then.
  bool Parse(const std::string& text, std::string& error) {
    std::string t;
    for (char c : text)
      if (c != ' ' && c != '\t') t += c;
    // An empty or blank text is no condition: op stays empty and Matches accepts each hit.
    if (t.empty()) return true;
    size_t k = 0;
    while (k < t.size() && std::strchr("<>=%!", t[k])) ++k;
    op = t.substr(0, k);
    if (op.empty() || op == "==") op = "=";
    const std::string digits = t.substr(k);
    // At most 15 digits are accepted, which keeps the std::stoll below inside the range of
    // int64_t, so it cannot throw.
    bool ok = !digits.empty() && digits.size() <= 15 &&
              std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    // The collecting loop above also takes "!" and odd mixtures such as "=<"; this list is what
    // rejects them.
    static const char* const ops[] = {"=", ">", ">=", "<", "<=", "%"};
    ok = ok && std::any_of(std::begin(ops), std::end(ops), [&](const char* o) { return op == o; });
    if (!ok) {
      op.clear();
      error = "the hit count '" + text + "' is not a number or one of >= N, > N, < N, <= N, = N, % N";
      return false;
    }
    n = std::stoll(digits);
    // Matches computes hits % n, so a zero divisor has to be refused here, before it can be used.
    if (op == "%" && n == 0) {
      op.clear();
      error = "the hit count '% 0' divides by zero";
      return false;
    }
    return true;
  }
  // `hits` already includes the current arrival, so the first one is 1. With "% 3" the hits 3, 6
  // and 9 match; with "< 3" the hits 1 and 2 do.
  bool Matches(int64_t hits) const {
    if (op.empty()) return true;
    if (op == "=") return hits == n;
    if (op == ">") return hits > n;
    if (op == ">=") return hits >= n;
    if (op == "<") return hits < n;
    if (op == "<=") return hits <= n;
    return hits % n == 0;
  }
};

// One piece of a log message. When expr is set, Interpolate evaluates it and ignores text.
struct LogPart {
  std::string text;                // literal text, or
  std::optional<Expression> expr;  // {expression}
};

// One breakpoint as the client sees it. Resolve fills records and sets verified together, so a
// refused breakpoint has a message and no records, and Repatch finds nothing to mark for it.
struct Breakpoint {
  int id = 0;
  bool function = false;
  bool verified = false;
  std::string message;
  int line = 0, column = 0;  // where it landed (column in characters)
  // Pointers into the code vectors of program_->procs; they hold as long as those vectors are not
  // resized. Several records appear when statements of different records start at the same row and
  // column.
  std::vector<Instr*> records;
  std::optional<Expression> condition;
  HitCondition hit;
  std::optional<std::vector<LogPart>> log;
  // Counts the arrivals that got past the condition, not all arrivals: with condition `i > 3` and
  // hit count 2, the run stops the second time `i > 3` holds.
  int64_t hits = 0;
  // What the client asked for, kept to resolve again at launch.
  Json request;
};

// A statement start: the record it begins on and where it stands.
struct Statement {
  // proc indexes program_->procs and record indexes the code of that procedure, so a pair of the
  // two finds the instruction again.
  uint32_t proc = 0;
  uint32_t record = 0;
  int row = 0, col = 0;  // col in characters
};

// Splits a log message into literal text and expressions; doubled braces stand for single ones.
// "x={x}, {{y}}" gives the literal "x=", the expression x and the literal ", {y}". A single "}"
// outside an expression is kept as text. Throws EvalError for an unclosed "{", which Resolve turns
// into the breakpoint's message.
std::vector<LogPart> ParseLogMessage(const std::string& text) {
  std::vector<LogPart> parts;
  std::string literal;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '{' && i + 1 < text.size() && text[i + 1] == '{') {
      literal += '{';
      ++i;
    } else if (text[i] == '}' && i + 1 < text.size() && text[i + 1] == '}') {
      literal += '}';
      ++i;
    } else if (text[i] == '{') {
      // The expression ends at the first "}", so an expression cannot itself contain that
      // character.
      const size_t end = text.find('}', i);
      if (end == std::string::npos) throw EvalError{"the log message has a '{' without '}'"};
      if (!literal.empty()) parts.push_back({std::move(literal), std::nullopt});
      // A moved-from string has no specified content, so it is cleared before it collects the next
      // literal.
      literal.clear();
      LogPart p;
      p.expr.emplace(text.substr(i + 1, end - i - 1));
      parts.push_back(std::move(p));
      i = end;
    } else {
      literal += text[i];
    }
  }
  if (!literal.empty()) parts.push_back({std::move(literal), std::nullopt});
  return parts;
}

// Column in characters of a byte column on a UTF-8 line.
int CharColumn(const std::string& line, int byteCol) {
  // Counts the bytes before byteCol that start a character; both columns are 1-based. On a line
  // beginning "é :=", the colon is at byte column 4; of the three bytes before it, C3 and the
  // blank count and A9 does not, giving column 3. A byte column past the end of the line stops at
  // the line's length.
  int col = 1;
  for (int b = 0; b + 1 < byteCol && b < static_cast<int>(line.size()); ++b)
    if ((static_cast<unsigned char>(line[static_cast<size_t>(b)]) & 0xC0) != 0x80) ++col;
  return col;
}

// Text counts as valid when ValidUtf8Text hands it back unchanged. Launch uses this to pick the
// code page when the client names none.
bool ValidUtf8(const std::string& s) { return ValidUtf8Text(s) == s; }

// Resolves links and relative parts so that two spellings of one file compare equal. When realpath
// fails, for example because the file does not exist, the path is returned as given.
std::string RealPath(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf)) return buf;
  return path;
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Routines that wait: a pause requested meanwhile takes effect when they return.
bool Waits(const std::string& name) {
  const std::string n = Upper(name);
  return n == "SCRIPTSLEEP" || n == "READLN" || n == "EXECUTE" || n == "EXECUTEEX" || n == "MSGBOX";
}

// The hooks throw it on the VM thread, through vm_->Run(), and Main catches it and reports status
// 143.
struct Terminated {};  // unwinds the run when the client ends it while stopped

// ---- The session ---------------------------------------------------------------------

class Session : public qvm::DebugHooks {
 public:
  Session(Channel& channel, const ServerOptions& options) : channel_(channel), options_(options) {}

  void ReaderLoop();
  int Main();
  void OnStatement(qvm::Vm& vm) override;
  void OnRaise(qvm::Vm& vm, const qvm::Exception& x, bool uncaught) override;
  void SetPump(OutputPump* pump) { pump_ = pump; }

 private:
  enum class Step : uint8_t { None, In, Over, Out };
  enum class Resume : uint8_t { None, Continue, In, Over, Out };
  // What a variablesReference stands for. Locals and Globals need just the frame; Value also keeps
  // the value whose children will be asked for and the expression text that leads to it.
  struct VarHandle {
    enum class K : uint8_t { Locals, Globals, Value } kind;
    size_t frame = 0;
    Value value;
    std::string evaluateName;
  };

  // Protocol.
  void Dispatch(const Json& request);
  void Respond(const Json& request, Json body = Json::object());
  void Fail(const Json& request, const std::string& message);
  void Event(const std::string& name, Json body = Json::object());
  void Console(const std::string& text);
  Json Args(const Json& request) const;

  // Requests.
  void Initialize(const Json& r);
  void Launch(const Json& r);
  void ConfigurationDone(const Json& r);
  void SetBreakpoints(const Json& r);
  void SetFunctionBreakpoints(const Json& r);
  void SetExceptionBreakpoints(const Json& r);
  void BreakpointLocations(const Json& r);
  void StackTrace(const Json& r);
  void Scopes(const Json& r);
  void Variables(const Json& r);
  void Evaluate(const Json& r);
  void SetVariable(const Json& r);
  void GotoTargets(const Json& r);
  void Goto(const Json& r);
  void ExceptionInfo(const Json& r);
  void Pause(const Json& r);
  void ResumeRun(const Json& r, Resume how);
  void Terminate(const Json& r);
  void Disconnect(const Json& r);

  // Breakpoints and patches.
  Json Resolve(Breakpoint& bp, const Json& spec, bool function);
  Json Describe(const Breakpoint& bp) const;
  void Repatch();
  bool SameSource(const std::string& path) const;
  // Rows and columns are 1-based inside the session; these four convert at the protocol's edge.
  // For a client that counts lines from 0, row 7 goes out as 6, and a 6 coming in becomes row 7.
  int Line(int row) const { return row - (linesStartAt1_ ? 0 : 1); }
  int Column(int col) const { return col - (columnsStartAt1_ ? 0 : 1); }
  int RowFromClient(int line) const { return line + (linesStartAt1_ ? 0 : 1); }
  int ColFromClient(int col) const { return col + (columnsStartAt1_ ? 0 : 1); }
  Json SourceJson() const { return {{"name", BaseName(path_)}, {"path", path_}}; }
  bool Position(const qvm::Vm::FrameView& f, int& row, int& col) const;

  // The stopped state.
  void StopHere(std::unique_lock<std::mutex>& lock, const std::string& reason, Json extra);
  // Returns false after it has already sent the failure response, so the caller must return
  // without answering again. The caller holds m_.
  bool RequireStopped(const Json& r);
  int AddHandle(VarHandle h);
  Json VariableJson(const std::string& name, const Value& v, size_t frame, const std::string& evaluateName);
  std::optional<FrameScope> ScopeOf(size_t frame);
  std::string Interpolate(const std::vector<LogPart>& parts, const FrameScope& scope) const;
  // Why the next statement cannot move to `target` (empty when it can).
  std::string GotoRefusal(const qvm::Vm::FrameView& f, uint32_t target) const;

  Channel& channel_;
  const ServerOptions& options_;
  OutputPump* pump_ = nullptr;

  // Guards the fields below, which the reader thread and the VM thread both use. The request
  // handlers take it themselves; helpers such as Resolve, Repatch, VariableJson and AddHandle
  // expect the caller to hold it.
  std::mutex m_;
  // Signals both waits of Main and the one in StopHere; a handler that changes a flag in one of
  // those wait conditions has to notify.
  std::condition_variable cv_;
  bool initialized_ = false, launched_ = false, configured_ = false, quit_ = false;
  bool started_ = false, ended_ = false, detached_ = false, terminate_ = false;
  bool linesStartAt1_ = true, columnsStartAt1_ = true;

  // The launched script.
  std::string path_, scriptName_;
  // The script's lines as bytes, without a byte order mark; used to turn byte columns into
  // character columns.
  std::vector<std::string> lines_;
  bool utf8_ = true;
  bool noDebug_ = false, stopOnEntry_ = false;
  // names_ and vm_ are built from this program, and breakpoints, statements and patches refer to
  // its records, so it has to outlive them and its code must not be reallocated after the launch.
  std::unique_ptr<qvm::Program> program_;
  quarn::DebugInfo debug_;
  std::unique_ptr<Names> names_;
  // Used by the VM during the run, while the reader thread sets `interrupted` in it to end the
  // script.
  qvm::RunContext run_;
  std::unique_ptr<qvm::Vm> vm_;
  std::vector<Statement> statements_;  // sorted by row, column
  // Sorted and without duplicates. Repatch marks all of these while a step or a pause is pending,
  // because the next stop may then be at any statement.
  std::vector<Instr*> allStatementRecords_;

  // Breakpoints.
  int nextId_ = 1;
  std::map<std::string, std::vector<std::unique_ptr<Breakpoint>>> lineBreakpoints_;  // by the client's path
  std::vector<std::unique_ptr<Breakpoint>> functionBreakpoints_;
  // Which breakpoints sit on a record; one record can have several, from lines and functions. The
  // pointers belong to the two breakpoint collections above, so Repatch has to rebuild this map
  // after either changes.
  std::unordered_map<const Instr*, std::vector<Breakpoint*>> at_;
  // The records that carry a break mark now. Repatch compares against it so that just the
  // differences reach SetBreak.
  std::unordered_set<Instr*> patched_;
  bool breakRaised_ = false, breakUncaught_ = false;

  // Running and stopping.
  Step step_ = Step::None;
  // The number of frames when the step began; OnStatement compares the current depth with it for
  // Over and Out.
  size_t stepDepth_ = 0;
  bool pause_ = false;
  std::string waitingIn_;  // the routine that waited when the pause came
  bool stopped_ = false;
  bool stoppedOnRaise_ = false;
  bool entry_ = false;  // stopOnEntry: the first stop is "entry"

  Resume resume_ = Resume::None;
  // Valid while stoppedOnRaise_ is set; OnRaise stores it for a later exceptionInfo request.
  qvm::Exception exception_;
  bool exceptionUncaught_ = false;
  // The first frame is the innermost one, where the run stands. Clients see a frame as its index
  // plus 1.
  std::vector<qvm::Vm::FrameView> frames_;  // while stopped
  // A variablesReference is an index into this list plus 1, because 0 tells the client that a
  // value has no children. The list is emptied at a stop, on resuming and after a goto, so
  // references do not outlive the state they were made in.
  std::vector<VarHandle> handles_;
};

// Missing arguments, or arguments that are no object, become an empty object, so handlers can ask
// for values with defaults without checking first.
Json Session::Args(const Json& request) const {
  auto a = request.find("arguments");
  return a != request.end() && a->is_object() ? *a : Json::object();
}

void Session::Respond(const Json& request, Json body) {
  channel_.Send({{"type", "response"},
                 {"request_seq", request.value("seq", 0)},
                 {"success", true},
                 {"command", request.value("command", "")},
                 {"body", std::move(body)}});
}

// Reads seq and command with type checks, unlike Respond, since it also answers messages that
// could not be parsed. Anything unusable gives request_seq 0 and an empty command.
void Session::Fail(const Json& request, const std::string& message) {
  long long seq = 0;
  std::string command;
  if (request.is_object()) {
    auto s = request.find("seq");
    if (s != request.end() && s->is_number_integer()) seq = s->get<long long>();
    auto c = request.find("command");
    if (c != request.end() && c->is_string()) command = *c;
  }
  channel_.Send({{"type", "response"},
                 {"request_seq", seq},
                 {"success", false},
                 {"command", command},
                 {"message", message},
                 {"body", {{"error", {{"id", 1}, {"format", message}, {"showUser", false}}}}}});
}

void Session::Event(const std::string& name, Json body) {
  channel_.Send({{"type", "event"}, {"event", name}, {"body", std::move(body)}});
}

void Session::Console(const std::string& text) { Event("output", {{"category", "console"}, {"output", text}}); }

// ---- The reader thread -----------------------------------------------------------

void Session::ReaderLoop() {
  Frame frame;
  while (channel_.Read(frame)) {
    if (!frame.ok) {
      Fail(Json(), "malformed message: " + frame.error);
      continue;
    }
    Json request;
    long long seq = 0;
    std::string error;
    if (!ParseRequest(frame.body, request, seq, error)) {
      Fail(request.is_object() ? request : Json{{"seq", seq}}, "malformed message: " + error);
      continue;
    }
    try {
      Dispatch(request);
    } catch (const Json::exception& e) {
      // A missing key read with at(), or an argument of the wrong type, arrives here as a JSON
      // exception. The handler's lock was released while the stack unwound.
      Fail(request, std::string("bad arguments: ") + e.what());
    } catch (const EvalError& e) {
      Fail(request, e.message);
    }
    std::lock_guard<std::mutex> lock(m_);
    if (quit_) return;
  }
  // The client went away: end the script as a disconnect would.
  std::lock_guard<std::mutex> lock(m_);
  // After a detaching disconnect the script may go on by itself; otherwise it is ended both ways:
  // terminate_ for a stopped run or the next hook call, run_.interrupted for a routine that waits.
  quit_ = true;
  if (!detached_) {
    terminate_ = true;
    run_.interrupted = SIGTERM;
  }
  cv_.notify_all();
}

void Session::Dispatch(const Json& r) {
  // The order of the tests is the rule for what may come when. Only initialize passes before
  // initialization; breakpoint, thread and ending requests pass the second gate; those after the
  // launched_ test may rely on program_, names_ and vm_. Both flags are written on this same
  // thread, so they can be read here without m_.
  const std::string command = r["command"];
  if (command == "initialize") return Initialize(r);
  if (!initialized_) return Fail(r, "'" + command + "' before 'initialize'");
  if (command == "launch") return Launch(r);
  if (command == "attach") return Fail(r, "qn cannot attach to a running script; use launch");
  if (command == "setBreakpoints") return SetBreakpoints(r);
  if (command == "setFunctionBreakpoints") return SetFunctionBreakpoints(r);
  if (command == "setExceptionBreakpoints") return SetExceptionBreakpoints(r);
  if (command == "configurationDone") return ConfigurationDone(r);
  if (command == "threads") return Respond(r, {{"threads", Json::array({{{"id", 1}, {"name", "main"}}})}});
  if (command == "disconnect") return Disconnect(r);
  if (command == "terminate") return Terminate(r);
  if (!launched_) return Fail(r, "'" + command + "' before 'launch'");
  if (command == "breakpointLocations") return BreakpointLocations(r);
  if (command == "stackTrace") return StackTrace(r);
  if (command == "scopes") return Scopes(r);
  if (command == "variables") return Variables(r);
  if (command == "evaluate") return Evaluate(r);
  if (command == "setVariable") return SetVariable(r);
  if (command == "gotoTargets") return GotoTargets(r);
  if (command == "goto") return Goto(r);
  if (command == "exceptionInfo") return ExceptionInfo(r);
  if (command == "pause") return Pause(r);
  if (command == "continue") return ResumeRun(r, Resume::Continue);
  if (command == "next") return ResumeRun(r, Resume::Over);
  if (command == "stepIn") return ResumeRun(r, Resume::In);
  if (command == "stepOut") return ResumeRun(r, Resume::Out);
  Fail(r, "unknown request '" + command + "'");
}

// Stores how the client counts lines and columns before any position is exchanged, and answers
// with the abilities that the handlers here back up.
void Session::Initialize(const Json& r) {
  std::lock_guard<std::mutex> lock(m_);
  if (initialized_) return Fail(r, "'initialize' came twice");
  const Json a = Args(r);
  linesStartAt1_ = a.value("linesStartAt1", true);
  columnsStartAt1_ = a.value("columnsStartAt1", true);
  initialized_ = true;
  Respond(r, {{"supportsConfigurationDoneRequest", true},
              {"supportsFunctionBreakpoints", true},
              {"supportsConditionalBreakpoints", true},
              {"supportsHitConditionalBreakpoints", true},
              {"supportsEvaluateForHovers", true},
              {"supportsSetVariable", true},
              {"supportsGotoTargetsRequest", true},
              {"supportsExceptionInfoRequest", true},
              {"supportsLogPoints", true},
              {"supportsBreakpointLocationsRequest", true},
              {"supportsTerminateRequest", true},
              {"supportTerminateDebuggee", true},
              {"supportsDelayedStackTraceLoading", true},
              {"exceptionBreakpointFilters",
               Json::array({{{"filter", "raised"},
                             {"label", "Every raise"},
                             {"description", "Stop at every exception raised, handled or not"},
                             {"default", false}},
                            {{"filter", "uncaught"},
                             {"label", "Uncaught exceptions"},
                             {"description", "Stop at an exception no except section takes, before anything unwinds"},
                             {"default", true}}})}});
}

// Reads, compiles and loads the script, builds the statement tables and creates the VM, but does
// not run it: Main waits for configurationDone. launched_ is set near the end, so a failure on the
// way leaves the other requests refused.
void Session::Launch(const Json& r) {
  std::unique_lock<std::mutex> lock(m_);
  if (launched_) return Fail(r, "the script is already launched");
  const Json a = Args(r);
  auto program = a.find("program");
  if (program == a.end() || !program->is_string() || program->get<std::string>().empty())
    return Fail(r, "launch needs \"program\": the path of the script");
  // The folder changes before the script is opened, so a relative "program" is taken relative to
  // cwd, and so is RealPath below.
  if (a.contains("cwd") && a["cwd"].is_string() && !a["cwd"].get<std::string>().empty()) {
    const std::string cwd = a["cwd"];
    if (chdir(cwd.c_str()) != 0) return Fail(r, "cannot change to the folder " + cwd + ": " + std::strerror(errno));
  }
  const std::string given = *program;
  std::ifstream f(given, std::ios::binary);
  if (!f) return Fail(r, "cannot read " + given + ": " + std::strerror(errno));
  std::ostringstream ss;
  ss << f.rdbuf();
  std::string bytes = ss.str();
  // The byte order mark is removed before compiling and before splitting into lines; otherwise it
  // would shift the columns of the first line.
  if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
  const std::string codepage = a.value("codepage", "");
  if (!codepage.empty() && codepage != "utf8" && codepage != "1251")
    return Fail(r, "codepage takes utf8 or 1251, not '" + codepage + "'");
  // Without a codepage setting, a script whose bytes are valid UTF-8 is taken as UTF-8 and
  // anything else as 1251. A plain ASCII script therefore counts as UTF-8.
  utf8_ = codepage.empty() ? ValidUtf8(bytes) : codepage == "utf8";
  qvm::SetRunCodePage(utf8_ ? qvm::CodePage::Utf8 : qvm::CodePage::Cp1251);
  path_ = RealPath(given);
  scriptName_ = given;

  quarn::RunCompileResult compiled = quarn::CompileForRun(bytes);
  if (!compiled.compile.ok) {
    const std::string text = scriptName_ + ": " + qvm::ToUtf8(compiled.compile.reported.text);
    Event("output", {{"category", "stderr"}, {"output", text + "\n"}});
    return Fail(r, text);
  }
  // debug_ has to be in its final place before names_ is built, since Names keeps a reference to
  // it.
  debug_ = std::move(compiled.debug);
  program_ = std::make_unique<qvm::Program>();
  qvm::LoadError error;
  // Statements stay the first instruction of a record, for breakpoints and steps.
  std::vector<std::vector<uint32_t>> starts(debug_.procs.size());
  for (size_t p = 0; p < debug_.procs.size(); ++p)
    for (const auto& st : debug_.procs[p].statements) starts[p].push_back(st.offset);
  qvm::LoadOptions loadOptions;
  loadOptions.statementStarts = &starts;
  if (!qvm::LoadProgram(compiled.compile.image, qvm::HostTable::Default(), *program_, error, loadOptions))
    return Fail(r, "qn cannot load " + scriptName_ + ": " + error.reason + " (this is a fault in qn or its compiler)");
  // Internal procedures take their names from the debug data; stack frames and function
  // breakpoints use proc.name.
  for (size_t i = 0; i < program_->procs.size() && i < debug_.procs.size(); ++i)
    if (program_->procs[i].internal && !debug_.procs[i].name.empty()) program_->procs[i].name = debug_.procs[i].name;
  names_ = std::make_unique<Names>(*program_, debug_);

  // The lines, for columns in characters; the statement starts.
  std::istringstream text(bytes);
  for (std::string line; std::getline(text, line);) lines_.push_back(line);
  for (size_t p = 0; p < program_->procs.size() && p < debug_.procs.size(); ++p) {
    qvm::ProcDesc& proc = program_->procs[p];
    if (!proc.internal) continue;
    // `record` moves forward only, so this pass relies on the statements of a procedure coming in
    // ascending offset order. The search takes the first record at or after the statement's
    // offset.
    size_t record = 0;
    for (const auto& st : debug_.procs[p].statements) {
      while (record < proc.code.size() && proc.code[record].offset < st.offset) ++record;
      // No breakpoint can land on a statement past the end of the code or on a Trap record, so
      // such a statement is left out of the tables.
      if (record >= proc.code.size() || proc.code[record].op == qvm::H::Trap) continue;
      // Statements that begin on the same record (a begin and its first
      // statement) are the innermost one, as positions report it.
      if (!statements_.empty() && statements_.back().proc == p && statements_.back().record == record)
        statements_.pop_back();
      Statement s;
      s.proc = static_cast<uint32_t>(p);
      s.record = static_cast<uint32_t>(record);
      s.row = st.row;
      // Statement columns arrive in bytes. In UTF-8 they are converted to characters; in 1251 one
      // byte is one character and the column stays as it is.
      s.col = utf8_ && st.row >= 1 && static_cast<size_t>(st.row) <= lines_.size()
                  ? CharColumn(lines_[static_cast<size_t>(st.row - 1)], st.col)
                  : st.col;
      statements_.push_back(s);
      allStatementRecords_.push_back(&proc.code[record]);
    }
  }
  // Row and column order lets Resolve take the first match as the nearest statement at or after
  // the request, and puts statements with equal positions side by side for Resolve and
  // BreakpointLocations.
  std::sort(statements_.begin(), statements_.end(), [](const Statement& x, const Statement& y) {
    return x.row != y.row ? x.row < y.row : x.col != y.col ? x.col < y.col : x.proc < y.proc;
  });
  std::sort(allStatementRecords_.begin(), allStatementRecords_.end());
  allStatementRecords_.erase(std::unique(allStatementRecords_.begin(), allStatementRecords_.end()),
                             allStatementRecords_.end());

  run_.scriptName = scriptName_;
  if (a.contains("args") && a["args"].is_array())
    for (const auto& arg : a["args"]) run_.arguments.push_back(arg.is_string() ? arg.get<std::string>() : arg.dump());
  const char* lb = std::getenv("QN_LINE_BUFFERED");
  // With stdio, descriptor 1 is a pipe and isatty says no, so line buffering is asked for
  // explicitly; the script's lines then reach the client as they are written.
  run_.lineBuffered = options_.stdio || (lb && std::strcmp(lb, "1") == 0) || isatty(1);
  noDebug_ = a.value("noDebug", false);
  // Without debugging the VM gets no hooks, so there would be nothing to make an entry stop.
  stopOnEntry_ = a.value("stopOnEntry", false) && !noDebug_;
  // RunServer has already moved the protocol to other descriptors, so descriptor 0 is free to
  // become the script's input.
  if (options_.stdio) {
    // ReadLn reads `input`, or meets the end of input at once.
    int in = -1;
    if (a.contains("input") && a["input"].is_string()) {
      const std::string input = a["input"];
      in = memfd_create("qn-input", 0);
      // A short write counts as a failure, and so does a failed seek back to the start, which is
      // needed because writing left the offset at the end. Either way the script gets /dev/null
      // instead.
      if (in >= 0 && (write(in, input.data(), input.size()) != static_cast<ssize_t>(input.size()) ||
                      lseek(in, 0, SEEK_SET) != 0)) {
        close(in);
        in = -1;
      }
    }
    if (in < 0) in = open("/dev/null", O_RDONLY);
    if (in >= 0) {
      dup2(in, 0);
      close(in);
    }
  }
  try {
    vm_ = std::make_unique<qvm::Vm>(*program_, run_, qvm::Vm::Limits{});
  } catch (const std::bad_alloc&) {
    return Fail(r, "not enough memory for the value stack");
  }
  if (!noDebug_) vm_->Attach(this);
  launched_ = true;

  // Breakpoints the client set before the launch land now.
  for (auto& [source, list] : lineBreakpoints_)
    for (auto& bp : list) {
      // A copy, because Resolve assigns to bp->request while it reads the specification.
      const Json spec = bp->request;
      Resolve(*bp, spec, false);
      Event("breakpoint", {{"reason", "changed"}, {"breakpoint", Describe(*bp)}});
    }
  Repatch();
  Respond(r);
  // Sent after the launch response: the statements are known by now, so breakpoints the client
  // sends in answer can be placed at once.
  Event("initialized");
}

void Session::ConfigurationDone(const Json& r) {
  std::lock_guard<std::mutex> lock(m_);
  if (!launched_) return Fail(r, "'configurationDone' before a successful 'launch'");
  if (configured_) return Fail(r, "'configurationDone' came twice");
  configured_ = true;
  Respond(r);
  cv_.notify_all();
}

// ---- Breakpoints ----------------------------------------------------------------

bool Session::SameSource(const std::string& path) const { return RealPath(path) == path_; }

// The answer for one breakpoint. Position and source appear only for a verified one, and the line
// is where it landed, which can differ from the line asked for.
Json Session::Describe(const Breakpoint& bp) const {
  Json j = {{"id", bp.id}, {"verified", bp.verified}};
  if (!bp.message.empty()) j["message"] = bp.message;
  if (bp.verified) {
    j["line"] = Line(bp.line);
    j["column"] = Column(bp.column);
    j["source"] = SourceJson();
  }
  return j;
}

// Resets the breakpoint and works it out again from spec, for a new request as well as for one
// kept until the launch. Expressions are parsed before the launched_ test, so a mistyped condition
// is reported even before a launch. Each early return leaves the breakpoint unverified with its
// reason in message. The caller has to run Repatch afterwards.
Json Session::Resolve(Breakpoint& bp, const Json& spec, bool function) {
  bp.request = spec;
  bp.function = function;
  bp.records.clear();
  bp.verified = false;
  bp.message.clear();
  bp.condition.reset();
  bp.log.reset();
  bp.hit = {};
  try {
    const std::string condition = spec.value("condition", "");
    if (!condition.empty()) bp.condition.emplace(condition);
  } catch (const EvalError& e) {
    bp.message = "the condition is not an expression: " + e.message;
    return Describe(bp);
  }
  std::string error;
  if (!bp.hit.Parse(spec.value("hitCondition", ""), error)) {
    bp.message = error;
    return Describe(bp);
  }
  try {
    if (spec.contains("logMessage") && spec["logMessage"].is_string()) bp.log = ParseLogMessage(spec["logMessage"]);
  } catch (const EvalError& e) {
    bp.message = "the log message: " + e.message;
    return Describe(bp);
  }
  if (!launched_) {
    bp.message = "the script is not launched yet";
    return Describe(bp);
  }
  if (function) {
    const std::string name = Upper(spec.value("name", ""));
    const Statement* first = nullptr;
    for (const auto& st : statements_) {
      const qvm::ProcDesc& proc = program_->procs[st.proc];
      if (Upper(proc.name) != name || st.proc == program_->mainProc) continue;
      // statements_ is ordered by position, not by record, so the routine's first statement is the
      // one with the lowest record.
      if (!first || st.record < first->record) first = &st;
    }
    if (!first) {
      bp.message = "no routine of the script is named " + spec.value("name", std::string("''"));
      return Describe(bp);
    }
    bp.records.push_back(&program_->procs[first->proc].code[first->record]);
    bp.line = first->row;
    bp.column = first->col;
    bp.verified = true;
    return Describe(bp);
  }
  const int row = RowFromClient(spec.value("line", 0));
  const int col = spec.contains("column") ? ColFromClient(spec.value("column", 1)) : 1;
  auto it = std::find_if(statements_.begin(), statements_.end(),
                         [&](const Statement& s) { return s.row > row || (s.row == row && s.col >= col); });
  if (it == statements_.end()) {
    bp.message = "no statement starts on line " + std::to_string(Line(row)) + " or after it";
    return Describe(bp);
  }
  bp.line = it->row;
  bp.column = it->col;
  // Takes in all statements that share the landing position, so the stop happens whichever of
  // their records is reached.
  for (; it != statements_.end() && it->row == bp.line && it->col == bp.column; ++it)
    bp.records.push_back(&program_->procs[it->proc].code[it->record]);
  bp.verified = true;
  return Describe(bp);
}

// Rebuilds at_ and brings the VM's break marks in line with the breakpoints, step_, pause_ and
// detached_. Call it with m_ held after changing any of these. When detached, at_ stays empty and
// all marks come off.
void Session::Repatch() {
  at_.clear();
  if (!detached_) {
    for (auto& [source, list] : lineBreakpoints_)
      for (auto& bp : list)
        for (Instr* in : bp->records) at_[in].push_back(bp.get());
    for (auto& bp : functionBreakpoints_)
      for (Instr* in : bp->records) at_[in].push_back(bp.get());
  }
  if (!vm_ || noDebug_) return;
  std::unordered_set<Instr*> want;
  for (auto& [in, list] : at_) want.insert(const_cast<Instr*>(in));
  // A step or a pause has no fixed target, so all statement records are marked and OnStatement
  // decides at each of them.
  if (!detached_ && (step_ != Step::None || pause_))
    for (Instr* in : allStatementRecords_) want.insert(in);
  // Only differences are written: with A and B marked and B and C wanted, A is unset, C is set and
  // B is left alone.
  for (Instr* in : patched_)
    if (!want.count(in)) vm_->SetBreak(*in, false);
  for (Instr* in : want)
    if (!patched_.count(in)) vm_->SetBreak(*in, true);
  patched_ = std::move(want);
}

void Session::SetBreakpoints(const Json& r) {
  std::lock_guard<std::mutex> lock(m_);
  const Json a = Args(r);
  const std::string path = a.at("source").value("path", "");
  if (path.empty()) return Fail(r, "setBreakpoints needs source.path");
  // The client sends the complete list for a file, so the new one replaces the old. The key is the
  // path as the client spelled it.
  auto& list = lineBreakpoints_[path];
  list.clear();
  Json out = Json::array();
  const Json specs = a.value("breakpoints", Json::array());
  for (const Json& spec : specs) {
    auto bp = std::make_unique<Breakpoint>();
    bp->id = nextId_++;
    // A launched run knows its one script, so breakpoints for another file are kept and answered
    // as unverified, with no records.
    if (launched_ && !SameSource(path)) {
      bp->request = spec;
      bp->message = "this run debugs " + scriptName_ + ", not " + BaseName(path);
      out.push_back(Describe(*bp));
    } else {
      out.push_back(Resolve(*bp, spec, false));
    }
    list.push_back(std::move(bp));
  }
  Repatch();
  Respond(r, {{"breakpoints", out}});
}

void Session::SetFunctionBreakpoints(const Json& r) {
  std::lock_guard<std::mutex> lock(m_);
  // Routine names come from the loaded program, so unlike line breakpoints these are not kept for
  // a later launch.
  if (!launched_) return Fail(r, "'setFunctionBreakpoints' before 'launch'");
  functionBreakpoints_.clear();
  Json out = Json::array();
  for (const Json& spec : Args(r).value("breakpoints", Json::array())) {
    auto bp = std::make_unique<Breakpoint>();
    bp->id = nextId_++;
    out.push_back(Resolve(*bp, spec, true));
    functionBreakpoints_.push_back(std::move(bp));
  }
  Repatch();
  Respond(r, {{"breakpoints", out}});
}

void Session::SetExceptionBreakpoints(const Json& r) {
  std::lock_guard<std::mutex> lock(m_);
  // The request names the complete set of filters, so both flags are cleared first; a filter left
  // out is thereby switched off.
  breakRaised_ = breakUncaught_ = false;
  Json out = Json::array();
  for (const Json& f : Args(r).value("filters", Json::array())) {
    const std::string name = f.is_string() ? f.get<std::string>() : "";
    if (name == "raised") breakRaised_ = true;
    else if (name == "uncaught") breakUncaught_ = true;
    if (name == "raised" || name == "uncaught") out.push_back({{"verified", true}});
    else out.push_back({{"verified", false}, {"message", "no exception filter is named '" + name + "'"}});
  }
  Respond(r, {{"breakpoints", out}});
}

void Session::BreakpointLocations(const Json& r) {
  std::lock_guard<std::mutex> lock(m_);
  const Json a = Args(r);
  Json out = Json::array();
  if (SameSource(a.at("source").value("path", ""))) {
    const int first = RowFromClient(a.value("line", 1));
    const int last = a.contains("endLine") ? RowFromClient(a.value("endLine", 1)) : first;
    int prevRow = 0, prevCol = 0;
    for (const auto& s : statements_) {
      // Comparing with the previous position is enough to drop duplicates because statements_ is
      // sorted. Without an endLine only the one line is searched.
      if (s.row < first || s.row > last || (s.row == prevRow && s.col == prevCol)) continue;
      prevRow = s.row;
      prevCol = s.col;
      out.push_back({{"line", Line(s.row)}, {"column", Column(s.col)}});
    }
  }
  Respond(r, {{"breakpoints", out}});
}

// ---- Stopped: frames, variables, evaluation --------------------------------------------

bool Session::RequireStopped(const Json& r) {
  if (stopped_) return true;
  Fail(r, ended_      ? "the script has ended"
          : !started_ ? "the script has not started"
                      : "the script is running; pause it first");
  return false;
}

bool Session::Position(const qvm::Vm::FrameView& f, int& row, int& col) const {
  if (!f.at || !names_->PositionOf(f.proc->number, f.at->offset, row, col)) return false;
  if (utf8_ && row >= 1 && static_cast<size_t>(row) <= lines_.size())
    col = CharColumn(lines_[static_cast<size_t>(row - 1)], col);
  return true;
}

void Session::StackTrace(const Json& r) {
  std::lock_guard<std::mutex> lock(m_);
  if (!RequireStopped(r)) return;
  const Json a = Args(r);
  const size_t start = a.value("startFrame", 0);
  const size_t levels = a.value("levels", 0);
  Json frames = Json::array();
  // levels 0 means all remaining frames. Start 2 with levels 3 gives the indexes 2, 3 and 4, as
  // far as they exist.
  for (size_t i = start; i < frames_.size() && (levels == 0 || i < start + levels); ++i) {
    int row = 0, col = 0;
    const bool known = Position(frames_[i], row, col);
    Json f = {{"id", i + 1},
              {"name", frames_[i].proc->name},
              {"line", known ? Line(row) : 0},
              {"column", known ? Column(col) : 0}};
    if (known) f["source"] = SourceJson();
    frames.push_back(std::move(f));
  }
  Respond(r, {{"stackFrames", frames}, {"totalFrames", frames_.size()}});
}

int Session::AddHandle(struct VarHandle h) {
  handles_.push_back(std::move(h));
  return static_cast<int>(handles_.size());
}

std::optional<FrameScope> Session::ScopeOf(size_t frame) {
  if (frame >= frames_.size()) return std::nullopt;
  return FrameScope(*names_, *vm_, frames_[frame]);
}

void Session::Scopes(const Json& r) {
  std::lock_guard<std::mutex> lock(m_);
  if (!RequireStopped(r)) return;
  // A frameId of 0 wraps to the largest size_t and is refused by the range test just like one that
  // is too large.
  const size_t frame = Args(r).value("frameId", 1) - 1;
  if (frame >= frames_.size()) return Fail(r, "no frame " + std::to_string(frame + 1));
  const FrameScope scope(*names_, *vm_, frames_[frame]);
  const int locals = AddHandle({VarHandle::K::Locals, frame, {}, {}});
  const int globals = AddHandle({VarHandle::K::Globals, frame, {}, {}});
  Respond(r, {{"scopes", Json::array({{{"name", "Locals"},
                                       {"presentationHint", "locals"},
                                       {"variablesReference", locals},
                                       {"namedVariables", scope.Locals().size()},
                                       {"expensive", false}},
                                      {{"name", "Globals"},
                                       {"variablesReference", globals},
                                       {"namedVariables", scope.Globals().size()},
                                       {"expensive", false}}})}});
}

// Builds the protocol's description of a value, for lists, evaluation results and assigned
// variables alike. A value that cannot be formatted shows its error in parentheses, so one bad
// variable does not fail the whole list.
Json Session::VariableJson(const std::string& name, const Value& v, size_t frame, const std::string& evaluateName) {
  Json j = {{"name", name}, {"evaluateName", evaluateName}};
  try {
    j["value"] = FormatValue(*names_, v);
  } catch (const EvalError& e) {
    j["value"] = "(" + e.message + ")";
  }
  j["type"] = TypeText(*names_, v);
  const Shape shape = ChildShape(*names_, v);
  int ref = 0;
  // Only a value with children gets a handle; a plain scalar keeps reference 0, which the client
  // shows without an expander.
  if (shape.named || shape.indexed) ref = AddHandle({VarHandle::K::Value, frame, v, evaluateName});
  j["variablesReference"] = ref;
  if (shape.indexed) j["indexedVariables"] = shape.indexed;
  if (shape.named) j["namedVariables"] = shape.named;
  return j;
}

void Session::Variables(const Json& r) {
  std::lock_guard<std::mutex> lock(m_);
  if (!RequireStopped(r)) return;
  const Json a = Args(r);
  const size_t ref = a.value("variablesReference", 0);
  if (ref == 0 || ref > handles_.size()) return Fail(r, "no variables with reference " + std::to_string(ref));
  // A copy, not a reference: VariableJson below can append to handles_ and move its elements.
  const struct VarHandle h = handles_[ref - 1];
  const FrameScope scope(*names_, *vm_, frames_[h.frame]);
  std::vector<Child> kids;
  if (h.kind == VarHandle::K::Locals) kids = scope.Locals();
  else if (h.kind == VarHandle::K::Globals) kids = scope.Globals();
  else if (a.value("filter", "") != "named")
    kids = Children(*names_, h.value, a.value("start", uint64_t{0}),
                    a.value("count", uint64_t{0}) ? a.value("count", uint64_t{0}) : UINT64_MAX);
  Json out = Json::array();
  for (const Child& c : kids) {
    // Builds an expression that reaches the child from the frame. Under `a`, the child "[3]"
    // becomes a[3] and the child "X" becomes a.X; a local or global is its own name.
    const std::string evaluateName =
        h.kind == VarHandle::K::Value ? h.evaluateName + (c.name[0] == '[' ? c.name : "." + c.name) : c.name;
    out.push_back(VariableJson(c.name, c.value, h.frame, evaluateName));
  }
  Respond(r, {{"variables", out}});
}

void Session::Evaluate(const Json& r) {
  std::lock_guard<std::mutex> lock(m_);
  if (!RequireStopped(r)) return;
  const Json a = Args(r);
  const size_t frame = a.value("frameId", 1) - 1;
  auto scope = ScopeOf(frame);
  if (!scope) return Fail(r, "no frame " + std::to_string(frame + 1));
  const std::string text = a.value("expression", "");
  try {
    // Runs in the scope of the chosen frame, by default the innermost. VariableJson then supplies
    // the text, the type and a handle for the children, so results expand like variables do.
    const Value v = Expression(text).Evaluate(*scope);
    Json j = VariableJson(text, v, frame, text);
    Respond(r, {{"result", j["value"]},
                {"type", j["type"]},
                {"variablesReference", j["variablesReference"]},
                {"indexedVariables", j.value("indexedVariables", 0)},
                {"namedVariables", j.value("namedVariables", 0)}});
  } catch (const EvalError& e) {
    Fail(r, e.message);
  }
}

void Session::SetVariable(const Json& r) {
  std::lock_guard<std::mutex> lock(m_);
  if (!RequireStopped(r)) return;
  const Json a = Args(r);
  const size_t ref = a.value("variablesReference", 0);
  if (ref == 0 || ref > handles_.size()) return Fail(r, "no variables with reference " + std::to_string(ref));
  const struct VarHandle h = handles_[ref - 1];
  const FrameScope scope(*names_, *vm_, frames_[h.frame]);
  const std::string name = a.value("name", "");
  std::vector<Child> kids = h.kind == VarHandle::K::Locals    ? scope.Locals()
                            : h.kind == VarHandle::K::Globals ? scope.Globals()
                                                              : std::vector<Child>{};
  // An array element is found by evaluating its name behind the parent's expression, so the array
  // need not be listed to reach one element. A record's fields are listed and searched by name.
  if (h.kind == VarHandle::K::Value) {
    if (!name.empty() && name[0] == '[') {
      const std::string evaluateName = h.evaluateName + name;
      try {
        kids.push_back({name, Expression(evaluateName).Evaluate(scope)});
      } catch (const EvalError& e) {
        return Fail(r, e.message);
      }
    } else {
      kids = Children(*names_, h.value, 0, 0);
    }
  }
  auto it = std::find_if(kids.begin(), kids.end(), [&](const Child& c) { return c.name == name; });
  if (it == kids.end()) return Fail(r, "no variable named '" + name + "' here");
  try {
    const Value v = Expression(a.value("value", "")).Evaluate(scope);
    // Both the evaluation and the store report failure by EvalError, and the client then gets the
    // reason instead of a new value.
    StoreInto(*names_, it->value, v);
  } catch (const EvalError& e) {
    return Fail(r, "cannot set " + name + ": " + e.message);
  }
  // Describes the target after the store, so the client sees what the variable now holds rather
  // than what was typed.
  Json j = VariableJson(name, it->value, h.frame, name);
  Respond(r, {{"value", j["value"]}, {"type", j["type"]}, {"variablesReference", j["variablesReference"]}});
}

// ---- Set next statement --------------------------------------------------------------

// Where record `r` stands in the try statements of its routine: for each one
// that encloses it, the try's record and the part (0 protected, 1-3 the
// sections).
std::vector<std::pair<size_t, int>> TryParts(const qvm::ProcDesc& proc, size_t r) {
  // With a try at record 5 and sections {12, -1, 18, 25}, record 8 gives part 0, record 14 part 1,
  // record 20 part 3, and record 25 lies past the end and is skipped. A negative entry marks a
  // section that is absent. Nested tries add one pair each, outer first, so two records stand in
  // the same parts exactly when their lists are equal.
  std::vector<std::pair<size_t, int>> parts;
  for (size_t q = 0; q < proc.code.size() && q < r; ++q) {
    if (proc.code[q].op != qvm::H::PushFrame) continue;
    const auto& f = *static_cast<const qvm::FrameDesc*>(proc.code[q].aux);
    if (f.section[3] >= 0 && r >= static_cast<size_t>(f.section[3])) continue;
    int part = 0;
    for (int k = 0; k < 3; ++k)
      if (f.section[k] >= 0 && r >= static_cast<size_t>(f.section[k])) part = k + 1;
    parts.push_back({q, part});
  }
  return parts;
}

// Decides whether a jump keeps the run consistent: both records must have the same stack shape and
// stand in the same parts of the same try statements. GotoTargets uses it to offer targets, and
// Goto asks again before moving.
std::string Session::GotoRefusal(const qvm::Vm::FrameView& f, uint32_t target) const {
  if (stoppedOnRaise_) return "the next statement cannot move while stopped on an exception";
  const qvm::ProcDesc& proc = *f.proc;
  if (target >= proc.code.size()) return "no such statement in " + proc.name;
  const Instr& to = proc.code[target];
  const size_t from = static_cast<size_t>(f.at - proc.code.data());
  if (to.shape != f.at->shape)
    return "the statement runs with other values on the stack than the current one (a for loop, case or with "
           "that is open at one of them and not at the other)";
  if (TryParts(proc, target) != TryParts(proc, from)) return "the statement is in another part of a try statement";
  return {};
}

void Session::GotoTargets(const Json& r) {
  std::lock_guard<std::mutex> lock(m_);
  if (!RequireStopped(r)) return;
  const Json a = Args(r);
  if (!SameSource(a.at("source").value("path", "")))
    return Fail(r, "the next statement can only move within " + scriptName_);
  const int row = RowFromClient(a.value("line", 0));
  // Only the innermost frame can move, since that is where execution continues.
  const auto& f = frames_[0];
  Json targets = Json::array();
  std::string refusal;
  bool any = false;
  for (const auto& s : statements_) {
    // One line can hold statements of several procedures. Those of the current one are each
    // tested; a statement of another procedure supplies the refusal only if nothing better is
    // known.
    if (s.row != row) continue;
    if (s.proc != f.proc->number) {
      if (!any && refusal.empty())
        refusal = "line " + std::to_string(Line(row)) + " belongs to " + program_->procs[s.proc].name +
                  "; the next statement can only move within " + f.proc->name;
      continue;
    }
    any = true;
    const std::string why = GotoRefusal(f, s.record);
    if (!why.empty()) {
      refusal = why;
      continue;
    }
    // The id is the record plus 1, so the default 0 in Goto never names a target.
    targets.push_back({{"id", s.record + 1},
                       {"label", "line " + std::to_string(Line(s.row))},
                       {"line", Line(s.row)},
                       {"column", Column(s.col)}});
  }
  if (targets.empty()) {
    if (refusal.empty()) refusal = "no statement starts on line " + std::to_string(Line(row));
    return Fail(r, refusal);
  }
  Respond(r, {{"targets", targets}});
}

void Session::Goto(const Json& r) {
  std::unique_lock<std::mutex> lock(m_);
  if (!RequireStopped(r)) return;
  const int64_t id = Args(r).value("targetId", int64_t{0});
  const auto& f = frames_[0];
  bool isStatement = false;
  // The id comes from the client, so it is matched against the statement starts of the current
  // procedure before it is used as an index.
  for (const auto& s : statements_)
    if (s.proc == f.proc->number && static_cast<int64_t>(s.record) + 1 == id) isStatement = true;
  if (!isStatement) return Fail(r, "no goto target " + std::to_string(id) + " in " + f.proc->name);
  const std::string why = GotoRefusal(f, static_cast<uint32_t>(id - 1));
  if (!why.empty()) return Fail(r, why);
  vm_->MoveTo(&f.proc->code[static_cast<size_t>(id - 1)]);
  // The move changes where the innermost frame stands, so the frames are read again and old
  // variable references dropped. The run stays stopped; the event makes the client fetch the new
  // position.
  frames_ = vm_->Frames();
  handles_.clear();
  Respond(r);
  Event("stopped", {{"reason", "goto"}, {"threadId", 1}, {"allThreadsStopped", true}});
}

void Session::ExceptionInfo(const Json& r) {
  std::lock_guard<std::mutex> lock(m_);
  if (!RequireStopped(r)) return;
  if (!stoppedOnRaise_) return Fail(r, "the script is not stopped on an exception");
  const std::string text = qvm::ToUtf8(qvm::ExceptionText(exception_.kind, exception_.param));
  Respond(r, {{"exceptionId", qvm::ErrorKindName(exception_.kind)},
              {"description", text},
              {"breakMode", exceptionUncaught_ ? "unhandled" : "always"},
              {"details", {{"message", text}, {"typeName", qvm::ErrorKindName(exception_.kind)}}}});
}

// ---- Running ---------------------------------------------------------------------

void Session::Pause(const Json& r) {
  std::lock_guard<std::mutex> lock(m_);
  if (!started_ || ended_) return Fail(r, ended_ ? "the script has ended" : "the script has not started");
  // Pausing a stopped script succeeds without a second stop event. A run without debugging has no
  // hooks and cannot be paused.
  if (stopped_ || noDebug_) {
    if (noDebug_) return Fail(r, "a run without debugging cannot pause");
    return Respond(r);
  }
  pause_ = true;
  // Inside a routine that waits no statement is reached, so the pause takes effect after it
  // returns; the name is kept so that OnStatement can say so in the stop's description.
  const qvm::ProcDesc* waiting = vm_->InHost();
  waitingIn_ = waiting && Waits(waiting->name) ? waiting->name : "";
  Repatch();
  Respond(r);
  if (!waitingIn_.empty())
    Console("The script is waiting in " + waitingIn_ + "; it pauses when " + waitingIn_ + " returns.\n");
}

void Session::ResumeRun(const Json& r, Resume how) {
  std::lock_guard<std::mutex> lock(m_);
  if (!stopped_) return Fail(r, ended_ ? "the script has ended" : "the script is not stopped");
  // Only records the choice and wakes StopHere, which turns it into a step on the VM thread.
  resume_ = how;
  if (how == Resume::Continue) Respond(r, {{"allThreadsContinued", true}});
  else Respond(r);
  cv_.notify_all();
}

void Session::Terminate(const Json& r) {
  std::lock_guard<std::mutex> lock(m_);
  // A stopped run is woken and leaves StopHere by throwing Terminated; a hook called later throws
  // it at its start.
  terminate_ = true;
  run_.interrupted = SIGTERM;  // a routine that waits returns early
  Respond(r);
  cv_.notify_all();
}

void Session::Disconnect(const Json& r) {
  std::lock_guard<std::mutex> lock(m_);
  const bool end = Args(r).value("terminateDebuggee", true);
  // A script that has not started is ended even when the client asks to leave it running, because
  // Main would otherwise have no configured run to start.
  if (end || !started_) {
    terminate_ = true;
    run_.interrupted = SIGTERM;
  } else {
    // Let the script run on to its end without the debugger.
    detached_ = true;
    // Everything that could stop the run is cleared before Repatch, which then removes all marks.
    // A run that is stopped now is continued, as no later request will do it.
    pause_ = false;
    step_ = Step::None;
    breakRaised_ = breakUncaught_ = false;
    Repatch();
    if (stopped_) resume_ = Resume::Continue;
  }
  quit_ = true;
  Respond(r);
  cv_.notify_all();
}

// ---- The VM thread ---------------------------------------------------------------------

std::string Session::Interpolate(const std::vector<LogPart>& parts, const FrameScope& scope) const {
  std::string out;
  for (const LogPart& p : parts) {
    if (!p.expr) {
      out += p.text;
      continue;
    }
    try {
      const Value v = Load(*names_, p.expr->Evaluate(scope));
      out += v.tag == Value::Tag::Str ? qvm::ToUtf8(v.s) : FormatValue(*names_, v);
    } catch (const EvalError& e) {
      out += "{" + p.expr->text() + ": " + e.message + "}";
    }
  }
  return out;
}

// Called on the VM thread at a marked statement. Breakpoints are tried first, then a pending
// pause, then a step; the first that applies gives the reason, and without a reason the run goes
// on.
void Session::OnStatement(qvm::Vm& vm) {
  std::unique_lock<std::mutex> lock(m_);
  if (terminate_) throw Terminated{};
  if (detached_) return;
  const std::vector<qvm::Vm::FrameView> frames = vm.Frames();
  const Instr* at = frames[0].at;
  std::string reason;
  Json extra = Json::object();
  auto found = at_.find(at);
  if (found != at_.end()) {
    const FrameScope scope(*names_, vm, frames[0]);
    Json ids = Json::array();
    for (Breakpoint* bp : found->second) {
      if (bp->condition) {
        try {
          if (!IsTrue(*names_, bp->condition->Evaluate(scope))) continue;
        } catch (const EvalError& e) {
          // A condition that cannot be evaluated stops, and says why.
          Console("The condition '" + bp->condition->text() + "' cannot be evaluated: " + e.message + "\n");
        }
      }
      // An evaluation error falls through to here, so such an arrival also counts as a hit and
      // still has to satisfy the hit count.
      ++bp->hits;
      if (!bp->hit.Matches(bp->hits)) continue;
      if (bp->log) {
        Event("output", {{"category", "console"},
                         {"output", Interpolate(*bp->log, scope) + "\n"},
                         {"source", SourceJson()},
                         {"line", Line(bp->line)}});
        // A log point writes its line and never gives a reason to stop, though a pause or step may
        // still stop at the same statement.
        continue;
      }
      reason = bp->function ? "function breakpoint" : "breakpoint";
      ids.push_back(bp->id);
    }
    if (!ids.empty()) extra["hitBreakpointIds"] = ids;
  }
  if (reason.empty() && pause_) {
    reason = "pause";
    if (!waitingIn_.empty()) {
      extra["description"] = "Paused after " + waitingIn_ + " returned";
      extra["text"] = "Paused after " + waitingIn_ + " returned";
    }
  }
  if (reason.empty() && step_ != Step::None) {
    const size_t depth = frames.size();
    // A step begun with 3 frames: In stops at the next statement at any depth, Over at depth 3 or
    // less and so not inside a called routine, Out at depth 2 or less. "Less" in Over covers a
    // routine that returns during the step.
    if (step_ == Step::In || (step_ == Step::Over && depth <= stepDepth_) || (step_ == Step::Out && depth < stepDepth_))
      reason = entry_ ? "entry" : "step";
    entry_ = false;
  }
  if (reason.empty()) return;
  StopHere(lock, reason, std::move(extra));
}

// Called on the VM thread when an exception is raised. The "raised" filter stops at each one, the
// "uncaught" filter only when the VM says nothing will handle it.
void Session::OnRaise(qvm::Vm&, const qvm::Exception& x, bool uncaught) {
  std::unique_lock<std::mutex> lock(m_);
  if (terminate_) throw Terminated{};
  if (detached_ || !(breakRaised_ || (breakUncaught_ && uncaught))) return;
  exception_ = x;
  exceptionUncaught_ = uncaught;
  // Stays set for the whole stop: it lets exceptionInfo answer and makes GotoRefusal turn down
  // moves.
  stoppedOnRaise_ = true;
  const std::string text = qvm::ToUtf8(qvm::ExceptionText(x.kind, x.param));
  StopHere(lock, "exception", {{"description", text}, {"text", qvm::ErrorKindName(x.kind)}});
  stoppedOnRaise_ = false;
}

// Entered and left with m_ held by `lock`. Reports the stop, waits for the client and prepares the
// next step; throws Terminated when the client ends the run instead.
void Session::StopHere(std::unique_lock<std::mutex>& lock, const std::string& reason, Json extra) {
  // Any stop ends a pending step or pause, so a step interrupted by a breakpoint does not stop
  // again later.
  step_ = Step::None;
  pause_ = false;
  waitingIn_.clear();
  frames_ = vm_->Frames();
  handles_.clear();
  // Flushing and draining can take time, so m_ is released and requests are still served. stopped_
  // is not set yet, so no request can resume during this gap.
  lock.unlock();
  try {
    qvm::FlushOut(run_);
  } catch (...) {
  }
  // The script's output goes to the client before the stop event, so the client shows what was
  // printed up to this point.
  if (pump_) pump_->Drain();
  lock.lock();
  stopped_ = true;
  resume_ = Resume::None;
  extra["reason"] = reason;
  extra["threadId"] = 1;
  extra["allThreadsStopped"] = true;
  Event("stopped", std::move(extra));
  // terminate_ is part of the condition, so an end requested during the unlocked stretch above is
  // noticed at once.
  cv_.wait(lock, [&] { return resume_ != Resume::None || terminate_; });
  stopped_ = false;
  handles_.clear();
  if (terminate_) throw Terminated{};
  // The depth is taken on resuming, not on stopping, and becomes the base for Over and Out.
  frames_ = vm_->Frames();
  stepDepth_ = frames_.size();
  step_ = resume_ == Resume::In     ? Step::In
          : resume_ == Resume::Over ? Step::Over
          : resume_ == Resume::Out  ? Step::Out
                                    : Step::None;
  frames_.clear();
  // Now that step_ is set, this marks all statements for a step or takes those marks off again for
  // a plain continue.
  Repatch();
}

int Session::Main() {
  {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [&] { return (launched_ && configured_) || quit_; });
    // Status 2 means that no script was run: the client left before a launch, or ended the session
    // before the start.
    if (!launched_ || (quit_ && terminate_)) return 2;
    started_ = true;
    if (stopOnEntry_) {
      // An entry stop is a step into the program: the first statement reached stops, and entry_
      // changes its reason from "step" to "entry".
      entry_ = true;
      step_ = Step::In;
      stepDepth_ = 0;
      Repatch();
    }
  }
  int status = 0;
  bool endedByClient = false;
  try {
    const bool ok = vm_->Run();
    qvm::FlushOut(run_);
    if (!ok) {
      // Goes to descriptor 2, which under stdio is a pipe, so the client receives the report as
      // stderr output.
      const std::string report = options_.formatError
                                     ? options_.formatError(*program_, debug_, scriptName_, vm_->unhandled())
                                     : "run-time error\n";
      (void)!write(2, report.data(), report.size());
      status = 1;
    }
  } catch (const qvm::ScriptExit& e) {
    try {
      qvm::FlushOut(run_);
    } catch (...) {
    }
    // A process status has eight bits; -1 or 300 would otherwise come out as some other number, so
    // both become 255.
    status = e.status < 0 || e.status > 255 ? 255 : e.status;
  } catch (const qvm::ScriptFatal& f) {
    try {
      qvm::FlushOut(run_);
    } catch (...) {
    }
    std::lock_guard<std::mutex> lock(m_);
    // An interrupted run can also end this way; when the client asked for the end, the message is
    // left out and the console line below explains it instead.
    endedByClient = terminate_;
    if (!endedByClient) {
      const std::string text = "qn: " + f.text + "\n";
      (void)!write(2, text.data(), text.size());
    }
    status = f.status;
  } catch (const Terminated&) {
    endedByClient = true;
    // 143 is 128 plus SIGTERM (15), the usual status of a process ended by that signal.
    status = 143;
  }
  // The remaining output is sent before "exited" and "terminated", after which a client may stop
  // listening.
  if (pump_) pump_->Drain();
  {
    std::lock_guard<std::mutex> lock(m_);
    ended_ = true;
  }
  if (endedByClient) Console("The script was ended by the debugger.\n");
  Event("exited", {{"exitCode", status}});
  Event("terminated");
  std::unique_lock<std::mutex> lock(m_);
  // Gives the client up to five seconds to disconnect; a client that stays silent cannot keep the
  // process alive.
  cv_.wait_for(lock, std::chrono::seconds(5), [&] { return quit_; });
  return status;
}

int ConnectSocket(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path and its terminating zero must both fit into sun_path, so a path as long as the array
  // is already too long.
  if (path.size() >= sizeof addr.sun_path) return -1;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// Does not return after a successful setup: it runs the session and ends the process with the
// script's status. A setup failure returns 2 to the caller.
int RunServer(const ServerOptions& options) {
  // A client that closes its end would otherwise kill the process by signal on the next write; now
  // the write fails instead.
  signal(SIGPIPE, SIG_IGN);
  int in = -1, out = -1;
  int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
  if (options.stdio) {
    // The protocol keeps the real standard input and output; the script's
    // standard output and error become pipes read by the output pump.
    in = fcntl(0, F_DUPFD_CLOEXEC, 3);
    // The copies are numbered 3 or higher, which leaves 0 to 2 for the script, and close on exec,
    // so programs the script starts do not inherit the protocol channel.
    out = fcntl(1, F_DUPFD_CLOEXEC, 3);
    if (in < 0 || out < 0 || pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
      std::fprintf(stderr, "qn: cannot set up the debug adapter's channels: %s\n", std::strerror(errno));
      return 2;
    }
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    // After the dup2 calls only descriptors 1 and 2 write to the pipes here. Those copies do not
    // close on exec, so programs the script starts write to the pipes as well.
    close(outPipe[1]);
    close(errPipe[1]);
    const int null = open("/dev/null", O_RDONLY);
    if (null >= 0) {
      dup2(null, 0);
      close(null);
    }
  } else {
    in = out = ConnectSocket(options.socketPath);
    if (in < 0) {
      std::fprintf(stderr, "qn: cannot connect to %s: %s\n", options.socketPath.c_str(), std::strerror(errno));
      return 2;
    }
  }
  Channel channel(in, out);
  Session session(channel, options);
  std::unique_ptr<OutputPump> pump;
  if (options.stdio) {
    // Set before Main runs, because StopHere and Main use the pump to put output ahead of their
    // events.
    pump = std::make_unique<OutputPump>(channel, outPipe[0], errPipe[0]);
    session.SetPump(pump.get());
  }
  std::thread reader([&] { session.ReaderLoop(); });
  reader.detach();  // it may sit in read() on a client that never closes
  const int status = session.Main();
  if (options.stdio) {
    // Nothing more comes from the script: give its pipes' last bytes out.
    std::fflush(stdout);
    // Replacing 1 and 2 lets go of this process's write ends after the flush, so nothing it writes
    // later can enter the pipes; reset then joins the pump thread and sends what is left.
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, 1);
      dup2(null, 2);
      close(null);
    }
    pump.reset();
  }
  // Ends at once without running destructors: the detached reader may still be using channel and
  // session, which a normal return would destroy under it.
  _exit(status);
}

}  // namespace qdbg
