#pragma once

// The frames and headings the main window's panes share. UI thread only.

#include <QString>

class QFrame;
class QLabel;

namespace qor::qtui {

// "mainPanel": no border on #14171c.
void style_main_panel(QFrame* frame);
// A new such frame; no parent.
QFrame* make_main_panel_frame();
// "sectionTitle": the muted heading over a list. No parent.
QLabel* make_section_title(const QString& text);

}  // namespace qor::qtui
