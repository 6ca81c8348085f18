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
#include <QScrollArea>
#include <QStyle>
#include <QWidget>

#include <algorithm>

namespace qor::qtui {
namespace {

bool is_c_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Moves everything of the dialog's top box layout above its last button box
// into a scroll area in its place; false (nothing moved) when the dialog has
// no box layout or already scrolls.
bool scroll_dialog_body(QDialog& dialog) {
  auto* top = qobject_cast<QBoxLayout*>(dialog.layout());
  if (top == nullptr || dialog.findChild<QScrollArea*>(QStringLiteral("dialogBodyScroll"))) return false;
  int end = top->count();
  for (int i = top->count() - 1; i >= 0; --i) {
    if (qobject_cast<QDialogButtonBox*>(top->itemAt(i)->widget()) != nullptr) {
      end = i;
      break;
    }
  }
  if (end == 0) return false;
  auto* body = new QWidget;
  body->setObjectName(QStringLiteral("dialogBody"));
  auto* column = new QBoxLayout(top->direction());
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(top->spacing());
  for (int i = 0; i < end; ++i) {
    const int stretch = top->stretch(0);
    QLayoutItem* item = top->takeAt(0);
    if (QWidget* widget = item->widget()) {
      column->addWidget(widget, stretch, item->alignment());
      delete item;
    } else if (QLayout* layout = item->layout()) {
      column->addLayout(layout, stretch);
    } else {
      column->addItem(item);
    }
  }
  // Reparents every widget of the moved items to the body.
  body->setLayout(column);
  auto* scroll = new QScrollArea(&dialog);
  scroll->setObjectName(QStringLiteral("dialogBodyScroll"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setWidget(body);
  top->insertWidget(0, scroll, 1);
  return true;
}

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

QSize dialog_room(const QSize& available) {
  // A title bar and the borders of the usual window managers (and of
  // Windows 10 and 11, whose resize borders lie outside the window).
  constexpr int kFrameWidth = 16;
  constexpr int kFrameHeight = 40;
  return QSize(std::max(0, available.width() - kFrameWidth), std::max(0, available.height() - kFrameHeight));
}

void fit_dialog_to_room(QDialog& dialog, const QSize& room) {
  if (dialog.layout() != nullptr) dialog.layout()->activate();
  // adjustSize keeps a window within two thirds of the screen, which squeezes
  // a wide dialog's labels until they are cut; the dialog takes the whole of
  // its size hint, as far as the room goes.
  QSize wanted = dialog.size().expandedTo(dialog.sizeHint()).expandedTo(dialog.minimumSizeHint());
  // adjustSize measured word-wrapped rows at the width of the size hint; at
  // the dialog's own (often larger) width they need the height they ask for
  // there, as they do after a refit, so the dialog opens at that height.
  if (QLayout* layout = dialog.layout(); layout != nullptr && layout->hasHeightForWidth()) {
    const int height = std::max(layout->totalHeightForWidth(wanted.width()), dialog.minimumHeight());
    if (height > 0) wanted.setHeight(height);
  }
  QSize size = wanted.boundedTo(room);
  if ((wanted.height() > room.height() || wanted.width() > room.width()) && scroll_dialog_body(dialog)) {
    // The scroll bar takes its width beside the content where there is room.
    const int bar = dialog.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &dialog);
    size = QSize(std::min(wanted.width() + bar, room.width()), std::min(wanted.height(), room.height()));
  }
  dialog.setMinimumSize(0, 0);
  dialog.setFixedSize(size);
}

void refit_shown_dialog_height(QDialog& dialog) {
  if (!dialog.isVisible() || dialog.layout() == nullptr) return;
  dialog.layout()->invalidate();
  dialog.layout()->activate();
  const QSize room = dialog.screen() != nullptr ? dialog_room(dialog.screen()->availableGeometry().size())
                                                : QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  // Word-wrapped rows ask for the height they need at the dialog's width.
  QLayout* layout = dialog.layout();
  const int wanted = layout->hasHeightForWidth() ? layout->totalHeightForWidth(dialog.width())
                                                 : layout->totalSizeHint().height();
  const int height = std::min(wanted, room.height());
  if (height > 0 && height != dialog.height()) dialog.setFixedSize(dialog.width(), height);
}

int exec_fixed_size_dialog(QDialog& dialog) {
  dialog.adjustSize();
  if (const QScreen* screen = dialog.screen()) {
    fit_dialog_to_room(dialog, dialog_room(screen->availableGeometry().size()));
  } else {
    dialog.setFixedSize(dialog.size().expandedTo(dialog.sizeHint()));
  }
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
