// One paint of the final linearization graph at 1240 x 820 with 20 measured
// channels (kind 1, 120 samples per curve, the working curves holding
// measured tables), beside a paint of the grid alone at the same size on the
// offscreen platform. The ratio is what the curves and the hover values add;
// the aim is a paint under 8 ms. Prints "name value unit" lines.
#include "gui/qtui/linearization/graph_plot.h"
#include "gui/qtui/linearization/linearization_graph_widget.h"

#include "../support/best_ms.h"
#include "../support/metric_line.h"
#include "../support/temp_folder.h"

#include "color/measurement_luts.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>
#include <cstdlib>

namespace {

// Every one of the 20 channels measured at 0, 5, ... 100 %, each falling
// towards its own colour.
qor::RxfParseResult twenty_channel_measurement() {
  qor::RxfParseResult r;
  r.ok = true;
  for (std::size_t c = 0; c < qor::kMeasurementChannelCount; ++c) {
    qor::MeasurementCurve curve;
    const float angle = static_cast<float>(c) * 0.3f;
    for (int t = 0; t <= 100; t += 5) {
      const float s = 1.0f - (1.0f - t / 100.0f) * (1.0f - t / 100.0f);
      curve.append_sample(static_cast<float>(t), 95.0f - (30.0f + c) * s, 60.0f * s * std::cos(angle),
                          60.0f * s * std::sin(angle), NAN);
    }
    curve.finalize();
    r.extra_curves[c] = curve;
    if (c < qor::kProcessCurveCount) r.process_curves[c] = curve;
  }
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const std::string dir = qor::bench::make_bench_folder("linearization_graph_bench");
  setenv("ZELVO_CONFIG_HOME", dir.c_str(), 1);
  QApplication app(argc, argv);

  qor::RipSettings settings;
  const qor::RxfParseResult measurement = twenty_channel_measurement();
  const qor::MeasurementLutResult tables = qor::build_channel_luts_from_measurement(measurement, settings.channel_curves);
  for (std::size_t c = 0; c < qor::kInkCurveChannelCount; ++c) settings.channel_curves[c].lut = tables.luts[c];
  qor::LinearizationGraphModel model;
  std::vector<std::int32_t> all;
  for (std::int32_t c = 0; c < 20; ++c) all.push_back(c);
  model.set_channel_indices(all);
  model.load_measurement("bench.txt", measurement, settings.channel_curves);

  qor::qtui::LinearizationGraphWidget graph(qor::LinearizationGraphKind::after_final, &model, &settings, {},
                                            qor::qtui::UiLanguage::english);
  graph.resize(1240, 820);
  // Hovering, so the 20 lines of values are painted too.
  const QPointF at(620.0, 400.0);
  QMouseEvent move(QEvent::MouseMove, at, at, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(&graph, &move);

  QImage target(graph.size(), QImage::Format_ARGB32_Premultiplied);
  auto paint_graph = [&] { graph.render(&target); };
  auto paint_grid = [&] {
    QPainter painter(&target);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const qor::qtui::GraphArea area = qor::qtui::graph_plot_area(graph.rect());
    qor::qtui::paint_graph_grid(painter, area.plot, area.frame);
  };
  // The model's share of a paint: the 20 curves and the hover samples alone.
  volatile float sink = 0.0f;
  auto samples_only = [&] {
    for (std::int32_t c = 0; c < 20; ++c) {
      const auto points = qor::linearization_graph_curve(model, qor::LinearizationGraphKind::after_final,
                                                         settings.channel_curves, c,
                                                         qor::qtui::kLinearizationGraphSamples - 1);
      sink = sink + (points.empty() ? 0.0f : points.back().y);
    }
    const auto hover = qor::graph_points_at(model, qor::LinearizationGraphKind::after_final, settings.channel_curves,
                                            graph.hover_percent());
    sink = sink + hover[0].tone_percent;
  };
  paint_graph();  // warm-up: fonts, glyph caches
  paint_grid();
  const double graph_ms = qor::bench::best_ms(9, [] {}, paint_graph);
  const double grid_ms = qor::bench::best_ms(9, [] {}, paint_grid);
  const double samples_ms = qor::bench::best_ms(9, [] {}, samples_only);
  qor::bench::print_metric("linearization_graph_paint_20_channels", graph_ms, "ms");
  qor::bench::print_metric("linearization_graph_paint_grid_only", grid_ms, "ms");
  qor::bench::print_metric("linearization_graph_paint_ratio", graph_ms / grid_ms, "x");
  qor::bench::print_metric("linearization_graph_samples_only", samples_ms, "ms");
  return 0;
}
