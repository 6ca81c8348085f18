/*
 * Pins down the small conversions that the update code builds on: UTF-8 to UTF-16 and back, number
 * and size text, file names, paths and URLs. Path failures come back as an empty path plus a
 * message that starts with the caller's label, while URL failures are reported in the result's ok
 * and error fields. The tests share no state.
 */
#include "update/update_helpers.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace qor::update {
namespace {

TEST(UpdateHelpers, TextConversionsAreLenientExceptTheTryForm) {
  const std::string bad = std::string("a") + '\xC3' + "b";
  EXPECT_EQ(utf8_to_wide(bad), u"a\uFFFDb");
  std::u16string out = u"x";
  EXPECT_FALSE(try_utf8_to_wide(bad, out));
  EXPECT_TRUE(try_utf8_to_wide("", out));
  EXPECT_TRUE(out.empty());
  // D0 96 is U+0416; F0 9F 98 80 is U+1F600, which takes two UTF-16 units.
  EXPECT_TRUE(try_utf8_to_wide("\xD0\x96\xF0\x9F\x98\x80", out));
  EXPECT_EQ(out, u"\u0416\U0001F600");
  EXPECT_EQ(utf8_to_wide(""), u"");
  // The lone high surrogate becomes EF BF BD. The literal is split because \xBD followed directly
  // by b would be read as one longer hex escape.
  EXPECT_EQ(wide_to_utf8(std::u16string(u"a") + char16_t(0xD800) + u"b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(wide_to_utf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
}

TEST(UpdateHelpers, NumbersSizesAndNames) {
  EXPECT_EQ(format_wide_int64(-9223372036854775807LL - 1), u"-9223372036854775808");
  EXPECT_EQ(format_wide_int64(0), u"0");
  // Units step by 1024: 1023 stays in bytes, 1536 / 1024 gives 1.5 KB and 3221225472 / 1024^3
  // gives 3.0 GB.
  const std::pair<std::uint64_t, std::u16string> sizes[] = {
      {0, u"0 B"}, {1023, u"1023 B"}, {1536, u"1.5 KB"}, {1048576, u"1.0 MB"}, {3221225472ULL, u"3.0 GB"}};
  for (const auto& [bytes, text] : sizes) EXPECT_EQ(format_byte_size(bytes), text) << bytes;
  EXPECT_TRUE(file_name_equals_ignore_case("/opt/zelvo/ZELVO_Updater", u"zelvo_updater"));
  EXPECT_FALSE(file_name_equals_ignore_case("/opt/zelvo_updater/x", u"zelvo_updater"));
}

TEST(UpdateHelpers, PathsFailWithTheirLabel) {
  std::string error;
  EXPECT_TRUE(path_from_utf8("", "Updater helper", &error).empty());
  EXPECT_EQ(error, "Updater helper path is not valid UTF-8.");
  error.clear();
  EXPECT_TRUE(path_from_utf8("/a/\xFF", "Restart executable", &error).empty());
  EXPECT_EQ(error, "Restart executable path is not valid UTF-8.");

  const auto dir = test::make_temp_dir("norm");
  std::ofstream(dir / "f").put('x');
  error.clear();
  EXPECT_EQ(normalize_update_path(dir / "." / "f", "Update target directory", &error), dir / "f");
  // missing/.. folds away although no such folder exists, and the last part need not exist either.
  EXPECT_EQ(normalize_update_path(dir / "missing" / ".." / "new", "Update target directory", &error), dir / "new");
  EXPECT_TRUE(error.empty());
  EXPECT_TRUE(normalize_update_path("", "Update target directory", &error).empty());
  EXPECT_EQ(error, "Update target directory path cannot be normalized.");
}

TEST(UpdateHelpers, ParseUpdateUrl) {
  struct Case {
    const char* url;
    bool ok;
    std::uint16_t port;
    std::u16string host;
    std::u16string path;
    const char* error;
  };
  // The port reads 443 on the failures too. The http row keeps its host and path because the
  // scheme is judged after parsing, whereas 99999 is above the 16-bit limit of 65535 and fails the
  // parse itself.
  const Case cases[] = {
      {"  https://cdn.example  ", true, 443, u"cdn.example", u"/", ""},
      {"https://cdn.example:8443/a?x=1#f", true, 8443, u"cdn.example", u"/a?x=1#f", ""},
      {"https://cdn.example?x=1", true, 443, u"cdn.example", u"/?x=1", ""},
      {"http://cdn.example/a", false, 443, u"cdn.example", u"/a", "Update URL must use HTTPS"},
      {"   ", false, 443, u"", u"", "Invalid URL"},
      {"cdn.example/a", false, 443, u"", u"", "Cannot parse update URL"},
      {"https://cdn.example:99999/", false, 443, u"", u"", "Cannot parse update URL"},
      {"https:///a", false, 443, u"", u"", "Update URL host is empty"},
  };
  for (const Case& c : cases) {
    const ParsedUpdateUrl r = parse_update_url(c.url);
    EXPECT_EQ(r.ok, c.ok) << c.url;
    EXPECT_EQ(r.error, c.error) << c.url;
    EXPECT_EQ(r.port, c.port) << c.url;
    EXPECT_EQ(r.host, c.host) << c.url;
    EXPECT_EQ(r.path, c.path) << c.url;
  }
  EXPECT_FALSE(parse_update_url("http://h/").https);
}

}  // namespace
}  // namespace qor::update
