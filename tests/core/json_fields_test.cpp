/*
 * Tests the readers that take a JSON member pointer, check it and return a fault code, and the
 * table that turns such a code into a message. Lookup gives null for an absent member, and the
 * readers report null as missing, so the two calls can be chained. A destination changes only when
 * the fault is none.
 */
#include "core/json_fields.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace qor {
namespace {

using json = nlohmann::json;

TEST(JsonFields, MessagesComeFromTheTableWithTheirNamesFilledIn) {
  // The table is searched by fault, so the order of its rows does not matter for these checks.
  constexpr JsonFieldMessage table[] = {
      {JsonFieldFault::wrong_type, "{key} must be in range {low}..{high}."},
      {JsonFieldFault::missing, "Missing field: {key}"},
      {JsonFieldFault::bad_item, "{key} keeps {other} and a lone { brace"},
  };
  // The values fill the placeholders in the order key, low, high; a placeholder without a value
  // stays as written, as {other} does below.
  EXPECT_EQ(json_field_message(table, JsonFieldFault::wrong_type, {"a.b", "0", "255"}), "a.b must be in range 0..255.");
  EXPECT_EQ(json_field_message(table, JsonFieldFault::missing, {"version"}), "Missing field: version");
  EXPECT_EQ(json_field_message(table, JsonFieldFault::bad_item, {"k"}), "k keeps {other} and a lone { brace");
  // A fault without a row gives an empty text.
  EXPECT_EQ(json_field_message(table, JsonFieldFault::negative, {"k"}), "");

  std::string error = "untouched";
  // The result tells whether the field was fine, and success leaves an earlier error text alone.
  // The error pointer may be null.
  EXPECT_TRUE(report_json_field(table, JsonFieldFault::none, {"k"}, &error));
  EXPECT_EQ(error, "untouched");
  EXPECT_FALSE(report_json_field(table, JsonFieldFault::missing, {"k"}, &error));
  EXPECT_EQ(error, "Missing field: k");
  EXPECT_FALSE(report_json_field(table, JsonFieldFault::missing, {"k"}, nullptr));
}

TEST(JsonFields, ChecksLeaveTheDestinationAloneOnEveryRefusal) {
  const json object = json::parse(R"({"flag": true, "text": "abcd", "number": 2.5, "big": 18446744073709551615,
                                      "negative": -3, "nan_text": "NaN"})");
  // Looking up a name in something other than an object gives null instead of throwing.
  EXPECT_EQ(find_json_member(json::array({1}), "flag"), nullptr);
  EXPECT_EQ(find_json_member(object, "absent"), nullptr);

  bool flag = false;
  EXPECT_EQ(read_json_bool(find_json_member(object, "absent"), flag), JsonFieldFault::missing);
  EXPECT_EQ(read_json_bool(find_json_member(object, "text"), flag), JsonFieldFault::wrong_type);
  EXPECT_FALSE(flag);
  EXPECT_EQ(read_json_bool(find_json_member(object, "flag"), flag), JsonFieldFault::none);
  EXPECT_TRUE(flag);

  std::string text = "kept";
  // The size limit is inclusive: the four characters of "abcd" fail with 3 and pass with 4.
  EXPECT_EQ(read_json_string(find_json_member(object, "text"), text, 3), JsonFieldFault::too_large);
  EXPECT_EQ(read_json_string(find_json_member(object, "flag"), text), JsonFieldFault::wrong_type);
  EXPECT_EQ(text, "kept");
  EXPECT_EQ(read_json_string(find_json_member(object, "text"), text, 4), JsonFieldFault::none);
  EXPECT_EQ(text, "abcd");

  double number = -1.0;
  // 2.5 lies above 2.0 and is refused, but is accepted below when the upper bound is 2.5 itself.
  EXPECT_EQ(read_json_number(find_json_member(object, "number"), 0.0, 2.0, number), JsonFieldFault::out_of_range);
  EXPECT_EQ(read_json_number(find_json_member(object, "nan_text"), 0.0, 2.0, number), JsonFieldFault::wrong_type);
  EXPECT_EQ(number, -1.0);
  EXPECT_EQ(read_json_number(find_json_member(object, "number"), 0.0, 2.5, number), JsonFieldFault::none);
  EXPECT_EQ(number, 2.5);
}

TEST(JsonFields, IntegersAboveTheSignedRangeKeepTheirBits) {
  struct Case {
    json value;
    JsonFieldFault fault;
    std::int64_t bits;
    bool above_int64;
  };
  // Values from 2^63 upward keep their 64 bits and set the flag: 2^63 reads as INT64_MIN and 2^64
  // - 1 as -1. The flag alone tells that last one from a real -1. 1.0 is refused because the
  // parser's type counts, not whether the value is whole.
  const Case cases[] = {
      {json(-3), JsonFieldFault::none, -3, false},
      {json(9223372036854775807ull), JsonFieldFault::none, INT64_MAX, false},
      {json(9223372036854775808ull), JsonFieldFault::none, INT64_MIN, true},
      {json(18446744073709551615ull), JsonFieldFault::none, -1, true},
      {json(1.0), JsonFieldFault::wrong_type, 0, false},
      {json("1"), JsonFieldFault::wrong_type, 0, false},
  };
  for (const Case& c : cases) {
    // A fresh result for each row lets the refused rows expect the defaults, 0 and false.
    JsonInteger out;
    EXPECT_EQ(read_json_integer(&c.value, out), c.fault) << c.value.dump();
    EXPECT_EQ(out.value, c.bits) << c.value.dump();
    EXPECT_EQ(out.above_int64, c.above_int64) << c.value.dump();
  }
  JsonInteger out;
  EXPECT_EQ(read_json_integer(nullptr, out), JsonFieldFault::missing);
}

}  // namespace
}  // namespace qor
