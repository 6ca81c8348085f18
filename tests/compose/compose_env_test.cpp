/*
 * Pins down how the compositor's environment variables are read: the parallel mode, the thread
 * count, the boolean rule, and the warning for overrides that are ignored. Table cases set one
 * variable at a time through EnvVar and call the reader straight after, so each reader must look
 * at the environment anew on every call. The warning case counts log lines captured while it runs.
 */
#include "rip/compose/compose_env.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace qor {
namespace {

// Holds a variable for one scope. The destructor removes it and does not put back an earlier
// value. Only the name pointer is kept, so the name must outlive the object.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    // A null value means unset, which lets the tables test a missing variable apart from an empty
    // one.
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~EnvVar() { unsetenv(name_); }

 private:
  const char* name_;
};

// Words match whole and in any letter case, but spaces are not trimmed: " force" falls back to
// automatic, as does an unknown word.
TEST(ComposeEnv, ParallelModeValues) {
  struct Case {
    const char* value;
    ParallelComposeMode mode;
  } cases[] = {
      {nullptr, ParallelComposeMode::automatic}, {"", ParallelComposeMode::automatic},
      {"auto", ParallelComposeMode::automatic},  {"FORCE", ParallelComposeMode::force},
      {" force", ParallelComposeMode::automatic}, {"Yes", ParallelComposeMode::force},
      {"1", ParallelComposeMode::force},          {"disable", ParallelComposeMode::disable},
      {"OFF", ParallelComposeMode::disable},      {"0", ParallelComposeMode::disable},
      {"maybe", ParallelComposeMode::automatic},
  };
  for (const Case& c : cases) {
    EnvVar v(kEnvParallelComposeItems, c.value);
    EXPECT_EQ(read_parallel_compose_items_mode(), c.mode) << (c.value ? c.value : "<unset>");
  }
}

// Leading digits count and the rest is dropped, so "7x" gives 7. Results stop at 16, even for a
// number too large for 64 bits, and 0 stands for no usable number.
TEST(ComposeEnv, ComposeThreads) {
  struct Case {
    const char* value;
    std::uint32_t threads;
  } cases[] = {{nullptr, 0}, {"", 0}, {"0", 0}, {"abc", 0}, {"3", 3}, {"7x", 7}, {"16", 16}, {"40", 16},
               {"99999999999999999999", 16}};
  for (const Case& c : cases) {
    EnvVar v(kEnvComposeThreads, c.value);
    EXPECT_EQ(read_compose_threads(), c.threads) << (c.value ? c.value : "<unset>");
  }
}

TEST(ComposeEnv, BooleanValues) {
  for (const char* f : {"", "0", "false", "FALSE", "off", "No"}) EXPECT_FALSE(parse_env_bool(f)) << f;
  // Whatever is not one of the listed false words is true, so a leading space turns " 0" into
  // true.
  for (const char* t : {"1", "yes", "on", "true", "2", " 0", "  no"}) EXPECT_TRUE(parse_env_bool(t)) << t;
  EXPECT_FALSE(parse_env_bool(nullptr));
}

// The reported-names set is process-wide, so this case uses names no other
// case reports.
TEST(ComposeEnv, IgnoredOverrideWarnsOncePerName) {
  test::LogCapture log;
  EnvVar a("ZELVO_TEST_OVERRIDE_A", "  no");
  EnvVar b("ZELVO_TEST_OVERRIDE_B", "Off");
  for (int i = 0; i < 3; ++i) {
    // The return value reports the override on all three passes, although only the first one logs.
    EXPECT_TRUE(check_ignored_output_env_override("ZELVO_TEST_OVERRIDE_A"));
    EXPECT_FALSE(check_ignored_output_env_override("ZELVO_TEST_OVERRIDE_B"));
  }
  warn_output_env_override_ignored("ZELVO_TEST_OVERRIDE_C");
  // Null and "" are both reported as "<unknown>", so together they add one line; with A and C that
  // makes the three expected below.
  warn_output_env_override_ignored(nullptr);
  warn_output_env_override_ignored("");
  const std::vector<std::string> lines = log.messages();
  const std::string head = "RIP output env override ignored in production/release: ";
  const std::string tail =
      " (enable QOR_ENABLE_RIP_DEBUG_ENV_OVERRIDES or QOR_RIP_ALLOW_OUTPUT_ENV_OVERRIDES for dev builds)";
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], head + "ZELVO_TEST_OVERRIDE_A" + tail);
  EXPECT_EQ(lines[1], head + "ZELVO_TEST_OVERRIDE_C" + tail);
  EXPECT_EQ(lines[2], head + "<unknown>" + tail);
}

}  // namespace
}  // namespace qor
