/*
 * Checks the conversions between UTF-8, UTF-16 and some code pages, along with the repair of
 * broken UTF-8, the mojibake test and the reading of environment variables. Two policies appear
 * side by side: the strict functions return an empty string for bad input, while
 * replace_invalid_utf8 and multibyte_to_wide put in U+FFFD and go on. Bytes are written as escapes
 * so that the expected values do not depend on the encoding of the source.
 */
#include "core/text_encoding.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace qor {
namespace {

TEST(TextEncoding, StrictUtf8RejectsEveryInvalidForm) {
  // Covers a lead byte without its continuation, a lone continuation, overlong forms, a surrogate,
  // a value above U+10FFFF, a five-byte form, and sequences cut at the end.
  for (const char* bad : {"\xC3\x28", "\x80", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                          "\xF8\x88\x80\x80\x80", "\xFF", "ok\xE2\x82", "\xF0\x9F\x98", "a\xC3"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(bad)));
    // All or nothing: the "ok" before a cut sequence is not returned either.
    EXPECT_TRUE(utf8_to_wide(bad).empty());
    EXPECT_FALSE(is_valid_utf8(bad));
  }
  // Valid empty text gives the same empty result as bad text, so only is_valid_utf8 tells them
  // apart.
  EXPECT_TRUE(utf8_to_wide("").empty());
  EXPECT_TRUE(is_valid_utf8(""));
}

TEST(TextEncoding, RoundTripsAcrossAllLengths) {
  // A, é (2 bytes), € (3), U+FFFF and U+D7FF at the edges, 😀 (4, a surrogate pair), U+10FFFF.
  const std::string text = "A\xC3\xA9\xE2\x82\xAC\xEF\xBF\xBF\xED\x9F\xBF\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF";
  const std::u16string wide = utf8_to_wide(text);
  // Seven characters become nine units, as the two above U+FFFF take a pair each. U+1F600 less
  // 0x10000 is 0xF600: its upper ten bits 0x3D give D83D, its lower ten 0x200 give DE00.
  EXPECT_EQ(wide, (std::u16string{u'A', 0x00E9, 0x20AC, 0xFFFF, 0xD7FF, 0xD83D, 0xDE00, 0xDBFF, 0xDFFF}));
  EXPECT_EQ(wide_to_utf8(wide), text);
  EXPECT_TRUE(is_valid_utf8(text));
}

TEST(TextEncoding, ReplacesEachInvalidSubpartWithOneReplacementCharacter) {
  const std::string fffd = "\xEF\xBF\xBD";
  const struct {
    // Held as std::string with an explicit length where needed, because a plain C string would end
    // at the NUL in the second row.
    std::string in;
    std::string out;
  } cases[] = {
      {"plain A\xC3\xA9\xF0\x9F\x98\x80", "plain A\xC3\xA9\xF0\x9F\x98\x80"},  // valid text is kept
      {std::string("a\0b", 3), std::string("a\0b", 3)},                            // NUL is kept
      {"\xFF", fffd},
      {"a\xC3", "a" + fffd},                   // cut at the end (a prefix cut mid-character)
      {"\xE2\x82x", fffd + "x"},              // one mark for the whole cut sequence
      {"\xC0\xAF", fffd + fffd},              // overlong: two invalid lead bytes
      {"\xED\xA0\x80", fffd + fffd + fffd},  // an encoded surrogate
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(replace_invalid_utf8(c.in), c.out);
  }
}

TEST(TextEncoding, StopsAtTheFirstNul) {
  // The length of 5 puts the NUL inside the string, and the conversion still ends there as it
  // would for a C string.
  EXPECT_EQ(utf8_to_wide(std::string("ab\0cd", 5)), u"ab");
  EXPECT_TRUE(utf8_to_wide(std::string("\0ab", 3)).empty());
  // A leading NUL makes the text invalid here, although the empty string is valid.
  EXPECT_FALSE(is_valid_utf8(std::string("\0ab", 3)));
  EXPECT_EQ(wide_to_utf8(std::u16string(u"ab\0cd", 5)), "ab");
}

TEST(TextEncoding, UnpairedSurrogatesGiveEmpty) {
  // A high surrogate alone, one at the end, a low one first, and a high one separated from its low
  // one. Each empties the whole result, the letter "a" included.
  for (const std::u16string& bad : {std::u16string{0xD800}, std::u16string{u'a', 0xD83D}, std::u16string{0xDE00, u'a'},
                                    std::u16string{0xD83D, u'a', 0xDE00}}) {
    EXPECT_TRUE(wide_to_utf8(bad).empty());
  }
  EXPECT_TRUE(wide_to_utf8(u"").empty());
}

TEST(TextEncoding, Mojibake) {
  const char* sequences[] = {"\xC3\x90", "\xC3\x91", "\xC3\x83", "\xC3\x82", "\xC3\xAF\xC2\xBB\xC2\xBF",
                             "\xC3\xA2\xE2\x82\xAC\xE2\x80\x9D", "\xC3\xA2\xE2\x82\xAC\xE2\x80\x9C",
                             "\xC3\xA2\xE2\x82\xAC\xCB\x9C", "\xC3\xA2\xE2\x82\xAC\xE2\x84\xA2",
                             "\xC3\xA2\xE2\x82\xAC\xC5\x93", "\xC3\xA2\xE2\x82\xAC\xC2\x9D", "\xEF\xBF\xBD",
                             "\xD0?", "\xD1?"};
  for (const char* seq : sequences) {
    SCOPED_TRACE(testing::PrintToString(std::string(seq)));
    // The sequence stands in the middle of other text, so a check of only the start or end would
    // fail.
    EXPECT_TRUE(looks_like_mojibake(std::string("text ") + seq + " text"));
  }
  EXPECT_FALSE(looks_like_mojibake(""));
  EXPECT_FALSE(looks_like_mojibake("plain ASCII text"));
  // "Привет, мир" correctly encoded: lead bytes D0/D1 with continuation bytes.
  EXPECT_FALSE(looks_like_mojibake("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xD0\xBC\xD0\xB8\xD1\x80"));
  // A capital Ã in correct text is still flagged, as the table says.
  EXPECT_TRUE(looks_like_mojibake("S\xC3\x83O PAULO"));
}

TEST(TextEncoding, MojibakeIsWhatDoubleEncodingLeaves) {
  // "Привет" read as Windows-1252 and encoded again is caught; so is an em dash.
  auto double_encode = [](const std::string& utf8) { return wide_to_utf8(multibyte_to_wide(utf8, kCodePageWindows1252)); };
  EXPECT_TRUE(looks_like_mojibake(double_encode("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82")));
  EXPECT_EQ(double_encode("\xE2\x80\x94"), "\xC3\xA2\xE2\x82\xAC\xE2\x80\x9D");
  EXPECT_EQ(double_encode("\xE2\x80\x99"), "\xC3\xA2\xE2\x82\xAC\xE2\x84\xA2");
}

// The first literal is split after \x28 because the following "b" is a hex digit and would join
// the escape. In it C3 and 80 give one mark each, and the cut E2 82 gives one for both bytes.
TEST(TextEncoding, CodePages) {
  // Invalid UTF-8 becomes replacement characters, one per maximal invalid subpart.
  EXPECT_EQ(multibyte_to_wide("a\xC3\x28" "b\x80\xE2\x82", kCodePageUtf8),
            (std::u16string{u'a', 0xFFFD, u'(', u'b', 0xFFFD, 0xFFFD}));
  // The system code page is taken as UTF-8.
  EXPECT_EQ(multibyte_to_wide("\xC3\xA9", kCodePageSystem), u"\u00E9");
  // The last byte, 0x98, has no character in this code page and passes through as U+0098. The same
  // goes for 0x81 in Windows-1252 below.
  EXPECT_EQ(multibyte_to_wide("\xC0\xDF\xE0\xFF\xA8\xB8\x98", kCodePageWindows1251),
            (std::u16string{0x0410, 0x042F, 0x0430, 0x044F, 0x0401, 0x0451, 0x0098}));
  EXPECT_EQ(multibyte_to_wide("\x80\x9F\xE9\x81", kCodePageWindows1252), (std::u16string{0x20AC, 0x0178, 0x00E9, 0x0081}));
  EXPECT_EQ(multibyte_to_wide("\xE9", kCodePageLatin1), u"\u00E9");
  EXPECT_EQ(multibyte_to_wide("a\xE9", kCodePageAscii), (std::u16string{u'a', 0xFFFD}));
  // An unknown code page gives an empty result, with no fallback to another one.
  EXPECT_TRUE(multibyte_to_wide("abc", 12345).empty());
  EXPECT_TRUE(multibyte_to_wide("", kCodePageUtf8).empty());
}

TEST(TextEncoding, EnvironmentVariables) {
  setenv("ZELVO_TEST_ENV", "\xD0\x96 value", 1);
  EXPECT_EQ(get_environment_utf8("ZELVO_TEST_ENV"), "\xD0\x96 value");
  setenv("ZELVO_TEST_ENV", "", 1);
  EXPECT_EQ(get_environment_utf8("ZELVO_TEST_ENV"), "");
  // A value that is not valid UTF-8 reads as empty, just like an unset or empty variable, so a
  // caller cannot tell these cases apart.
  setenv("ZELVO_TEST_ENV", "bad \xFF", 1);
  EXPECT_EQ(get_environment_utf8("ZELVO_TEST_ENV"), "");
  unsetenv("ZELVO_TEST_ENV");
  EXPECT_EQ(get_environment_utf8("ZELVO_TEST_ENV"), "");
  EXPECT_EQ(get_environment_utf8(""), "");
  EXPECT_EQ(get_environment_utf8("ZELVO_\xFF"), "");
  // An environment name cannot contain "=", so this must not match the start of a PATH entry.
  EXPECT_EQ(get_environment_utf8("PATH=x"), "");
}

}  // namespace
}  // namespace qor
