/*
 * Runs the server as a child process and speaks JSON-RPC to it over its standard input and output.
 * Reading happens just while a caller waits: messages that arrive before the wanted one are parked
 * in two queues, those with a method in one and answers in the other, and later calls take them
 * from there. A wait that gives up returns an object with a timeout member instead of throwing.
 * Initialize comes first, then Open, then requests about the opened text.
 */
#pragma once
// A client of `qnc --lsp` for the tests: starts the server on pipes, sends
// framed messages (or any bytes) and reads framed answers with a deadline,
// so that a server that hangs fails the test instead of stopping it.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace lsptest {

using json = nlohmann::json;

class Client {
 public:
  explicit Client(const std::string& program) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      // The child must drop its copy of the write end, or its own standard input would never reach
      // end of file when the client closes it.
      close(in[1]);
      close(out[0]);
      execl(program.c_str(), program.c_str(), "--lsp", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
    // Writing to a server that has died would otherwise kill the test process; now write fails and
    // SendRaw returns. The setting holds for the whole process.
    signal(SIGPIPE, SIG_IGN);
  }
  // Closing the input first gives the server the chance to leave by itself. After two seconds it
  // is killed, and waitpid then collects it so that no zombie remains.
  ~Client() {
    if (to_ >= 0) close(to_);
    if (pid_ > 0 && Wait(2000) == -2) kill(pid_, SIGKILL), waitpid(pid_, nullptr, 0);
    if (from_ >= 0) close(from_);
  }

  void SendRaw(const std::string& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t n = write(to_, bytes.data() + done, bytes.size() - done);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }
  void SendBody(const std::string& body) {
    // The length counts bytes, not characters, which is what size() gives for UTF-8 text.
    SendRaw("Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  }
  void Notify(const std::string& method, json params) {
    SendBody(json{{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}}.dump());
  }
  // Sends a request and returns its answer (skipping notifications, which
  // are kept for Notification()).
  json Request(const std::string& method, json params) {
    const int id = ++lastId_;
    SendBody(json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}}.dump());
    return AnswerTo(id);
  }
  // A message with both id and method is a request from the server, not an answer, so it is parked
  // with the notifications. The wait reads new messages and does not search others_.
  json AnswerTo(const json& id) {
    for (;;) {
      std::optional<json> m = Read();
      if (!m) return json{{"timeout", true}};
      if (m->contains("id") && (*m)["id"] == id && !m->contains("method")) return *m;
      if (m->contains("method")) notifications_.push_back(*m);
      else others_.push_back(*m);
    }
  }
  // The next answer that is not a notification (an error with id null).
  json NextAnswer() {
    if (!others_.empty()) {
      json m = others_.front();
      others_.erase(others_.begin());
      return m;
    }
    for (;;) {
      std::optional<json> m = Read();
      if (!m) return json{{"timeout", true}};
      if (!m->contains("method")) return *m;
      notifications_.push_back(*m);
    }
  }
  // The next publishDiagnostics for `uri`.
  json Diagnostics(const std::string& uri, int timeoutMs = 5000) {
    // The queue is searched before reading, because an earlier request may have passed the wanted
    // message already. A found entry is removed, so the next call returns the next publication.
    // The timeout applies to each read, not to the whole wait.
    for (;;) {
      for (std::size_t i = 0; i < notifications_.size(); ++i) {
        const json& n = notifications_[i];
        if (n["method"] == "textDocument/publishDiagnostics" && n["params"]["uri"] == uri) {
          json params = n["params"];
          notifications_.erase(notifications_.begin() + static_cast<long>(i));
          return params;
        }
      }
      std::optional<json> m = Read(timeoutMs);
      if (!m) return json{{"timeout", true}};
      if (m->contains("method")) notifications_.push_back(*m);
      else others_.push_back(*m);
    }
  }
  // The exit status, or -2 when the server is still running after `ms`.
  int Wait(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
      const pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        // The process has been collected, so its id must not be signalled again by the destructor.
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      usleep(5000);
    }
    return -2;
  }
  void CloseInput() {
    close(to_);
    to_ = -1;
  }

  // Initializes with the given capabilities and a debounce of `debounceMs`.
  json Initialize(json capabilities = json::object(), int debounceMs = 0) {
    json answer = Request("initialize", {{"processId", nullptr},
                                         {"rootUri", nullptr},
                                         {"capabilities", std::move(capabilities)},
                                         {"initializationOptions", {{"debounceMs", debounceMs}}}});
    Notify("initialized", json::object());
    return answer;
  }
  void Open(const std::string& uri, const std::string& text, int version = 1) {
    Notify("textDocument/didOpen",
           {{"textDocument", {{"uri", uri}, {"languageId", "quarn"}, {"version", version}, {"text", text}}}});
  }

 private:
  std::optional<json> Read(int timeoutMs = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      // buffer_ keeps bytes between calls, since one read can bring half a frame or several. The
      // number is taken from behind the first colon, so Content-Length must be the first header;
      // stoul skips the space and stops at the line end. The 4 is the blank line's CR LF CR LF.
      const std::size_t header = buffer_.find("\r\n\r\n");
      if (header != std::string::npos) {
        const std::size_t length = std::stoul(buffer_.substr(buffer_.find(':') + 1, header));
        if (buffer_.size() >= header + 4 + length) {
          json m = json::parse(buffer_.substr(header + 4, length));
          buffer_.erase(0, header + 4 + length);
          return m;
        }
      }
      // Recomputed on each turn, so a server that trickles bytes cannot stretch the deadline.
      const int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
      if (left <= 0) return std::nullopt;
      pollfd p{from_, POLLIN, 0};
      if (poll(&p, 1, left) <= 0) return std::nullopt;
      char chunk[65536];
      const ssize_t n = read(from_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  int lastId_ = 0;
  std::string buffer_;
  std::vector<json> notifications_;
  std::vector<json> others_;
};

// Both numbers count from 0, and the protocol counts characters in UTF-16 units by default, not in
// bytes.
inline json Pos(int line, int character) { return {{"line", line}, {"character", character}}; }
inline json At(const std::string& uri, int line, int character) {
  return {{"textDocument", {{"uri", uri}}}, {"position", Pos(line, character)}};
}

}  // namespace lsptest
