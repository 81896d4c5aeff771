// The debug adapter through a client: each case launches a script under
// `qn --dap` and plays a sequence of requests and expected answers.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <fstream>

#include "dap_client.h"

namespace {

using qntest::Contains;
using qntest::DapClient;
using qntest::Json;

// Drives the qn binary as a debug adapter and checks its answers. A Case pairs a script with
// launch arguments and Steps; Play writes the script to a file, starts qn through DapClient, goes
// through initialize and launch, then sends each Step and compares the response or event with what
// it expects. The comparison is Contains, so a Step names only the parts of a body that matter to
// it. The DapTransport tests use the client directly, for malformed messages and for a session
// over a socket.
const std::string kQn = QUARN_BIN_DIR "/qn";

// A script with a routine, an enumeration, a record and arrays; the line
// numbers in the cases below refer to it.
const char* const kCalls = R"(type TColor = (Red, Green, Blue);
  TPoint = record X, Y: Integer; Name: string; end;
var I, S: Integer;
  C: TColor;
  P: TPoint;
  A: array of Integer;
  Big: array of Byte;
  T: array[1..3] of Char;

function Twice(N: Integer): Integer;
var K: Integer;
begin
  K := N * 2;
  Result := K;
end;

begin
  S := 0;
  C := Green;
  P.X := 3; P.Name := 'it''s';
  SetLength(A, 5);
  SetLength(Big, 1000000);
  T[1] := 'a';
  for I := 1 to 10 do
  begin
    S := S + Twice(I);
  end;
  WriteLn('sum ' + IntToStr(S));
end.
)";

// The table fills the members by position, so their order must stay. Those left out at the end
// take their defaults, which describe a request that succeeds with any object as its body. Play
// handles the names "sleep" and "output" itself and sends neither to qn.
struct Step {
  std::string request;  // a request, or "event NAME" to wait for an event
  Json args = Json::object();
  Json expect = Json::object();  // what the response or event body must contain
  bool success = true;
  // An "output" step puts here the text it waits for.
  std::string message = {};  // a failed response's message must contain this
};

struct Case {
  // Serves as the test's name and as part of its directory, so it must be unique and hold only
  // letters, digits and underscores.
  const char* name;
  const char* script;
  // The key "expectFailure" is meant for Play: it then checks for a failed launch and returns
  // without running any steps.
  Json launch;  // launch arguments beside the program
  std::vector<Step> steps;
};

// "$path" in arguments stands for the script's path, "$target" for the
// first target the last gotoTargets gave.
Json lastTarget;
// Works on a copy and descends into objects and arrays, so a placeholder is replaced at any depth
// while the table stays unchanged. Only a string that equals the placeholder as a whole counts;
// "$path" inside a longer text is left as it is.
Json WithPath(Json j, const std::string& path) {
  if (j.is_string() && j == "$path") return path;
  // Read at the moment a step is sent, so it is the id from the latest successful gotoTargets.
  // Such a step has to come earlier in the same case.
  if (j.is_string() && j == "$target") return lastTarget;
  if (j.is_object() || j.is_array())
    for (auto& v : j) v = WithPath(v, path);
  return j;
}

// Stops are expected on thread 1, the same id the steps send in their requests.
Json Stop(const std::string& reason) { return {{"reason", reason}, {"threadId", 1}}; }
// Describes the top frame only. Contains compares arrays from their start and lets the actual one
// be longer, so the callers' frames below need no mention.
Json At(int line, const std::string& name) { return {{"stackFrames", {{{"line", line}, {"name", name}}}}}; }
Json Bp(int line) { return {{"line", line}}; }
// A setBreakpoints request replaces all breakpoints of its source, so a step lists the complete
// set it wants, and Lines({}) removes them all.
Json Lines(std::initializer_list<Json> bps) { return {{"source", {{"path", "$path"}}}, {"breakpoints", Json(bps)}}; }

// A failed ASSERT returns from here early, and the DapClient destructor then kills qn, so no
// process is left behind. On the normal path, disconnect and Wait at the end let qn exit by
// itself.
void Play(const Case& c) {
  // A directory for each case keeps the scripts apart; one left by an earlier run is reused and
  // its script overwritten.
  const std::string dir = testing::TempDir() + "dap_" + c.name;
  std::system(("mkdir -p '" + dir + "'").c_str());
  const std::string path = dir + "/script.qn";
  // The stream is a temporary that closes at the end of this statement, so the script is complete
  // on disk before the launch request names it.
  std::ofstream(path) << c.script;
  DapClient dap({kQn, "--dap"});
  ASSERT_TRUE(dap.Request("initialize", {{"adapterID", "qn"}})["success"]);
  Json launch = c.launch;
  launch["program"] = path;
  const bool failing = launch.value("expectFailure", false);
  Json r = dap.Request("launch", launch);
  if (failing) {
    EXPECT_EQ(r["success"], false);
    EXPECT_NE(r.value("message", "").find("script.qn: [Error] (2:3): Unknown identifier 'X'"), std::string::npos)
        << r.dump();
    dap.Request("disconnect");
    // After a script that does not compile, qn must end with status 2. Wait would give -1 if it
    // were still running after ten seconds.
    EXPECT_EQ(dap.Wait(), 2);
    return;
  }
  ASSERT_TRUE(r["success"]) << r.dump();
  // The steps, which set breakpoints first, begin only after this event. It may come before or
  // after the launch response, since Response keeps the events it reads on the way.
  ASSERT_FALSE(dap.Event("initialized").is_null());
  for (size_t k = 0; k < c.steps.size(); ++k) {
    const Step& s = c.steps[k];
    // Adds the step's number, counted from one, to the message of any check that fails within it.
    SCOPED_TRACE("step " + std::to_string(k + 1) + ": " + s.request);
    // The prefix has six characters and the rest is the event's name. Event looks first among the
    // events kept while responses were read, so one that came ahead of an earlier answer is still
    // found. It hands out each event once: two stops need two steps.
    if (s.request.rfind("event ", 0) == 0) {
      const Json e = dap.Event(s.request.substr(6));
      // A missing event ends the case, because the later steps count on the state it announces. A
      // wrong body is only recorded and the case goes on.
      ASSERT_FALSE(e.is_null()) << "no " << s.request;
      EXPECT_TRUE(Contains(e["body"], WithPath(s.expect, path))) << e.dump();
      continue;
    }
    // Takes milliseconds and gives the script time to reach a blocking call: after 300 ms it
    // should be inside ScriptSleep(700) when the pause request arrives.
    if (s.request == "sleep") {
      usleep(static_cast<useconds_t>(s.args.value("ms", 0)) * 1000);
      continue;
    }
    // WaitOutput joins the text of several events, so the expected text may arrive in pieces. It
    // uses up the events of that category that it reads, so a later step cannot find the same text
    // again. The arguments must name the category.
    if (s.request == "output") {
      EXPECT_TRUE(dap.WaitOutput(s.args["category"], s.message)) << "no output " << s.message;
      continue;
    }
    r = dap.Request(s.request, WithPath(s.args, path));
    ASSERT_FALSE(r.is_null()) << "no answer";
    EXPECT_EQ(r["success"], s.success) << r.dump();
    // With the wrong outcome there is no point in comparing further: an error has no expected
    // body, and a success has no error message.
    if (r["success"] != s.success) continue;
    // The ids are handed out by qn, so the table cannot hold them in advance. The first one is
    // kept here and put in place of "$target" in a later goto step.
    if (s.request == "gotoTargets" && s.success) lastTarget = r["body"]["targets"][0]["id"];
    // A success is judged by its body, an expected failure by its message, which only has to
    // contain the given words. An empty message is found in any text, so such a step accepts
    // whatever reason is given.
    if (s.success) EXPECT_TRUE(Contains(r["body"], WithPath(s.expect, path))) << r.dump();
    else EXPECT_NE(r.value("message", "").find(s.message), std::string::npos) << r.dump();
  }
  // Sent whether the script is stopped at a breakpoint or has already ended. Any exit status will
  // do, since the cases leave their scripts in different states; only a qn that does not end is a
  // failure.
  dap.Request("disconnect");
  EXPECT_NE(dap.Wait(), -1) << "qn did not end";
}

const Case kCases[] = {
    {"breakpoints_through_calls_and_steps",
     kCalls,
     Json::object(),
     {{"setBreakpoints",
       Lines({Bp(13), Bp(25)}),
       {{"breakpoints", {{{"verified", true}, {"line", 13}}, {{"verified", true}, {"line", 26}}}}}},
      {"setBreakpoints", Lines({Bp(13)})},
      {"configurationDone"},
      {"event stopped", {}, Stop("breakpoint")},
      {"stackTrace",
       {{"threadId", 1}},
       {{"stackFrames", {{{"line", 13}, {"column", 3}, {"name", "Twice"}}, {{"line", 26}, {"name", "main block"}}}}}},
      {"next", {{"threadId", 1}}},
      {"event stopped", {}, Stop("step")},
      {"stackTrace", {{"threadId", 1}}, At(14, "Twice")},
      {"stepOut", {{"threadId", 1}}},
      {"event stopped", {}, Stop("step")},
      {"stackTrace", {{"threadId", 1}}, At(24, "main block")},  // the loop's head
      {"next", {{"threadId", 1}}},
      {"event stopped", {}, Stop("step")},
      {"stackTrace", {{"threadId", 1}}, At(26, "main block")},
      // Stepping over a call stops at a breakpoint inside it.
      {"next", {{"threadId", 1}}},
      {"event stopped", {}, Stop("breakpoint")},
      {"stackTrace", {{"threadId", 1}}, At(13, "Twice")},
      {"setBreakpoints", Lines({})},
      {"stepOut", {{"threadId", 1}}},
      {"event stopped", {}, Stop("step")},
      {"next", {{"threadId", 1}}},
      {"event stopped", {}, Stop("step")},
      {"stackTrace", {{"threadId", 1}}, At(26, "main block")},
      {"evaluate", {{"expression", "I"}}, {{"result", "3"}}},
      {"stepIn", {{"threadId", 1}}},
      {"event stopped", {}, Stop("step")},
      {"stackTrace", {{"threadId", 1}}, At(13, "Twice")},
      {"continue", {{"threadId", 1}}, {{"allThreadsContinued", true}}},
      {"event exited", {}, {{"exitCode", 0}}},
      {"output", {{"category", "stdout"}}, {}, true, "sum 110\n"},
      {"event terminated"}}},

    {"variables_and_values",
     kCalls,
     Json::object(),
     {{"setBreakpoints", Lines({Bp(13)})},
      {"configurationDone"},
      {"event stopped", {}, Stop("breakpoint")},
      {"scopes",
       {{"frameId", 1}},
       {{"scopes",
         {{{"name", "Locals"}, {"variablesReference", 1}}, {{"name", "Globals"}, {"variablesReference", 2}}}}}},
      {"variables",
       {{"variablesReference", 1}},
       {{"variables",
         {{{"name", "N"}, {"value", "1"}}, {{"name", "Result"}, {"value", "0"}}, {{"name", "K"}, {"value", "0"}}}}}},
      {"variables",
       {{"variablesReference", 2}},
       {{"variables",
         {{{"name", "I"}, {"value", "1"}},
          {{"name", "S"}, {"value", "0"}},
          {{"name", "C"}, {"value", "Green"}, {"type", "TColor"}},
          {{"name", "P"}, {"value", "(X: 3; Y: 0; Name: 'it''s')"}, {"namedVariables", 3}},
          {{"name", "A"}, {"indexedVariables", 5}},
          {{"name", "Big"}, {"indexedVariables", 1000000}},
          {{"name", "T"}, {"value", "('a', #0, #0)"}, {"indexedVariables", 3}}}}}},
      // The million-element array opens a page at a time.
      {"variables",
       {{"variablesReference", 5}, {"filter", "indexed"}, {"start", 999998}, {"count", 5}},
       {{"variables", {{{"name", "[999998]"}, {"value", "0"}}, {{"name", "[999999]"}}}}}},
      {"variables",
       {{"variablesReference", 3}},
       {{"variables", {{{"name", "X"}, {"value", "3"}, {"evaluateName", "P.X"}}}}}},
      {"evaluate", {{"expression", "P.Name + '!'"}, {"frameId", 2}}, {{"result", "'it''s!'"}}},
      {"evaluate", {{"expression", "N * 2 + K div 3 - S mod 7"}, {"frameId", 1}}, {{"result", "2"}}},
      {"evaluate", {{"expression", "(N = 1) and not (C = Red) or False"}}, {{"result", "True"}, {"type", "Boolean"}}},
      {"evaluate", {{"expression", "N / 4"}}, {{"result", "0.25"}}},
      {"evaluate", {{"expression", "Length(Big) + High(T) + Low(T)"}, {"context", "watch"}}, {{"result", "1000004"}}},
      {"evaluate", {{"expression", "T[1] + P.Name[2]"}, {"context", "hover"}}, {{"result", "'at'"}}},
      {"evaluate", {{"expression", "Q + 1"}}, {}, false, "unknown name 'Q'"},
      {"evaluate", {{"expression", "N div 0"}}, {}, false, "division by zero"},
      {"evaluate", {{"expression", "T[4]"}, {"frameId", 2}}, {}, false, "index 4 is outside 1..3"},
      {"evaluate", {{"expression", "P.Z"}, {"frameId", 2}}, {}, false, "no field 'Z'"},
      {"evaluate", {{"expression", "N + 'a'"}}, {}, false, "operator + cannot take"},
      {"evaluate", {{"expression", "(N"}}, {}, false, "')' expected"},
      // Evaluating changed nothing.
      {"evaluate", {{"expression", "N"}}, {{"result", "1"}}},
      {"setVariable", {{"variablesReference", 1}, {"name", "N"}, {"value", "20"}}, {{"value", "20"}}},
      {"setVariable", {{"variablesReference", 2}, {"name", "C"}, {"value", "Blue"}}, {{"value", "Blue"}}},
      {"setVariable", {{"variablesReference", 3}, {"name", "Name"}, {"value", "'new'"}}, {{"value", "'new'"}}},
      {"setVariable",
       {{"variablesReference", 2}, {"name", "C"}, {"value", "3"}},
       {},
       false,
       "TColor takes one of its members: Red, Green, Blue"},
      {"setVariable",
       {{"variablesReference", 2}, {"name", "P"}, {"value", "1"}},
       {},
       false,
       "only numbers, strings, characters, Booleans and enumerations"},
      {"setVariable",
       {{"variablesReference", 1}, {"name", "N"}, {"value", "'x'"}},
       {},
       false,
       "a LongInt cannot take Char"},
      {"next", {{"threadId", 1}}},
      {"event stopped", {}, Stop("step")},
      {"evaluate", {{"expression", "K"}}, {{"result", "40"}}},
      {"evaluate", {{"expression", "C"}, {"frameId", 2}}, {{"result", "Blue"}}}}},

    {"conditions_hit_counts_logpoints",
     kCalls,
     Json::object(),
     {{"setBreakpoints",
       Lines({{{"line", 13}, {"condition", "N mod 2 = 0"}, {"hitCondition", "3"}},
              {{"line", 14}, {"logMessage", "K is {K}, twice {K * 2}, {Nope}"}},
              {{"line", 14}, {"condition", "N >"}},
              {{"line", 13}, {"hitCondition", "lots"}}}),
       {{"breakpoints", {{{"verified", true}}, {{"verified", true}}, {{"verified", false}}, {{"verified", false}}}}}},
      {"configurationDone"},
      {"event stopped", {}, Stop("breakpoint")},
      // The third hit among the passes where the condition holds: N = 6.
      {"evaluate", {{"expression", "N"}}, {{"result", "6"}}},
      {"output", {{"category", "console"}}, {}, true, "K is 2, twice 4, {Nope: unknown name 'Nope'}\n"},
      // A breakpoint set anew counts its hits from then on.
      {"setBreakpoints", Lines({{{"line", 13}, {"hitCondition", ">= 2"}}})},
      {"continue", {{"threadId", 1}}},
      {"event stopped", {}, Stop("breakpoint")},
      {"evaluate", {{"expression", "N"}}, {{"result", "8"}}},
      {"setBreakpoints", Lines({{{"line", 13}, {"hitCondition", "% 2"}}})},
      {"continue", {{"threadId", 1}}},
      {"event stopped", {}, Stop("breakpoint")},
      {"evaluate", {{"expression", "N"}}, {{"result", "10"}}}}},

    {"function_breakpoints_and_locations",
     kCalls,
     Json::object(),
     {{"setFunctionBreakpoints",
       {{"breakpoints", {{{"name", "twice"}}, {{"name", "Nowhere"}}}}},
       {{"breakpoints", {{{"verified", true}, {"line", 13}}, {{"verified", false}}}}}},
      {"breakpointLocations",
       {{"source", {{"path", "$path"}}}, {"line", 20}, {"endLine", 21}},
       {{"breakpoints",
         {{{"line", 20}, {"column", 3}}, {{"line", 20}, {"column", 13}}, {{"line", 21}, {"column", 3}}}}}},
      {"setBreakpoints",
       Lines({Bp(9), {{"line", 20}, {"column", 5}}, Bp(40)}),
       {{"breakpoints",
         {{{"verified", true}, {"line", 13}},
          {{"verified", true}, {"line", 20}, {"column", 13}},
          {{"verified", false}}}}}},
      {"configurationDone"},
      {"event stopped", {}, Stop("breakpoint")},
      {"stackTrace", {{"threadId", 1}}, At(20, "main block")},
      {"continue", {{"threadId", 1}}},
      {"event stopped", {}, {{"reason", "function breakpoint"}}},
      {"stackTrace", {{"threadId", 1}}, At(13, "Twice")}}},

    {"exceptions",
     R"(procedure Fail(N: Integer);
var Local: string;
begin
  Local := 'kept';
  RaiseException(erCustomError, 'failed ' + IntToStr(N));
end;

begin
  try
    Fail(1);
  except
    WriteLn('handled');
  end;
  Fail(2);
end.
)",
     Json::object(),
     {{"setExceptionBreakpoints",
       {{"filters", {"raised", "uncaught"}}},
       {{"breakpoints", {{{"verified", true}}, {{"verified", true}}}}}},
      {"configurationDone"},
      {"event stopped", {}, {{"reason", "exception"}, {"description", "failed 1"}}},
      {"exceptionInfo", {{"threadId", 1}}, {{"breakMode", "always"}, {"description", "failed 1"}}},
      {"evaluate", {{"expression", "Local"}}, {{"result", "'kept'"}}},
      {"gotoTargets", {{"source", {{"path", "$path"}}}, {"line", 4}}, {}, false, "stopped on an exception"},
      {"setExceptionBreakpoints", {{"filters", {"uncaught"}}}},
      {"continue", {{"threadId", 1}}},
      {"event stopped", {}, {{"reason", "exception"}, {"description", "failed 2"}}},
      {"exceptionInfo", {{"threadId", 1}}, {{"breakMode", "unhandled"}}},
      // Nothing has unwound: the raising routine's locals are intact.
      {"stackTrace", {{"threadId", 1}}, {{"stackFrames", {{{"name", "Fail"}, {"line", 5}}, {{"line", 14}}}}}},
      {"evaluate", {{"expression", "Local + ' ' + IntToStr(N)"}}, {}, false, "only Length, Low, High"},
      {"evaluate", {{"expression", "Local"}}, {{"result", "'kept'"}}},
      {"continue", {{"threadId", 1}}},
      {"event exited", {}, {{"exitCode", 1}}},
      {"output", {{"category", "stderr"}}, {}, true, "run-time error: failed 2"}}},

    {"goto_targets",
     R"(var I, J: Integer;
begin
  I := 1;
  J := 2;
  for I := 1 to 3 do
    J := J + I;
  try
    J := 0;
  finally
    J := J + 1;
  end;
  WriteLn(IntToStr(J));
end.
)",
     Json::object(),
     {{"setBreakpoints", Lines({Bp(4)})},
      {"configurationDone"},
      {"event stopped", {}, Stop("breakpoint")},
      {"gotoTargets", {{"source", {{"path", "$path"}}}, {"line", 6}}, {}, false, "other values on the stack"},
      {"gotoTargets", {{"source", {{"path", "$path"}}}, {"line", 8}}, {}, false, "another part of a try statement"},
      {"gotoTargets", {{"source", {{"path", "$path"}}}, {"line", 2}}, {}, false, "no statement starts on line 2"},
      {"gotoTargets", {{"source", {{"path", "$path"}}}, {"line", 12}}, {{"targets", {{{"line", 12}}}}}},
      {"goto", {{"threadId", 1}, {"targetId", 999}}, {}, false, "no goto target"},
      {"gotoTargets", {{"source", {{"path", "$path"}}}, {"line", 3}}, {{"targets", {{{"line", 3}}}}}}}},

    {"pause_during_sleep_then_terminate",
     R"(var I: Integer;
begin
  WriteLn('before');
  ScriptSleep(700);
  I := 1;
  while I > 0 do
    I := I + 1;
end.
)",
     Json::object(),
     {{"configurationDone"},
      {"sleep", {{"ms", 300}}},
      {"pause", {{"threadId", 1}}},
      {"output", {{"category", "console"}}, {}, true, "waiting in ScriptSleep; it pauses when ScriptSleep returns"},
      {"event stopped", {}, {{"reason", "pause"}, {"description", "Paused after ScriptSleep returned"}}},
      {"stackTrace", {{"threadId", 1}}, At(5, "main block")},
      {"output", {{"category", "stdout"}}, {}, true, "before\n"},
      {"continue", {{"threadId", 1}}},
      {"sleep", {{"ms", 100}}},
      {"pause", {{"threadId", 1}}},
      {"event stopped", {}, Stop("pause")},
      {"continue", {{"threadId", 1}}},
      {"terminate"},
      {"event terminated"}}},

    {"pause_during_execute",
     R"(var Code: Integer;
begin
  Code := Execute('sleep', '0.6', '');
  WriteLn(IntToStr(Code));
end.
)",
     Json::object(),
     {{"configurationDone"},
      {"sleep", {{"ms", 200}}},
      {"pause", {{"threadId", 1}}},
      {"output", {{"category", "console"}}, {}, true, "waiting in Execute"},
      {"event stopped", {}, {{"reason", "pause"}, {"description", "Paused after Execute returned"}}},
      {"stackTrace", {{"threadId", 1}}, At(4, "main block")},
      {"evaluate", {{"expression", "Code"}}, {{"result", "0"}}}}},

    {"goto_moves_the_next_statement",
     R"(var J: Integer;
begin
  J := 1;
  J := J * 10;
  J := J + 5;
  WriteLn(IntToStr(J));
end.
)",
     Json::object(),
     {{"setBreakpoints", Lines({Bp(5)})},
      {"configurationDone"},
      {"event stopped", {}, Stop("breakpoint")},
      {"gotoTargets", {{"source", {{"path", "$path"}}}, {"line", 4}}, {{"targets", {{{"line", 4}}}}}},
      {"goto", {{"threadId", 1}, {"targetId", "$target"}}},
      {"event stopped", {}, Stop("goto")},
      {"stackTrace", {{"threadId", 1}}, At(4, "main block")},
      {"setBreakpoints", Lines({})},
      {"continue", {{"threadId", 1}}},
      {"event exited", {}, {{"exitCode", 0}}},
      {"output", {{"category", "stdout"}}, {}, true, "105\n"}}},

    {"launch_arguments_and_stop_on_entry",
     R"(begin
  WriteLn('[' + GetCmdLineParameters + ']');
  WriteLn('read ' + ReadLn);
  WriteLn('then ' + ReadLn + '.');
end.
)",
     {{"args", {"one", "two words"}}, {"input", "first line\n"}, {"stopOnEntry", true}},
     {{"configurationDone"},
      {"event stopped", {}, Stop("entry")},
      {"stackTrace", {{"threadId", 1}}, At(2, "main block")},
      {"continue", {{"threadId", 1}}},
      {"event exited", {}, {{"exitCode", 0}}},
      {"output", {{"category", "stdout"}}, {}, true, "[one \"two words\"]\nread first line\nthen .\n"}}},

    {"no_debug_runs_past_breakpoints",
     kCalls,
     {{"noDebug", true}},
     {{"setBreakpoints", Lines({Bp(13)})},
      {"setExceptionBreakpoints", {{"filters", {"raised"}}}},
      {"configurationDone"},
      {"event exited", {}, {{"exitCode", 0}}},
      {"output", {{"category", "stdout"}}, {}, true, "sum 110\n"}}},

    {"compile_error_fails_the_launch", "begin\n  X := 1;\nend.\n", {{"expectFailure", true}}, {}},

    {"values_of_every_kind",
     R"(type TDay = (Mon, Tue, Wed);
  TDays = set of TDay;
  TProc = function(N: Integer): Integer;
var D: Double; M: Currency; B: Boolean; C: Char; W: WideString; L: Int64;
  Days: TDays; Letters: set of Char; F: TProc; V, VA: Variant; U: string; AV: array of Variant; Grid: array[1..2] of array[1..3] of Byte;

function Same(N: Integer): Integer;
begin
  Result := N;
end;

begin
  D := 1.5; M := 2.25; B := True; C := #13; L := -9000000000;
  Days := [Mon, Wed]; Letters := ['a', 'c']; F := @Same; V := 'in a variant';
  SetLength(AV, 2); AV[0] := 7; VA := AV;
  U := 'привет'; W := U; L := L + 1;
end.
)",
     Json::object(),
     {{"setBreakpoints", Lines({Bp(16)})},
      {"configurationDone"},
      {"event stopped", {}, Stop("breakpoint")},
      {"scopes", {{"frameId", 1}}},
      {"variables",
       {{"variablesReference", 2}},
       {{"variables",
         {{{"name", "D"}, {"value", "1.5"}, {"type", "Double"}},
          {{"name", "M"}, {"value", "2.25"}},
          {{"name", "B"}, {"value", "True"}, {"type", "Boolean"}},
          {{"name", "C"}, {"value", "#13"}},
          {{"name", "W"}, {"value", "''"}},
          {{"name", "L"}, {"value", "-9000000000"}},
          {{"name", "Days"}, {"value", "[Mon, Wed]"}, {"type", "TDays"}},
          {{"name", "Letters"}, {"value", "['a', 'c']"}},
          {{"name", "F"}, {"value", "Same"}},
          {{"name", "V"}, {"value", "'in a variant'"}, {"type", "Variant (String)"}},
          {{"name", "VA"}, {"value", "(7, Unassigned)"}, {"indexedVariables", 2}}}}}},
      {"evaluate", {{"expression", "(Wed in Days) and not (Tue in Days) and ('c' in Letters)"}}, {{"result", "True"}}},
      {"evaluate", {{"expression", "High(Mon)"}}, {{"result", "Wed"}}},
      // A nested value's summary stops at the first level; it opens level by level.
      {"evaluate", {{"expression", "Grid"}}, {{"result", "((...), (...))"}, {"indexedVariables", 2}}},
      {"evaluate", {{"expression", "Grid[2]"}}, {{"result", "(0, 0, 0)"}}},
      {"evaluate", {{"expression", "VA[0] * 2 + Ord(C)"}}, {{"result", "27"}}},
      {"setVariable", {{"variablesReference", 2}, {"name", "B"}, {"value", "not B"}}, {{"value", "False"}}},
      {"setVariable", {{"variablesReference", 2}, {"name", "D"}, {"value", "1 / 4"}}, {{"value", "0.25"}}},
      {"setVariable",
       {{"variablesReference", 2}, {"name", "Days"}, {"value", "Mon"}},
       {},
       false,
       "only numbers, strings"},
      // Columns count characters: the second statement on line 16 starts at
      // character 18 (byte 24).
      {"breakpointLocations",
       {{"source", {{"path", "$path"}}}, {"line", 16}},
       {{"breakpoints",
         {{{"line", 16}, {"column", 3}}, {{"line", 16}, {"column", 18}}, {{"line", 16}, {"column", 26}}}}}},
      {"next", {{"threadId", 1}}},
      {"event stopped", {}, Stop("step")},
      {"stackTrace", {{"threadId", 1}}, {{"stackFrames", {{{"line", 16}, {"column", 18}}}}}},
      {"evaluate", {{"expression", "U + '!'"}}, {{"result", "'привет!'"}}}}},

    // The script waits until the client ends it, so every request below
    // meets a running script, however slowly the machine goes.
    {"malformed_and_out_of_order",
     R"(begin
  WriteLn('running');
  ScriptSleep(60000);
end.
)",
     Json::object(),
     {{"configurationDone"},
      {"output", {{"category", "stdout"}}, {}, true, "running\n"},
      {"continue", {{"threadId", 1}}, {}, false, "not stopped"},
      {"configurationDone", {}, {}, false, "came twice"},
      {"launch", {{"program", "$path"}}, {}, false, "already launched"},
      {"initialize", {}, {}, false, "came twice"},
      {"noSuchRequest", {}, {}, false, "unknown request 'noSuchRequest'"},
      {"stackTrace", {{"threadId", 1}}, {}, false, ""},
      {"setVariable", {{"variablesReference", 99}, {"name", "X"}, {"value", "1"}}, {}, false, ""},
      {"terminate"},
      {"event terminated"},
      {"continue", {{"threadId", 1}}, {}, false, "the script has ended"}}},
};

class DapCase : public testing::TestWithParam<Case> {};
// Each element of kCases becomes a test of its own with its own qn process, so a failing case does
// not stop the others.
TEST_P(DapCase, Plays) { Play(GetParam()); }
// Tests are named after their cases instead of by index, so one can be picked with a filter such
// as Sequences/DapCase.Plays/goto_targets.
INSTANTIATE_TEST_SUITE_P(Sequences, DapCase, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// Bytes that are not a well-formed request get an error response, and the
// session goes on.
TEST(DapTransport, MalformedMessagesAreAnsweredWithErrors) {
  DapClient dap({kQn, "--dap"});
  // The length matches the five bytes of "nope!", so the framing is right and only the content
  // fails. The reader can therefore go on with the next header.
  dap.SendRaw("Content-Length: 5\r\n\r\nnope!");
  // Next is used instead of Response, since these bytes carry no seq that an answer could refer
  // to.
  Json m = dap.Next();
  ASSERT_FALSE(m.is_null());
  EXPECT_EQ(m["success"], false);
  EXPECT_NE(m["message"].get<std::string>().find("not JSON"), std::string::npos);
  // This header block ends without a length, so there is no body to skip, and what follows the
  // blank line has to be read as a new header.
  dap.SendRaw("Content-Type: x\r\n\r\n");
  m = dap.Next();
  EXPECT_NE(m.value("message", "").find("no Content-Length"), std::string::npos) << m.dump();
  dap.SendRaw("Content-Length: 2\r\n\r\n[]");
  EXPECT_NE(dap.Next().value("message", "").find("not a JSON object"), std::string::npos);
  // The body is 24 bytes of well-formed JSON and an object; only its type is wrong for a message
  // from a client.
  dap.SendRaw("Content-Length: 24\r\n\r\n{\"type\":\"event\",\"seq\":1}");
  EXPECT_NE(dap.Next().value("message", "").find("only requests"), std::string::npos);
  // A proper request that comes too early. It is turned down without changing the session, so the
  // initialize after it must still succeed.
  const Json r = dap.Request("launch", {{"program", "x.qn"}});
  EXPECT_NE(r.value("message", "").find("before 'initialize'"), std::string::npos);
  EXPECT_TRUE(dap.Request("initialize")["success"]);
  // A message cut short by the end of input ends the session cleanly.
  dap.SendRaw("Content-Length: 100\r\n\r\n{");
  // Of the 100 bytes announced, 99 are missing. Closing the pipe gives qn the end of input; with
  // the pipe open it could only wait for the rest.
  dap.CloseInput();
  EXPECT_NE(dap.Wait(), -1);
}

// With --dap-connect the protocol runs on the client's socket and the
// script writes to qn's own standard output.
TEST(DapTransport, ConnectsToTheClientsSocket) {
  const std::string dir = testing::TempDir() + "dap_connect";
  std::system(("mkdir -p '" + dir + "'").c_str());
  const std::string script = dir + "/script.qn", socketPath = dir + "/socket";
  std::ofstream(script) << "begin\n  WriteLn('to the console');\nend.\n";
  // A socket file left by an earlier run would make bind fail, as bind does not replace an
  // existing path.
  unlink(socketPath.c_str());
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, socketPath.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Listening begins before the fork, so the child finds the socket ready however soon it
  // connects.
  ASSERT_EQ(listen(listener, 1), 0);
  const std::string out = dir + "/stdout";
  const pid_t pid = fork();
  if (pid == 0) {
    // The redirection happens in the child, and open descriptors survive exec, so the file becomes
    // qn's standard output while the test process keeps its own.
    freopen(out.c_str(), "w", stdout);
    execl(kQn.c_str(), kQn.c_str(), "--dap-connect", socketPath.c_str(), static_cast<char*>(nullptr));
    // Reached only if execl fails. It leaves at once, without running the test program's exit
    // handlers in the child.
    _exit(127);
  }
  const int peer = accept(listener, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  // The client takes over both the socket and the process: its destructor closes the one and kills
  // the other unless Wait has already seen it end. The listener stays with the test.
  DapClient dap(peer, pid);
  EXPECT_TRUE(dap.Request("initialize")["success"]);
  EXPECT_TRUE(dap.Request("launch", {{"program", script}})["success"]);
  EXPECT_TRUE(dap.Request("configurationDone")["success"]);
  // Output events read on the way to this one are kept, which gives the next check its meaning: in
  // this mode the script's output must not have come as events.
  EXPECT_EQ(dap.Event("exited")["body"]["exitCode"], 0);
  EXPECT_EQ(dap.Output("stdout"), "");
  dap.Request("disconnect");
  // Waiting comes before reading the file, so that everything qn printed has been written out by
  // then.
  EXPECT_EQ(dap.Wait(), 0);
  std::ifstream f(out);
  std::string line;
  std::getline(f, line);
  EXPECT_EQ(line, "to the console");
  close(listener);
}

}  // namespace
