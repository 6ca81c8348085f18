#pragma once

// The two graphs of the final linearization panel: the response read from the
// measurement file and the response predicted through the working curves,
// 120 samples per shown channel, with a hover marker and per-channel values;
// and the modal dialog that shows one of them large.

#include "color/linearization_graphs.h"
#include "gui/qtui/linearization/graph_plot.h"
#include "gui/qtui/linearization/hover_graph_widget.h"
#include "gui/text/ui_language.h"
#include "settings/rip_settings.h"

#include <QLabel>
#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <functional>

class QPainter;

namespace qor::qtui {


// Samples per curve of the final graphs.
inline constexpr int kLinearizationGraphSamples = 120;

class LinearizationGraphWidget : public HoverGraphWidget {
 public:
  // `model` and `settings` belong to the owner and are read on every paint;
  // either may be null.
  LinearizationGraphWidget(LinearizationGraphKind kind, const LinearizationGraphModel* model,
                           const RipSettings* settings, std::function<void()> hover_changed, UiLanguage language,
                           QWidget* parent = nullptr);
  ~LinearizationGraphWidget() override;

  LinearizationGraphKind kind() const { return kind_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void paint_hover_values(QPainter& painter, const GraphArea& area) const;

  LinearizationGraphKind kind_;
  const LinearizationGraphModel* model_;
  const RipSettings* settings_;
  UiLanguage language_;
};

// "Final Corrected Response" or "Measurement File Response", in `language`.
QString linearization_graph_title(LinearizationGraphKind kind, UiLanguage language);

// The graphs' status line (the measurement file's name, its channel count and
// what the final graph shows) as linearization_graph_status_text words it,
// in `language`; the file name stays as it is.
QString linearization_graph_status(const LinearizationGraphModel& model, UiLanguage language);

class LinearizationGraphZoomDialog : public QDialog {
 public:
  LinearizationGraphZoomDialog(const LinearizationGraphModel* model, const RipSettings* settings,
                               LinearizationGraphKind kind, UiLanguage language, QWidget* parent = nullptr);
  ~LinearizationGraphZoomDialog() override;

  // The tooltip of the hovered position, else the model's status text.
  void refresh_hover_label();
  LinearizationGraphWidget* graph() const { return graph_.data(); }
  QLabel* hover_label() const { return hover_label_.data(); }

 private:
  const LinearizationGraphModel* model_;
  const RipSettings* settings_;
  LinearizationGraphKind kind_;
  UiLanguage language_;
  QPointer<LinearizationGraphWidget> graph_;
  QPointer<QLabel> hover_label_;
};

}  // namespace qor::qtui
