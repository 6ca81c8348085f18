/*
 * Draws a label's text on one line, cut to the room it has, and gathers the full texts of cut
 * labels for a row's tool tip. What is cut is worked out from the current font and width whenever
 * it is asked for, so nothing needs refreshing after a resize. The tool tip path runs from the
 * list item under the pointer to its row widget, then through the visible labels in it.
 */
#include "gui/qtui/shared/elided_label.h"

#include <QFontMetrics>
#include <QHelpEvent>
#include <QToolTip>
#include <QFontMetricsF>
#include <QPainter>
#include <QStyle>

#include <algorithm>
#include <cmath>

namespace qor::qtui {

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
  // Measuring and cutting work on the raw string, so markup must not be interpreted.
  setTextFormat(Qt::PlainText);
  setWordWrap(false);
}

ElidedLabel::~ElidedLabel() = default;

QSize ElidedLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

int ElidedLabel::needed_width() const {
  const QMargins margins = contentsMargins();
  // Rounded up: elidedText cuts a text whose fractional width exceeds the room.
  const int advance = static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(text())));
  // The larger of the two measures wins: a fractional 80.2 counts as 81.
  return std::max(advance, fontMetrics().horizontalAdvance(text())) + margins.left() + margins.right() +
         2 * frameWidth();
}

QString ElidedLabel::shown_text() const {
  return fontMetrics().elidedText(text(), elide_mode_, std::max(0, contentsRect().width()));
}

void ElidedLabel::paintEvent(QPaintEvent* event) {
  // The frame and a style sheet's background as the plain label draws them.
  QFrame::paintEvent(event);
  QPainter painter(this);
  style()->drawItemText(&painter, contentsRect(), static_cast<int>(alignment()) | Qt::TextSingleLine, palette(),
                        isEnabled(), shown_text(), foregroundRole());
}

QList<ElidedLabel*> elided_labels_in(const QWidget* row) {
  QList<ElidedLabel*> labels;
  if (row == nullptr) return labels;
  for (QLabel* label : row->findChildren<QLabel*>()) {
    if (auto* elided = dynamic_cast<ElidedLabel*>(label)) labels.push_back(elided);
  }
  return labels;
}

ElidedLabel* elided_label_named(const QWidget* row, const QString& name) {
  if (row == nullptr) return nullptr;
  for (QLabel* label : row->findChildren<QLabel*>(name)) {
    if (auto* elided = dynamic_cast<ElidedLabel*>(label)) return elided;
  }
  return nullptr;
}

QString tool_tip_with_elided_texts(const QWidget* row, const QString& base) {
  QString tip = base;
  if (row == nullptr) return tip;
  for (const ElidedLabel* label : elided_labels_in(row)) {
    // Two cut labels with the same text add it once, because the tip already contains it the
    // second time.
    if (!label->isVisible() || !label->is_elided() || tip.contains(label->text())) continue;
    if (!tip.isEmpty()) tip += u'\n';
    tip += label->text();
  }
  return tip;
}

bool show_row_tool_tip(QListWidget* list, const QHelpEvent* help) {
  QListWidgetItem* item = list->itemAt(help->pos());
  if (item == nullptr) return false;
  const QString tip = tool_tip_with_elided_texts(list->itemWidget(item), item->toolTip());
  if (tip.isEmpty()) {
    // Still answered with true, so a tip left from another row goes away.
    QToolTip::hideText();
  } else {
    // Given the row's rectangle, Qt hides the tip once the pointer leaves that row.
    QToolTip::showText(help->globalPos(), tip, list->viewport(), list->visualItemRect(item));
  }
  return true;
}

}  // namespace qor::qtui
