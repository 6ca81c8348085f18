#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace qor {

// Fixed-size pool of worker threads with a FIFO queue and futures. A sheet run
// owns one for its channel tasks; tasks queued before a stop still run unless
// the stop discards them.
class ThreadPool {
 public:
  // Starts one thread running the given loop; the default uses std::thread.
  // Replaceable so a failing start can be exercised.
  using ThreadStarter = std::function<std::thread(std::function<void()>)>;

  // 0 means the cores this process may use (usable_core_count), at least 1. Throws
  // std::system_error when a worker cannot be started; workers already
  // running are stopped and joined first.
  explicit ThreadPool(std::size_t threads = 0);
  ThreadPool(std::size_t threads, const ThreadStarter& starter);
  ~ThreadPool();

  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Queues f(args...) (bound like std::bind) and returns its future. Throws
  // std::runtime_error "ThreadPool stopped" once the pool is stopping.
  template <class F, class... Args>
  auto submit(F&& f, Args&&... args)
      -> std::future<std::invoke_result_t<std::decay_t<F>&, std::decay_t<Args>&...>> {
    using R = std::invoke_result_t<std::decay_t<F>&, std::decay_t<Args>&...>;
    auto task = std::make_shared<std::packaged_task<R()>>(
        std::bind(std::forward<F>(f), std::forward<Args>(args)...));
    std::future<R> result = task->get_future();
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      if (state_->stop) throw std::runtime_error("ThreadPool stopped");
      state_->tasks.emplace_back([task] { (*task)(); });
    }
    state_->wake.notify_one();
    return result;
  }

  // Sets the stop flag and wakes every worker without joining, so a task may
  // call it. With discard_pending the queued, unstarted tasks are dropped and
  // their futures report a broken promise.
  void request_stop_from_worker(bool discard_pending);

  // Stops the pool and joins every worker. Throws std::logic_error on one of
  // the pool's own workers.
  void shutdown();

  std::size_t thread_count() const { return workers_.size(); }

 private:
  struct State {
    std::deque<std::function<void()>> tasks;
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
  };

  static void worker_loop(std::shared_ptr<State> state);
  bool on_worker_thread() const;
  void start(std::size_t threads, const ThreadStarter& starter);

  std::shared_ptr<State> state_;
  std::vector<std::thread> workers_;
};

}  // namespace qor
