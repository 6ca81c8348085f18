#pragma once

// Lowers the calling thread's priority for the life of a scope: preview, effect
// and RIP workers open one at the start of their work so the UI stays fluid.
// Here "background mode" is the SCHED_BATCH policy plus the idle I/O class;
// both can be undone by an unprivileged thread, unlike a raised nice value.

#include <cstdint>

namespace qor {

// The system calls behind the guard, each acting on the calling thread;
// replaceable in tests.
struct ThreadPriorityApi {
  int (*get_policy)();             // scheduling policy, or -1
  bool (*set_policy)(int policy);  // static priority 0
  int (*get_io_priority)();        // ioprio value, or -1
  bool (*set_io_priority)(int value);
};

const ThreadPriorityApi& system_thread_priority_api();

class ScopedBackgroundThreadPriority {
 public:
  ScopedBackgroundThreadPriority();
  explicit ScopedBackgroundThreadPriority(const ThreadPriorityApi& api);
  // Must run on the thread that created the guard.
  ~ScopedBackgroundThreadPriority();
  ScopedBackgroundThreadPriority(const ScopedBackgroundThreadPriority&) = delete;
  ScopedBackgroundThreadPriority& operator=(const ScopedBackgroundThreadPriority&) = delete;

  bool in_background_mode() const { return background_mode; }
  bool will_restore() const { return restore_needed; }

 private:
  const ThreadPriorityApi* api_;
  std::int32_t saved_priority = -1;     // the scheduling policy at creation
  std::int32_t saved_io_priority = -1;  // the I/O priority at creation
  bool background_mode = false;         // SCHED_BATCH was entered
  bool io_lowered = false;              // the idle I/O class was entered
  bool restore_needed = false;
};

}  // namespace qor
