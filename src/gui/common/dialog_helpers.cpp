/*
 * Sets the window flags, parent, size and enabled state of dialogs and widgets, and turns UTF-8
 * and catalogue text into QString. Both preparation functions go through one helper that settles
 * parent and flags, then add their own finishing steps. They belong before the dialog is shown,
 * because changing a widget's parent or window flags hides it. A null dialog or widget is accepted
 * and nothing happens.
 */
#include "gui/common/dialog_helpers.h"

#include "gui/text/ui_text.h"

#include <QApplication>
#include <QDialog>
#include <QIcon>
#include <QWidget>

#include <algorithm>

namespace qor::qtui {
namespace {

constexpr Qt::WindowFlags kResizableDialogFlags =
    Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint;
constexpr Qt::WindowFlags kFixedDialogFlags = kResizableDialogFlags | Qt::MSWindowsFixedSizeDialogHint;

void prepare(QDialog* dialog, Qt::WindowFlags flags) {
  if (dialog == nullptr) return;
  if (dialog->parentWidget() != nullptr) {
    dialog->setWindowFlags(flags);
  } else if (QWidget* active = QApplication::activeWindow(); active != nullptr && active != dialog) {
    // The flags must go in with the parent: setParent() without them drops the window type and
    // would embed the dialog in the active window.
    dialog->setParent(active, flags);
  } else {
    dialog->setWindowFlags(flags);
  }
  // Qt adds the system-menu hint to any window with a close button; keep
  // exactly the flags asked for (title and close button only).
  dialog->overrideWindowFlags(flags);
}

}  // namespace

void prepare_dialog_window(QDialog* dialog) {
  prepare(dialog, kFixedDialogFlags);
  if (dialog != nullptr) dialog->setWindowIcon(QIcon());
}

void prepare_resizable_dialog_window(QDialog* dialog) {
  prepare(dialog, kResizableDialogFlags);
  if (dialog == nullptr) return;
  dialog->setSizeGripEnabled(true);
  dialog->setWindowIcon(QIcon());
}

void fit_dialog_to_size_hint(QDialog* dialog) {
  if (dialog == nullptr) return;
  // adjustSize() alone would shrink a dialog that was given a larger size.
  const QSize given = dialog->testAttribute(Qt::WA_Resized) ? dialog->size() : QSize(0, 0);
  dialog->adjustSize();
  const QSize hint = dialog->sizeHint();
  if (!hint.isValid()) return;
  // The larger value wins on each axis: a hint of 400x300 and a minimum of 500x200 give 500x300.
  const QSize minimum = hint.expandedTo(dialog->minimumSize());
  dialog->setMinimumSize(minimum);
  const QSize current = dialog->size().expandedTo(given);
  if (dialog->size() != current || current.width() < minimum.width() || current.height() < minimum.height()) {
    dialog->resize(current.expandedTo(minimum));
  }
}

QWidget* find_native_widget(NativeWindowHandle handle) {
  if (handle == 0) return nullptr;
  return QWidget::find(static_cast<WId>(handle));
}

void set_widget_disabled(QWidget* widget, bool disabled) {
  if (widget != nullptr) widget->setEnabled(!disabled);
}

QString to_qstring(const std::string& utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

QString ui_text_qstring(UiTextId id, UiLanguage language) { return to_qstring(ui_text(id, language)); }

QString ui_text_bilingual(UiLanguage language, const char* english, const char* russian) {
  const std::string source = english != nullptr ? english : "";
  const std::string translated = ui_translate_source_text(source, language);
  // A result equal to the source counts as no translation, so a Russian interface can still reach
  // the Russian text below.
  if (!translated.empty() && translated != source) return to_qstring(translated);
  if (ui_language_resolve(language) == UiLanguage::russian && russian != nullptr && *russian != '\0') {
    return QString::fromUtf8(russian);
  }
  return to_qstring(translated);
}

}  // namespace qor::qtui
