/*
 * Covers the path from a user's unit token to a formatted size: normalising, parsing, converting
 * through inches and printing. The strict parser reports failure and leaves its output alone,
 * while the forgiving one logs a warning and falls back to inches. The formatting test changes the
 * process locale and has to put it back for the tests that follow.
 */
#include "core/display_units.h"

#include "core/log_test_util.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace qor {
namespace {

TEST(DisplayUnits, TokensAfterNormalisation) {
  const std::pair<const char*, DisplayUnits> accepted[] = {
      {"Millimeters", DisplayUnits::millimeters}, {" mm ", DisplayUnits::millimeters},
      {"milli-meters", DisplayUnits::millimeters}, {"MILLI_METERS", DisplayUnits::millimeters},
      {"In", DisplayUnits::inches},                {"inches", DisplayUnits::inches},
      {"cm", DisplayUnits::centimeters},           {"Centi meter", DisplayUnits::centimeters},
      {"m", DisplayUnits::meters},                 {"METERS\t", DisplayUnits::meters},
  };
  for (const auto& [token, units] : accepted) {
    DisplayUnits out = DisplayUnits::inches;
    EXPECT_TRUE(try_parse_display_units(token, out)) << token;
    EXPECT_EQ(out, units) << token;
  }
  // The output starts as centimeters, so a refused token that still wrote a fallback of inches
  // would show.
  for (const char* token : {"", "mtr", "in.", "millimetres", "metre", "m m."}) {
    DisplayUnits out = DisplayUnits::centimeters;
    EXPECT_FALSE(try_parse_display_units(token, out)) << token;
    EXPECT_EQ(out, DisplayUnits::centimeters);
  }
  // Case, outer blanks, hyphens and underscores go, but the dot stays, which is why "in." is
  // refused above.
  EXPECT_EQ(normalize_language_token(" Pt-BR_x.y\n"), "ptbrx.y");
}

TEST(DisplayUnits, UnknownTokenLogsOnceAndGivesInches) {
  test::CollectedLines lines;
  // The logger is shared by the whole process, so the id is kept to take the sink off again before
  // the collector goes out of scope.
  const auto id = Logger::instance().add_sink(lines.sink());
  EXPECT_EQ(parse_display_units("mm"), DisplayUnits::millimeters);
  EXPECT_EQ(parse_display_units("In"), DisplayUnits::inches);
  EXPECT_EQ(parse_display_units(" Mtr"), DisplayUnits::inches);
  Logger::instance().remove_sink(id);
  const auto texts = lines.texts();
  ASSERT_EQ(texts.size(), 1u);
  // The message quotes the token as it was given, with its leading blank and capital, not the
  // normalised form.
  EXPECT_NE(texts[0].find("[WARN ] DisplayUnits: unknown display_units token ' Mtr'; using in."),
            std::string::npos)
      << texts[0];
}

TEST(DisplayUnits, ConversionsAndNames) {
  EXPECT_DOUBLE_EQ(inches_from_display_units(25.4, DisplayUnits::millimeters), 1.0);
  EXPECT_DOUBLE_EQ(display_units_from_inches(1.0, DisplayUnits::meters), 0.0254);
  // A value with no unit of its own counts as inches, both in the conversion and in the name.
  EXPECT_DOUBLE_EQ(display_units_from_inches(2.0, static_cast<DisplayUnits>(5)), 2.0);
  EXPECT_STREQ(display_units_name(static_cast<DisplayUnits>(5)), "in");
  EXPECT_STREQ(display_units_name(DisplayUnits::centimeters), "cm");
}

TEST(DisplayUnits, FormatSizeIgnoresTheProcessLocale) {
  EXPECT_EQ(format_display_size(10, 5, DisplayUnits::millimeters, 1), "254.0 x 127.0 mm");
  // Nine decimals are cut to six, and in the next check -2 becomes zero, so 2.6 rounds to 3.
  EXPECT_EQ(format_display_size(1, 2, DisplayUnits::inches, 9), "1.000000 x 2.000000 in");
  EXPECT_EQ(format_display_size(2.6, 1.2, DisplayUnits::inches, -2), "3 x 1 in");
  // Each side would need 299 digits in meters, yet the text ends at 95 characters.
  EXPECT_EQ(format_display_size(1e300, 1e300, DisplayUnits::meters, 0).size(), 95u);

  // The returned pointer may be overwritten by later setlocale calls, so the name is copied.
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "C.UTF-8"}) {
    // Locales that are not installed give null and are passed over; German and French ones would
    // print a decimal comma.
    if (!std::setlocale(LC_ALL, name)) continue;
    EXPECT_EQ(format_display_size(10, 5, DisplayUnits::millimeters, 1), "254.0 x 127.0 mm")
        << name;
  }
  std::setlocale(LC_ALL, saved.c_str());
}

}  // namespace
}  // namespace qor
