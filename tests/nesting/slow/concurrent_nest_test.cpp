// Eight full-size nests at once (300 seeded items each), all drawing retry
// shuffles from the one shared generator; meant for the sanitizer builds too
// (ThreadSanitizer: configure with -fsanitize=thread and run this executable).
#include "nesting/rect/nesting_layout.h"

#include "support/layout_oracle.h"
#include "support/nesting_fixtures.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

namespace qor {
namespace {

TEST(NestingLayoutConcurrency, EightFullSizeNestsAtOnce) {
  const auto items = test::random_nesting_items(300, 11);
  std::map<std::string, int> expected;
  for (const auto& i : items) {
    for (int c = 0; c < i.copies; ++c) ++expected[i.copies == 1 ? i.source_id : i.source_id + "_" + std::to_string(c)];
  }
  std::vector<NestingLayoutResult> results(8);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < results.size(); ++t) {
    threads.emplace_back([&, t] { results[t] = test::checked_nest(NestingLayout(22, 60, 0.25f, 40), items); });
  }
  for (auto& th : threads) th.join();
  for (const auto& r : results) {
    EXPECT_LE(r.sheets.size(), 40u);
    std::map<std::string, int> seen;
    for (const auto& s : r.sheets) {
      for (const auto& p : s.placements) ++seen[p.id];
    }
    for (const auto& u : r.unplaced) ++seen[u.id];
    EXPECT_EQ(seen, expected);
  }
}

}  // namespace
}  // namespace qor
