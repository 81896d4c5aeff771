#pragma once
// The language server: one JSON-RPC message in, its answers out. The
// lifecycle (initialize, shutdown, exit), the open documents and their
// checks live here; the answers about a document's text are in features.h.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lsp/checker.h"
#include "lsp/document.h"
#include "lsp/features.h"

namespace quarn::lsp {

struct ServerOptions {
  bool threaded = true;  // checks on their own thread; false checks at once
  std::string helpUrl;   // the help page the diagnostic codes link to
};

class Server {
 public:
  // Receives each outgoing message body (the caller frames it).
  using Output = std::function<void(const std::string& body)>;

  Server(Output output, ServerOptions options);
  ~Server();

  // One message body. False once the client said `exit`.
  bool Handle(std::string_view body);
  // A message whose framing was broken: answered as a parse error.
  void FramingError(const std::string& what);
  // The status to exit with: 0 after shutdown and exit, else 1.
  int ExitCode() const { return shutdown_ ? 0 : 1; }

 private:
  using json = nlohmann::json;
  void Send(const json& message);
  void Reply(const json& id, json result);
  void ReplyError(const json& id, int code, const std::string& message);
  json Initialize(const json& params);
  void Notification(const std::string& method, const json& params);
  json Request(const std::string& method, const json& params);
  void Open(const json& params);
  void Change(const json& params);
  void Close(const json& params);
  void ScheduleCheck(const std::string& uri, const Document& doc);
  void PublishChecked(const Checker::Job& job, const CompileResult& result);
  Document& DocumentOf(const json& params);

  Output output_;
  ServerOptions options_;
  std::mutex sendMutex_;
  bool initialized_ = false;
  bool shutdown_ = false;
  ClientTraits client_;
  bool repairedText_ = false;  // the current message had bytes that are no UTF-8, replaced
  std::map<std::string, Document> documents_;
  std::map<std::string, bool> notUtf8_;  // documents whose text came with bytes replaced
  std::unique_ptr<Checker> checker_;
};

// Reads messages from standard input and answers on standard output until
// `exit` or the end of input; returns the exit status.
int RunStdio();

}  // namespace quarn::lsp
