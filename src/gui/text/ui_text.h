#pragma once

// Texts of the user interface in the operator's language. A text comes from
// the language file of that language (in QOR_UI_LANG_DIR, else in "lang"
// beside the program), else from the built-in tables, falling back to English.
// Placeholders such as "{count}" come back unchanged for the caller to fill.
// Safe from any thread; each language file is read at most once per process.

#include "gui/text/ui_language.h"
#include "gui/text/ui_text_id.h"

#include <string>

namespace qor::qtui {

// The text of a key; empty for a value outside the enumeration. The language
// is resolved first (system to the system language, unknown values to English).
std::string ui_text(UiTextId id, UiLanguage language);

// The translation of an English source text from the language files'
// "InlineUiText" objects, or the source text itself; "" stays "".
std::string ui_translate_source_text(const std::string& source, UiLanguage language);

}  // namespace qor::qtui
