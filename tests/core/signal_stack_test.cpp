#include "core/signal_stack.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>

#include <thread>

namespace qor {
namespace {

stack_t current_alternate_stack() {
  stack_t now{};
  EXPECT_EQ(sigaltstack(nullptr, &now), 0);
  return now;
}

bool enabled(const stack_t& stack) { return (stack.ss_flags & SS_DISABLE) == 0; }

TEST(AlternateSignalStack, EachThreadGetsItsOwnOnceAndKeepsOneInstalledElsewhere) {
  // A new thread has none, or the sanitizer runtime's own, which stays.
  std::thread([] {
    const stack_t before = current_alternate_stack();
    ASSERT_TRUE(ensure_alternate_signal_stack());
    const stack_t first = current_alternate_stack();
    ASSERT_TRUE(enabled(first));
    if (enabled(before)) {
      EXPECT_EQ(first.ss_sp, before.ss_sp);
    } else {
      EXPECT_EQ(first.ss_size, kAlternateSignalStackBytes);
    }
    ASSERT_TRUE(ensure_alternate_signal_stack());
    EXPECT_EQ(current_alternate_stack().ss_sp, first.ss_sp);
  }).join();

  // A stack installed before the first call is kept as it is.
  std::thread([] {
    const std::size_t size = 64 * 1024;
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    stack_t own{};
    own.ss_sp = memory;
    own.ss_size = size;
    stack_t previous{};
    ASSERT_EQ(sigaltstack(&own, &previous), 0);
    EXPECT_TRUE(ensure_alternate_signal_stack());
    EXPECT_EQ(current_alternate_stack().ss_sp, memory);
    // Back to what the thread had, so its owner releases it at exit.
    if (!enabled(previous)) previous.ss_flags = SS_DISABLE;
    sigaltstack(&previous, nullptr);
    munmap(memory, size);
  }).join();
}

}  // namespace
}  // namespace qor
