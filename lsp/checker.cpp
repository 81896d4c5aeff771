#include "lsp/checker.h"

namespace quarn::lsp {

Checker::Checker(Publish publish, bool threaded) : publish_(std::move(publish)), threaded_(threaded) {
  if (threaded_) thread_ = std::thread([this] { Loop(); });
}

Checker::~Checker() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Checker::SetDebounce(std::chrono::milliseconds debounce) {
  std::lock_guard<std::mutex> lock(mutex_);
  debounce_ = debounce;
}

void Checker::Schedule(Job job) {
  if (!threaded_) {
    publish_(job, Compile(*job.text));
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    latest_[job.uri] = job.version;
    const auto due = std::chrono::steady_clock::now() + debounce_;
    std::string uri = job.uri;
    pending_[uri] = {std::move(job), due};
  }
  wake_.notify_all();
}

void Checker::Forget(const std::string& uri) {
  std::lock_guard<std::mutex> lock(mutex_);
  pending_.erase(uri);
  latest_.erase(uri);
}

bool Checker::IsCurrent(const Job& job) const {
  const auto it = latest_.find(job.uri);
  return it != latest_.end() && it->second == job.version && !pending_.count(job.uri);
}

void Checker::Loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_) {
    if (pending_.empty()) {
      wake_.wait(lock);
      continue;
    }
    auto next = pending_.begin();
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
      if (it->second.due < next->second.due) next = it;
    }
    if (std::chrono::steady_clock::now() < next->second.due) {
      wake_.wait_until(lock, next->second.due);
      continue;  // a change may have moved the deadline meanwhile
    }
    Job job = std::move(next->second.job);
    pending_.erase(next);
    lock.unlock();
    const CompileResult result = Compile(*job.text);
    lock.lock();
    if (stop_ || !IsCurrent(job)) continue;  // a newer change came, or the document closed
    // Published under the lock, so that a change that comes now waits for
    // the publication and its own result always follows this one.
    publish_(job, result);
  }
}

}  // namespace quarn::lsp
