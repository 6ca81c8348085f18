/*
 * Checks how many threads are planned for packing rows, given two environment variables, the
 * number of rows and the size of a cycle. Each table entry sets both variables and then calls the
 * planner, and the guards restore the environment when the test ends.
 */
#include "rip/stream/internal/writer_pack_threads.h"

#include "platform/usable_cores.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

namespace qor {
namespace {

// Remembers a variable's value and puts it back on destruction, keeping unset apart from empty.
// Only the name's pointer is stored, so the name must outlive the guard, as a literal does.
class EnvGuard {
 public:
  explicit EnvGuard(const char* name) : name_(name) {
    if (const char* v = std::getenv(name)) old_ = v;
  }
  ~EnvGuard() {
    if (old_) setenv(name_, old_->c_str(), 1); else unsetenv(name_);
  }
  void set(const char* value) {
    if (value) setenv(name_, value, 1); else unsetenv(name_);
  }
 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(WriterPackThreads, ModeLimitAndPlan) {
  EnvGuard mode("QOR_RIP_PARALLEL_WRITER_ROWS");
  EnvGuard threads("QOR_RIP_WRITER_THREADS");
  // The fallback depends on the machine: 1 usable core gives 2, and 64 give 12.
  const std::uint32_t hw_limit = std::min(std::max(usable_core_count(), 2u), 12u);

  struct Case {
    const char* mode;
    const char* threads;
    std::uint64_t rows;
    std::uint32_t cycle;
    std::uint32_t expected;
  };
  // 1024 rows of 16384 bytes are exactly 16 MiB, while 16383 falls 1024 bytes short, so that pair
  // pins the limit from both sides.
  const Case cases[] = {
      {"FORCE", "64", 1000, 20, 32},
      {"force", "5", 1000, 20, 5},
      {"on", "7", 3, 20, 3},            // never more threads than rows
      {"yes", "9", 1, 20, 1},           // one row is packed alone
      {"1", "9", 100, 0, 1},            // nothing to pack
      {"off", "64", 100000, 1 << 20, 1},
      {"auto", "64", 511, 1 << 20, 1},  // below 512 rows
      {nullptr, "64", 1024, 16383, 1},  // below 16 MiB
      {nullptr, "64", 1024, 16384, 8},  // one thread per 128 rows
      {"bogus", "3x", 4096, 1 << 20, 3},  // trailing text ignored
      {"force", "0", 1000, 20, hw_limit},
      {"force", "x3", 1000, 20, hw_limit},
      {"force", "", 1000, 20, hw_limit},
  };
  for (const auto& c : cases) {
    mode.set(c.mode);
    threads.set(c.threads);
    EXPECT_EQ(plan_writer_pack_threads(c.rows, c.cycle), c.expected)
        << (c.mode ? c.mode : "<unset>") << " / " << c.threads << " / " << c.rows;
  }
  mode.set("Disable");
  EXPECT_EQ(writer_parallel_rows_mode(), WriterRowsMode::off);
  mode.set(" on");  // not trimmed
  EXPECT_EQ(writer_parallel_rows_mode(), WriterRowsMode::automatic);
}

}  // namespace
}  // namespace qor
