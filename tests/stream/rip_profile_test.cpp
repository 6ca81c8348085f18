/*
 * Checks the profile switch and the two ways a rip profile is written out: a text line for people
 * and a JSON record appended to a file. Both formats are fed from one hand-filled sample, so
 * differences in rounding, escaping and chosen fields show directly. The switch and the JSON path
 * come from environment variables, which the tests set and remove themselves.
 */
#include "rip/stream/internal/rip_profile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "support/temp_dir.h"

namespace qor {
namespace {

TEST(RipProfile, SwitchValues) {
  // Letter case does not matter for the accepted words.
  for (const char* on : {"TRUE", "Yes", "ON", "1"}) {
    ::setenv("QOR_RIP_PROFILE", on, 1);
    EXPECT_TRUE(rip_profile_enabled()) << on;
  }
  // Anything outside the accepted words means off. The value is not trimmed, so " 1" fails, and
  // "2" is not taken as a true number.
  for (const char* off : {"2", "enabled", "y", "", " 1"}) {
    ::setenv("QOR_RIP_PROFILE", off, 1);
    EXPECT_FALSE(rip_profile_enabled()) << off;
  }
  ::unsetenv("QOR_RIP_PROFILE");
  EXPECT_FALSE(rip_profile_enabled());
}

StreamRipProfile sample_profile() {
  StreamRipProfile p;
  p.enabled = true;
  p.streaming = true;
  p.src_width_px = 10;
  p.src_height_px = 20;
  p.dev_width_px = 24;
  p.dev_height_px = 120;
  p.strip_count = 1;
  p.total_ns = 1234567;
  // Times are in nanoseconds. The 7 in the last place is too small for the text line but visible
  // in JSON.
  p.rip_channel_ns = {1000000, 2500000, 0, 0, 0, 0, 7};
  p.compositor[0] = 3;
  p.compositor[1] = 4;
  // Slot 14 is a time that appears as comp_color_convert_ms, 1500000 ns = 1.500 ms, while slots 0
  // and 1 are plain counts.
  p.compositor[14] = 1500000;
  p.writer_rows = 120;
  return p;
}

TEST(RipProfile, TextLine) {
  const std::string line = format_stream_rip_profile(sample_profile(), "out \"x\".prt");
  // The text line keeps the quotes in the path unescaped. The total is rounded to three decimals:
  // 1234567 ns = 1.234567 ms, shown as 1.235.
  EXPECT_EQ(line.rfind("StreamRip profile: path=streaming parallel_channels=false output=\"out \"x\".prt\" "
                       "src_px=10x20 dev_px=24x120 strips=1 source_strip_pixels=0 device_channel_pixels=0 "
                       "total_ms=1.235 compose_ms=0.000 ",
                       0),
            0u)
      << line;
  EXPECT_NE(line.find(" rip_ch0_ms=1.000 rip_ch1_ms=2.500 "), std::string::npos);
  EXPECT_NE(line.find(" rip_ch6_ms=0.000 writer_ms="), std::string::npos);
  EXPECT_NE(line.find(" comp_icc_init_ms=0.000 comp_color_convert_ms=1.500 comp_white_classify_ms="),
            std::string::npos);
  // The counts are left out of the text line and appear in the JSON record.
  EXPECT_EQ(line.find("compose_calls"), std::string::npos);
  EXPECT_NE(line.find(" writer_rows=120 writer_bytes=0 writer_pack_ms=0.000 writer_file_ms=0.000"), std::string::npos);
}

TEST(RipProfile, JsonLinesAppend) {
  const auto dir = qor::test::make_temp_dir("profile");
  const auto path = dir / "p.jsonl";
  ::setenv("QOR_RIP_PROFILE_JSONL", path.c_str(), 1);
  // The path holds one backslash, which JSON must double.
  append_stream_rip_profile_jsonl(sample_profile(), "a\\b.prt");
  append_stream_rip_profile_jsonl(sample_profile(), "c.prt");
  ::unsetenv("QOR_RIP_PROFILE_JSONL");
  std::ifstream in(path);
  std::string first;
  std::string second;
  std::getline(in, first);
  std::getline(in, second);
  EXPECT_EQ(first.rfind("{\"schema_version\":1,\"kind\":\"stream_rip_profile\",\"output_path\":\"a\\\\b.prt\","
                        "\"path\":\"streaming\",\"parallel_channels\":false,\"src_width_px\":10,",
                        0),
            0u)
      << first;
  // JSON numbers have six significant digits, so 1.234567 becomes 1.23457 and 7 ns becomes 7e-06
  // instead of vanishing.
  EXPECT_NE(first.find(",\"total_ms\":1.23457,"), std::string::npos);
  EXPECT_NE(first.find(",\"rip_ch6_ms\":7e-06,\"writer_ms\":0,"), std::string::npos);
  EXPECT_NE(first.find(",\"compose_calls\":3,\"comp_items_seen\":4,"), std::string::npos);
  EXPECT_EQ(first.back(), '}');
  // The second call must add a line of its own and leave the first in place.
  EXPECT_EQ(second.rfind("{\"schema_version\":1,\"kind\":\"stream_rip_profile\",\"output_path\":\"c.prt\"", 0), 0u);
}

}  // namespace
}  // namespace qor
