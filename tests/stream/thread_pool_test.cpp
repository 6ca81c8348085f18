/*
 * Checks a worker pool from the outside: whether queued tasks run or lose their promises depending
 * on how the pool is stopped, and whether failures reach the caller as exceptions. Where the order
 * of events matters, a test holds a worker on the shared future open and lets it go through gate,
 * so the stop is known to arrive while a task is unfinished. Two tests pass in their own thread
 * starter, one to make a start fail and one to compare its threads with the default ones.
 */
#include "rip/stream/internal/thread_pool.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace qor {
namespace {

TEST(ThreadPool, TasksSubmittedBeforeShutdownAllRun) {
  ThreadPool pool(3);
  std::atomic<int> sum{0};
  std::vector<std::future<int>> futures;
  for (int i = 1; i <= 50; ++i) {
    futures.push_back(pool.submit([&sum](int v) { sum += v; return v * 2; }, i));
  }
  // Every task must have finished when this returns, so the sum is read without waiting on a
  // future: 1 + 2 + ... + 50 = 50 * 51 / 2 = 1275.
  pool.shutdown();
  EXPECT_EQ(sum.load(), 1275);
  for (int i = 0; i < 50; ++i) {
    // A zero wait only polls, so a task left pending fails here instead of blocking forever in
    // get.
    ASSERT_EQ(futures[i].wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(futures[i].get(), (i + 1) * 2);
  }
}

TEST(ThreadPool, ZeroCountStartsAtLeastOneWorker) {
  ThreadPool pool(0);
  EXPECT_GE(pool.thread_count(), 1u);
  EXPECT_EQ(pool.submit([] { return 7; }).get(), 7);
}

TEST(ThreadPool, SubmitAfterStopThrowsWhileEarlierTasksStillRun) {
  ThreadPool pool(1);
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  auto first = pool.submit([open] { open.wait(); return 1; });
  // The only worker cannot get past the first task until the gate opens, so this one is still
  // queued when the stop is requested.
  auto second = pool.submit([] { return 2; });
  pool.request_stop_from_worker(false);
  try {
    pool.submit([] { return 3; });
    FAIL() << "expected runtime_error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "ThreadPool stopped");
  }
  gate.set_value();
  EXPECT_EQ(first.get(), 1);
  EXPECT_EQ(second.get(), 2);
}

TEST(ThreadPool, DiscardingStopBreaksQueuedPromises) {
  ThreadPool pool(1);
  std::promise<void> started, gate;
  std::shared_future<void> open = gate.get_future().share();
  auto running = pool.submit([&started, open] { started.set_value(); open.wait(); return 1; });
  // The worker must have taken the first task before the discarding stop. Otherwise that task
  // could be dropped too, and running.get() would throw.
  started.get_future().wait();
  auto queued = pool.submit([] { return 2; });
  pool.request_stop_from_worker(true);
  gate.set_value();
  EXPECT_EQ(running.get(), 1);
  try {
    queued.get();
    FAIL() << "expected future_error";
  } catch (const std::future_error& e) {
    // A queued task destroyed without running abandons its promise, which the future reports as
    // broken_promise rather than leaving get blocked.
    EXPECT_EQ(e.code(), std::future_errc::broken_promise);
  }
}

TEST(ThreadPool, ThrowingTaskDoesNotStopLaterTasks) {
  ThreadPool pool(1);
  auto bad = pool.submit([]() -> int { throw std::runtime_error("channel failed"); });
  auto good = pool.submit([] { return 5; });
  try {
    bad.get();
    FAIL() << "expected runtime_error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "channel failed");
  }
  EXPECT_EQ(good.get(), 5);
}

TEST(ThreadPool, ShutdownFromWorkerIsRefusedAndStopFromWorkerDrains) {
  ThreadPool pool(2);
  auto refused = pool.submit([&pool] {
    try {
      pool.shutdown();
    } catch (const std::logic_error& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  });
  EXPECT_EQ(refused.get(),
            "ThreadPool::shutdown cannot be called from a worker thread; use request_stop_from_worker");

  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  // The stopper waits for the gate so that later is queued before the stop. Without it the stop
  // could come first and the next submit would throw.
  auto stopper = pool.submit([&pool, open] { open.wait(); pool.request_stop_from_worker(false); return 1; });
  auto later = pool.submit([] { return 2; });
  gate.set_value();
  EXPECT_EQ(stopper.get(), 1);
  EXPECT_EQ(later.get(), 2);
  pool.shutdown();
}

TEST(ThreadPool, FailedThreadStartJoinsStartedWorkersAndReports) {
  // The third start fails: the pool must join the two running workers and
  // report the error instead of ending the process.
  std::atomic<int> started{0};
  std::atomic<int> finished{0};
  ThreadPool::ThreadStarter starter = [&](std::function<void()> body) {
    // Four workers are asked for: the first two starts succeed and the third throws.
    if (started.load() == 2) {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    ++started;
    // The count rises only after the worker body has returned, so a value of 2 once the
    // constructor has thrown shows that both workers left their loops.
    return std::thread([body = std::move(body), &finished] { body(); ++finished; });
  };
  try {
    ThreadPool pool(4, starter);
    FAIL() << "expected system_error";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::errc::resource_unavailable_try_again);
  }
  EXPECT_EQ(started.load(), 2);
  EXPECT_EQ(finished.load(), 2);
}

// The crash handler runs on an alternate stack, so a worker's stack overflow
// can still be reported: every worker has one, whichever starter made it.
TEST(ThreadPool, WorkersRunOnThreadsWithAnAlternateSignalStack) {
  // A null first argument makes sigaltstack a pure query. The setting belongs to the calling
  // thread, so this has to run as a pool task to see a worker's own stack.
  const auto has_alternate_stack = [] {
    stack_t now{};
    return sigaltstack(nullptr, &now) == 0 && (now.ss_flags & SS_DISABLE) == 0;
  };
  ThreadPool plain(2);
  ThreadPool custom(1, [](std::function<void()> body) { return std::thread(std::move(body)); });
  EXPECT_TRUE(plain.submit(has_alternate_stack).get());
  EXPECT_TRUE(custom.submit(has_alternate_stack).get());
}

}  // namespace
}  // namespace qor
