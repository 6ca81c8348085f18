#include "platform/thread_priority.h"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace qor {
namespace {

constexpr int kIoprioWhoProcess = 1;  // with id 0: the calling thread
constexpr int kIoprioClassShift = 13;
constexpr int kIoprioClassIdle = 3;
constexpr int kIoprioIdle = kIoprioClassIdle << kIoprioClassShift;

int sys_get_policy() { return sched_getscheduler(0); }

bool sys_set_policy(int policy) {
  sched_param param{};
  param.sched_priority = 0;
  return sched_setscheduler(0, policy, &param) == 0;
}

int sys_get_io_priority() { return static_cast<int>(syscall(SYS_ioprio_get, kIoprioWhoProcess, 0)); }

bool sys_set_io_priority(int value) { return syscall(SYS_ioprio_set, kIoprioWhoProcess, 0, value) == 0; }

}  // namespace

const ThreadPriorityApi& system_thread_priority_api() {
  static const ThreadPriorityApi api{&sys_get_policy, &sys_set_policy, &sys_get_io_priority, &sys_set_io_priority};
  return api;
}

ScopedBackgroundThreadPriority::ScopedBackgroundThreadPriority()
    : ScopedBackgroundThreadPriority(system_thread_priority_api()) {}

ScopedBackgroundThreadPriority::ScopedBackgroundThreadPriority(const ThreadPriorityApi& api) : api_(&api) {
  saved_priority = api_->get_policy();
  saved_io_priority = api_->get_io_priority();
  // Only a normal thread is lowered: one already in SCHED_BATCH or SCHED_IDLE
  // runs below normal, and a real-time one could not get its policy back
  // without privileges.
  if (saved_priority == SCHED_OTHER && api_->set_policy(SCHED_BATCH)) {
    background_mode = true;
    restore_needed = true;
  }
  if (saved_priority == SCHED_OTHER || background_mode) {
    // Idle I/O goes with background mode; without it, it is the lesser step
    // that still keeps the worker out of the way.
    if (saved_io_priority >= 0 && api_->set_io_priority(kIoprioIdle)) {
      io_lowered = true;
      restore_needed = true;
    }
  }
}

ScopedBackgroundThreadPriority::~ScopedBackgroundThreadPriority() {
  if (!restore_needed) return;
  if (background_mode) api_->set_policy(saved_priority);
  if (io_lowered) api_->set_io_priority(saved_io_priority);
}

}  // namespace qor
