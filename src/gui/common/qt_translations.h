#pragma once

// Qt's own texts in the operator's language: the standard buttons of message
// and button boxes (OK, Cancel, Yes, No), the file dialog and the menus of
// text fields come from Qt's translation files "qtbase_<locale>.qm" in Qt's
// translations folder (Debian: package qt6-translations-l10n).

#include "gui/text/ui_language.h"

#include <QString>

namespace qor::qtui {

// "qtbase_ru", "qtbase_fr", "qtbase_es" and "qtbase_zh_CN" for the four
// translated languages (system is resolved first); "" for English.
QString qt_translation_name(UiLanguage language);

// Installs Qt's translation of `language` on the running application in
// place of the one installed here before; English takes it away, and so does
// a language whose file Qt's translations folder lacks (Qt's texts are then
// English). True when a translation is installed. GUI thread only; without
// an application it does nothing and answers false.
bool use_qt_translations(UiLanguage language);

// The language last given to use_qt_translations (English before the first
// call, with or without an application): the shared choosers of
// file_dialogs.h word their own texts in it.
UiLanguage qt_translations_language();

}  // namespace qor::qtui
