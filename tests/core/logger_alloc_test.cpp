// A dropped line must not allocate: counts global allocations around the call.
#include "core/logger.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

namespace {
thread_local bool g_counting = false;
thread_local long g_allocations = 0;
}  // namespace

// The replacements pair malloc with free; GCC cannot see that once it inlines
// them into gtest's factory and warns about a mismatch that is not there.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  if (g_counting) ++g_allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace qor {
namespace {

template <class F>
long allocations_during(F&& f) {
  g_allocations = 0;
  g_counting = true;
  f();
  g_counting = false;
  return g_allocations;
}

TEST(LoggerGate, DroppedLinesDoNotAllocate) {
  Logger::instance();  // its one-time construction allocates, of course
  Logger logger;
  logger.add_sink([](LogLevel, const std::string&) {});
  ASSERT_TRUE(logger.apply_filter_spec("updater=error"));
  const std::string name = "a name long enough to live on the heap, not in the small buffer";
  EXPECT_EQ(allocations_during([&] {
              Logger::debug("Component: value ", 42, " ratio ", 0.5, " of ", name, " ", std::string_view("v"));
              logger.write(LogLevel::debug, "Component: ", 1u, " ", -7LL, " ", name);
              logger.write_category(LogCategory::updater, LogLevel::warn, "Updater: ", name, " ", 3.25f);
            }),
            0);
  // The counter works: a passing line allocates.
  EXPECT_GT(allocations_during([&] { logger.write(LogLevel::info, "kept ", name); }), 0);
}

}  // namespace
}  // namespace qor
