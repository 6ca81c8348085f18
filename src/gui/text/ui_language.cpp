/*
 * Converts the UI language between its settings token, its stored number, its short code and its
 * displayed name. The functions keep no state of their own. They differ in what they do with a
 * value they don't know: parsing falls back to the system language, sanitizing and naming fall
 * back to English, and resolving passes it through.
 */
#include "gui/text/ui_language.h"

#include "core/display_units.h"
#include "gui/text/system_ui_language.h"
#include "gui/text/ui_text.h"

#include <string_view>

namespace qor::qtui {

UiLanguage parse_ui_language(const std::string& token) {
  struct Entry {
    std::string_view token;
    UiLanguage language;
  };
  // Entries must be written the way normalize_language_token leaves a token, or they can never
  // match: "zh-CN" arrives here as "zhcn".
  static constexpr Entry kTokens[] = {
      {"en", UiLanguage::english},       {"eng", UiLanguage::english},
      {"english", UiLanguage::english},  {"ru", UiLanguage::russian},
      {"rus", UiLanguage::russian},      {"russian", UiLanguage::russian},
      {"rutest", UiLanguage::russian},   {"russiantest", UiLanguage::russian},
      {"ruqa", UiLanguage::russian},     {"fr", UiLanguage::french},
      {"fra", UiLanguage::french},       {"french", UiLanguage::french},
      {"es", UiLanguage::spanish},       {"spa", UiLanguage::spanish},
      {"spanish", UiLanguage::spanish},  {"zh", UiLanguage::chinese},
      {"zhcn", UiLanguage::chinese},     {"chinese", UiLanguage::chinese},
      {"simplifiedchinese", UiLanguage::chinese},
  };
  const std::string normalized = normalize_language_token(token);
  for (const Entry& entry : kTokens) {
    if (normalized == entry.token) return entry.language;
  }
  return UiLanguage::system;
}

// The catalogue appends ".json" to this code to find a language's file, so changing a code here
// also changes which file is opened.
const char* ui_language_code(UiLanguage language) {
  switch (language) {
    case UiLanguage::english: return "en";
    case UiLanguage::russian: return "ru";
    case UiLanguage::french: return "fr";
    case UiLanguage::spanish: return "es";
    case UiLanguage::chinese: return "zh";
    default: return "system";
  }
}

UiLanguage ui_language_resolve(UiLanguage language) {
  // Only 0 is replaced. A stored 9 comes back as 9, so a caller that needs one of the five
  // languages has to check the range itself.
  return language == UiLanguage::system ? user_default_ui_language() : language;
}

UiLanguage sanitize_ui_language(int stored) {
  // The range is checked on the plain integer before the cast: 0 stays system, while -1 and 6
  // become English.
  return stored >= 0 && stored <= 5 ? static_cast<UiLanguage>(stored) : UiLanguage::english;
}

std::vector<UiLanguage> ui_language_list() {
  return {UiLanguage::system, UiLanguage::english, UiLanguage::russian,
          UiLanguage::french, UiLanguage::spanish, UiLanguage::chinese};
}

std::string ui_language_display_name(UiLanguage language, UiLanguage text_language) {
  // This start value serves English as well as numbers outside the enumeration, which both reach
  // the default branch below.
  UiTextId id = UiTextId::LanguageEnglish;
  switch (language) {
    case UiLanguage::system: id = UiTextId::LanguageSystem; break;
    case UiLanguage::russian: id = UiTextId::LanguageRussian; break;
    case UiLanguage::french: id = UiTextId::LanguageFrench; break;
    case UiLanguage::spanish: id = UiTextId::LanguageSpanish; break;
    case UiLanguage::chinese: id = UiTextId::LanguageChinese; break;
    default: break;
  }
  return ui_text(id, text_language);
}

}  // namespace qor::qtui
