#pragma once
// The check as the user types: each change of a document schedules a
// compilation after a quiet spell (the debounce); a newer change of the same
// document replaces the older one, and a result that a newer change made
// stale is dropped, never published. Compilations run on a thread of their
// own, so the server goes on answering requests meanwhile.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "host/quarn.h"

namespace quarn::lsp {

class Checker {
 public:
  struct Job {
    std::string uri;
    int version = 0;
    std::shared_ptr<const std::string> text;
    bool repaired = false;  // bytes that were no UTF-8 came replaced by U+FFFD
  };
  // Called on the checking thread with each result that is still current.
  using Publish = std::function<void(const Job& job, const CompileResult& result)>;

  // `threaded` false checks at once on the caller's thread (for fuzzing).
  Checker(Publish publish, bool threaded);
  ~Checker();
  Checker(const Checker&) = delete;
  Checker& operator=(const Checker&) = delete;

  void SetDebounce(std::chrono::milliseconds debounce);
  void Schedule(Job job);
  // The document closed: a pending or running check of it is not published.
  void Forget(const std::string& uri);

 private:
  void Loop();
  bool IsCurrent(const Job& job) const;  // under mutex_

  Publish publish_;
  bool threaded_;
  std::chrono::milliseconds debounce_{150};
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  struct Pending {
    Job job;
    std::chrono::steady_clock::time_point due;
  };
  std::map<std::string, Pending> pending_;
  std::map<std::string, int> latest_;  // the newest version scheduled per open document
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace quarn::lsp
