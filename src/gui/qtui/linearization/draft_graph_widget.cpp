/*
 * Paints the tone curves of the draft linearization channels, with a legend and a hover reading,
 * and offers the same graph enlarged in a modal dialog. Each paint starts from the current data:
 * graph_channels picks the channels, draft_graph_point supplies the values, and the plot helpers
 * turn percentages into pixels. In the dialog, the graph's hover callback refreshes a label below
 * it. Both classes hold the data as a plain pointer they do not own, so it must outlive them.
 */
#include "gui/qtui/linearization/draft_graph_widget.h"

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

constexpr double kLegendLine = 14.0;

// The bevel join cuts off sharp corners, where a mitre join would draw spikes at steep bends of a
// curve.
QPen curve_pen(const QColor& color, double width, Qt::PenStyle style) {
  return QPen(color, width, style, Qt::SquareCap, Qt::BevelJoin);
}

QFont legend_font(const QFont& base) {
  QFont font = base;
  font.setPointSize(8);
  font.setWeight(QFont::Bold);
  return font;
}

}  // namespace

QString draft_graph_title(DraftLinearizationGraphKind kind, UiLanguage language) {
  return kind == DraftLinearizationGraphKind::after_draft
             ? ui_text_bilingual(language, "After Draft Limit/Gamma", nullptr)
             : ui_text_bilingual(language, "Measurement File Response", nullptr);
}

int draft_legend_line_count(double plot_height) {
  // Eight pixels are kept free before dividing: a plot 200 high gives 192 / 14 = 13.7, so 13
  // lines. A plot only 10 high would give 0 and is raised to 1, which keeps the legend's line
  // arithmetic from going negative.
  return std::max(1, static_cast<int>(std::floor((plot_height - 8.0) / kLegendLine)));
}

DraftGraphWidget::DraftGraphWidget(DraftLinearizationGraphKind kind, const DraftLinearizationData* data,
                                   std::function<void()> hover_changed, UiLanguage language, QWidget* parent)
    : HoverGraphWidget(std::move(hover_changed), QSize(440, 245), QSizePolicy::Expanding, parent),
      kind_(kind),
      data_(data),
      language_(language) {}

DraftGraphWidget::~DraftGraphWidget() = default;

// Curves, legend and hover reading all take their channels from here, so they agree on selection
// and order. With null data the list is empty, and loops over it never touch the pointer.
std::vector<std::int32_t> DraftGraphWidget::graph_channels() const {
  std::vector<std::int32_t> out;
  if (data_ == nullptr) return out;
  for (std::int32_t index : data_->effective_channel_indices()) {
    // The index is used for fixed-size arrays below and by the callers, so values out of range are
    // dropped before the first access.
    if (index < 0 || index >= static_cast<std::int32_t>(kInkCurveChannelCount)) continue;
    const auto slot = static_cast<std::size_t>(index);
    if (data_->channel_visible[slot] && data_->channels[slot].has_data) out.push_back(index);
  }
  return out;
}

void DraftGraphWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  const GraphArea area = graph_plot_area(rect());
  paint_graph_grid(painter, area.plot, area.frame);
  // Without analysed data only the grid and the centred hint are drawn. Otherwise the order of
  // calls is the stacking order: curves first, then the legend, and the hover line with its
  // readings on top.
  if (data_ != nullptr && data_->analysed) {
    if (kind_ == DraftLinearizationGraphKind::after_draft) {
      paint_predicted_curves(painter, area);
    } else {
      paint_measured_curves(painter, area);
    }
    paint_legend(painter, area);
    if (hovering()) paint_hover_overlay(painter, area);
    return;
  }
  painter.setPen(QColor(135, 146, 160));
  painter.drawText(area.plot, Qt::AlignCenter, ui_text_bilingual(language_, "Load measurement to preview graph", nullptr));
}

void DraftGraphWidget::paint_measured_curves(QPainter& painter, const GraphArea& area) const {
  const QRectF& plot = area.plot;
  for (std::int32_t index : graph_channels()) {
    const DraftChannelData& row = data_->channels[static_cast<std::size_t>(index)];
    // A single sample makes no line, so such a channel gets neither a curve nor a limit line here,
    // though the legend still names it.
    if (row.ink_percent.size() < 2) continue;
    const QColor color = linearization_channel_color(index);
    QPainterPath path;
    for (std::size_t i = 0; i < row.ink_percent.size(); ++i) {
      const float r = row.ink_percent[i];
      // The curve is evaluated at the measured ink percentages themselves and joined in stored
      // order, so its corners lie at the samples rather than on an even grid.
      const DraftGraphPoint point = draft_graph_point(row, DraftLinearizationGraphKind::measurement_sample, r, index);
      const QPointF at(graph_x_for_percent(plot, r), graph_y_for_percent(plot, point.tone_percent));
      if (i == 0) {
        path.moveTo(at);
      } else {
        path.lineTo(at);
      }
    }
    painter.setPen(curve_pen(color, 2.0, Qt::SolidLine));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
    // The dashed vertical marks the channel's draft limit in the channel's own colour, which keeps
    // several limits apart.
    const double x = graph_x_for_percent(plot, row.limit_percent);
    painter.setPen(curve_pen(color, 1.0, Qt::DashLine));
    painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
  }
}

void DraftGraphWidget::paint_predicted_curves(QPainter& painter, const GraphArea& area) const {
  const QRectF& plot = area.plot;
  // The dashed diagonal is a straight reference for the predicted curves. It is drawn before them
  // so that they stay visible where they cross it.
  painter.setPen(curve_pen(QColor(88, 98, 110), 1.0, Qt::DashLine));
  painter.drawLine(plot.bottomLeft(), plot.topRight());
  painter.setBrush(Qt::NoBrush);
  for (std::int32_t index : graph_channels()) {
    const DraftChannelData& row = data_->channels[static_cast<std::size_t>(index)];
    QPainterPath path;
    for (int i = 0; i <= 64; ++i) {
      // 65 evenly spaced points, 1.5625 percent apart: i = 32 gives 50 and i = 64 gives exactly
      // 100, so the curve reaches both ends of the axis.
      const float r = static_cast<float>(i) * 100.0f / 64.0f;
      const DraftGraphPoint point = draft_graph_point(row, DraftLinearizationGraphKind::after_draft, r, index);
      const QPointF at(graph_x_for_percent(plot, r), graph_y_for_percent(plot, point.tone_percent));
      if (i == 0) {
        path.moveTo(at);
      } else {
        path.lineTo(at);
      }
    }
    painter.setPen(curve_pen(linearization_channel_color(index), 2.0, Qt::SolidLine));
    painter.drawPath(path);
  }
}

void DraftGraphWidget::paint_legend(QPainter& painter, const GraphArea& area) const {
  const QRectF& plot = area.plot;
  const std::vector<std::int32_t> channels = graph_channels();
  const int lines = draft_legend_line_count(plot.height());
  // When not every channel gets a line, the last line that fits counts the
  // rest ("+N") instead of naming one more.
  const bool overflow = static_cast<int>(channels.size()) > lines;
  // With 10 channels and 8 lines, 7 are named and the last line reads "+3". With 2 channels and a
  // single line none is named and it reads "+2".
  const int named = overflow ? lines - 1 : static_cast<int>(channels.size());
  const QFont previous = painter.font();
  painter.setFont(legend_font(previous));
  auto line_box = [&](int j) { return QRectF(plot.left() + 8.0, plot.top() + 4.0 + kLegendLine * j, 120.0, kLegendLine); };
  for (int j = 0; j < named; ++j) {
    const std::int32_t index = channels[static_cast<std::size_t>(j)];
    painter.setPen(linearization_channel_color(index));
    painter.drawText(line_box(j), Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8(draft_channel_name(index)));
  }
  if (overflow) {
    painter.setPen(QColor(135, 146, 160));
    painter.drawText(line_box(named), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("+%1").arg(static_cast<int>(channels.size()) - named));
  }
  // The painter is shared with the steps that follow, so the small bold font must not leak out of
  // this function.
  painter.setFont(previous);
}

void DraftGraphWidget::paint_hover_overlay(QPainter& painter, const GraphArea& area) const {
  const QRectF& plot = area.plot;
  const double x = graph_x_for_percent(plot, hover_percent());
  painter.setPen(curve_pen(QColor(155, 166, 180), 1.0, Qt::DotLine));
  painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
  const QFont previous = painter.font();
  painter.setFont(legend_font(previous));
  const int lines = draft_legend_line_count(plot.height());
  int line = 0;
  for (std::int32_t index : graph_channels()) {
    // Once the lines are used up the remaining channels get neither text nor dot; unlike the
    // legend, no line counts them.
    if (line >= lines) break;
    const DraftChannelData& row = data_->channels[static_cast<std::size_t>(index)];
    // Skipped before the counter moves, so a channel without samples leaves no gap between the
    // readings.
    if (row.ink_percent.empty()) continue;
    const DraftGraphPoint point = draft_graph_point(row, kind_, hover_percent(), index);
    // The "%" after %2 has no digit behind it, so arg leaves it as a percent sign: 45.3 and 62.1
    // read "T=45.3% L*=62.1".
    QString text = QStringLiteral("%1 T=%2% L*=%3")
                       .arg(QString::fromUtf8(draft_channel_name(index)))
                       .arg(point.tone_percent, 0, 'f', 1)
                       .arg(point.lightness, 0, 'f', 1);
    if (kind_ == DraftLinearizationGraphKind::after_draft) {
      text += QStringLiteral(" ink=%1%").arg(point.ink_level, 0, 'f', 1);
    }
    const QColor color = linearization_channel_color(index);
    painter.setPen(color);
    painter.drawText(QRectF(plot.left() + 28.0, plot.top() + 4.0 + kLegendLine * line, plot.width() - 32.0, kLegendLine),
                     Qt::AlignLeft | Qt::AlignVCenter, text);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    // The dot uses the same tone value as the text, at the hover line's x, so the reading and its
    // mark cannot disagree.
    painter.drawEllipse(QPointF(x, graph_y_for_percent(plot, point.tone_percent)), 3.5, 3.5);
    painter.setBrush(Qt::NoBrush);
    ++line;
  }
  painter.setFont(previous);
}

DraftGraphZoomDialog::DraftGraphZoomDialog(const DraftLinearizationData* data, DraftLinearizationGraphKind kind,
                                           UiLanguage language, QWidget* parent)
    : QDialog(parent), data_(data), kind_(kind), language_(language) {
  prepare_resizable_dialog_window(this);
  const QString title = draft_graph_title(kind, language);
  setWindowTitle(ui_text_bilingual(language, "Draft Linearization - %1", nullptr).arg(title));
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(18, 16, 18, 16);
  layout->setSpacing(10);
  auto* heading = new QLabel(title, this);
  QFont font = heading->font();
  font.setPointSize(font.pointSize() + 1);
  font.setWeight(QFont::Bold);
  heading->setFont(font);
  layout->addWidget(heading);
  // The callback captures this dialog and exists before the hover label does, so
  // refresh_hover_label has to cope with a missing label.
  graph_ = new DraftGraphWidget(kind, data, [this] { refresh_hover_label(); }, language, this);
  graph_->setMinimumSize(860, 520);
  graph_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  layout->addWidget(graph_, 1);
  hover_label_ = new QLabel(this);
  hover_label_->setFrameShape(QFrame::StyledPanel);
  hover_label_->setMinimumHeight(28);
  hover_label_->setWordWrap(false);
  layout->addWidget(hover_label_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  buttons->button(QDialogButtonBox::Close)->setText(ui_text_bilingual(language, "Close", nullptr));
  // The Close button has the reject role, so its click arrives as rejected(), not accepted().
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  // The label is filled before the dialog is fitted, so that the size hint takes its text into
  // account.
  refresh_hover_label();
  fit_dialog_to_size_hint(this);
}

DraftGraphZoomDialog::~DraftGraphZoomDialog() = default;

void DraftGraphZoomDialog::refresh_hover_label() {
  // Both are guarded pointers that turn null when their widget is destroyed, which also covers a
  // hover callback that comes while the dialog is being built or torn down.
  if (hover_label_.isNull() || graph_.isNull()) return;
  if (graph_->hovering()) {
    hover_label_->setText(QString::fromStdString(draft_graph_tooltip(data_, kind_, graph_->hover_percent())));
  } else {
    hover_label_->setText(data_ == nullptr ? QString() : ui_text_bilingual(language_, data_->status_text.c_str(), nullptr));
  }
}

}  // namespace qor::qtui
