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

TEST(AlternateSignalStack, EachThreadGetsItsOwnOnceAndKeepsOneInstalledElsewhere) {
  std::thread([] {
    ASSERT_NE(current_alternate_stack().ss_flags & SS_DISABLE, 0) << "a new thread starts without one";
    ASSERT_TRUE(ensure_alternate_signal_stack());
    const stack_t first = current_alternate_stack();
    EXPECT_EQ(first.ss_flags & SS_DISABLE, 0);
    EXPECT_EQ(first.ss_size, kAlternateSignalStackBytes);
    ASSERT_TRUE(ensure_alternate_signal_stack());
    EXPECT_EQ(current_alternate_stack().ss_sp, first.ss_sp);
  }).join();

  // A thread whose stack someone else installed keeps that one, and it is
  // still in place when the thread ends.
  std::thread([] {
    const std::size_t size = 64 * 1024;
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    stack_t own{};
    own.ss_sp = memory;
    own.ss_size = size;
    ASSERT_EQ(sigaltstack(&own, nullptr), 0);
    EXPECT_TRUE(ensure_alternate_signal_stack());
    EXPECT_EQ(current_alternate_stack().ss_sp, memory);
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    munmap(memory, size);
  }).join();
}

}  // namespace
}  // namespace qor
