#pragma once

// The language files behind ui_text: one catalogue per language file, each
// loaded at most once per process under one mutex. Internal to the text
// library; tests reach the folder rule and the reset through here.

#include "gui/text/ui_language.h"

#include <string>

namespace qor::qtui {

// QOR_UI_LANG_DIR when set and not empty, used unchanged; else "lang" in the
// program's folder; "" when the program's own path cannot be read, meaning
// there is no language folder and only the built-in tables answer.
std::string ui_lang_dir();

// Loads the file of `language` (values outside 2..5 use "en.json") unless
// that was already tried, then looks the key name or the English source text
// up in it. Null when the file has no text for it.
const std::string* ui_catalogue_text_by_key(UiLanguage language, const std::string& key_name);
const std::string* ui_catalogue_text_by_source(UiLanguage language, const std::string& source);

// Forgets what every language file gave, so the next request reads the file
// again. For tests only: not safe while other threads ask for texts.
void ui_catalogue_reset_for_tests();

}  // namespace qor::qtui
