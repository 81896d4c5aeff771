// `qnc --lsp` through a client of the tests' own: the lifecycle, broken
// input of every kind (answered, never a crash or a hang), and the check
// as the user types.

#include <gtest/gtest.h>

#include "lsp/lsp_client.h"

namespace {

using lsptest::At;
using lsptest::Client;
using lsptest::json;

// Checks the language server in qnc by talking to it as an editor would. Each test starts its own
// Client, so no open document or server state passes from one test to the next. After Initialize a
// test either sends a request and looks at its answer, or opens and edits texts and waits for the
// diagnostics published under their URI. Lines and characters count from 0 here, and the negative
// codes are those of JSON-RPC and the Language Server Protocol.
const std::string kQnc = QUARN_BIN_DIR "/qnc";
const std::string kUri = "file:///work/a.qn";

TEST(LspLifecycle, InitializeShutdownExit) {
  Client c(kQnc);
  const json init = c.Initialize();
  const json& caps = init["result"]["capabilities"];
  EXPECT_EQ(caps["positionEncoding"], "utf-16");
  EXPECT_EQ(caps["textDocumentSync"]["change"], 2);  // incremental
  // An editor uses only the features announced here, so a provider that drops out of the answer is
  // lost to the user even if its code still works.
  for (const char* provider :
       {"completionProvider", "signatureHelpProvider", "hoverProvider", "definitionProvider", "referencesProvider",
        "documentHighlightProvider", "documentSymbolProvider", "renameProvider"})
    EXPECT_TRUE(caps.contains(provider)) << provider;
  EXPECT_EQ(init["result"]["serverInfo"]["name"], "qnc");
  EXPECT_TRUE(c.Request("shutdown", nullptr)["result"].is_null());
  // After shutdown only exit is taken.
  EXPECT_EQ(c.Request("textDocument/hover", At(kUri, 0, 0))["error"]["code"], -32600);
  c.Notify("exit", nullptr);
  EXPECT_EQ(c.Wait(3000), 0);
}

// The protocol asks for exit status 1 when exit comes without a shutdown before it; the end of
// input counts the same. Each block destroys its client before the next one starts.
TEST(LspLifecycle, ExitWithoutShutdownOrEndOfInputEnds) {
  {
    Client c(kQnc);
    c.Initialize();
    c.Notify("exit", nullptr);
    EXPECT_EQ(c.Wait(3000), 1);
  }
  {
    Client c(kQnc);
    c.Initialize();
    // The header promises 50 bytes and only 10 follow, so the server is still waiting for the body
    // when CloseInput ends the stream.
    c.SendRaw("Content-Length: 50\r\n\r\n{\"jsonrpc\"");  // cut short by the end of input
    c.CloseInput();
    EXPECT_EQ(c.NextAnswer()["error"]["code"], -32700);
    EXPECT_EQ(c.Wait(3000), 1);
  }
}

// UTF-8 positions depend on the client's offer: without one, the lifecycle test above expects
// utf-16, the protocol's default.
TEST(LspLifecycle, Utf8WhenTheClientOffersIt) {
  Client c(kQnc);
  const json init = c.Initialize({{"general", {{"positionEncodings", {"utf-8", "utf-16"}}}}});
  EXPECT_EQ(init["result"]["capabilities"]["positionEncoding"], "utf-8");
}

// Every kind of broken input gets an error answer, and the server goes on
// answering the next request.
TEST(LspProtocol, BrokenInputIsAnsweredAndSurvived) {
  // The bytes are sent as they stand, header included. The text in what labels a failure and also
  // picks out the one case that skips the follow-up request.
  struct Case {
    const char* what;
    std::string bytes;
    int code;
  };
  // This body is 45 bytes long. A Content-Length of 20 cuts it inside the "id" key, and the 25
  // bytes left over must not spoil the message that comes next.
  const std::string shortBody = R"({"jsonrpc":"2.0","id":77,"method":"shutdown"})";
  // The length is computed from the body, so in a framed case only the body is at fault.
  const auto framed = [](const std::string& body) {
    return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  // Bad framing and bad JSON give -32700 (parse error), JSON that is no request -32600, an unknown
  // method -32601, and params of the wrong shape -32602.
  const Case cases[] = {
      {"malformed JSON", framed(R"({"jsonrpc": 2,)"), -32700},
      {"a Content-Length shorter than the body", "Content-Length: 20\r\n\r\n" + shortBody, -32700},
      {"a Content-Length that is no number", "Content-Length: many\r\n\r\n{}", -32700},
      {"no Content-Length", "Content-Type: x\r\n\r\n{}", -32700},
      {"a message that is not an object", framed("[1,2,3]"), -32600},
      {"a message without a method", framed(R"({"jsonrpc":"2.0","id":5})"), -32600},
      {"an unknown method", framed(R"({"jsonrpc":"2.0","id":6,"method":"textDocument/frobnicate"})"), -32601},
      {"a request with bad params",
       framed(R"({"jsonrpc":"2.0","id":7,"method":"textDocument/hover","params":{"x":1}})"), -32602},
      {"a message too large to read", "Content-Length: 999999999\r\n\r\n", -32700},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // A fresh server for each case, so that one kind of broken input cannot hide or cause the
    // failure of another.
    Client c(kQnc);
    c.Initialize();
    c.SendRaw(k.bytes);
    const json answer = c.NextAnswer();
    ASSERT_TRUE(answer.contains("error")) << answer.dump();
    EXPECT_EQ(answer["error"]["code"], k.code) << answer.dump();
    if (std::string(k.what) == "a message too large to read") continue;  // its body never ends
    // An unknown notification is ignored, and the next request answered.
    c.Notify("workspace/somethingNew", json::object());
    const json next = c.Request("textDocument/documentSymbol", {{"textDocument", {{"uri", kUri}}}});
    EXPECT_EQ(next["error"]["code"], -32602) << next.dump();  // not open: an answer all the same
  }
}

// Anything but initialize is refused with -32002 at first, shutdown included. The refusals must
// not stop a later initialize from working, and a second initialize is an invalid request.
TEST(LspProtocol, RequestBeforeInitializeIsRefused) {
  Client c(kQnc);
  EXPECT_EQ(c.Request("textDocument/hover", At(kUri, 0, 0))["error"]["code"], -32002);
  EXPECT_EQ(c.Request("shutdown", nullptr)["error"]["code"], -32002);
  EXPECT_TRUE(c.Initialize().contains("result"));
  EXPECT_EQ(c.Request("initialize", {{"capabilities", json::object()}})["error"]["code"], -32600);
}

// Gives null when nothing was reported, so that a missing diagnostic fails the test instead of
// indexing an empty array. The message passed in must have a "diagnostics" member, as the const
// operator[] cannot add one.
json FirstDiagnostic(const json& published) {
  return published["diagnostics"].empty() ? json() : published["diagnostics"][0];
}

TEST(LspDiagnostics, TheCompilersMessagesWithCodesAndTokenRanges) {
  Client c(kQnc);
  c.Initialize();
  // Cyrillic before the error: 6 letters are 12 bytes but 6 UTF-16 units.
  c.Open(kUri, "var n: Integer;\nbegin\n  WriteLn('Привет'); Foo := 1;\nend.\n");
  const json d = FirstDiagnostic(c.Diagnostics(kUri));
  EXPECT_EQ(d["message"], "Unknown identifier 'Foo'");
  EXPECT_EQ(d["severity"], 1);
  EXPECT_EQ(d["code"], "ecUnknownIdentifier");
  EXPECT_NE(d["codeDescription"]["href"].get<std::string>().find("#ecUnknownIdentifier"), std::string::npos);
  // Two spaces, WriteLn(, the opening quote, 6 letters and "'); " put Foo at character 21, and its
  // 3 letters end at 24, which is exclusive. Counted in bytes it would start at 27.
  EXPECT_EQ(d["range"], json::parse(R"({"start":{"line":2,"character":21},"end":{"line":2,"character":24}})"));

  // Hints and warnings come too, each with its own severity.
  c.Open("file:///work/b.qn", "var unused: Integer;\nbegin\nend.\n");
  const json hint = FirstDiagnostic(c.Diagnostics("file:///work/b.qn"));
  // In the protocol 1 is an error and 4 a hint.
  EXPECT_EQ(hint["severity"], 4);
  EXPECT_EQ(hint["code"], "ehVariableNotUsed");
  EXPECT_EQ(hint["message"], "Variable 'unused' never used");
  EXPECT_EQ(hint["range"]["start"], lsptest::Pos(0, 4));
  EXPECT_EQ(hint["range"]["end"], lsptest::Pos(0, 10));
}

TEST(LspDiagnostics, ByteColumnsInUtf8) {
  Client c(kQnc);
  c.Initialize({{"general", {{"positionEncodings", {"utf-8"}}}}});
  c.Open(kUri, "begin\n  WriteLn('Привет'); Foo := 1;\nend.\n");
  // The same statement as in the UTF-16 test, but the 6 Cyrillic letters now count as 12 bytes: 21
  // + 6 = 27.
  EXPECT_EQ(FirstDiagnostic(c.Diagnostics(kUri))["range"]["start"], lsptest::Pos(1, 27));
}

TEST(LspDiagnostics, IncrementalChangesAndSeveralDocuments) {
  Client c(kQnc);
  c.Initialize();
  c.Open(kUri, "begin\n  WriteLn('a');\nend.\n");
  c.Open("file:///work/other.qn", "begin\n  Bar;\nend.\n");
  // A text without errors still gets a message, with an empty list; without it the editor could
  // not tell a finished check from one still to come.
  EXPECT_TRUE(c.Diagnostics(kUri)["diagnostics"].empty());
  EXPECT_EQ(FirstDiagnostic(c.Diagnostics("file:///work/other.qn"))["message"], "Unknown identifier 'Bar'");
  // Two edits in one change: 'a' becomes X (an unknown name), then a line is added.
  c.Notify("textDocument/didChange",
           {{"textDocument", {{"uri", kUri}, {"version", 2}}},
            {"contentChanges",
             {{{"range", {{"start", lsptest::Pos(1, 10)}, {"end", lsptest::Pos(1, 13)}}}, {"text", "X"}},
              {{"range", {{"start", lsptest::Pos(0, 5)}, {"end", lsptest::Pos(0, 5)}}}, {"text", "\n  // added"}}}}});
  const json changed = c.Diagnostics(kUri);
  EXPECT_EQ(changed["version"], 2);
  EXPECT_EQ(FirstDiagnostic(changed)["message"], "Unknown identifier 'X'");
  EXPECT_EQ(FirstDiagnostic(changed)["range"]["start"], lsptest::Pos(2, 10));
  // Closing a document clears its diagnostics.
  c.Notify("textDocument/didClose", {{"textDocument", {{"uri", "file:///work/other.qn"}}}});
  EXPECT_TRUE(c.Diagnostics("file:///work/other.qn")["diagnostics"].empty());
}

// Six versions of the text, each with its own unknown name from A1 to A6, so the message tells
// which version was checked.
TEST(LspDiagnostics, ANewerChangeReplacesAPendingCheck) {
  Client c(kQnc);
  c.Initialize(json::object(), 300);
  c.Open(kUri, "begin\n  A1;\nend.\n");
  for (int v = 2; v <= 6; ++v) {
    // A change without a range replaces the whole text.
    c.Notify("textDocument/didChange",
             {{"textDocument", {{"uri", kUri}, {"version", v}}},
              {"contentChanges", {{{"text", "begin\n  A" + std::to_string(v) + ";\nend.\n"}}}}});
  }
  // Requests are answered while the check waits.
  EXPECT_TRUE(c.Request("textDocument/documentSymbol", {{"textDocument", {{"uri", kUri}}}}).contains("result"));
  // The first result to arrive must already be that of version 6: the checks of versions 1 to 5
  // are dropped, not merely followed by a newer one.
  const json only = c.Diagnostics(kUri);
  EXPECT_EQ(only["version"], 6);
  EXPECT_EQ(FirstDiagnostic(only)["message"], "Unknown identifier 'A6'");
  EXPECT_TRUE(c.Diagnostics(kUri, 600).contains("timeout"));  // no stale result follows
}

TEST(LspDiagnostics, TextsThatAreNoUtf8OrHoldNulAreReported) {
  Client c(kQnc);
  c.Initialize();
  // Windows-1251 bytes sent as they are: no valid JSON string, repaired.
  const std::string body =
      std::string(R"({"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":)") +
      R"({"uri":"file:///work/cp.qn","version":1,"text":"begin\n  WriteLn(')" + "\xcf\xf0\xe8\xe2\xe5\xf2" +
      R"(');\nend.\n"}}})";
  // The body is put together by hand because the JSON library's dump() throws on a string that is
  // not UTF-8.
  c.SendBody(body);
  const json bad = c.Diagnostics("file:///work/cp.qn");
  ASSERT_FALSE(bad["diagnostics"].empty()) << bad.dump();
  // The report on the encoding is looked for at the end of the list, since the compiler's own
  // messages may come before it.
  EXPECT_NE(bad["diagnostics"].back()["message"].get<std::string>().find("not valid UTF-8"), std::string::npos);
  EXPECT_EQ(bad["diagnostics"].back()["range"]["start"], lsptest::Pos(1, 11));

  // The explicit length of 11 keeps the NUL and the two bytes after it; without it the string
  // would end after the two spaces.
  c.Open("file:///work/bin.qn", std::string("begin\n  \0\x01\x02", 11));
  const json nul = c.Diagnostics("file:///work/bin.qn");
  ASSERT_FALSE(nul["diagnostics"].empty());
  EXPECT_NE(nul["diagnostics"].back()["message"].get<std::string>().find("NUL"), std::string::npos);
  EXPECT_TRUE(c.Request("shutdown", nullptr).contains("result"));
}

}  // namespace
