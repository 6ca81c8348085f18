/*
 * Checks the base64 encoder against known texts, then sends generated bytes through encode and
 * decode under both rule sets. Malformed texts run through one table that pairs each with the
 * fault expected from the lenient and the strict rules. The decoder returns a fault code and fills
 * a caller's vector, so the tests look at both after a call.
 */
#include "core/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qor {
namespace {

// The factor 131 is odd, so the low byte takes 256 different values before it repeats: 7, 138, 13
// and so on.
std::vector<std::uint8_t> base64_sample_bytes(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + 7);
  return bytes;
}

TEST(Base64, EncodesPaddingAndDecodesBack) {
  EXPECT_EQ(encode_base64({}), "");
  EXPECT_EQ(encode_base64({0}), "AA==");
  EXPECT_EQ(encode_base64({0, 0}), "AAA=");
  EXPECT_EQ(encode_base64({0, 0, 0}), "AAAA");
  EXPECT_EQ(encode_base64({'M', 'a', 'n', 0xfb, 0xff}), "TWFu+/8=");
  // Sizes 1, 2 and 3 end in two, one and no padding characters; 200 and 1001 both leave two bytes
  // over and are long enough to be wrapped below.
  for (std::size_t size : {1u, 2u, 3u, 200u, 1001u}) {
    const auto bytes = base64_sample_bytes(size);
    std::string text = encode_base64(bytes);
    std::vector<std::uint8_t> decoded;
    ASSERT_EQ(decode_base64(text, Base64Rules::strict, decoded), Base64Fault::none) << size;
    EXPECT_EQ(decoded, bytes);
    // Wrapped as mail and PEM tools do, every 76 characters.
    for (std::size_t at = 76; at < text.size(); at += 78) text.insert(at, "\r\n");
    decoded.clear();
    ASSERT_EQ(decode_base64(" " + text + "\t\n", Base64Rules::lenient, decoded), Base64Fault::none) << size;
    EXPECT_EQ(decoded, bytes);
  }
}

// One table for both rules: what each refuses, with the reason.
TEST(Base64, RefusesMalformedTextByItsRules) {
  using F = Base64Fault;
  // Strict rules test the length before the characters: "AAAA\n" has 5 characters and fails on
  // length, while "AAA\nAAAA" has 8 and fails on the newline. Lenient rules drop the blanks first,
  // which leaves 7 in the second text.
  const struct {
    std::string text;
    F lenient;
    F strict;
  } cases[] = {
      {"AB=C", F::character, F::character},
      {"AB!C", F::character, F::character},
      {"A===", F::padding, F::padding},
      {"====", F::padding, F::padding},
      {"AA==AAAA", F::padding_position, F::padding_position},
      {"AAAAAAA", F::length, F::length},
      {"AAA\nAAAA", F::length, F::character},
      {"    AAAA", F::none, F::character},  // leading blanks keep the length a multiple of 4
      {"AAAA\n", F::none, F::length},
      {"AB==", F::none, F::unused_bits},  // "B" leaves bits under the padding
      {"AAB=", F::none, F::unused_bits},
      {"AA==", F::none, F::none},
      {"AAE=", F::none, F::none},
      {"", F::none, F::none},
      {" \n", F::none, F::length},
  };
  for (const auto& c : cases) {
    for (const auto& [rules, want] : {std::pair{Base64Rules::lenient, c.lenient}, std::pair{Base64Rules::strict, c.strict}}) {
      // Starting with two bytes shows that a refusal empties the vector.
      std::vector<std::uint8_t> bytes{1, 2};
      EXPECT_EQ(decode_base64(c.text, rules, bytes), want)
          << '"' << c.text << '"' << (rules == Base64Rules::strict ? " strict" : " lenient");
      if (want != F::none) {
        EXPECT_TRUE(bytes.empty());
      }
    }
  }
  const std::pair<Base64Fault, std::string> texts[] = {
      {F::character, "Invalid base64 payload."},
      {F::padding, "Invalid base64 padding."},
      {F::padding_position, "Invalid base64 padding position."},
      {F::length, "Invalid base64 payload length."},
  };
  for (const auto& [fault, text] : texts) EXPECT_EQ(base64_fault_text(fault), text);
  std::vector<std::uint8_t> bytes;
  EXPECT_EQ(decode_base64("AB==", Base64Rules::lenient, bytes), F::none);  // low bits of a padded group are ignored
  // "A" is 0 and "B" is 1, so the bits are 000000 000001: the first eight make the zero byte and
  // the last four, 0001, are dropped.
  EXPECT_EQ(bytes, std::vector<std::uint8_t>{0});
}

}  // namespace
}  // namespace qor
