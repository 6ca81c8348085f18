#include "gui/qtui/dialogs/dialog_frame.h"

#include "gui/common/message_boxes.h"
#include "gui/common/native_window.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QWidget>

namespace qor::qtui {
namespace {

bool is_c_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

std::string trimmed_copy(std::string_view text) {
  std::size_t first = 0;
  std::size_t last = text.size();
  while (first < last && is_c_space(text[first])) ++first;
  while (last > first && is_c_space(text[last - 1])) --last;
  return std::string(text.substr(first, last - first));
}

std::string trimmed_copy(const QString& text) { return trimmed_copy(std::string_view(text.toUtf8().toStdString())); }

void select_combo_item_by_data(QComboBox* combo, int value) {
  if (combo == nullptr) return;
  for (int i = 0; i < combo->count(); ++i) {
    bool ok = false;
    if (combo->itemData(i, Qt::UserRole).toInt(&ok) == value && ok) {
      combo->setCurrentIndex(i);
      return;
    }
  }
  if (combo->count() > 0) combo->setCurrentIndex(0);
}

int combo_data_or(const QComboBox* combo, int fallback) {
  if (combo == nullptr || combo->currentIndex() < 0) return fallback;
  bool ok = false;
  const int value = combo->currentData(Qt::UserRole).toInt(&ok);
  return ok ? value : fallback;
}

QLabel* make_bold_label(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  QFont bold = label->font();
  bold.setWeight(QFont::Bold);
  label->setFont(bold);
  return label;
}

QLabel* make_heading_label(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  QFont large = label->font();
  if (large.pointSizeF() > 0) {
    large.setPointSizeF(large.pointSizeF() + 4);
  } else if (large.pixelSize() > 0) {
    large.setPixelSize(large.pixelSize() + 4);
  }
  large.setWeight(QFont::Bold);
  label->setFont(large);
  return label;
}

QPushButton* add_close_button_box(QDialog* dialog, QBoxLayout* layout, const QString& text) {
  auto* buttons = new QDialogButtonBox(dialog);
  QPushButton* close = buttons->addButton(text, QDialogButtonBox::AcceptRole);
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  layout->addWidget(buttons);
  return close;
}

void set_group_enabled(const WidgetGroup& group, bool on) {
  for (const auto& widget : group) set_widget_disabled(widget.data(), !on);
}

int exec_fixed_size_dialog(QDialog& dialog) {
  dialog.adjustSize();
  // adjustSize keeps a window within two thirds of the screen, which squeezes
  // a wide dialog's labels until they are cut; the dialog takes the whole of
  // its size hint, as far as the screen goes.
  QSize size = dialog.size().expandedTo(dialog.sizeHint());
  if (const QScreen* screen = dialog.screen()) size = size.boundedTo(screen->availableGeometry().size());
  dialog.setFixedSize(size);
  apply_dark_title_bar(&dialog);
  return dialog.exec();
}

bool exec_fixed_dialog(QDialog& dialog) { return exec_fixed_size_dialog(dialog) == QDialog::Accepted; }

bool run_over_native_window(NativeWindowHandle handle, const std::function<bool()>& run) {
  if (handle == 0 || !native_window_exists(handle) || !native_window_enabled(handle)) return run();
  // Put back also when `run` throws: a main window left out of use would
  // take every later command with it.
  struct Restore {
    NativeWindowHandle handle;
    ~Restore() {
      // The dialog's event loop may have closed the window meanwhile.
      if (native_window_exists(handle)) {
        set_native_window_enabled(handle, true);
        activate_native_window(handle);
      }
    }
  };
  set_native_window_enabled(handle, false);
  const Restore restore{handle};
  return run();
}

QString length_suffix(DisplayUnits units) { return QStringLiteral(" ") + QString::fromLatin1(display_units_name(units)); }

int length_decimals(DisplayUnits units) {
  switch (units) {
    case DisplayUnits::millimeters: return 0;
    case DisplayUnits::meters: return 3;
    default: return 1;
  }
}

double length_step(DisplayUnits units) {
  switch (units) {
    case DisplayUnits::millimeters: return 1.0;
    case DisplayUnits::meters: return 0.001;
    default: return 0.1;
  }
}

}  // namespace qor::qtui
