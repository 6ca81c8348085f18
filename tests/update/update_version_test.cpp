/*
 * Fixes the rules for splitting, parsing and comparing version text, and for turning a check
 * result into an update decision. The order is that of semantic versioning made lenient: missing
 * parts count as zero, leading zeros and letter case do not matter, and build metadata is ignored.
 * update_decision relies on that order, and on build ids when the versions are equal.
 */
#include "update/update_version.h"

#include <gtest/gtest.h>

namespace qor::update {
namespace {

TEST(UpdateVersion, SplitAndDigits) {
  EXPECT_TRUE(split_string("", '.').empty());
  // An empty piece at the end is dropped, while those at the start or in the middle stay.
  EXPECT_EQ(split_string("1.2.", '.'), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(split_string(".1..2", '.'), (std::vector<std::string>{"", "1", "", "2"}));
  EXPECT_TRUE(is_all_digits("0123"));
  EXPECT_FALSE(is_all_digits(""));
  EXPECT_FALSE(is_all_digits("1a"));
}

TEST(UpdateVersion, Ordering) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  // Text that does not parse ranks below a valid version, even 0: a leading v, an empty middle
  // part or a number above the 32-bit maximum 2147483647. Two invalid texts are compared as
  // lower-cased strings.
  const Case cases[] = {
      {"1.10", "1.9", 1},
      {"1.2", "1.2.0", 0},
      {"1.2", "01.2", 0},
      {"1.2.0+5", "1.2.0", 0},
      {"1.2.", "1.2", 0},
      {"1.2.0-beta", "1.2.0", -1},
      {"1.2.0-alpha", "1.2.0-alpha.1", -1},
      {"1.2.0-alpha.1", "1.2.0-alpha.beta", -1},
      {"1.2.0-alpha.beta", "1.2.0-beta", -1},
      {"1.2.0-beta", "1.2.0-beta.2", -1},
      {"1.2.0-beta.2", "1.2.0-beta.11", -1},
      {"1.2.0-beta.11", "1.2.0-rc.1", -1},
      {"1.2.0-RC.1", "1.2.0-rc.1", 0},
      {"1.2.0-beta.01", "1.2.0-beta.1", 0},
      {"1.0-", "1.0", 0},
      {"v1.0", "0.0.1", -1},
      {"1..2", "0", -1},
      {"", "0", -1},
      {"2147483648", "0", -1},
      {"2147483647", "2147483646", 1},
      {"V2", "v1", 1},  // two invalid versions: lower-cased text
      {"abc", "abcd", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compare_versions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    EXPECT_EQ(compare_versions(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
  }
  const ParsedVersion big = parse_version(" 1.2147483648 ");
  EXPECT_FALSE(big.valid);
  // The part that overflows is stored as 0 and marks the whole version invalid.
  EXPECT_EQ(big.numbers, (std::vector<std::int32_t>{1, 0}));
  const ParsedVersion pre = parse_version("1.0-Beta..7");
  EXPECT_TRUE(pre.valid);
  EXPECT_EQ(pre.identifiers, (std::vector<std::string>{"beta", "7"}));
  EXPECT_EQ(pre.numeric, (std::vector<bool>{false, true}));
}

TEST(UpdateVersion, DecisionTable) {
  struct Case {
    UpdateDecisionInput in;
    int state;
    bool newer_build;
    const char* message;
  };
  // State 0 means no offer, 1 optional, 2 mandatory. At equal versions a different build id, even
  // an empty one, is a newer build, but " 100 " equals "100" after trimming. An unparsable current
  // version ranks lowest, so 1.0.0 is offered.
  const Case cases[] = {
      {{true, true, false, "1.2.0", "100", "1.2.0", "101"}, 1, true, "A newer build of this version is available."},
      {{true, true, true, "1.2.0", "100", "1.2.0", "101"}, 2, true, "A newer build of this version is required."},
      {{true, true, false, "1.2.0", "100", "1.2.0", " 100 "}, 0, false, "No update available."},
      {{true, true, false, "1.2.0", "100", "1.2.0", ""}, 1, true, "A newer build of this version is available."},
      {{true, true, false, "1.3.0", "1", "1.2.9", "2"}, 0, false, "No update available."},
      {{true, false, false, "1.2.9", "1", "1.3.0", "2"}, 0, false, "No update available."},
      {{true, true, true, "1.9.9", "1", "2.0.0", "2"}, 2, false, "A mandatory update is required."},
      {{true, true, false, "1.2.0-rc.1", "1", "1.2.0", "1"}, 1, false, "An update is available."},
      {{true, true, false, "garbage", "1", "1.0.0", "1"}, 1, false, "An update is available."},
      {{false, true, true, "1.0.0", "1", "2.0.0", "2"}, 0, false, "Update check unavailable."},
  };
  for (const Case& c : cases) {
    const UpdateDecision d = update_decision(c.in);
    EXPECT_EQ(d.state, c.state) << c.message;
    EXPECT_EQ(d.update, c.state != 0) << c.message;
    EXPECT_EQ(d.newer_build_of_same_version, c.newer_build) << c.message;
    EXPECT_EQ(d.message, c.message);
  }
  // Equal text is not enough: x is no valid version.
  EXPECT_FALSE(is_newer_build_of_same_version("x", "1", "x", "2"));
}

}  // namespace
}  // namespace qor::update
