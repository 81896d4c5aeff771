/*
 * Turns JSON-RPC message bodies into replies, document changes and diagnostics. RunStdio reads
 * standard input, has a MessageReader cut out the bodies and passes them to Handle, which checks
 * the lifecycle and routes requests to the feature functions and notifications to Open, Change and
 * Close. Open and Change update documents_ and schedule a check on a copy of the text; the
 * checker's callback then sends the diagnostics, possibly from another thread. Replies and
 * diagnostics meet in Send, where a mutex keeps whole messages apart. Requests other than
 * 'initialize' are refused before it has succeeded and after 'shutdown'.
 */
#include "lsp/server.h"

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>

#include "lsp/lexer.h"
#include "lsp/reference.h"
#include "lsp/transport.h"
#include "quarn_version.h"

namespace quarn::lsp {

namespace {

using json = nlohmann::json;

// JSON-RPC and protocol error codes.
constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;
constexpr int kServerNotInitialized = -32002;

// Bytes that are no UTF-8 replaced by U+FFFD, so that a text read in the
// wrong encoding still opens (and is reported) instead of failing to parse.
std::string RepairUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const unsigned char lead = static_cast<unsigned char>(bytes[i]);
    int n = lead < 0x80 ? 1 : Utf8SequenceLength(lead);
    // The length is checked before the continuation bytes are read, so a sequence cut off by the
    // end of the input counts as bad instead of being read past the end.
    bool ok = lead < 0x80 || (n > 1 && i + n <= bytes.size());
    for (int k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
    if (ok && n == 3) {
      const unsigned char next = static_cast<unsigned char>(bytes[i + 1]);
      // After E0 a second byte below A0 would be an overlong form, and after ED one from A0 up
      // would encode a surrogate; neither is valid UTF-8.
      if ((lead == 0xE0 && next < 0xA0) || (lead == 0xED && next >= 0xA0)) ok = false;
    }
    if (ok && n == 4) {
      const unsigned char next = static_cast<unsigned char>(bytes[i + 1]);
      // F0 with a second byte below 90 is overlong; F4 with 90 or more, or a higher lead, lies
      // beyond U+10FFFF.
      if ((lead == 0xF0 && next < 0x90) || lead > 0xF4 || (lead == 0xF4 && next >= 0x90)) ok = false;
    }
    // C0 and C1 could only spell ASCII characters in two bytes.
    if (ok && n == 2 && lead < 0xC2) ok = false;
    if (ok) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      // One byte is skipped, not n, so a good character right after a bad lead survives: C3 28
      // becomes U+FFFD and "(".
      ++i;
    }
  }
  return out;
}

// "[Error] (3:5): text" -> "text".
std::string MessageText(const std::string& full) {
  // The first "): " closes the position, so a later one inside the text is kept.
  const std::size_t at = full.find("): ");
  return at == std::string::npos ? full : full.substr(at + 3);
}

// The numbers are the protocol's severities: 1 error, 2 warning, 4 hint. A message with neither
// prefix counts as an error.
int SeverityOf(const std::string& full) {
  if (full.starts_with("[Warning]")) return 2;
  if (full.starts_with("[Hint]")) return 4;
  return 1;
}

// The bytes of the token that starts at `offset`: a message's place is a
// token's first byte; at the end of a line or of the text the range is empty.
std::uint32_t TokenEndAt(const std::string& text, std::uint32_t offset) {
  std::size_t lineEnd = text.find_first_of("\r\n", offset);
  if (lineEnd == std::string::npos) lineEnd = text.size();
  if (offset >= lineEnd) return offset;
  // Only the rest of the line is tokenized, so a token's offsets are relative to `offset` and the
  // range cannot leave the line. In "x := foo;" with offset 5 the token ends at 3, which gives 8.
  // If the first token starts later, the range covers one character instead.
  for (const Token& t : Tokenize(std::string_view(text).substr(offset, lineEnd - offset))) {
    if (t.start == 0) return offset + std::max<std::uint32_t>(t.end, 1);
    break;
  }
  return offset + Utf8SequenceLength(static_cast<unsigned char>(text[offset]));
}

std::string HelpUrlBeside(const std::filesystem::path& program) {
  // The first parent_path drops the program's name and the second its directory, so /usr/bin/qnc
  // leads to /usr/share/doc.
  const std::filesystem::path help = program.parent_path().parent_path() / "share/doc/quarn-editor/html/index.html";
  return "file://" + help.lexically_normal().string();
}

}  // namespace

Server::Server(Output output, ServerOptions options) : output_(std::move(output)), options_(std::move(options)) {
  // The checker is made last because its callback uses the other members through `this`.
  checker_ = std::make_unique<Checker>(
      [this](const Checker::Job& job, const CompileResult& result) { PublishChecked(job, result); }, options_.threaded);
}

// The checker goes first, while the mutex, the output and the client traits that its callback uses
// still exist.
Server::~Server() { checker_.reset(); }

void Server::Send(const json& message) {
  // Replacement keeps a reply valid JSON even if a text were ever not UTF-8.
  const std::string body = message.dump(-1, ' ', false, json::error_handler_t::replace);
  // Replies and diagnostics may come from different threads. The lock covers the whole output
  // call, so two messages cannot mix; serializing happens before it to keep it short.
  std::lock_guard<std::mutex> lock(sendMutex_);
  output_(body);
}

void Server::Reply(const json& id, json result) {
  Send({{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
}

void Server::ReplyError(const json& id, int code, const std::string& message) {
  Send({{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}});
}

// The id is null because a message that could not be read has no id to quote.
void Server::FramingError(const std::string& what) { ReplyError(nullptr, kParseError, "Unreadable message: " + what); }

bool Server::Handle(std::string_view body) {
  // The flag belongs to one message. Open and Change read it further down this call, so it must be
  // cleared before parsing.
  repairedText_ = false;
  json message = json::parse(body, nullptr, false);
  if (message.is_discarded()) {
    // Bytes that are no UTF-8 (a text in another encoding) are the one
    // fault that a repair can carry past; anything else is a parse error.
    const std::string repaired = RepairUtf8(body);
    if (repaired != body) message = json::parse(repaired, nullptr, false);
    if (message.is_discarded()) {
      ReplyError(nullptr, kParseError, "The message is not valid JSON");
      return true;
    }
    repairedText_ = true;
  }
  if (!message.is_object()) {
    ReplyError(nullptr, kInvalidRequest, "A message must be a JSON object");
    return true;
  }
  const json id = message.contains("id") ? message["id"] : json();
  // A null, fractional or structured id does not count. Such a message is refused below with a
  // null id instead of being run as a notification.
  const bool hasId = message.contains("id") && (id.is_number_integer() || id.is_string());
  const auto method = message.find("method");
  if (method == message.end() || !method->is_string()) {
    // A client's answer to a request of ours (we send none) is ignored.
    if (!(message.contains("result") || message.contains("error")))
      ReplyError(hasId ? id : json(), kInvalidRequest, "A message without a method");
    return true;
  }
  const std::string name = *method;
  const json params = message.contains("params") ? message["params"] : json::object();
  if (!hasId) {
    if (message.contains("id")) {
      ReplyError(nullptr, kInvalidRequest, "A request id must be a number or a string");
      return true;
    }
    // 'exit' is taken before the lifecycle test, so it ends the server in any state; ExitCode then
    // depends on whether 'shutdown' came first.
    if (name == "exit") return false;
    // Notifications outside the running phase are dropped silently, since they have no id to
    // answer to.
    if (initialized_ && !shutdown_) {
      try {
        Notification(name, params);
      } catch (const json::exception&) {
        // A notification with broken params has no one to answer.
      } catch (const RequestError&) {
        // Nor one about a document that is not open.
      }
    }
    return true;
  }
  if (name == "initialize") {
    if (initialized_) {
      ReplyError(id, kInvalidRequest, "The server is already initialized");
    } else {
      try {
        Reply(id, Initialize(params));
        // Set after Initialize has returned, so a client whose params were refused can send
        // 'initialize' again.
        initialized_ = true;
      } catch (const json::exception& e) {
        ReplyError(id, kInvalidParams, std::string("Bad initialize params: ") + e.what());
      }
    }
    return true;
  }
  if (!initialized_) {
    ReplyError(id, kServerNotInitialized, "The server is not initialized yet: send 'initialize' first");
    return true;
  }
  if (shutdown_) {
    ReplyError(id, kInvalidRequest, "The server is shutting down");
    return true;
  }
  if (name == "shutdown") {
    // From here on requests are refused and notifications dropped, and ExitCode gives 0. The loop
    // itself goes on until 'exit' or the end of input.
    shutdown_ = true;
    Reply(id, nullptr);
    return true;
  }
  try {
    // Request finishes before anything is sent, so when it throws, the client gets the error as
    // the one answer to its id.
    Reply(id, Request(name, params));
  } catch (const RequestError& e) {
    ReplyError(id, e.code, e.message);
  } catch (const json::exception& e) {
    ReplyError(id, kInvalidParams, std::string("Bad params for '") + name + "': " + e.what());
  }
  return true;
}

json Server::Initialize(const json& params) {
  // value() falls back to its default when the key is missing, but throws if the receiver is not
  // an object. Handle reports that as bad params.
  const json caps = params.value("capabilities", json::object());
  auto offers = [](const json& list, const char* what) {
    if (!list.is_array()) return false;
    for (const json& e : list)
      if (e.is_string() && e == what) return true;
    return false;
  };
  const json general = caps.value("general", json::object());
  // UTF-8 is chosen if the client lists it in either field. Otherwise positions are in UTF-16
  // units, the protocol's default, and every later position depends on this choice.
  const bool utf8 = offers(general.value("positionEncodings", json::array()), "utf-8") ||
                    offers(caps.value("offsetEncoding", json::array()), "utf-8");
  client_.encoding = utf8 ? Encoding::Utf8 : Encoding::Utf16;
  const json text = caps.value("textDocument", json::object());
  const json completionItem = text.value("completion", json::object()).value("completionItem", json::object());
  client_.snippets = completionItem.value("snippetSupport", false);
  const json formats = completionItem.value("documentationFormat", json::array());
  // A client that names no format gets markdown; one that lists formats without markdown gets
  // plain text.
  client_.markdown = formats.empty() || offers(formats, "markdown");
  client_.hierarchicalSymbols =
      text.value("documentSymbol", json::object()).value("hierarchicalDocumentSymbolSupport", false);
  const json init = params.value("initializationOptions", json::object());
  // Negative delays become 0, and a value that is not an integer leaves the checker's own delay in
  // place.
  if (init.is_object() && init.contains("debounceMs") && init["debounceMs"].is_number_integer())
    checker_->SetDebounce(std::chrono::milliseconds(std::max(0, init["debounceMs"].get<int>())));

  const char* encodingName = utf8 ? "utf-8" : "utf-16";
  // `change` 2 announces incremental sync, which Change relies on when it applies ranges. A
  // capability listed here needs its branch in Request, or clients will be told that the method is
  // unknown.
  json capabilities = {
      {"positionEncoding", encodingName},
      {"textDocumentSync", {{"openClose", true}, {"change", 2}, {"save", false}}},
      {"completionProvider", {{"triggerCharacters", {"."}}, {"resolveProvider", false}}},
      {"signatureHelpProvider", {{"triggerCharacters", {"(", ","}}, {"retriggerCharacters", {")"}}}},
      {"hoverProvider", true},
      {"definitionProvider", true},
      {"referencesProvider", true},
      {"documentHighlightProvider", true},
      {"documentSymbolProvider", true},
      {"renameProvider", {{"prepareProvider", true}}},
  };
  json result = {{"capabilities", capabilities}, {"serverInfo", {{"name", "qnc"}, {"version", QUARN_VERSION_STRING}}}};
  // Clients older than the positionEncoding field read this one.
  if (offers(caps.value("offsetEncoding", json::array()), "utf-8")) result["offsetEncoding"] = encodingName;
  return result;
}

void Server::Notification(const std::string& method, const json& params) {
  if (method == "textDocument/didOpen") Open(params);
  else if (method == "textDocument/didChange") Change(params);
  else if (method == "textDocument/didClose") Close(params);
  // initialized, didSave, $/cancelRequest (answers are never late), and
  // notifications the server does not know need nothing.
}

json Server::Request(const std::string& method, const json& params) {
  if (method == "textDocument/completion")
    return Completion(DocumentOf(params), {params.at("position").at("line"), params.at("position").at("character")},
                      client_);
  // The lambdas read the params when a branch calls them, so an unknown method is reported as such
  // even if its params lack a position. at() throws on a missing key, which Handle turns into an
  // invalid-params reply.
  const auto position = [&params] {
    return Position{params.at("position").at("line").get<int>(), params.at("position").at("character").get<int>()};
  };
  const auto uri = [&params] { return params.at("textDocument").at("uri").get<std::string>(); };
  if (method == "textDocument/signatureHelp") return SignatureHelp(DocumentOf(params), position(), client_);
  if (method == "textDocument/hover") return Hover(DocumentOf(params), position(), client_);
  if (method == "textDocument/definition") return Definition(DocumentOf(params), uri(), position(), client_);
  if (method == "textDocument/references") {
    // The declaration is included unless the client says otherwise.
    const bool withDeclaration = params.value("context", json::object()).value("includeDeclaration", true);
    return References(DocumentOf(params), uri(), position(), withDeclaration, client_);
  }
  if (method == "textDocument/documentHighlight") return Highlights(DocumentOf(params), position(), client_);
  if (method == "textDocument/documentSymbol") return DocumentSymbols(DocumentOf(params), uri(), client_);
  if (method == "textDocument/prepareRename") return PrepareRename(DocumentOf(params), position(), client_);
  if (method == "textDocument/rename")
    return Rename(DocumentOf(params), uri(), position(), params.at("newName").get<std::string>(), client_);
  throw RequestError{kMethodNotFound, "Unknown method '" + method + "'"};
}

// The reference points into documents_. A std::map keeps it valid while other documents come and
// go, but not after this one is erased.
Document& Server::DocumentOf(const json& params) {
  const std::string uri = params.at("textDocument").at("uri").get<std::string>();
  const auto it = documents_.find(uri);
  if (it == documents_.end()) throw RequestError{kInvalidParams, "The document is not open: " + uri};
  return it->second;
}

void Server::Open(const json& params) {
  const json& item = params.at("textDocument");
  const std::string uri = item.at("uri");
  std::string text = item.at("text");
  const int version = item.value("version", 0);
  // emplace would keep an existing entry, so the old document is erased first; opening a uri again
  // replaces its text and version.
  documents_.erase(uri);
  const auto [it, added] = documents_.emplace(uri, Document(std::move(text), version));
  notUtf8_[uri] = repairedText_;
  ScheduleCheck(uri, it->second);
}

void Server::Change(const json& params) {
  Document& doc = DocumentOf(params);
  const std::string uri = params.at("textDocument").at("uri");
  // Without a version from the client the number goes up by one.
  const int version = params.at("textDocument").value("version", doc.Version() + 1);
  // The order matters: each range refers to the text as the changes before it left it. A change
  // without a range replaces the whole text.
  for (const json& change : params.at("contentChanges")) {
    const std::string text = change.at("text");
    if (change.contains("range")) {
      const json& r = change["range"];
      doc.Replace({r.at("start").at("line"), r.at("start").at("character")},
                  {r.at("end").at("line"), r.at("end").at("character")}, text, client_.encoding, version);
    } else {
      doc.ReplaceAll(text, version);
    }
  }
  // The mark is set here but not cleared, because a clean edit can leave earlier replaced
  // characters in the text. Opening the document again resets it.
  if (repairedText_) notUtf8_[uri] = true;
  ScheduleCheck(uri, doc);
}

void Server::Close(const json& params) {
  const std::string uri = params.at("textDocument").at("uri");
  // Pending work is forgotten before the empty list goes out. That list removes the diagnostics
  // the client still shows for the uri.
  checker_->Forget(uri);
  documents_.erase(uri);
  notUtf8_.erase(uri);
  Send({{"jsonrpc", "2.0"},
        {"method", "textDocument/publishDiagnostics"},
        {"params", {{"uri", uri}, {"diagnostics", json::array()}}}});
}

void Server::ScheduleCheck(const std::string& uri, const Document& doc) {
  // The job owns its copy of the text, so the document can be edited while the check runs.
  checker_->Schedule({uri, doc.Version(), std::make_shared<const std::string>(doc.Text()), notUtf8_[uri]});
}

// Works from the job and the result and leaves documents_ alone, since the message thread may be
// changing it at that moment.
void Server::PublishChecked(const Checker::Job& job, const CompileResult& result) {
  // Positions are converted on a copy of the checked text, which the
  // document may have moved past meanwhile only if the result is dropped.
  const Document doc(*job.text, job.version);
  const std::string& text = doc.Text();
  json diagnostics = json::array();
  auto add = [&](std::uint32_t from, std::uint32_t to, int severity, const std::string& message,
                 const std::string& code) {
    json d = {{"range", RangeJson(doc, from, to, client_.encoding)},
              {"severity", severity},
              {"source", "qnc"},
              {"message", message}};
    if (!code.empty()) {
      d["code"] = code;
      // The message's own entry in the help, or the chapter when it has none.
      const auto& anchors = MessageAnchors();
      const bool entry = std::find(anchors.begin(), anchors.end(), code) != anchors.end();
      if (!options_.helpUrl.empty())
        d["codeDescription"] = {{"href", options_.helpUrl + "#" + (entry ? code : std::string(kMessagesAnchor))}};
    }
    diagnostics.push_back(std::move(d));
  };
  // Searched only for a repaired text, so a U+FFFD that the user typed is not reported. One
  // diagnostic marks the first place; its 3 bytes are the length of U+FFFD in UTF-8.
  const std::size_t replaced = job.repaired ? text.find("\xEF\xBF\xBD") : std::string::npos;
  if (replaced != std::string::npos)
    add(static_cast<std::uint32_t>(replaced), static_cast<std::uint32_t>(replaced + 3), 1,
        "The text is not valid UTF-8: bytes that are no character were replaced by U+FFFD. "
        "Reopen the file in its own encoding (Windows-1251, say), or save it as UTF-8.",
        "");
  std::vector<Diagnostic> messages = result.messages;
  // A failed compile with an empty message list still has to show something, so its reported error
  // is used.
  if (!result.ok && messages.empty()) messages.push_back(result.reported);
  for (const Diagnostic& m : messages) {
    const std::uint32_t at = doc.OffsetOfRowCol(m.row, m.col);
    add(at, TokenEndAt(text, at), SeverityOf(m.text), MessageText(m.text), m.code);
  }
  const std::size_t nul = text.find('\0');
  if (nul != std::string::npos)
    add(static_cast<std::uint32_t>(nul), static_cast<std::uint32_t>(nul + 1), 1,
        "The text holds a NUL character here: the compiler reads no further. Is this a binary file?", "");
  Send({{"jsonrpc", "2.0"},
        {"method", "textDocument/publishDiagnostics"},
        {"params", {{"uri", job.uri}, {"version", job.version}, {"diagnostics", std::move(diagnostics)}}}});
}

int RunStdio() {
  // With SIGPIPE ignored, writing to a client that has gone makes write fail instead of killing
  // the process, and the output callback can note it.
  std::signal(SIGPIPE, SIG_IGN);
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ServerOptions options;
  // readlink adds no terminating NUL, so the string is built from the returned length. If it
  // fails, helpUrl stays empty and diagnostics carry no help links.
  if (n > 0) options.helpUrl = HelpUrlBeside(std::string(self, static_cast<std::size_t>(n)));
  // Declared before the server so that it outlives the callback that refers to it.
  bool outputBroken = false;
  Server server(
      [&outputBroken](const std::string& body) {
        const std::string framed = Frame(body);
        // write may take part of the data, so the loop continues from `done`. An interrupted call
        // is repeated; any other failure sets the flag, after which later messages write nothing.
        for (std::size_t done = 0; done < framed.size() && !outputBroken;) {
          const ssize_t w = write(STDOUT_FILENO, framed.data() + done, framed.size() - done);
          if (w < 0 && errno == EINTR) continue;
          if (w <= 0) outputBroken = true;
          else done += static_cast<std::size_t>(w);
        }
      },
      options);
  MessageReader reader;
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    reader.Feed(std::string_view(buffer, static_cast<std::size_t>(got)));
    // One read can bring several messages or a piece of one, so the reader is drained before
    // reading again.
    while (auto item = reader.Next()) {
      if (!item->error.empty()) {
        server.FramingError(item->error);
      } else if (!server.Handle(item->body)) {
        return server.ExitCode();
      }
    }
    if (outputBroken) return 1;
  }
  // Input that ends without 'exit' still gives status 0 if 'shutdown' came before.
  if (auto item = reader.Finish()) server.FramingError(item->error);
  return server.ExitCode();
}

}  // namespace quarn::lsp
