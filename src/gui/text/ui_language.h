#pragma once

// The operator's UI language: the token kept in the settings ("ui_language"),
// the choice to follow the system, and the names shown in the language list.

#include <string>
#include <vector>

namespace qor::qtui {

// Stored and compared as its integer value; values outside 0..5 can reach the
// functions below from old or hand-edited settings and are handled there.
enum class UiLanguage : int {
  system = 0,  // follow the user's system UI language
  english = 1,
  russian = 2,
  french = 3,
  spanish = 4,
  chinese = 5,
};

// Lower-cases the token and drops white space, "-" and "_", then matches it
// exactly ("en", "rus", "zhcn", "simplifiedchinese", ...). Anything unknown,
// "system" and "" give UiLanguage::system.
UiLanguage parse_ui_language(const std::string& token);

// "en", "ru", "fr", "es", "zh"; "system" for 0 and any value outside 1..5.
const char* ui_language_code(UiLanguage language);

// system becomes the user's system UI language (asked again on every call);
// every other value is returned unchanged.
UiLanguage ui_language_resolve(UiLanguage language);

// Keeps 0..5; anything else becomes English.
UiLanguage sanitize_ui_language(int stored);

// The choices of the language list, in its order: system, then 1 to 5.
std::vector<UiLanguage> ui_language_list();

// The name of `language` written in `text_language` (the catalogue texts
// LanguageSystem ... LanguageChinese); values outside 0..5 are named English.
std::string ui_language_display_name(UiLanguage language, UiLanguage text_language);

}  // namespace qor::qtui
