/*
 * Pins the build details that the program reports and the one-line JSON made from them. The
 * cleaning helpers are called directly with blank and untidy input, because the built-in values
 * reach only their ordinary path.
 */
#include "core/build_info.h"

#include <gtest/gtest.h>

namespace qor {
namespace {

TEST(BuildInfo, FieldsAndOneLineJson) {
  const BuildInfo info = current_build_info();
  EXPECT_EQ(info.version, "0.1.8");
  EXPECT_EQ(info.build_id, "1180");
  EXPECT_EQ(info.channel, "stable");
  EXPECT_EQ(info.platform, "linux");
#if defined(__x86_64__)
  EXPECT_EQ(info.arch, "x64");
#endif
  const std::string json = build_info_json();
  // The architecture comes from the struct because its value is pinned only on x86-64.
  EXPECT_EQ(json, "{\"version\":\"0.1.8\",\"build_id\":\"1180\",\"channel\":\"stable\","
                  "\"platform\":\"linux\",\"arch\":\"" + info.arch + "\"}");
  EXPECT_EQ(json, build_info_json());
  EXPECT_EQ(json.find_first_of(" \n\t\r"), std::string::npos);
}

TEST(BuildInfo, CleaningAndFallbacks) {
  using namespace build_info_detail;
  EXPECT_EQ(clean_version(" \t\n"), "0.1.0");
  EXPECT_EQ(clean_version(" 1.2.3\r"), "1.2.3");
  EXPECT_EQ(clean_build_id("   "), "dev");
  EXPECT_EQ(clean_build_id(""), "dev");
  EXPECT_EQ(clean_channel(""), "stable");
  EXPECT_EQ(clean_channel(" \v"), "stable");
  EXPECT_EQ(clean_channel(" Stable "), "stable");
  // Only ASCII letters are lowered; the two bytes of the accented capital pass through unchanged.
  EXPECT_EQ(clean_channel("B\xC3\x89TA"), "b\xC3\x89ta");
}

TEST(BuildInfo, JsonEscape) {
  // The NUL case gives its length explicitly, since a string built from the bare literal would
  // stop at the NUL and be empty.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {std::string("a\x01z"), "a\\u0001z"},
      {"\x08\x0c\x1f", "\\u0008\\u000c\\u001f"},
      {"q\"b\\", "q\\\"b\\\\"},
      {"\n\r\t", "\\n\\r\\t"},
      {"\xC3\xA9\x7F\xFF", "\xC3\xA9\x7F\xFF"},
      {std::string("\0", 1), "\\u0000"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(json_escape_string(in), out) << in;
}

}  // namespace
}  // namespace qor
