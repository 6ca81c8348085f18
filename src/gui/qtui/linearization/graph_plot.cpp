/*
 * Turns percentages into plot coordinates and paints the common backdrop of the linearization
 * graphs. A caller takes the plot rectangle from the widget's size, has the grid painted into it
 * and places its curves with the same two mapping functions, which keeps curves and grid lines
 * aligned.
 */
#include "gui/qtui/linearization/graph_plot.h"

#include <QFont>
#include <QPainter>
#include <QPen>
#include <QString>

#include <algorithm>
#include <array>

namespace qor::qtui {
namespace {

constexpr std::array<std::array<int, 3>, 20> kPalette{{
    {0, 190, 255},   {255, 60, 160},  {210, 180, 10},  {190, 190, 190}, {255, 255, 255},
    {255, 145, 40},  {75, 210, 110},  {80, 135, 255},  {255, 85, 75},   {110, 230, 255},
    {255, 135, 210}, {165, 115, 255}, {255, 170, 0},   {120, 255, 80},  {230, 245, 40},
    {255, 70, 90},   {40, 255, 220},  {255, 80, 255},  {125, 95, 255},  {190, 85, 255},
}};

QPen line_pen(const QColor& color) { return QPen(color, 1.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin); }

constexpr std::array<int, 5> kGridValues{0, 25, 50, 75, 100};

}  // namespace

QColor linearization_channel_color(std::int32_t index) {
  // Checked before the cast, so a negative index gets the grey too.
  if (index < 0 || index >= static_cast<std::int32_t>(kPalette.size())) return QColor(180, 180, 180);
  const auto& rgb = kPalette[static_cast<std::size_t>(index)];
  return QColor(rgb[0], rgb[1], rgb[2]);
}

QString linearization_channel_color_name(std::int32_t index) {
  return linearization_channel_color(index).name(QColor::HexRgb);
}

GraphArea graph_plot_area(const QRect& widget_rect) {
  GraphArea area;
  area.frame = QRectF(widget_rect).adjusted(0.5, 0.5, -0.5, -0.5);
  area.plot = area.frame.adjusted(42.0, 14.0, -14.0, -32.0);
  // A widget 50 pixels wide has a frame of 49, and 49 - 42 - 14 = -7 leaves no plot, so the small
  // margins give 41 instead. One dimension being too small switches both.
  if (area.plot.width() < 1.0 || area.plot.height() < 1.0) area.plot = area.frame.adjusted(4.0, 4.0, -4.0, -4.0);
  return area;
}

double graph_x_for_percent(const QRectF& plot, double percent) {
  return plot.left() + plot.width() * std::clamp(percent, 0.0, 100.0) / 100.0;
}

// Subtracts from the bottom because widget coordinates grow downwards: 0 lies on the bottom edge,
// 100 on the top edge, and 120 is drawn as 100.
double graph_y_for_percent(const QRectF& plot, double percent) {
  return plot.bottom() - plot.height() * std::clamp(percent, 0.0, 100.0) / 100.0;
}

void paint_graph_grid(QPainter& painter, const QRectF& plot, const QRectF& frame) {
  // The grid and axes are drawn aliased, so that each line is one crisp row
  // of pixels in its own colour whatever the widget size; the curves keep
  // the painter's antialiasing.
  const bool antialiased = painter.testRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.fillRect(frame, QColor(20, 23, 28));
  painter.setPen(line_pen(QColor(39, 47, 56)));
  for (int v : kGridValues) {
    const double y = graph_y_for_percent(plot, v);
    painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
  }
  for (int v : kGridValues) {
    const double x = graph_x_for_percent(plot, v);
    painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
  }
  // Drawn after the grid so that the axes cover its two lines at 0.
  painter.setPen(line_pen(QColor(82, 92, 104)));
  painter.drawLine(plot.topLeft(), plot.bottomLeft());
  painter.drawLine(plot.bottomLeft(), plot.bottomRight());
  painter.setRenderHint(QPainter::Antialiasing, antialiased);

  const QFont previous = painter.font();
  QFont small = previous;
  small.setPointSize(8);
  painter.setFont(small);
  painter.setPen(QColor(125, 137, 150));
  for (int v : kGridValues) {
    const QString text = QString::number(v);
    const double y = graph_y_for_percent(plot, v);
    // The box is 16 high and centred on its grid line. It ends 36 pixels from the frame, 6 short
    // of a plot with the normal margin.
    painter.drawText(QRectF(frame.left() + 4.0, y - 8.0, 32.0, 16.0), Qt::AlignRight | Qt::AlignVCenter, text);
    const double x = graph_x_for_percent(plot, v);
    painter.drawText(QRectF(x - 18.0, plot.bottom() + 8.0, 36.0, 16.0), Qt::AlignCenter, text);
  }
  // Font and antialiasing are put back but the pen is not, so a caller sets its own before drawing
  // on.
  painter.setFont(previous);
}

}  // namespace qor::qtui
