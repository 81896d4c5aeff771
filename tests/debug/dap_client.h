#pragma once
// A Debug Adapter Protocol client for tests: starts `qn --dap`, sends
// requests, and reads responses and events with a deadline, so a hang fails
// the test instead of stopping the suite.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qntest {

using Json = nlohmann::json;

class DapClient {
 public:
  explicit DapClient(const std::vector<std::string>& argv) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  // A client on a connected socket to a qn already started as `pid`.
  DapClient(int socket, pid_t pid) : pid_(pid), to_(socket), from_(dup(socket)) {}
  ~DapClient() {
    if (to_ >= 0) close(to_);
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (from_ >= 0) close(from_);
  }

  void SendRaw(const std::string& bytes) { (void)!write(to_, bytes.data(), bytes.size()); }
  int Send(const std::string& command, Json args = Json::object()) {
    const int seq = seq_++;
    const std::string body = Json{{"seq", seq}, {"type", "request"}, {"command", command}, {"arguments", args}}.dump();
    SendRaw("Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    return seq;
  }
  void CloseInput() {
    close(to_);
    to_ = -1;
  }

  // The next message, or null after `seconds`.
  Json Next(double seconds = 10) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    for (;;) {
      const size_t end = buf_.find("\r\n\r\n");
      if (end != std::string::npos) {
        const size_t colon = buf_.find(':');
        const size_t length = std::stoul(buf_.substr(colon + 1, end - colon - 1));
        if (buf_.size() >= end + 4 + length) {
          Json m = Json::parse(buf_.substr(end + 4, length));
          buf_.erase(0, end + 4 + length);
          return m;
        }
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return nullptr;
      pollfd p{from_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return nullptr;
      char chunk[65536];
      const ssize_t n = read(from_, chunk, sizeof chunk);
      if (n <= 0) return nullptr;
      buf_.append(chunk, static_cast<size_t>(n));
    }
  }

  // The response to request `seq`; events read meanwhile are kept for Event.
  Json Response(int seq, double seconds = 10) {
    for (;;) {
      Json m = Next(seconds);
      if (m.is_null()) return m;
      if (m["type"] == "response" && m["request_seq"] == seq) return m;
      if (m["type"] == "event") events_.push_back(m);
    }
  }
  Json Request(const std::string& command, Json args = Json::object()) { return Response(Send(command, args)); }

  // The next event named `name` (earlier ones of other names are kept).
  Json Event(const std::string& name, double seconds = 10) {
    for (auto it = events_.begin(); it != events_.end(); ++it)
      if ((*it)["event"] == name) {
        Json e = *it;
        events_.erase(it);
        return e;
      }
    for (;;) {
      Json m = Next(seconds);
      if (m.is_null()) return m;
      if (m["type"] == "event" && m["event"] == name) return m;
      if (m["type"] == "event") events_.push_back(m);
    }
  }
  // Everything the output events of `category` carried so far.
  std::string Output(const std::string& category) {
    std::string text;
    for (auto it = events_.begin(); it != events_.end();)
      if ((*it)["event"] == "output" && (*it)["body"]["category"] == category) {
        text += (*it)["body"]["output"].get<std::string>();
        it = events_.erase(it);
      } else {
        ++it;
      }
    return text;
  }

  // Whether the output events of `category` carry `text` within `seconds`.
  bool WaitOutput(const std::string& category, const std::string& text, double seconds = 10) {
    std::string seen = Output(category);
    while (seen.find(text) == std::string::npos) {
      Json m = Next(seconds);
      if (m.is_null()) return false;
      if (m["type"] != "event") continue;
      events_.push_back(m);
      seen += Output(category);
    }
    return true;
  }

  // The exit status of qn, waiting at most `seconds`; -1 if it does not end.
  int Wait(double seconds = 10) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    while (status_ < 0 && std::chrono::steady_clock::now() < deadline) {
      int st = 0;
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        break;
      }
      usleep(10000);
    }
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  int seq_ = 1;
  int status_ = -1;
  std::string buf_;
  std::deque<Json> events_;
};

// Whether `actual` holds everything `expected` names: objects by key, arrays
// element by element from the start, other values equal.
inline bool Contains(const Json& actual, const Json& expected) {
  if (expected.is_object()) {
    if (!actual.is_object()) return false;
    for (auto it = expected.begin(); it != expected.end(); ++it)
      if (!actual.contains(it.key()) || !Contains(actual[it.key()], it.value())) return false;
    return true;
  }
  if (expected.is_array()) {
    if (!actual.is_array() || actual.size() < expected.size()) return false;
    for (size_t i = 0; i < expected.size(); ++i)
      if (!Contains(actual[i], expected[i])) return false;
    return true;
  }
  return actual == expected;
}

}  // namespace qntest
