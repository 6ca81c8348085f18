/*
 * Finds interface texts by key or by English source text. Both entry points first settle on a
 * concrete language, so the catalogue and the built-in tables are not asked for "system". A keyed
 * text is sought in one language's file and table, then once more in English if that gave nothing.
 * A source text is sought in the files only and stands for itself when none has it. The catalogue
 * hands out pointers into its maps, and the texts are copied before they are returned.
 */
#include "gui/text/ui_text.h"

#include "gui/text/builtin_texts.h"
#include "gui/text/system_ui_language.h"
#include "gui/text/ui_catalogue.h"

namespace qor::qtui {
namespace {

// A concrete language: system resolved, unknown values read as English.
UiLanguage concrete_language(UiLanguage language) {
  // Asked again for each text, so a change of the environment shows in the next request.
  if (language == UiLanguage::system) return user_default_ui_language();
  const int value = static_cast<int>(language);
  return value >= 1 && value <= 5 ? language : UiLanguage::english;
}

bool is_language_name(UiTextId id) {
  switch (id) {
    case UiTextId::LanguageSystem:
    case UiTextId::LanguageEnglish:
    case UiTextId::LanguageRussian:
    case UiTextId::LanguageFrench:
    case UiTextId::LanguageSpanish:
    case UiTextId::LanguageChinese: return true;
    default: return false;
  }
}

// One attempt in one language. An empty result tells ui_text that neither the file nor the table
// has the text.
std::string ui_text_lookup(UiTextId id, UiLanguage language) {
  // The language list must stay readable whatever an English file says, so
  // "en.json" never renames the languages.
  if (language == UiLanguage::english && is_language_name(id)) {
    return std::string(builtin_english_text(id));
  }
  if (const std::string* text = ui_catalogue_text_by_key(language, std::string(ui_text_key_name(id)))) {
    return *text;
  }
  // Only Russian has a table of its own. French, Spanish and Chinese get the built-in English text
  // here, so the second attempt in ui_text matters for Russian keys its table does not cover.
  return std::string(language == UiLanguage::russian ? builtin_russian_text(id)
                                                     : builtin_english_text(id));
}

}  // namespace

std::string ui_text(UiTextId id, UiLanguage language) {
  if (!is_ui_text_id(id)) return {};
  const UiLanguage concrete = concrete_language(language);
  std::string text = ui_text_lookup(id, concrete);
  if (text.empty() && concrete != UiLanguage::english) text = ui_text_lookup(id, UiLanguage::english);
  return text;
}

std::string ui_translate_source_text(const std::string& source, UiLanguage language) {
  if (source.empty()) return {};
  const UiLanguage concrete = concrete_language(language);
  if (const std::string* text = ui_catalogue_text_by_source(concrete, source)) return *text;
  // For English the same file was already searched above, so it is not asked twice.
  if (concrete != UiLanguage::english) {
    if (const std::string* text = ui_catalogue_text_by_source(UiLanguage::english, source)) return *text;
  }
  return source;
}

}  // namespace qor::qtui
