#pragma once

// Row-parallel runners. parallel_for_rows splits [0, n) into one contiguous
// chunk per thread, run on threads started for the call; parallel_for_row_blocks
// hands out smaller blocks to whichever thread is free, run on row workers
// kept for the process. Both run worker 0 on the calling thread, wait for the
// others and rethrow the first failure (lowest chunk or block index).

#include "core/signal_stack.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace qor {

// Chunk i of t over n rows: [i * n / t, (i + 1) * n / t).
inline std::pair<std::uint32_t, std::uint32_t> row_chunk(std::uint32_t n, std::uint32_t t, std::uint32_t i) {
  const std::uint64_t first = static_cast<std::uint64_t>(i) * n / t;
  const std::uint64_t end = static_cast<std::uint64_t>(i + 1) * n / t;
  return {static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(end)};
}

// body(first_row, end_row, worker_index).
template <class Body>
void parallel_for_rows(std::uint32_t n, std::uint32_t threads, Body&& body) {
  const std::uint32_t t = threads < n ? threads : n;
  if (t <= 1) {
    body(std::uint32_t{0}, n, std::uint32_t{0});
    return;
  }
  std::vector<std::exception_ptr> errors(t);
  auto run = [&](std::uint32_t i) {
    try {
      const auto [first, end] = row_chunk(n, t, i);
      body(first, end, i);
    } catch (...) {
      errors[i] = std::current_exception();
    }
  };
  std::vector<std::thread> workers;
  workers.reserve(t - 1);
  std::uint32_t started = 1;
  try {
    for (; started < t; ++started) {
      workers.emplace_back([&run, started] {
        ensure_alternate_signal_stack();
        run(started);
      });
    }
  } catch (...) {
    // A thread that cannot start leaves its chunk to this thread, after the
    // chunks of the threads that did start are under way.
  }
  run(0);
  for (std::uint32_t i = started; i < t; ++i) run(i);
  for (auto& w : workers) w.join();
  for (auto& e : errors)
    if (e) std::rethrow_exception(e);
}

// Rows per block of parallel_for_row_blocks: about eight blocks per thread,
// and never fewer than 16 rows, so the per-block start (a worker's first
// level rows) stays small beside the block.
inline std::uint32_t row_block_size(std::uint32_t n, std::uint32_t threads) {
  const std::uint64_t parts = std::uint64_t{threads < 1 ? 1 : threads} * 8;
  return static_cast<std::uint32_t>(std::max<std::uint64_t>(16, (std::uint64_t{n} + parts - 1) / parts));
}

namespace row_pool_detail {

// The helpers' side of one parallel_for_row_blocks call. A helper that starts
// after the caller has finished returns at once; the caller waits only for
// the helpers under way, so a queued helper never holds a call up.
class BlockCall {
 public:
  explicit BlockCall(std::function<void(std::uint32_t)> run) : run_(std::move(run)) {}
  void help(std::uint32_t worker);
  void close_and_wait();

 private:
  std::function<void(std::uint32_t)> run_;
  std::mutex mutex_;
  std::condition_variable idle_;
  std::uint32_t active_ = 0;
  bool closed_ = false;
};

// Queues task on the row workers kept for the whole process, starting more
// of them (up to `workers`, at most 64) when fewer run. False when no worker
// can be started: the caller then does the work itself.
bool submit(std::function<void()> task, std::uint32_t workers);

}  // namespace row_pool_detail

// body(first_row, end_row, worker_index), called once per block: a worker
// takes the next block when it is done with its last, so a thread slowed by
// other work on its core (another channel, another program) takes fewer
// blocks instead of holding up the whole call, as a fixed share would. The
// body must not depend on how rows are split: it may run several times on
// one worker, one block at a time, each worker's blocks rising. After a
// failure no further block starts; the failure of the lowest block leaves.
// Worker 0 is the calling thread; the others run on row workers kept for the
// process (a thread started per call cost a stack, a signal stack and their
// unmapping each time, several hundred times a sheet), shared by every call
// under way, so concurrent calls together use about as many threads as the
// largest of them asks for.
template <class Body>
void parallel_for_row_blocks(std::uint32_t n, std::uint32_t threads, Body&& body) {
  const std::uint32_t t = threads < n ? threads : n;
  if (t <= 1) {
    body(std::uint32_t{0}, n, std::uint32_t{0});
    return;
  }
  const std::uint32_t block = row_block_size(n, t);
  const std::uint32_t blocks = static_cast<std::uint32_t>((std::uint64_t{n} + block - 1) / block);
  std::atomic<std::uint32_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex error_mutex;
  std::exception_ptr error;
  std::uint32_t error_block = blocks;
  auto run = [&](std::uint32_t worker) {
    while (!failed.load(std::memory_order_relaxed)) {
      const std::uint32_t b = next.fetch_add(1, std::memory_order_relaxed);
      if (b >= blocks) return;
      const std::uint32_t first = b * block;
      const std::uint32_t end = static_cast<std::uint32_t>(std::min<std::uint64_t>(n, std::uint64_t{first} + block));
      try {
        body(first, end, worker);
      } catch (...) {
        std::lock_guard<std::mutex> lock(error_mutex);
        if (b < error_block) {
          error_block = b;
          error = std::current_exception();
        }
        failed.store(true, std::memory_order_relaxed);
      }
    }
  };
  // Shared with the queued helpers, which may outlive this call.
  const auto call = std::make_shared<row_pool_detail::BlockCall>([&run](std::uint32_t worker) { run(worker); });
  for (std::uint32_t i = 1; i < t; ++i) {
    // A helper that cannot be queued leaves its blocks to the others.
    if (!row_pool_detail::submit([call, i] { call->help(i); }, t - 1)) break;
  }
  run(0);
  call->close_and_wait();
  if (error) std::rethrow_exception(error);
}

}  // namespace qor
