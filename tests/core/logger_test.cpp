/*
 * Drives Logger through its public calls and checks what comes out. The fixture cases fix the
 * clock at 14:03:07 and register one collecting sink, so a test writes lines, reads them back and
 * compares them with exact text or with the categories that passed. The later cases build a Logger
 * of their own to check sink ids, the fallback to stdout, sinks that throw or log, and sinks added
 * and removed while other threads write. Sinks capture objects of the test by reference, so no
 * line may be written after those objects are gone.
 */
#include "core/logger.h"

#include "core/log_test_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <limits>
#include <memory>
#include <thread>

namespace qor {
namespace {

using test::CollectedLines;
using test::FakeLogClock;

// GoogleTest builds a new fixture for each test, so filters and sinks start fresh. The environment
// and FakeLogClock::now_value belong to the whole process and do not.
class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The time is built from local calendar fields and lines print local time, so "14:03:07" holds
    // in whatever time zone the test runs.
    FakeLogClock::now_value = test::local_time_point(2026, 3, 14, 14, 3, 7);
    logger.set_clock(&FakeLogClock::now);
    sink_id = logger.add_sink(collected.sink());
  }
  // Runs even when an ASSERT ends the test early, so a filter set for one test cannot reach the
  // next one that reads the environment.
  void TearDown() override {
    unsetenv("ZELVO_LOG_FILTER");
    unsetenv("ZELVO_LOG_CATEGORIES");
  }

  // Logs one info line in each category (plain log for general) and returns what passed.
  std::vector<std::string> probe(LogLevel level) {
    // Cleared without the mutex, which holds only as long as the probing thread is the sole
    // writer.
    collected.lines.clear();
    logger.write(level, "g");
    logger.write_category(LogCategory::diagnostics, level, "d");
    logger.write_category(LogCategory::updater, level, "u");
    std::vector<std::string> out;
    // Each message is a single letter, so the last character identifies the category whatever the
    // prefix: "14:03:07 [INFO ] [updater] u" gives "u". Dropped lines are simply missing, and the
    // order stays g, d, u.
    for (auto& l : collected.texts()) out.push_back(l.substr(l.size() - 1));
    return out;
  }

  // The sink stored in logger points at collected, and members are destroyed in reverse order, so
  // collected goes first. Nothing may log during the fixture's destruction.
  Logger logger;
  CollectedLines collected;
  std::uint64_t sink_id = 0;
};

// Plain write adds no category tag, while write_category adds one even when it falls back to
// "general" for the unknown value 9. Level names fill five columns, and an unknown level prints
// five question marks in their place.
TEST_F(LoggerTest, LineFormat) {
  logger.write_category(LogCategory::updater, LogLevel::info, "abc");
  logger.write(LogLevel::warn, "abc");
  logger.write(static_cast<LogLevel>(7), "x");
  logger.write_category(static_cast<LogCategory>(9), LogLevel::error, "y");
  // Covers the types whose text is easy to get wrong: uint8_t must print as the number 200 but
  // char as a letter, -9000000000 does not fit in 32 bits, and doubles take the short form, so 1e6
  // becomes 1e+06.
  logger.write(LogLevel::error, "n=", 42, " u16=", std::uint16_t{65535}, " i64=", std::int64_t{-9000000000},
               " d=", 0.1, " big=", 1e6, " small=", 1.5e-7, " f=", 2.5f, " c=", 'Z', " s=", std::string("str"),
               " u8=", std::uint8_t{200});
  const auto lines = collected.texts();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "14:03:07 [INFO ] [updater] abc");
  EXPECT_EQ(lines[1], "14:03:07 [WARN ] abc");
  EXPECT_EQ(lines[2], "14:03:07 [?????] x");
  EXPECT_EQ(lines[3], "14:03:07 [ERROR] [general] y");
  EXPECT_EQ(lines[4],
            "14:03:07 [ERROR] n=42 u16=65535 i64=-9000000000 d=0.1 big=1e+06 small=1.5e-07 f=2.5 c=Z s=str u8=200");
}

TEST_F(LoggerTest, NumbersIgnoreTheGlobalLocale) {
  // A grouping locale must not leak into log lines.
  struct Grouping : std::numpunct<char> {
    char do_thousands_sep() const override { return ','; }
    // Groups of three digits: a stream that followed this locale would print 1,234,567 and 1#5.
    std::string do_grouping() const override { return "\3"; }
    char do_decimal_point() const override { return '#'; }
  };
  // The locale takes ownership of the facet, so it needs no delete.
  const std::locale old = std::locale::global(std::locale(std::locale::classic(), new Grouping));
  logger.write(LogLevel::info, 1234567, " ", 1.5);
  // Restored before the checks, because a failing ASSERT returns at once and would leave the
  // altered locale to later tests.
  std::locale::global(old);
  ASSERT_EQ(collected.texts().size(), 1u);
  EXPECT_EQ(collected.texts()[0], "14:03:07 [INFO ] 1234567 1.5");
}

TEST_F(LoggerTest, GateOnLevelsAndCategories) {
  // No filters: every category from info up; debug never.
  EXPECT_EQ(probe(LogLevel::info), (std::vector<std::string>{"g", "d", "u"}));
  EXPECT_TRUE(probe(LogLevel::debug).empty());
  // Levels outside the enum are compared by value: -1 lies below the floor and is dropped, the
  // largest int32 lies above it and passes.
  EXPECT_TRUE(probe(static_cast<LogLevel>(-1)).empty());
  EXPECT_EQ(probe(static_cast<LogLevel>(std::numeric_limits<std::int32_t>::max())).size(), 3u);

  // Even *=debug cannot lower the global floor, nor can the setter.
  EXPECT_TRUE(logger.apply_filter_spec("*=debug"));
  // The setter accepts debug but the floor stays at info, so the probe below still comes back
  // empty.
  logger.set_global_min_level(LogLevel::debug);
  EXPECT_TRUE(probe(LogLevel::debug).empty());
}

TEST_F(LoggerTest, FilterFromEnvironment) {
  // Both separators and both assignment signs appear here on purpose: ";" or "," between pieces,
  // "=" or ":" within one. Diagnostics is not named and so keeps passing info.
  setenv("ZELVO_LOG_FILTER", "general=warn;updater:error", 1);
  EXPECT_TRUE(logger.configure_from_environment());
  EXPECT_EQ(probe(LogLevel::info), (std::vector<std::string>{"d"}));
  EXPECT_EQ(probe(LogLevel::warn), (std::vector<std::string>{"g", "d"}));
  EXPECT_EQ(probe(LogLevel::error), (std::vector<std::string>{"g", "d", "u"}));

  // Later pieces override earlier ones; names ignore case and blanks.
  EXPECT_TRUE(logger.apply_filter_spec("*=error, DIAGNOSTIC = Warning ,;"));
  // "*" first sets all four categories to error, then the second piece moves diagnostics back to
  // warn. The empty pieces at the end are skipped.
  EXPECT_EQ(logger.category_min_level(LogCategory::diagnostics), LogLevel::warn);
  EXPECT_EQ(logger.category_min_level(LogCategory::general), LogLevel::error);
  EXPECT_EQ(logger.category_min_level(LogCategory::reserved), LogLevel::error);
  EXPECT_EQ(logger.category_min_level(LogCategory::updater), LogLevel::error);
}

TEST_F(LoggerTest, OneBadPieceRejectsTheWholeFilter) {
  // In order: unknown category, unknown level, a good piece followed by one without a level, only
  // blanks and separators, empty text, no category, no level.
  for (const char* spec : {"general=error;verbose=info", "updater=error,general=loud", "updater=error;general",
                           " ;, ;", "", "=error", "general="}) {
    SCOPED_TRACE(spec);
    // Starting from error makes the reset visible: a rejected spec neither keeps the former filter
    // nor applies its good pieces, it puts every category back to debug.
    ASSERT_TRUE(logger.apply_filter_spec("*=error"));
    EXPECT_FALSE(logger.apply_filter_spec(spec));
    for (auto c : {LogCategory::general, LogCategory::diagnostics, LogCategory::reserved, LogCategory::updater}) {
      EXPECT_EQ(logger.category_min_level(c), LogLevel::debug);
    }
  }
}

TEST_F(LoggerTest, RejectedFilterStillBlocksCategories) {
  setenv("ZELVO_LOG_FILTER", "verbose=info", 1);
  // On its own this list would hold back g and u at info. All three pass below, so a filter that
  // is set wins over the list even when it is rejected.
  setenv("ZELVO_LOG_CATEGORIES", "diagnostics", 1);
  EXPECT_FALSE(logger.configure_from_environment());
  EXPECT_EQ(probe(LogLevel::info), (std::vector<std::string>{"g", "d", "u"}));
}

TEST_F(LoggerTest, CategoriesFromEnvironment) {
  setenv("ZELVO_LOG_CATEGORIES", "diagnostics", 1);
  EXPECT_TRUE(logger.configure_from_environment());
  // The list does not silence the other categories, it raises them to warn: at info only d passes,
  // at warn all three do.
  EXPECT_EQ(probe(LogLevel::info), (std::vector<std::string>{"d"}));
  EXPECT_EQ(probe(LogLevel::warn), (std::vector<std::string>{"g", "d", "u"}));

  setenv("ZELVO_LOG_CATEGORIES", " * ", 1);
  EXPECT_TRUE(logger.configure_from_environment());
  EXPECT_EQ(probe(LogLevel::info).size(), 3u);

  // A working list goes in first, so that the three lines after the bad one prove a reset and not
  // just an untouched default.
  setenv("ZELVO_LOG_CATEGORIES", "diagnostics", 1);
  ASSERT_TRUE(logger.configure_from_environment());
  setenv("ZELVO_LOG_CATEGORIES", "updater,bogus", 1);
  EXPECT_FALSE(logger.configure_from_environment());
  EXPECT_EQ(probe(LogLevel::info).size(), 3u);

  ASSERT_TRUE(logger.apply_filter_spec("*=error"));
  unsetenv("ZELVO_LOG_CATEGORIES");
  EXPECT_FALSE(logger.configure_from_environment());  // nothing set: back to debug everywhere
  EXPECT_EQ(probe(LogLevel::info).size(), 3u);
}

TEST(LogNames, ParseLevelsAndCategories) {
  // For a failing text, level is the value that out held before the call, since a failed parse
  // must leave it alone.
  struct Case {
    const char* text;
    bool ok;
    LogLevel level;
  };
  for (const Case& c : {Case{"debug", true, LogLevel::debug}, Case{"TRACE", true, LogLevel::debug},
                        Case{"0", true, LogLevel::debug}, Case{"info", true, LogLevel::info},
                        Case{"1", true, LogLevel::info}, Case{" Warning ", true, LogLevel::warn},
                        Case{"2", true, LogLevel::warn}, Case{"err", true, LogLevel::error},
                        Case{"3", true, LogLevel::error}, Case{"", false, LogLevel::info},
                        Case{"4", false, LogLevel::info}, Case{"loud", false, LogLevel::info},
                        Case{"in fo", false, LogLevel::info}}) {
    SCOPED_TRACE(c.text);
    LogLevel out = LogLevel::info;
    EXPECT_EQ(parse_log_level(c.text, &out), c.ok);
    EXPECT_EQ(out, c.level);
  }
  EXPECT_TRUE(parse_log_level("warn"));  // no place for the result

  LogCategory cat = LogCategory::reserved;
  EXPECT_TRUE(parse_log_category("DIAGNOSTIC", &cat));
  EXPECT_EQ(cat, LogCategory::diagnostics);
  EXPECT_TRUE(parse_log_category(" default\t", &cat));
  EXPECT_EQ(cat, LogCategory::general);
  EXPECT_TRUE(parse_log_category("Update", &cat));
  EXPECT_EQ(cat, LogCategory::updater);
  // Set again so that the two failures can be seen to leave it untouched. "reserved" is no
  // accepted name, although the enum has the value and "*" reaches it.
  cat = LogCategory::reserved;
  EXPECT_FALSE(parse_log_category("reserved", &cat));
  EXPECT_FALSE(parse_log_category("", &cat));
  EXPECT_EQ(cat, LogCategory::reserved);

  EXPECT_STREQ(log_category_name(LogCategory::diagnostics), "diagnostics");
  EXPECT_STREQ(log_category_name(LogCategory::updater), "updater");
  EXPECT_STREQ(log_category_name(LogCategory::reserved), "general");
  EXPECT_STREQ(log_category_name(static_cast<LogCategory>(9)), "general");
}

TEST(LoggerSinks, IdsAndStandardOutput) {
  Logger logger;
  // An empty function is refused with 0 and uses up no id, so the first real sink below gets 1.
  EXPECT_EQ(logger.add_sink(LogSink{}), 0u);

  testing::internal::CaptureStdout();
  logger.write(LogLevel::info, "to stdout");
  logger.write(LogLevel::debug, "dropped");
  // This logger runs on the real clock, so the eight characters of HH:MM:SS are cut off before the
  // comparison.
  EXPECT_EQ(testing::internal::GetCapturedStdout().substr(8), " [INFO ] to stdout\n");

  CollectedLines a, b, c, d;
  EXPECT_EQ(logger.add_sink(a.sink()), 1u);
  EXPECT_EQ(logger.add_sink(b.sink()), 2u);
  EXPECT_EQ(logger.add_sink(c.sink()), 3u);
  // Ids are not reused: with 2 removed the next sink gets 4. Removing 0 or an unknown id does
  // nothing.
  logger.remove_sink(2);
  logger.remove_sink(0);
  logger.remove_sink(99);
  EXPECT_EQ(logger.add_sink(d.sink()), 4u);

  testing::internal::CaptureStdout();
  logger.write_category(LogCategory::updater, LogLevel::warn, "to sinks");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(a.lines.size(), 1u);
  EXPECT_EQ(b.lines.size(), 0u);
  EXPECT_EQ(c.lines.size(), 1u);
  ASSERT_EQ(d.lines.size(), 1u);
  EXPECT_EQ(d.lines[0].first, LogLevel::warn);

  // With the last sink gone, lines go to stdout again, so the fallback depends on the current
  // sinks and not on whether one was ever added.
  for (std::uint64_t id : {1u, 3u, 4u}) logger.remove_sink(id);
  testing::internal::CaptureStdout();
  logger.write(LogLevel::error, "back");
  EXPECT_NE(testing::internal::GetCapturedStdout().find("[ERROR] back\n"), std::string::npos);
}

TEST(LoggerSinks, ThrowingSinkStopsTheLineAndSinksMayLog) {
  Logger logger;
  CollectedLines after;
  // The exception leaves write itself, and the sinks registered after this one do not see the
  // line.
  logger.add_sink([&](LogLevel, const std::string& line) {
    if (line.find("boom") != std::string::npos) throw std::runtime_error("sink failed");
  });
  logger.add_sink([&](LogLevel level, const std::string& line) {
    // The text and level tests end the recursion: the inner line is info and contains "again", so
    // it triggers no third one.
    if (line.find("again") == std::string::npos && level == LogLevel::warn) logger.write(LogLevel::info, "again");
  });
  logger.add_sink(after.sink());
  EXPECT_THROW(logger.write(LogLevel::error, "boom"), std::runtime_error);
  EXPECT_TRUE(after.lines.empty());
  logger.write(LogLevel::warn, "nested");  // a sink that logs must not deadlock
  EXPECT_EQ(after.lines.size(), 2u);
  // Boom, nested and again: the tail keeps a line even when a sink throws on it. An argument of 0
  // asks for all lines kept.
  EXPECT_EQ(logger.recent_log_tail(0).size(), 3u);
}

// The owner of a sink frees it once the removal returns (a test's log
// capture at its end, while a background task still logs): no line may reach
// it after that.
TEST(LoggerSinks, ARemovedSinkGetsNoLineOnceItsRemovalReturns) {
  Logger logger;
  // A first sink that dawdles, so that a line is often on its way to the next
  // sink while that one is removed.
  std::atomic<int> lines{0};
  logger.add_sink([&](LogLevel, const std::string&) {
    ++lines;
    for (int i = 0; i < 200; ++i) std::this_thread::yield();
  });
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    while (!stop.load()) logger.write(LogLevel::info, "a line from another thread");
  });
  while (lines.load() == 0) std::this_thread::yield();
  std::atomic<int> late{0};
  for (int round = 0; round < 300; ++round) {
    // Shared ownership lets a call that comes too late read a living flag and be counted, instead
    // of touching a local of a finished round.
    auto removed = std::make_shared<std::atomic<bool>>(false);
    auto reached = std::make_shared<std::atomic<bool>>(false);
    const std::uint64_t id = logger.add_sink([removed, reached, &late](LogLevel, const std::string&) {
      if (removed->load()) ++late;
      reached->store(true);
    });
    // Once a line has reached it, the next one is on its way.
    while (!reached->load()) std::this_thread::yield();
    // The flag is raised only after remove_sink has returned, so a sink call that sees it true was
    // still running or began after the removal.
    logger.remove_sink(id);
    removed->store(true);
  }
  // Must come before the join, since the writer loops until it sees the flag.
  stop.store(true);
  writer.join();
  EXPECT_EQ(late.load(), 0);
}

TEST(LoggerSinks, ManyThreadsWhileSinksComeAndGo) {
  Logger logger;
  CollectedLines all;
  logger.add_sink(all.sink());
  std::atomic<bool> stop{false};
  std::thread churn([&] {
    while (!stop.load()) logger.remove_sink(logger.add_sink([](LogLevel, const std::string&) {}));
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Four threads with 500 lines each give the 2000 expected below.
      for (int i = 0; i < 500; ++i) logger.write_category(LogCategory::diagnostics, LogLevel::info, "t", t, " ", i);
    });
  }
  std::thread config([&] {
    // Both specs let info through, so a missing line would mean that a writer saw a half-applied
    // filter or lost a sink during the churn.
    for (int i = 0; i < 50; ++i) logger.apply_filter_spec(i % 2 ? "*=info" : "*=debug");
  });
  // The churn thread is stopped last, so sinks come and go for as long as lines are written. After
  // the joins, all.lines can be read without its mutex.
  for (auto& th : threads) th.join();
  config.join();
  stop = true;
  churn.join();
  EXPECT_EQ(all.lines.size(), 2000u);
  EXPECT_EQ(logger.recent_log_tail(0).size(), 2000u);
}

TEST(LoggerInstance, IsOneObject) {
  Logger& a = Logger::instance();
  Logger* b = nullptr;
  // The join orders the write to b before the comparison.
  std::thread([&] { b = &Logger::instance(); }).join();
  EXPECT_EQ(&a, b);
}

}  // namespace
}  // namespace qor
