/*
 * Checks how a copy count is taken from a file name, with the text helpers and JSON section behind
 * it. A name loses its directories and last extension, is searched for a marker word with a number
 * beside it, and yields a count clamped between two limits, or nothing. The marker list and
 * position come from a settings record. The tests share no state and start from default records,
 * in which the feature is off.
 */
#include "settings/filename_copies.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qor {
namespace {

using json = nlohmann::json;

// Leaves the three default markers in place, so the cases can match both the English and the
// Cyrillic words.
FilenameCopiesSettings enabled(FilenameCopiesPosition position = FilenameCopiesPosition::marker_before_number) {
  FilenameCopiesSettings s;
  s.enabled = true;
  s.position = position;
  return s;
}

TEST(FilenameCopies, MarkerBeforeNumber) {
  const FilenameCopiesSettings s = enabled();
  struct Case {
    std::string name;
    std::optional<int> count;
  };
  // One separator may stand between marker and number, but not two: copies_20 gives 20, copies__20
  // nothing. The marker may end a longer word, as in photocopies. A count of 0 is raised to 1, and
  // thirty nines end at 999 instead of overflowing. In "art.copies 5" the part after the dot is
  // dropped as the extension, so no marker is left. A malformed byte rejects the name.
  const Case cases[] = {
      {"Logo copies 20.png", 20},
      {"Logo copies20.png", 20},
      {"Logo copies_20.png", 20},
      {"Logo copies__20.png", std::nullopt},
      {"Logo copiesx20.png", std::nullopt},
      {"Logo copies.png", std::nullopt},
      {"LOGO COPIES 7.png", 7},
      {"a copies 5 b copies 9", 5},
      {"photocopies 4.png", 4},
      {"\xD0\x9A\xD0\x9E\xD0\x9F\xD0\x98\xD0\x98 12.png", 12},   // КОПИИ 12
      {"\xD0\x9A\xD0\xBE\xD0\xBF\xD0\xB8\xD0\xB9-5.png", 5},     // Копий-5
      {"copies 0.png", 1},
      {"copies 007.png", 7},
      {"copies " + std::string(30, '9'), 999},
      {"art.copies 5", std::nullopt},
      {"copies 5.tar.gz", 5},
      {"/srv/in/copies 3/logo.png", std::nullopt},
      {"/srv/in/logo copies 3.png", 3},
      {"C:\\in\\logo copies 8.png", 8},
      {"copies 5\xFF.png", std::nullopt},
      {"copies 5\xE0\x80\x80.png", std::nullopt},  // overlong form
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(copies_from_file_name(c.name, s, 1, 999), c.count) << c.name;
  // The limits are passed in reverse here, and 1500 still comes out as 999.
  EXPECT_EQ(copies_from_file_name("copies 1500", s, 999, 1), 999);
}

TEST(FilenameCopies, NumberBeforeMarker) {
  const FilenameCopiesSettings s = enabled(FilenameCopiesPosition::number_before_marker);
  struct Case {
    const char* name;
    std::optional<int> count;
  };
  // The earliest marker in the name decides, not the first in the list: the Cyrillic one wins over
  // "copies" and gives 3, not 4.
  const Case cases[] = {
      {"Logo 20 copies.png", 20},
      {"20copies.png", 20},
      {"x-copies.png", std::nullopt},
      {" copies.png", std::nullopt},
      {"3 \xD0\xBA\xD0\xBE\xD0\xBF\xD0\xB8\xD0\xB8 4 copies", 3},
      {"Logo 20 copies 30.png", 20},
  };
  for (const Case& c : cases) EXPECT_EQ(copies_from_file_name(c.name, s, 1, 999), c.count) << c.name;
}

TEST(FilenameCopies, OffOrNoMarkers) {
  FilenameCopiesSettings s;
  EXPECT_EQ(copies_from_file_name("Logo copies 20.png", s, 1, 999), std::nullopt);
  s = enabled();
  // Blank markers must be discarded, since an empty one taken literally would match at any point
  // in the name.
  s.markers = {"  ", ""};
  EXPECT_EQ(copies_from_file_name("Logo copies 20.png", s, 1, 999), std::nullopt);
}

TEST(FilenameCopies, MarkerListsAndStem) {
  EXPECT_EQ(parse_copies_marker_list(" copies ,copies;Extra "), (std::vector<std::string>{"copies", "Extra"}));
  // Duplicates are found without regard to case, and the first spelling is the one kept.
  EXPECT_EQ(parse_copies_marker_list("copies, \xD0\xBA\xD0\xBE\xD0\xBF\xD0\xB8\xD0\xB8;Copies"),
            (std::vector<std::string>{"copies", "\xD0\xBA\xD0\xBE\xD0\xBF\xD0\xB8\xD0\xB8"}));
  EXPECT_EQ(normalize_copies_markers({"Copies", "copies", "bad\xC0"}), std::vector<std::string>{"Copies"});
  EXPECT_EQ(parse_copies_marker_position("Number-Before"), FilenameCopiesPosition::number_before_marker);
  EXPECT_EQ(parse_copies_marker_position("after"), FilenameCopiesPosition::marker_before_number);
  EXPECT_EQ(file_stem_text("/a/b.tar.gz"), "b.tar");
  // A leading dot does not start an extension, and a path that ends in a slash comes back whole.
  EXPECT_EQ(file_stem_text("/a/.hidden"), ".hidden");
  EXPECT_EQ(file_stem_text("/a/.."), "..");
  EXPECT_EQ(file_stem_text("/a/name."), "name");
  EXPECT_EQ(file_stem_text("/a/"), "/a/");
  std::vector<char32_t> cps;
  EXPECT_TRUE(utf8_to_folded_code_points("\xD0\x81Z", cps));
  EXPECT_EQ(cps, (std::vector<char32_t>{0x0451, U'z'}));
  EXPECT_FALSE(utf8_to_folded_code_points("\xED\xA0\x80", cps));  // surrogate
  // A failed call also clears the two code points left by the successful one above.
  EXPECT_TRUE(cps.empty());
  // These bytes would decode to U+110000, one above the last Unicode code point; the next input
  // stops one byte short.
  EXPECT_FALSE(utf8_to_folded_code_points("\xF4\x90\x80\x80", cps));
  EXPECT_FALSE(utf8_to_folded_code_points("\xE2\x82", cps));
  EXPECT_FALSE(is_letter_or_digit_code_point(0x00E9));  // é counts as a separator
}

TEST(FilenameCopies, JsonSection) {
  FilenameCopiesSettings s;
  std::string error;
  ASSERT_TRUE(read_filename_copies_json(json::parse(R"({"markers":" copies ,copies;Extra "})"), s, &error));
  EXPECT_EQ(s.markers, (std::vector<std::string>{"copies", "Extra"}));
  // An empty array really empties the list; it does not bring the default markers back.
  ASSERT_TRUE(read_filename_copies_json(json::parse(R"({"markers":[]})"), s, &error));
  EXPECT_TRUE(s.markers.empty());

  s = {};
  s.enabled = true;
  ASSERT_TRUE(read_filename_copies_json(json::parse(R"({"position":"Number-Before"})"), s, &error));
  // Keys absent from the document leave their fields as they were, so the flag set by hand
  // survives.
  EXPECT_TRUE(s.enabled);
  EXPECT_EQ(s.markers.size(), 3u);
  EXPECT_EQ(s.position, FilenameCopiesPosition::number_before_marker);

  struct Case {
    const char* doc;
    const char* message;
  };
  const Case cases[] = {
      {R"({"markers":5})", "filename_copies.markers must be a string or array."},
      {R"({"markers":null})", "filename_copies.markers must be a string or array."},
      {R"({"markers":["a",1]})", "filename_copies.markers[1] must be a string."},
      {R"({"enabled":"yes"})", "filename_copies.enabled must be a boolean."},
      {R"({"position":2})", "filename_copies.position must be a string."},
      {R"("copies")", "filename_copies must be an object."},
  };
  for (const Case& c : cases) {
    FilenameCopiesSettings t;
    EXPECT_FALSE(read_filename_copies_json(json::parse(c.doc), t, &error)) << c.doc;
    EXPECT_EQ(error, c.message);
    // A refused section must leave the record untouched, even where a good entry such as "a"
    // precedes the bad one.
    EXPECT_EQ(t, FilenameCopiesSettings{});
  }
  FilenameCopiesSettings big;
  EXPECT_FALSE(read_filename_copies_json(json{{"markers", std::string(32769, 'a')}}, big, &error));
  EXPECT_EQ(error, "filename_copies.markers is too large.");

  const json w = write_filename_copies_json(FilenameCopiesSettings{});
  EXPECT_EQ(w.dump(), "{\"enabled\":false,\"markers\":[\"copies\",\"\xD0\xBA\xD0\xBE\xD0\xBF\xD0\xB8\xD0\xB8\","
                      "\"\xD0\xBA\xD0\xBE\xD0\xBF\xD0\xB8\xD0\xB9\"],\"position\":\"marker_before_number\"}");
}

}  // namespace
}  // namespace qor
