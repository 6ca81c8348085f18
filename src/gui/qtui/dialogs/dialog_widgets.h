#pragma once

// Small building blocks of the hot-folder, nesting, image-processing and
// performance dialogs: the OK / Cancel box, spin boxes started inside their
// range, and the native handle a chooser needs to sit over a dialog.

#include "gui/common/dialog_helpers.h"
#include "gui/text/ui_language.h"

#include <QString>

#include <functional>
#include <string>

class QBoxLayout;
class QDialog;
class QDialogButtonBox;
class QSpinBox;
class QWidget;

namespace qor::qtui {

// Ok | Cancel, horizontal, with the catalogue texts; not yet connected.
QDialogButtonBox* make_ok_cancel_box(QWidget* parent, UiLanguage language);

// A spin box over min..max holding `value` brought into that range.
QSpinBox* make_clamped_spin_box(int min, int max, int value, QWidget* parent);

// The widget's native handle, so that the file choosers open over it.
NativeWindowHandle native_handle_of(QWidget* widget);

// The UTF-16 text of a QString for the choosers' titles; valid while `text` lives.
const char16_t* utf16_of(const QString& text);

// Opens a folder in the desktop's file manager; false when it could not.
using FolderOpener = std::function<bool(const std::string& folder)>;
// QDesktopServices::openUrl on the folder (xdg-open on Linux).
bool open_folder_with_desktop(const std::string& folder);

}  // namespace qor::qtui
