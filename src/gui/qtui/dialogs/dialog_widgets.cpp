/*
 * Builds the small parts several dialogs share and bridges Qt types to the native choosers; the
 * widget factories hand back objects owned by the given parent, which the caller still has to
 * place in a layout and connect.
 */
#include "gui/qtui/dialogs/dialog_widgets.h"

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QSpinBox>
#include <QUrl>
#include <QWidget>

#include <algorithm>

namespace qor::qtui {

QDialogButtonBox* make_ok_cancel_box(QWidget* parent, UiLanguage language) {
  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, parent);
  box->button(QDialogButtonBox::Ok)->setText(ui_text_qstring(UiTextId::CommonOk, language));
  box->button(QDialogButtonBox::Cancel)->setText(ui_text_qstring(UiTextId::CommonCancel, language));
  return box;
}

QSpinBox* make_clamped_spin_box(int min, int max, int value, QWidget* parent) {
  auto* spin = new QSpinBox(parent);
  spin->setRange(min, max);
  // Clamped first, so a stored 9 over a range of 1 to 5 starts at 5.
  spin->setValue(std::clamp(value, min, max));
  return spin;
}

NativeWindowHandle native_handle_of(QWidget* widget) {
  if (widget == nullptr) return 0;
  // Goes through window(), so a child widget yields the handle of its top-level dialog; winId()
  // creates the native window if none exists yet.
  return static_cast<NativeWindowHandle>(widget->window()->winId());
}

const char16_t* utf16_of(const QString& text) { return reinterpret_cast<const char16_t*>(text.utf16()); }

bool open_folder_with_desktop(const std::string& folder) {
  return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder)));
}

}  // namespace qor::qtui
