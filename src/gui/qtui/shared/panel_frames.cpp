/*
 * Builds the main window's shared pane frame and list heading, tying each style sheet to a widget
 * through its object name. The names are set here because the id selectors match nothing without
 * them.
 */
#include "gui/qtui/shared/panel_frames.h"

#include <QFrame>
#include <QLabel>

namespace qor::qtui {

void style_main_panel(QFrame* frame) {
  frame->setObjectName(QStringLiteral("mainPanel"));
  frame->setFrameShape(QFrame::NoFrame);
  // Labels named sectionTitle inside the panel are covered too.
  frame->setStyleSheet(
      QStringLiteral("QFrame#mainPanel {  border: none;  background: #14171c;}QLabel#sectionTitle {  border: none;}"));
}

QFrame* make_main_panel_frame() {
  auto* frame = new QFrame;
  style_main_panel(frame);
  return frame;
}

QLabel* make_section_title(const QString& text) {
  auto* label = new QLabel(text);
  label->setObjectName(QStringLiteral("sectionTitle"));
  label->setStyleSheet(QStringLiteral(
      "QLabel#sectionTitle {  color: #8f99a3;  font-size: 11px;  font-weight: 600;  letter-spacing: 0.4px;  "
      "padding: 3px 8px;  border: none;  border-bottom: 1px solid #2b323a;  background: #171b20;}"));
  return label;
}

}  // namespace qor::qtui
