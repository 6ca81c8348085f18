#pragma once

// The two graphs of the draft linearization panel: the tone response as
// measured and as predicted under each channel's draft limit and gamma, with
// a hover line that reads every shown channel at the mouse; and the modal
// dialog that shows one of them large.

#include "color/draft_linearization.h"
#include "gui/qtui/linearization/graph_plot.h"
#include "gui/qtui/linearization/hover_graph_widget.h"
#include "gui/text/ui_language.h"

#include <QLabel>
#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <vector>

class QPainter;

namespace qor::qtui {


// "Measurement File Response" or "After Draft Limit/Gamma", in `language`.
QString draft_graph_title(DraftLinearizationGraphKind kind, UiLanguage language);

class DraftGraphWidget : public HoverGraphWidget {
 public:
  // `data` is read on every paint and may be null; `hover_changed` is called
  // when hovering starts, moves noticeably or ends.
  DraftGraphWidget(DraftLinearizationGraphKind kind, const DraftLinearizationData* data,
                   std::function<void()> hover_changed, UiLanguage language, QWidget* parent = nullptr);
  ~DraftGraphWidget() override;

  DraftLinearizationGraphKind kind() const { return kind_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // Listed channels that are shown and measured, in list order.
  std::vector<std::int32_t> graph_channels() const;
  void paint_measured_curves(QPainter& painter, const GraphArea& area) const;
  void paint_predicted_curves(QPainter& painter, const GraphArea& area) const;
  void paint_legend(QPainter& painter, const GraphArea& area) const;
  void paint_hover_overlay(QPainter& painter, const GraphArea& area) const;

  DraftLinearizationGraphKind kind_;
  const DraftLinearizationData* data_;
  UiLanguage language_;
};

// Lines of 14 pixels that fit the legend of a plot this high; at least 1.
int draft_legend_line_count(double plot_height);

class DraftGraphZoomDialog : public QDialog {
 public:
  DraftGraphZoomDialog(const DraftLinearizationData* data, DraftLinearizationGraphKind kind, UiLanguage language,
                       QWidget* parent = nullptr);
  ~DraftGraphZoomDialog() override;

  // The tooltip of the hovered position, else the data's status text.
  void refresh_hover_label();
  DraftGraphWidget* graph() const { return graph_.data(); }
  QLabel* hover_label() const { return hover_label_.data(); }

 private:
  const DraftLinearizationData* data_;
  DraftLinearizationGraphKind kind_;
  UiLanguage language_;
  QPointer<DraftGraphWidget> graph_;
  QPointer<QLabel> hover_label_;
};

}  // namespace qor::qtui
