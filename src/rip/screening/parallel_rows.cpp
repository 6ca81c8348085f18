#include "rip/screening/parallel_rows.h"

#include <deque>

namespace qor {
namespace row_pool_detail {

namespace {

constexpr std::uint32_t kMaxWorkers = 64;

class RowWorkers {
 public:
  bool submit(std::function<void()>& task, std::uint32_t workers) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::uint32_t want = std::min(workers, kMaxWorkers);
    while (threads_.size() < want && !start_failed_) {
      try {
        threads_.emplace_back([this] { loop(); });
      } catch (...) {
        // The workers already running share the work.
        start_failed_ = true;
      }
    }
    if (threads_.empty()) return false;
    queue_.push_back(std::move(task));
    ready_.notify_one();
    return true;
  }

 private:
  void loop() {
    ensure_alternate_signal_stack();
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [this] { return !queue_.empty(); });
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      task();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  // Never joined: the workers wait for tasks until the process ends.
  std::vector<std::thread> threads_;
  bool start_failed_ = false;
};

RowWorkers& row_workers() {
  // Left to the end of the process: its workers may still be waiting when
  // static objects are destroyed.
  static RowWorkers* workers = new RowWorkers;
  return *workers;
}

}  // namespace

void BlockCall::help(std::uint32_t worker) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return;
    ++active_;
  }
  run_(worker);
  std::lock_guard<std::mutex> lock(mutex_);
  if (--active_ == 0) idle_.notify_all();
}

void BlockCall::close_and_wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  closed_ = true;
  idle_.wait(lock, [this] { return active_ == 0; });
}

bool submit(std::function<void()> task, std::uint32_t workers) {
  try {
    return row_workers().submit(task, workers);
  } catch (...) {
    return false;  // nothing queued: the caller does the work itself
  }
}

}  // namespace row_pool_detail
}  // namespace qor
