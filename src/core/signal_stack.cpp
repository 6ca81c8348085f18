#include "core/signal_stack.h"

#include <signal.h>
#include <sys/mman.h>

namespace qor {
namespace {

// Owns the mapping of one thread's alternate stack; the destructor runs at
// thread exit, turns the stack off and unmaps it.
class ThreadSignalStack {
 public:
  ThreadSignalStack() {
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) {
      ok_ = true;  // already installed by someone else
      return;
    }
    void* memory = mmap(nullptr, kAlternateSignalStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return;
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = kAlternateSignalStackBytes;
    stack.ss_flags = 0;
    if (sigaltstack(&stack, nullptr) != 0) {
      munmap(memory, kAlternateSignalStackBytes);
      return;
    }
    memory_ = memory;
    ok_ = true;
  }
  ~ThreadSignalStack() {
    if (memory_ == nullptr) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    munmap(memory_, kAlternateSignalStackBytes);
  }
  ThreadSignalStack(const ThreadSignalStack&) = delete;
  ThreadSignalStack& operator=(const ThreadSignalStack&) = delete;

  bool ok() const { return ok_; }

 private:
  void* memory_ = nullptr;
  bool ok_ = false;
};

}  // namespace

bool ensure_alternate_signal_stack() {
  thread_local ThreadSignalStack stack;
  return stack.ok();
}

}  // namespace qor
