/*
 * Tracks the mouse as a percentage along the plot's width and reports changes through a callback,
 * so the owner can show the values there.
 */
#include "gui/qtui/linearization/hover_graph_widget.h"

#include "gui/qtui/linearization/graph_plot.h"

#include <QMouseEvent>

#include <algorithm>
#include <cmath>

namespace qor::qtui {

HoverGraphWidget::HoverGraphWidget(std::function<void()> hover_changed, QSize minimum, QSizePolicy::Policy vertical,
                                   QWidget* parent)
    : QWidget(parent), hover_changed_(std::move(hover_changed)) {
  // Without tracking, Qt sends move events only while a button is pressed.
  setMouseTracking(true);
  setMinimumSize(minimum);
  setSizePolicy(QSizePolicy::Expanding, vertical);
  setCursor(Qt::CrossCursor);
}

HoverGraphWidget::~HoverGraphWidget() = default;

void HoverGraphWidget::clear_hover() {
  if (!hovering_) return;
  // Cleared before the callback, which may ask hovering() and must get false.
  hovering_ = false;
  update();
  if (hover_changed_) hover_changed_();
}

void HoverGraphWidget::mouseMoveEvent(QMouseEvent* event) {
  const QRectF plot = graph_plot_area(rect()).plot;
  float p = 0.0f;
  // Guards the division; a plot without width reads as 0.
  if (plot.width() > 0.0) {
    p = static_cast<float>(std::clamp((event->position().x() - plot.left()) * 100.0 / plot.width(), 0.0, 100.0));
  }
  const bool noticed = !hovering_ || std::fabs(p - hover_percent_) > 0.1f;
  hover_percent_ = p;
  hovering_ = true;
  if (!noticed) return;
  update();
  if (hover_changed_) hover_changed_();
}

void HoverGraphWidget::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  clear_hover();
}

}  // namespace qor::qtui
