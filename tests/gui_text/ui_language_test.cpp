// Tokens, codes and names of the UI languages, and the system language.

#include "gui/text/system_ui_language.h"
#include "gui/text/ui_language.h"
#include "gui/text/ui_text.h"
#include "gui_text/language_folder.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace qor::qtui {
namespace {

using test::LanguageFolderTest;

// These tests follow a UI language from a typed token, a stored number or the locale variables to
// a UiLanguage value, and from there to its code and display name. Value 0 means the system
// language, which is looked up in the environment when it is resolved. The conversions run without
// a fixture, while tests that need language files or the process environment use
// LanguageFolderTest.
TEST(ParseUiLanguage, MatchesNormalisedTokensOnly) {
  // The numbers are the enum values, and 0 is also the answer for an unknown token. Case, outer
  // blanks and the choice of "_" or "-" do not matter, so " ZH_cn " gives 5, and "e n" is still
  // read as "en". Neither prefixes nor regions match by rule: "russ" and "en-US" give 0.
  const std::pair<const char*, int> cases[] = {
      {"en", 1}, {"ENG", 1}, {"English", 1},
      {"ru", 2}, {"rus", 2}, {"Russian", 2}, {"RU_test", 2}, {"russian-test", 2}, {"ru-QA", 2},
      {"fr", 3}, {"fra", 3}, {"French", 3},
      {"es", 4}, {"spa", 4}, {"Spanish", 4},
      {"zh", 5}, {" ZH_cn ", 5}, {"Chinese", 5}, {"Simplified-Chinese", 5}, {"\tzh-CN\n", 5},
      {"en-US", 0}, {"", 0}, {"system", 0}, {"de", 0}, {"russ", 0}, {"e n", 1},
  };
  for (const auto& [token, value] : cases) {
    EXPECT_EQ(static_cast<int>(parse_ui_language(token)), value) << "'" << token << "'";
  }
}

TEST(UiLanguageCode, TokensRoundTripAndOutsideValuesAreSystem) {
  for (UiLanguage language : ui_language_list()) {
    // For system this would hold with any unknown code, since those parse to 0 as well; the check
    // of "system" below pins the text itself.
    EXPECT_EQ(parse_ui_language(ui_language_code(language)), language) << ui_language_code(language);
  }
  EXPECT_STREQ(ui_language_code(UiLanguage::system), "system");
  EXPECT_STREQ(ui_language_code(UiLanguage::chinese), "zh");
  EXPECT_STREQ(ui_language_code(static_cast<UiLanguage>(9)), "system");
  EXPECT_STREQ(ui_language_code(static_cast<UiLanguage>(-1)), "system");
}

TEST(UiLanguageValues, SanitizeListAndResolve) {
  for (int v = 0; v <= 5; ++v) EXPECT_EQ(static_cast<int>(sanitize_ui_language(v)), v);
  // Numbers outside 0 to 5 become English here, whereas ui_language_code answers "system" for
  // them.
  for (int v : {-1, 6, 9}) EXPECT_EQ(sanitize_ui_language(v), UiLanguage::english) << v;

  // The order counts too, as the vectors are compared element by element.
  const std::vector<UiLanguage> expected = {UiLanguage::system, UiLanguage::english,
                                            UiLanguage::russian, UiLanguage::french,
                                            UiLanguage::spanish, UiLanguage::chinese};
  EXPECT_EQ(ui_language_list(), expected);

  // Resolving is no range check: even 9 passes through unchanged. Value 0 is left out because its
  // result depends on the environment.
  for (int v : {1, 2, 5, 9}) {
    EXPECT_EQ(static_cast<int>(ui_language_resolve(static_cast<UiLanguage>(v))), v) << v;
  }
}

TEST_F(LanguageFolderTest, DisplayNamesComeFromTheTextLanguage) {
  EXPECT_EQ(ui_language_display_name(UiLanguage::system, UiLanguage::english), "System default");
  EXPECT_EQ(ui_language_display_name(UiLanguage::russian, UiLanguage::english), "Russian");
  EXPECT_EQ(ui_language_display_name(UiLanguage::chinese, UiLanguage::english), "Chinese");
  // A value outside the list is named as English, in line with sanitize_ui_language.
  EXPECT_EQ(ui_language_display_name(static_cast<UiLanguage>(7), UiLanguage::english), "English");

  // The lookups above asked only for English texts, so ru.json is still unread and this file
  // counts.
  write_file("ru.json", R"({"LanguageSpanish":"Испанский"})");
  EXPECT_EQ(ui_language_display_name(UiLanguage::spanish, UiLanguage::russian), "Испанский");
  EXPECT_EQ(ui_language_display_name(UiLanguage::spanish, UiLanguage::english), "Spanish");
}

TEST(SystemUiLanguage, FollowsTheMessageLocale) {
  struct Case {
    std::map<std::string, std::string> env;
    UiLanguage expected;
  };
  // The first non-empty one of LC_ALL, LC_MESSAGES and LANG sets the locale. If it is C or POSIX,
  // or none is set, the answer is English and LANGUAGE is ignored. Otherwise LANGUAGE goes first,
  // with empty entries skipped: ":es_MX:ru" gives Spanish although LANG is German. A locale
  // without a UI language, such as de_DE, gives English.
  const Case cases[] = {
      {{}, UiLanguage::english},
      {{{"LANG", "ru_RU.UTF-8"}}, UiLanguage::russian},
      {{{"LANG", "de_DE.UTF-8"}}, UiLanguage::english},
      {{{"LANG", "ZH_TW"}}, UiLanguage::chinese},
      {{{"LANG", "es"}}, UiLanguage::spanish},
      {{{"LANG", "fr@euro"}}, UiLanguage::french},
      {{{"LANGUAGE", "fr:en"}, {"LANG", "de_DE.UTF-8"}}, UiLanguage::french},
      {{{"LANGUAGE", ":es_MX:ru"}, {"LANG", "de_DE.UTF-8"}}, UiLanguage::spanish},
      {{{"LANGUAGE", "en"}, {"LANG", "ru_RU.UTF-8"}}, UiLanguage::english},
      {{{"LANGUAGE", ""}, {"LANG", "ru_RU.UTF-8"}}, UiLanguage::russian},
      {{{"LC_ALL", "C"}, {"LANG", "es_ES.UTF-8"}}, UiLanguage::english},
      {{{"LANGUAGE", "ru"}, {"LC_ALL", "C"}}, UiLanguage::english},
      {{{"LANGUAGE", "ru"}, {"LANG", "POSIX"}}, UiLanguage::english},
      {{{"LANGUAGE", "ru"}, {"LANG", "C.UTF-8"}}, UiLanguage::english},
      {{{"LANGUAGE", "ru"}}, UiLanguage::english},
      {{{"LC_ALL", ""}, {"LC_MESSAGES", "zh_CN.UTF-8"}, {"LANG", "fr_FR"}}, UiLanguage::chinese},
      {{{"LC_ALL", "ru_RU"}, {"LC_MESSAGES", "C"}, {"LANG", "C"}}, UiLanguage::russian},
      {{{"LC_MESSAGES", "es_ES"}, {"LANG", "C"}}, UiLanguage::spanish},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& [name, value] : c.env) shown += name + "=" + value + " ";
    // A missing variable reads as an empty string, so the function cannot tell unset from empty.
    // The real process environment plays no part.
    const auto env = [&c](const char* name) {
      const auto it = c.env.find(name);
      return it == c.env.end() ? std::string() : it->second;
    };
    EXPECT_EQ(system_ui_language_from_environment(env), c.expected) << shown;
  }
}

// Language 0 asks the process environment on every call, never a cached answer.
TEST_F(LanguageFolderTest, SystemLanguageIsReadOnEveryCall) {
  // These variables outrank LANG, so values left from the machine running the test would decide
  // the result.
  env().set("LC_ALL", std::nullopt).set("LC_MESSAGES", std::nullopt).set("LANGUAGE", std::nullopt);
  env().set("LANG", "ru_RU.UTF-8");
  EXPECT_EQ(ui_language_resolve(UiLanguage::system), UiLanguage::russian);
  EXPECT_EQ(ui_text(UiTextId::CommonCancel, UiLanguage::system), "Отмена");

  // There is no catalogue reset here: the language is chosen anew even though loaded texts stay
  // remembered.
  env().set("LANG", "de_DE.UTF-8");
  EXPECT_EQ(ui_language_resolve(UiLanguage::system), UiLanguage::english);
  EXPECT_EQ(ui_text(UiTextId::CommonCancel, UiLanguage::system), "Cancel");

  env().set("LANGUAGE", "fr:en");
  EXPECT_EQ(ui_language_resolve(UiLanguage::system), UiLanguage::french);

  // LC_ALL=C switches LANGUAGE off, so "ru" has no effect.
  env().set("LANGUAGE", "ru").set("LC_ALL", "C");
  EXPECT_EQ(ui_language_resolve(UiLanguage::system), UiLanguage::english);

  // LC_ALL and LANGUAGE must go first, or they would still win over the Spanish LANG.
  env().set("LC_ALL", std::nullopt).set("LANGUAGE", std::nullopt).set("LANG", "es_ES.UTF-8");
  // No Spanish text has been asked for yet, so the file is read at the next lookup.
  write_file("es.json", R"({"InlineUiText":{"Save":"Guardar"}})");
  EXPECT_EQ(ui_translate_source_text("Save", UiLanguage::system), "Guardar");
}

}  // namespace
}  // namespace qor::qtui
