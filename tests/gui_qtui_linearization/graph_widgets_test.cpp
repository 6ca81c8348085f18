// The draft and final graphs: the shared plot geometry and colours, hover
// tracking that ignores jitter, and what each kind draws.

#include "color/cgats_reader.h"
#include "gui/qtui/linearization/draft_graph_widget.h"
#include "gui/qtui/linearization/graph_plot.h"
#include "gui/qtui/linearization/linearization_graph_widget.h"
#include "support/measurement_fixtures.h"
#include "support/qt/screenshot.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>

#include <cmath>
#include <functional>
#include <memory>

namespace qor::test {
namespace {

using qtui::UiLanguage;

// Checks the graphs by what they paint: a widget is drawn into an image and its pixels are
// compared with known colours. The helpers turn percentages into positions through the same plot
// geometry that the first test pins down, send mouse events straight to a widget and sample the
// plot's diagonal, where the identity line runs. The widgets keep a pointer to their data, so a
// test changes the data between two grabs and the next image shows it. Most graphs are 440 by 245,
// the size the geometry and legend numbers are worked out for.
RxfParseResult cmyk_measurement() {
  const CgatsParseResult parsed = parse_cgats_measurement(cgats_text(cmyk_lab_chart()));
  EXPECT_TRUE(parsed.ok) << parsed.error;
  return parsed.result;
}

// The percentage is not limited here: 150 puts the pointer half a plot width beyond the right
// edge, which leaves the clamping to the widget. The event is delivered before the function
// returns, so callbacks can be counted right away.
void move_mouse_to_percent(QWidget& widget, double percent) {
  const QRectF plot = qtui::graph_plot_area(widget.rect()).plot;
  const QPointF at(plot.left() + plot.width() * percent / 100.0, plot.center().y());
  QMouseEvent move(QEvent::MouseMove, at, widget.mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(&widget, &move);
}

// Sent directly, because moving the synthetic pointer outside the plot does not by itself end the
// hover.
void leave(QWidget& widget) {
  QEvent event(QEvent::Leave);
  QApplication::sendEvent(&widget, &event);
}

// Pixels are stored row by row, so in an image 440 wide the point (10, 2) is entry 890.
// Coordinates are rounded to the nearest pixel and must lie inside the image.
std::uint32_t pixel(const RgbImage& image, double x, double y) {
  return image.pixels[static_cast<std::size_t>(std::lround(y)) * static_cast<std::size_t>(image.width) +
                      static_cast<std::size_t>(std::lround(x))];
}

// How many pixels along the plot's diagonal, away from the grid lines, are
// not the background.
int lit_diagonal_pixels(const RgbImage& image, const QRectF& plot) {
  int lit = 0;
  for (double p = 3.0; p <= 97.0; p += 1.0) {
    // Leaves out points near the grid lines at every 25 percent: 22 and 28 are sampled, 23 to 27
    // are not. Together with the gap in the middle, 64 points remain.
    if (std::fmod(p, 25.0) < 3.0 || std::fmod(p, 25.0) > 22.0) continue;
    if (p >= 40.0 && p <= 60.0) continue;  // where a centred placeholder text lies
    const double x = qtui::graph_x_for_percent(plot, p);
    const double y = qtui::graph_y_for_percent(plot, p);
    bool any = false;
    // Looks one pixel to either side, since rounding can put a thin line beside the computed
    // point. A point counts once however many of the three are lit.
    for (int dx = -1; dx <= 1; ++dx) any = any || pixel(image, x + dx, y) != 0x14171Cu;
    if (any) ++lit;
  }
  return lit;
}

TEST(GraphPlot, AreaGridAndPercentMapping) {
  const qtui::GraphArea area = qtui::graph_plot_area(QRect(0, 0, 440, 245));
  // The frame is inset by half a pixel. With the margins below, the plot runs from 42.5 to 425.5
  // across and from 14.5 to 212.5 down, so it is 383 wide and 198 high.
  EXPECT_EQ(area.frame, QRectF(0.5, 0.5, 439.0, 244.0));
  EXPECT_DOUBLE_EQ(area.plot.left() - area.frame.left(), 42.0);
  EXPECT_DOUBLE_EQ(area.plot.top() - area.frame.top(), 14.0);
  EXPECT_DOUBLE_EQ(area.frame.right() - area.plot.right(), 14.0);
  EXPECT_DOUBLE_EQ(area.frame.bottom() - area.plot.bottom(), 32.0);
  // Too small for the label margins: 4 all round.
  const qtui::GraphArea tiny = qtui::graph_plot_area(QRect(0, 0, 50, 40));
  EXPECT_EQ(tiny.plot, tiny.frame.adjusted(4, 4, -4, -4));

  // Percentages outside 0 to 100 stop at the edges. The vertical axis is turned round, as widget
  // coordinates grow downwards: 100 percent is the top.
  EXPECT_DOUBLE_EQ(qtui::graph_x_for_percent(area.plot, -5), area.plot.left());
  EXPECT_DOUBLE_EQ(qtui::graph_x_for_percent(area.plot, 250), area.plot.right());
  EXPECT_DOUBLE_EQ(qtui::graph_y_for_percent(area.plot, 100), area.plot.top());
  EXPECT_DOUBLE_EQ(qtui::graph_y_for_percent(area.plot, 0), area.plot.bottom());

  struct Colour {
    int index;
    QColor rgb;
  } colours[] = {{0, {0, 190, 255}}, {1, {255, 60, 160}}, {4, {255, 255, 255}}, {19, {190, 85, 255}},
                 {20, {180, 180, 180}}, {-1, {180, 180, 180}}};
  // Indices 20 and -1 have no colour of their own and both get the same grey.
  for (const Colour& c : colours) EXPECT_EQ(qtui::linearization_channel_color(c.index), c.rgb) << c.index;
  EXPECT_EQ(qtui::linearization_channel_color_name(1), "#ff3ca0");
}

// Both graph kinds track the hover the same way.
struct HoverCase {
  const char* name;
  // Builds the widget with the callback it calls on hover changes. The two classes are handled as
  // plain QWidget, so the queries below cast back to the type made here.
  std::function<std::unique_ptr<QWidget>(std::function<void()>)> make;
  std::function<bool(QWidget&)> hovering;
  std::function<float(QWidget&)> percent;
};

TEST(GraphHover, JitterIsIgnoredAndLeavingEndsItOnce) {
  const HoverCase cases[] = {
      {"draft",
       [](std::function<void()> cb) {
         return std::make_unique<qtui::DraftGraphWidget>(DraftLinearizationGraphKind::after_draft, nullptr,
                                                         std::move(cb), UiLanguage::english);
       },
       [](QWidget& w) { return static_cast<qtui::DraftGraphWidget&>(w).hovering(); },
       [](QWidget& w) { return static_cast<qtui::DraftGraphWidget&>(w).hover_percent(); }},
      {"final",
       [](std::function<void()> cb) {
         return std::make_unique<qtui::LinearizationGraphWidget>(LinearizationGraphKind::after_final, nullptr, nullptr,
                                                                 std::move(cb), UiLanguage::english);
       },
       [](QWidget& w) { return static_cast<qtui::LinearizationGraphWidget&>(w).hovering(); },
       [](QWidget& w) { return static_cast<qtui::LinearizationGraphWidget&>(w).hover_percent(); }},
  };
  for (const HoverCase& c : cases) {
    SCOPED_TRACE(c.name);
    int calls = 0;
    auto widget = c.make([&] { ++calls; });
    // The size has to be set before the first move, because positions are computed from the
    // widget's rectangle.
    widget->resize(440, 245);
    move_mouse_to_percent(*widget, 50.0);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(c.hovering(*widget));
    move_mouse_to_percent(*widget, 50.08);  // within 0.1 points: stored, nothing told
    EXPECT_EQ(calls, 1);
    EXPECT_NEAR(c.percent(*widget), 50.08f, 1e-3f);
    // The last stored position is 50.08, so this move of 0.42 points is over the threshold and is
    // reported.
    move_mouse_to_percent(*widget, 50.5);
    EXPECT_EQ(calls, 2);
    move_mouse_to_percent(*widget, 150.0);  // clamped
    EXPECT_FLOAT_EQ(c.percent(*widget), 100.0f);
    EXPECT_EQ(calls, 3);
    leave(*widget);
    EXPECT_EQ(calls, 4);
    EXPECT_FALSE(c.hovering(*widget));
    // The hover has already ended, so a second leave event must not call back again.
    leave(*widget);
    EXPECT_EQ(calls, 4);
  }
}

TEST(FinalGraph, OnlyThePredictedKindDrawsTheIdentityLine) {
  RipSettings settings;
  LinearizationGraphModel model;
  model.load_measurement("chart.txt", cmyk_measurement(), settings.channel_curves);
  // Without data the picture would hold no curves for another reason, and the zero expected for
  // the measured kind would prove nothing.
  ASSERT_TRUE(linearization_graph_has_data(model));
  model.channel_visible.fill(false);  // no curves: the diagonal holds only the identity line
  for (LinearizationGraphKind kind : {LinearizationGraphKind::measured_current, LinearizationGraphKind::after_final}) {
    qtui::LinearizationGraphWidget graph(kind, &model, &settings, {}, UiLanguage::english);
    graph.resize(440, 245);
    const RgbImage image = grab_widget(graph, "final_graph_kind_" + std::to_string(static_cast<int>(kind)));
    const int lit = lit_diagonal_pixels(image, qtui::graph_plot_area(graph.rect()).plot);
    if (kind == LinearizationGraphKind::after_final) {
      // Only part of the 64 sampled points can fall on a dash, so the bound is well below that
      // number.
      EXPECT_GT(lit, 20);  // dashed
    } else {
      EXPECT_EQ(lit, 0);
    }
  }
}

TEST(FinalGraph, TheHoverDotSitsOnTheBottomAxis) {
  RipSettings settings;
  LinearizationGraphModel model;
  model.load_measurement("chart.txt", cmyk_measurement(), settings.channel_curves);
  qtui::LinearizationGraphWidget graph(LinearizationGraphKind::measured_current, &model, &settings, {},
                                       UiLanguage::english);
  graph.resize(440, 245);
  move_mouse_to_percent(graph, 60.0);
  const RgbImage image = grab_widget(graph, "final_graph_hover");
  const QRectF plot = qtui::graph_plot_area(graph.rect()).plot;
  // Sampled one pixel to the right of and above the point on the axis, which is still inside the
  // dot.
  EXPECT_EQ(pixel(image, qtui::graph_x_for_percent(plot, 60.0) + 1.0, plot.bottom() - 1.0), 0xDCDCDCu);
}

TEST(DraftGraph, PlaceholderWithoutAnalysisCurvesAfterIt) {
  DraftLinearizationData data;
  data.set_channel_indices({0, 1, 2, 3});
  qtui::DraftGraphWidget graph(DraftLinearizationGraphKind::after_draft, &data, {}, UiLanguage::english);
  graph.resize(440, 245);
  const QRectF plot = qtui::graph_plot_area(graph.rect()).plot;
  const RgbImage empty = grab_widget(graph, "draft_graph_placeholder");
  EXPECT_GT(colour_fraction(empty, 0x8792A0u), 0.0);  // "Load measurement to preview graph"
  // This is the colour of channel 0, so its absence means that no curve and no legend entry is
  // drawn for it yet.
  EXPECT_EQ(colour_fraction(empty, 0x00BEFFu), 0.0);
  EXPECT_EQ(lit_diagonal_pixels(empty, plot), 0);

  ASSERT_TRUE(data.load_measurement(cmyk_measurement()));
  // Loading alone does not draw curves. The analysis has to follow, and it returns the number of
  // channels it could use, here all four.
  ASSERT_EQ(data.analyze_measurement(), 4);
  const RgbImage drawn = grab_widget(graph, "draft_graph_predicted");
  EXPECT_GT(colour_fraction(drawn, 0x00BEFFu), 0.0);  // C
  EXPECT_GT(lit_diagonal_pixels(drawn, plot), 20);    // the identity reference

  // A hidden channel leaves both graphs.
  data.channel_visible[0] = false;
  // The fraction is taken over the whole image, so the channel's legend entry has to go along with
  // its curve.
  EXPECT_EQ(colour_fraction(grab_widget(graph, "draft_graph_without_c"), 0x00BEFFu), 0.0);
  qtui::DraftGraphWidget measured(DraftLinearizationGraphKind::measurement_sample, &data, {}, UiLanguage::english);
  measured.resize(440, 245);
  const RgbImage measured_image = grab_widget(measured, "draft_graph_measured_without_c");
  EXPECT_EQ(colour_fraction(measured_image, 0x00BEFFu), 0.0);
  EXPECT_GT(colour_fraction(measured_image, 0xFF3CA0u), 0.0);  // M still there
}

// Rows 0 .. count-1 measured with a plain three-patch ramp, analysed.
DraftLinearizationData measured_rows(int count) {
  DraftLinearizationData data;
  for (int i = 0; i < count; ++i) {
    DraftChannelData& row = data.channels[static_cast<std::size_t>(i)];
    row.ink_percent = {0.0f, 50.0f, 100.0f};
    row.lab_l = {95.0f, 60.0f, 30.0f};
    row.has_data = true;
    row.limit_percent = 100.0f;
    row.gamma = 1.0f;
  }
  // Set by hand in place of running the analysis, so the limit and gamma given above stay as they
  // are.
  data.analysed = true;
  return data;
}

TEST(DraftGraph, TheLegendCountsWhatItCannotName) {
  // 20 channels on the smallest graph: 13 lines, so 12 names and "+8" in the
  // placeholder grey; five channels all get their names.
  EXPECT_EQ(qtui::draft_legend_line_count(qtui::graph_plot_area(QRect(0, 0, 440, 245)).plot.height()), 13);
  for (int count : {5, 20}) {
    DraftLinearizationData data = measured_rows(count);
    qtui::DraftGraphWidget graph(DraftLinearizationGraphKind::measurement_sample, &data, {}, UiLanguage::english);
    graph.resize(440, 245);
    const RgbImage image = grab_widget(graph, "draft_legend_" + std::to_string(count));
    if (count == 20) {
      EXPECT_GT(colour_fraction(image, 0x8792A0u), 0.0);
    } else {
      // The same grey is used for the placeholder text, so none of it means that neither the
      // placeholder nor a count was drawn.
      EXPECT_EQ(colour_fraction(image, 0x8792A0u), 0.0);
    }
  }
  EXPECT_EQ(qtui::draft_graph_title(DraftLinearizationGraphKind::after_draft, UiLanguage::english),
            "After Draft Limit/Gamma");
}

}  // namespace
}  // namespace qor::test
