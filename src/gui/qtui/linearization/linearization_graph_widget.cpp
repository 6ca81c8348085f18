/*
 * Paints the measured or predicted response of the visible ink channels over a grid, with a value
 * readout at the hover position, and provides a dialog that shows one graph enlarged. The widget
 * reads a model and settings through pointers it does not own and computes its curves anew at each
 * paint, so owners change the data and then request a repaint. Hover changes travel back through a
 * callback, which the owner uses to refresh its text line. When nothing is hovered, that line
 * falls back to the status text built here.
 */
#include "gui/qtui/linearization/linearization_graph_widget.h"

#include "gui/common/dialog_helpers.h"
#include "gui/qtui/linearization/graph_plot.h"

#include <QDialogButtonBox>
#include <QFont>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace qor::qtui {
namespace {

// Shared by the curves and the hover readout, so both go through the same channels in the same
// order.
std::vector<std::int32_t> drawn_channels(const LinearizationGraphModel& model) {
  return model.effective_channel_indices();
}

// The range test comes first because it protects the array access after it. Callers also rely on
// it before using the index on their own arrays.
bool channel_shown(const LinearizationGraphModel& model, std::int32_t index) {
  return index >= 0 && index < static_cast<std::int32_t>(kInkCurveChannelCount) &&
         model.channel_visible[static_cast<std::size_t>(index)];
}

}  // namespace

// Both pointers must outlive the widget. Either may be null, in which case painting shows the
// import hint instead of curves.
LinearizationGraphWidget::LinearizationGraphWidget(LinearizationGraphKind kind, const LinearizationGraphModel* model,
                                                   const RipSettings* settings, std::function<void()> hover_changed,
                                                   UiLanguage language, QWidget* parent)
    : HoverGraphWidget(std::move(hover_changed), QSize(430, 245), QSizePolicy::Fixed, parent),
      kind_(kind),
      model_(model),
      settings_(settings),
      language_(language) {}

LinearizationGraphWidget::~LinearizationGraphWidget() = default;

// Drawing order is stacking order: grid, curves, diagonal, readout, then the hover marker on top.
// Without data it stops after the hint, so no marker appears either.
void LinearizationGraphWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  const GraphArea area = graph_plot_area(rect());
  const QRectF& plot = area.plot;
  paint_graph_grid(painter, plot, area.frame);
  if (model_ == nullptr || settings_ == nullptr || !linearization_graph_has_data(*model_)) {
    painter.setPen(QColor(135, 146, 160));
    painter.drawText(plot, Qt::AlignCenter,
                     ui_text_bilingual(language_, "Import measurement to preview graph", nullptr));
    return;
  }
  // drawPath also fills with the current brush, so a brush left over from the grid would turn the
  // open curves into filled shapes.
  painter.setBrush(Qt::NoBrush);
  for (std::int32_t index : drawn_channels(*model_)) {
    if (!channel_shown(*model_, index)) continue;
    const std::vector<CurvePoint> points = linearization_graph_curve(
        *model_, kind_, settings_->channel_curves, index, kLinearizationGraphSamples - 1);
    // A line needs two points, and the check also makes the front() calls below valid for an empty
    // result.
    if (points.size() < 2) continue;
    QPainterPath path;
    path.moveTo(graph_x_for_percent(plot, points.front().x), graph_y_for_percent(plot, points.front().y));
    for (std::size_t i = 1; i < points.size(); ++i) {
      path.lineTo(graph_x_for_percent(plot, points[i].x), graph_y_for_percent(plot, points[i].y));
    }
    painter.setPen(QPen(linearization_channel_color(index), 2.0, Qt::SolidLine));
    painter.drawPath(path);
  }
  // The diagonal marks where output equals the request, for example 50 percent in and 50 percent
  // out. A curve above it prints more than requested, one below it less.
  if (kind_ == LinearizationGraphKind::after_final) {
    painter.setPen(QPen(QColor(90, 100, 112), 1.0, Qt::DashLine));
    painter.drawLine(plot.bottomLeft(), plot.topRight());
  }
  paint_hover_values(painter, area);
  if (hovering()) {
    const double x = graph_x_for_percent(plot, hover_percent());
    painter.setPen(QPen(QColor(145, 154, 166), 1.0, Qt::DashLine));
    painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(220, 220, 220));
    painter.drawEllipse(QPointF(x, plot.bottom()), 3.5, 3.5);
  }
}

// Writes one line per visible channel with a valid sample at the hover position. The samples are
// indexed by channel number, not by drawing order.
void LinearizationGraphWidget::paint_hover_values(QPainter& painter, const GraphArea& area) const {
  if (!hovering() || model_ == nullptr || settings_ == nullptr) return;
  const auto samples = graph_points_at(*model_, kind_, settings_->channel_curves, hover_percent());
  const QFont previous = painter.font();
  QFont font = previous;
  font.setPointSize(8);
  font.setWeight(QFont::Bold);
  painter.setFont(font);
  double y = area.plot.top() + 8.0;
  for (std::int32_t index : drawn_channels(*model_)) {
    if (!channel_shown(*model_, index)) continue;
    const LinearizationGraphPoint& sample = samples[static_cast<std::size_t>(index)];
    if (!sample.valid) continue;
    painter.setPen(linearization_channel_color(index));
    // The percent sign after %2 stays literal because no digit follows it. A tone of 50 prints as
    // T=50.0%.
    painter.drawText(QPointF(area.plot.left() + 8.0, y),
                     QStringLiteral("%1 T=%2% L*=%3")
                         .arg(QString::fromUtf8(ink_curve_channel_name(index)))
                         .arg(sample.tone_percent, 0, 'f', 1)
                         .arg(sample.lightness, 0, 'f', 1));
    // Advances after a printed line, so skipped channels leave no gap: if only channels 0 and 2
    // are valid, they sit 8 and 23 pixels below the plot's top.
    y += 15.0;
  }
  // The caller goes on drawing with this painter, so its font is restored. The pen is not, and
  // paintEvent sets its own next.
  painter.setFont(previous);
}

QString linearization_graph_status(const LinearizationGraphModel& model, UiLanguage language) {
  if (!model.has_measurement) return ui_text_bilingual(language, linearization_graph_status_text(model).c_str(), nullptr);
  const std::string& path = model.measurement_path;
  // Accepts both separator styles, so "scans\day/chart.txt" gives "chart.txt". A path without a
  // separator is used whole.
  const std::size_t cut = path.find_last_of("\\/");
  const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  // Both values go into a single arg call, which replaces the markers in one pass. With chained
  // calls, a file name containing %2 would have the channel count inserted into it.
  return ui_text_bilingual(language,
                           "Measurement: %1 | channels loaded: %2 | Final graph predicts requested->correction->printed "
                           "response (y normalized to effective corrected max).",
                           nullptr)
      .arg(QString::fromStdString(name), QString::number(loaded_channel_count(model.measurement)));
}

QString linearization_graph_title(LinearizationGraphKind kind, UiLanguage language) {
  return kind == LinearizationGraphKind::after_final
             ? ui_text_bilingual(language, "Final Corrected Response", nullptr)
             : ui_text_bilingual(language, "Measurement File Response", nullptr);
}

// Shares the caller's model and settings instead of copying them, so both must remain valid while
// the dialog exists.
LinearizationGraphZoomDialog::LinearizationGraphZoomDialog(const LinearizationGraphModel* model,
                                                           const RipSettings* settings, LinearizationGraphKind kind,
                                                           UiLanguage language, QWidget* parent)
    : QDialog(parent), model_(model), settings_(settings), kind_(kind), language_(language) {
  prepare_dialog_window(this);
  setWindowTitle(linearization_graph_title(kind, language));
  setModal(true);
  resize(920, 560);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(18, 16, 18, 16);
  layout->setSpacing(10);
  // The callback refers to a label that is created further down; refresh_hover_label returns early
  // while that pointer is null.
  graph_ = new LinearizationGraphWidget(kind, model, settings, [this] { refresh_hover_label(); }, language, this);
  // Raises the minimum above the widget's usual small size, and the stretch factor gives the graph
  // the remaining height.
  graph_->setMinimumSize(860, 430);
  layout->addWidget(graph_, 1);
  hover_label_ = new QLabel(this);
  hover_label_->setWordWrap(true);
  layout->addWidget(hover_label_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  buttons->button(QDialogButtonBox::Close)->setText(ui_text_bilingual(language, "Close", nullptr));
  // The Close button has the reject role, so it arrives through rejected and not accepted.
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  refresh_hover_label();
}

LinearizationGraphZoomDialog::~LinearizationGraphZoomDialog() = default;

// Shows the tooltip text for the hovered percent, or the measurement status when the cursor is
// elsewhere or the settings are null. A null model leaves the label empty.
void LinearizationGraphZoomDialog::refresh_hover_label() {
  if (hover_label_.isNull()) return;
  if (!graph_.isNull() && graph_->hovering() && model_ != nullptr && settings_ != nullptr) {
    hover_label_->setText(QString::fromStdString(
        linearization_graph_tooltip(*model_, kind_, settings_->channel_curves, graph_->hover_percent())));
  } else {
    hover_label_->setText(model_ == nullptr
                              ? QString()
                              : linearization_graph_status(*model_, language_));
  }
}

}  // namespace qor::qtui
