#pragma once

// What the draft and the final linearization graphs share: the channel
// colours, the plot rectangle inside a widget, the grid with its axis
// labels, and the mapping of percentages onto the plot.

#include <QColor>
#include <QRect>
#include <QRectF>

#include <cstdint>

class QPainter;

namespace qor::qtui {

// The display colour of an ink-curve channel; grey (180, 180, 180) outside 0..19.
QColor linearization_channel_color(std::int32_t index);
// "#rrggbb" of that colour, for style sheets.
QString linearization_channel_color_name(std::int32_t index);

struct GraphArea {
  QRectF plot;
  QRectF frame;
};

// The frame is the widget rectangle less half a pixel; the plot leaves 42
// pixels for the value labels on the left and 32 for the percent labels
// below (14 at the top and right), or 4 all round when that leaves nothing.
GraphArea graph_plot_area(const QRect& widget_rect);

// Background, the 25 % grid, the left and bottom axes and their labels.
void paint_graph_grid(QPainter& painter, const QRectF& plot, const QRectF& frame);

// Percent (clamped to 0..100) to a coordinate of the plot; y grows upwards.
double graph_x_for_percent(const QRectF& plot, double percent);
double graph_y_for_percent(const QRectF& plot, double percent);

}  // namespace qor::qtui
