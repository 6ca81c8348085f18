/*
 * Checks that ScopedBackgroundThreadPriority lowers a thread's scheduling policy and I/O priority
 * for the length of a scope and puts back what it changed. One test uses a real thread and the
 * kernel's answers; the others pass kFake, a table of functions over the static state in
 * FakeThread, to play refusals and unusual starting policies. That state is shared, so each
 * scenario calls FakeThread::reset before it builds a guard.
 */
#include "platform/thread_priority.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <stdexcept>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace qor {
namespace {

// The C library has no wrapper for this call. A failure gives -1, which is why the test looks at
// io_before before it judges the class.
int io_priority_now() { return static_cast<int>(syscall(SYS_ioprio_get, 1, 0)); }

// The work runs on a thread of its own, so a priority that failed to come back would not slow the
// tests that follow.
TEST(ScopedBackgroundThreadPriority, LowersAndRestoresTheCallingThread) {
  std::thread([] {
    ASSERT_EQ(sched_getscheduler(0), SCHED_OTHER);
    const int io_before = io_priority_now();
    try {
      ScopedBackgroundThreadPriority guard;
      // Both steps are open to unprivileged threads; a sandbox may still refuse them.
      EXPECT_EQ(sched_getscheduler(0), guard.in_background_mode() ? SCHED_BATCH : SCHED_OTHER);
      if (guard.in_background_mode() && io_before >= 0) {
        EXPECT_EQ(io_priority_now() >> 13, 3);  // idle class
      }
      // Leaving by exception shows that the restore happens in the destructor during unwinding,
      // not just on a normal exit.
      throw std::runtime_error("leave the scope");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER);
    EXPECT_EQ(io_priority_now(), io_before);
  }).join();
}

// A scripted thread state for the cases the machine cannot show.
struct FakeThread {
  static inline int policy = SCHED_OTHER;
  static inline int io = 0;
  static inline bool batch_allowed = true;
  static inline bool io_allowed = true;
  static int get_policy() { return policy; }
  static bool set_policy(int p) {
    // Only the step down to batch can be refused; setting the old policy again still works.
    if (p == SCHED_BATCH && !batch_allowed) return false;
    policy = p;
    return true;
  }
  static int get_io() { return io; }
  static bool set_io(int v) {
    if (!io_allowed) return false;
    io = v;
    return true;
  }
  static void reset(int p, bool batch, bool io_ok) {
    policy = p;
    io = 0;
    batch_allowed = batch;
    io_allowed = io_ok;
  }
};

const ThreadPriorityApi kFake{&FakeThread::get_policy, &FakeThread::set_policy, &FakeThread::get_io,
                              &FakeThread::set_io};

TEST(ScopedBackgroundThreadPriority, FallsBackWhenBackgroundModeIsRefused) {
  FakeThread::reset(SCHED_OTHER, false, true);
  {
    ScopedBackgroundThreadPriority guard(kFake);
    EXPECT_FALSE(guard.in_background_mode());
    EXPECT_TRUE(guard.will_restore());
    EXPECT_EQ(FakeThread::policy, SCHED_OTHER);
    // The two steps are independent: batch was refused, the idle I/O class was still set, and that
    // alone makes will_restore true.
    EXPECT_EQ(FakeThread::io, 3 << 13);
  }
  EXPECT_EQ(FakeThread::io, 0);

  FakeThread::reset(SCHED_OTHER, false, false);
  {
    ScopedBackgroundThreadPriority guard(kFake);
    EXPECT_FALSE(guard.will_restore());
  }
  EXPECT_EQ(FakeThread::policy, SCHED_OTHER);
}

TEST(ScopedBackgroundThreadPriority, LeavesLowOrUnknownThreadsAlone) {
  for (int policy : {SCHED_BATCH, SCHED_IDLE, SCHED_FIFO, -1}) {
    FakeThread::reset(policy, true, true);
    {
      ScopedBackgroundThreadPriority guard(kFake);
      EXPECT_FALSE(guard.will_restore()) << policy;
      EXPECT_EQ(FakeThread::policy, policy);
      EXPECT_EQ(FakeThread::io, 0);
    }
    EXPECT_EQ(FakeThread::policy, policy);
  }
}

}  // namespace
}  // namespace qor
