/*
 * Tests the low-level JSON readers that settings sections can build on, along with the helpers
 * that format key paths, bounds and colours. A reader looks up one key, checks type and range, and
 * writes the destination only on success. Its return value means that nothing was wrong, not that
 * a value was found. Error text starts with the key path, with an optional section name in front,
 * and the tests compare it word for word.
 */
#include "settings/settings_validators.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <string>

namespace qor {
namespace {

using json = nlohmann::json;

// The destinations start with recognisable values, so a reader that stored a default for an absent
// key would be noticed. An array or a plain number is treated like an object without the key.
TEST(SettingsValidators, AbsentKeyAndNonObjectLeaveDestination) {
  bool b = true;
  float f = 7.0f;
  std::string s = "keep";
  std::string error;
  EXPECT_TRUE(json_read_bool(json::object(), "x", b, &error));
  EXPECT_TRUE(json_read_finite_number(json::array({1}), "x", f, 0, 1, &error));
  EXPECT_TRUE(json_read_string_capped(json(5), "x", s, &error));
  EXPECT_TRUE(b);
  EXPECT_EQ(f, 7.0f);
  EXPECT_EQ(s, "keep");
  EXPECT_TRUE(error.empty());
}

TEST(SettingsValidators, Endings) {
  struct Case {
    const char* doc;
    int kind;  // 0 bool, 1 number 0.01..500, 2 int -1..32, 3 nonneg max 65535, 4 rgb, 5 string
    bool ok;
    const char* message;
  };
  // Bounds are inclusive: 500 and 65535 pass, 500.5 and 65536 do not. An integer must be stored as
  // one, so 3.0 is refused. The value 18446744073709551615 would turn into -1 if cast to a signed
  // 64-bit integer and slip into -1..32, so it has to be checked before such a cast. A null value
  // is a wrong type here, not an absent key.
  const Case cases[] = {
      {R"({"v":1})", 0, false, "p.v must be a boolean."},
      {R"({"v":"true"})", 0, false, "p.v must be a boolean."},
      {R"({"v":null})", 0, false, "p.v must be a boolean."},
      {R"({"v":0.01})", 1, true, ""},
      {R"({"v":500})", 1, true, ""},
      {R"({"v":0})", 1, false, "p.v must be finite and in range 0.01..500."},
      {R"({"v":500.5})", 1, false, "p.v must be finite and in range 0.01..500."},
      {R"({"v":true})", 1, false, "p.v must be a finite number."},
      {R"({"v":3.0})", 2, false, "p.v must be an integer."},
      {R"({"v":33})", 2, false, "p.v must be in range -1..32."},
      {R"({"v":18446744073709551615})", 2, false, "p.v must be in range -1..32."},
      {R"({"v":-1})", 2, true, ""},
      {R"({"v":65535})", 3, true, ""},
      {R"({"v":65536})", 3, false, "p.v exceeds maximum 65535."},
      {R"({"v":-5})", 3, false, "p.v must be non-negative."},
      {R"({"v":"80"})", 3, false, "p.v must be a non-negative integer."},
      {R"({"v":"#aBcDeF"})", 4, true, ""},
      {R"({"v":"abcdef"})", 4, true, ""},
      {R"({"v":"#abc"})", 4, false, "p.v must be an RGB color like #112233."},
      {R"({"v":" #abcdef"})", 4, false, "p.v must be an RGB color like #112233."},
      {R"({"v":"##abcdef"})", 4, false, "p.v must be an RGB color like #112233."},
      {R"({"v":"#abcdeg"})", 4, false, "p.v must be an RGB color like #112233."},
      {R"({"v":16777215})", 4, true, ""},
      {R"({"v":16777216})", 4, false, "p.v exceeds #ffffff."},
      {R"({"v":-1})", 4, false, "p.v must be non-negative."},
      {R"({"v":1.5})", 4, false, "p.v must be an RGB color string or integer."},
      {R"({"v":true})", 4, false, "p.v must be an RGB color string or integer."},
      {R"({"v":null})", 5, false, "p.v must be a string."},
  };
  for (const Case& c : cases) {
    // The document and destinations are made anew for each case, so neither an error text nor a
    // value carries over to the next.
    const json doc = json::parse(c.doc);
    std::string error;
    bool b = false;
    float f = 0;
    std::int32_t i = 0;
    std::uint32_t u = 0;
    std::string s;
    bool ok = false;
    switch (c.kind) {
      case 0: ok = json_read_bool(doc, "v", b, &error, "p"); break;
      case 1: ok = json_read_finite_number(doc, "v", f, 0.01f, 500.0f, &error, "p"); break;
      case 2: ok = json_read_int_in_range(doc, "v", i, -1, 32, &error, "p"); break;
      case 3: ok = json_read_nonnegative_int(doc, "v", u, 65535, &error, "p"); break;
      case 4: ok = json_read_rgb_color(doc, "v", u, &error, "p"); break;
      default: ok = json_read_string_capped(doc, "v", s, &error, "p"); break;
    }
    EXPECT_EQ(ok, c.ok) << c.doc;
    EXPECT_EQ(error, c.message) << c.doc;
  }
}

TEST(SettingsValidators, StoredValuesAndNoPrefix) {
  std::uint32_t rgb = 0;
  ASSERT_TRUE(json_read_rgb_color(json{{"c", "#AbCdEf"}}, "c", rgb, nullptr));
  EXPECT_EQ(rgb, 0xABCDEFu);
  float f = 0;
  // JSON holds 0.1 as a double; the stored value must be the nearest float, the same as the
  // literal 0.1f.
  ASSERT_TRUE(json_read_finite_number(json{{"g", 0.1}}, "g", f, 0, 1, nullptr));
  EXPECT_EQ(f, 0.1f);
  std::string error;
  bool flag = false;
  EXPECT_FALSE(json_read_bool(json{{"k", 1}}, "k", flag, &error));
  EXPECT_EQ(error, "k must be a boolean.");
  EXPECT_EQ(settings_key_path("image_processing", "halftone_cell_px"), "image_processing.halftone_cell_px");
  // Bounds are printed in short form for the messages, without trailing zeros or the extra digits
  // of a widened float.
  EXPECT_EQ(format_settings_bound(-180.0f), "-180");
  EXPECT_EQ(format_settings_bound(10000.0f), "10000");
  EXPECT_EQ(format_settings_bound(0.1f), "0.1");
}

// The limit is 32768 bytes, inclusive. The second text has 16385 characters of two bytes, 32770
// bytes in all, so a count of characters would let it through.
TEST(SettingsValidators, StringCapCountsBytes) {
  std::string s;
  std::string error;
  EXPECT_TRUE(json_read_string_capped(json{{"t", std::string(32768, 'a')}}, "t", s, &error));
  EXPECT_EQ(s.size(), 32768u);
  std::string two_byte;
  for (int i = 0; i < 16385; ++i) two_byte += "\xD0\x96";
  EXPECT_FALSE(json_read_string_capped(json{{"t", two_byte}}, "t", s, &error));
  EXPECT_EQ(error, "t is too large.");
  // The refused text leaves the earlier 32768 bytes in place.
  EXPECT_EQ(s.size(), 32768u);
}

TEST(SettingsValidators, ChannelLut) {
  std::vector<float> lut{1.0f, 2.0f};
  std::string error;
  // Null is a valid way to say that there is no table, and it clears the one held before.
  EXPECT_TRUE(read_channel_lut_json(json(nullptr), lut, &error, "channels.K.lut"));
  EXPECT_TRUE(lut.empty());
  json table = json::array();
  // The table mixes a floating-point 255 at index 0, integers of 3 in between and 0 at index 255,
  // so both number types and both ends of the range are accepted.
  for (int i = 0; i < 256; ++i) table.push_back(i == 0 ? json(255.0) : json(i % 256 == 255 ? 0 : 3));
  EXPECT_TRUE(read_channel_lut_json(table, lut, &error, "channels.K.lut"));
  EXPECT_EQ(lut.size(), 256u);
  EXPECT_EQ(lut[0], 255.0f);
  const std::vector<float> before = lut;
  // An empty array is refused like any other wrong length; only null removes a table.
  for (int n : {255, 257, 0}) {
    EXPECT_FALSE(read_channel_lut_json(json(std::vector<int>(static_cast<std::size_t>(n), 1)), lut, &error,
                                       "channels.K.lut"));
    EXPECT_EQ(error, "channels.K.lut must be null or an array of exactly 256 numbers.");
  }
  table[12] = 256;
  EXPECT_FALSE(read_channel_lut_json(table, lut, &error, "channels.K.lut"));
  EXPECT_EQ(error, "channels.K.lut[12] must be finite and in range 0..255.");
  // The first bad entry is repaired before the next is planted, so each message can come from one
  // entry only.
  table[12] = 1;
  table[7] = "x";
  EXPECT_FALSE(read_channel_lut_json(table, lut, &error, "channels.K.lut"));
  EXPECT_EQ(error, "channels.K.lut[7] must be a finite number.");
  // None of the refused tables above changed the stored one, even though many of their entries
  // were valid.
  EXPECT_EQ(lut, before);
}

TEST(SettingsValidators, RgbText) {
  EXPECT_EQ(format_rgb_hex(0), "#000000");
  EXPECT_EQ(format_rgb_hex(1120288), "#111820");
  // Bits above the low 24 are ignored in the text: 0xFF111820 prints the same as 1120288, which is
  // 0x111820.
  EXPECT_EQ(format_rgb_hex(0xFF111820u), "#111820");
  std::uint32_t v = 5;
  // Five digits are too few, and the output keeps its old value of 5.
  EXPECT_FALSE(parse_rgb_hex("12345", v));
  EXPECT_EQ(v, 5u);
}

}  // namespace
}  // namespace qor
