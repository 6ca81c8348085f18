#pragma once

// Preparation of dialog windows, widget lookup by native handle and the small
// text conversions that every window uses.

#include "gui/platform/native_window_handle.h"
#include "gui/text/ui_language.h"
#include "gui/text/ui_text_id.h"

#include <QString>

#include <string>

class QDialog;
class QWidget;

namespace qor::qtui {

// Title and close button only; the fixed form also keeps the fixed-size hint,
// which X11 window managers ignore. Parentless dialogs are parented to the
// active window; the dialog shows the application icon.
void prepare_dialog_window(QDialog* dialog);
// As above without the fixed-size hint, and with a size grip.
void prepare_resizable_dialog_window(QDialog* dialog);

// Grows the dialog to at least its size hint; never shrinks it.
void fit_dialog_to_size_hint(QDialog* dialog);

// The widget that owns a native window handle; null for 0 or an unknown one.
QWidget* find_native_widget(NativeWindowHandle handle);

// Disables the widget when `disabled`, enables it otherwise; null is ignored.
void set_widget_disabled(QWidget* widget, bool disabled);

QString to_qstring(const std::string& utf8);

// The catalogue text of a key as a QString.
QString ui_text_qstring(UiTextId id, UiLanguage language);

// A text the code carries in English and, optionally, in Russian: a language
// file's translation of the English text wins; a Russian interface without
// one gets the Russian text; otherwise the English text. Null counts as "".
QString ui_text_bilingual(UiLanguage language, const char* english, const char* russian);

}  // namespace qor::qtui
