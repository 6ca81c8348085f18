#include "rip/stream/internal/thread_pool.h"

#include "core/signal_stack.h"
#include "platform/usable_cores.h"

#include <exception>

namespace qor {

namespace {

std::size_t resolve_thread_count(std::size_t threads) {
  if (threads != 0) return threads;
  const unsigned hw = usable_core_count();
  return hw <= 1 ? 1 : hw;
}

std::thread start_std_thread(std::function<void()> body) { return std::thread(std::move(body)); }

}  // namespace

ThreadPool::ThreadPool(std::size_t threads) : ThreadPool(threads, ThreadStarter(start_std_thread)) {}

ThreadPool::ThreadPool(std::size_t threads, const ThreadStarter& starter)
    : state_(std::make_shared<State>()) {
  start(resolve_thread_count(threads), starter);
}

void ThreadPool::start(std::size_t threads, const ThreadStarter& starter) {
  workers_.reserve(threads);
  try {
    for (std::size_t i = 0; i < threads; ++i) {
      workers_.push_back(starter([state = state_] { worker_loop(state); }));
    }
  } catch (...) {
    // A joinable std::thread left in the vector would end the process when the
    // half-built pool unwinds; stop and join the workers that did start.
    request_stop_from_worker(true);
    for (auto& w : workers_) {
      if (w.joinable()) w.join();
    }
    workers_.clear();
    throw;
  }
}

ThreadPool::~ThreadPool() {
  if (on_worker_thread()) std::terminate();
  shutdown();
}

bool ThreadPool::on_worker_thread() const {
  const auto self = std::this_thread::get_id();
  for (const auto& w : workers_) {
    if (w.get_id() == self) return true;
  }
  return false;
}

void ThreadPool::worker_loop(std::shared_ptr<State> state) {
  ensure_alternate_signal_stack();  // whichever starter made the thread
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(state->mutex);
      state->wake.wait(lock, [&] { return state->stop || !state->tasks.empty(); });
      if (state->stop && state->tasks.empty()) return;
      task = std::move(state->tasks.front());
      state->tasks.pop_front();
    }
    // The packaged task keeps its own exception in its future.
    task();
  }
}

void ThreadPool::request_stop_from_worker(bool discard_pending) {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (discard_pending) dropped.swap(state_->tasks);
    state_->stop = true;
  }
  state_->wake.notify_all();
  // dropped is destroyed here, outside the lock: each unrun packaged task then
  // makes its future report a broken promise.
}

void ThreadPool::shutdown() {
  if (on_worker_thread()) {
    throw std::logic_error(
        "ThreadPool::shutdown cannot be called from a worker thread; use request_stop_from_worker");
  }
  request_stop_from_worker(false);
  for (auto& w : workers_) {
    if (w.joinable()) w.join();
  }
}

}  // namespace qor
