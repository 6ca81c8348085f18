// Preview canvas costs on the offscreen platform, each beside a baseline of
// the same run:
//  - grab() of a 1600 x 1000 canvas showing 12 raster sheets of 2048 x 2048
//    after a warm-up, beside the same paint with every cache limit at 0 (the
//    ratio is what the caches save; a paint above 24 ms leaves a telemetry
//    line in the window);
//  - the same with 8 sheets, which fit the 128 MiB sheet-raster cache;
//  - set_preview of 40 sheets x 100 items with unchanged content beside a
//    changed one;
//  - one pan step (move and repaint) over a 7000 x 7000 raster, larger than
//    the sheet-raster cache, beside a pan step over a 2048 x 2048 raster.
// A raster that the sheet-raster cache cannot hold (or this paint's share of
// it cannot) is drawn straight from its words, so "no cache" is a cheap
// paint too; the figure beside it adds the conversions a miss would make.
// Prints "name value unit" lines.
#include "gui/qtui/preview/preview_canvas.h"

#include "../support/best_seconds.h"
#include "../support/metric_line.h"
#include "../support/temp_folder.h"
#include "support/preview_fixtures.h"

#include <QApplication>
#include <QMouseEvent>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using qor::qtui::PreviewCanvas;
using qor::qtui::PreviewSheet;

std::vector<PreviewSheet> raster_sheets(int count, int px) {
  std::vector<PreviewSheet> sheets;
  for (int i = 0; i < count; ++i)
    sheets.push_back(qor::test::raster_sheet("file:" + std::to_string(i), 22, 22,
                                             qor::test::solid_preview_image(px, px, 0xFF000000u | (i * 0x111111u), 0, true)));
  return sheets;
}

std::vector<PreviewSheet> item_sheets(std::uint32_t colour) {
  std::vector<PreviewSheet> sheets;
  for (int s = 0; s < 40; ++s) {
    auto sheet = qor::test::plain_sheet("nest:" + std::to_string(s), 22, 40);
    for (int i = 0; i < 100; ++i)
      sheet.items.push_back(qor::test::thumbnail_item(std::to_string(s) + "-" + std::to_string(i), (i % 10) * 2.2,
                                                      (i / 10) * 4.0, 2.0, 3.8, colour, 64));
    sheets.push_back(std::move(sheet));
  }
  return sheets;
}

double grab_ms(PreviewCanvas& canvas) {
  canvas.grab();  // warm-up
  return 1000.0 * qor::bench::best_seconds(5, [&] { canvas.grab(); });
}

void paint_figures(const char* name, int count) {
  PreviewCanvas canvas;
  canvas.resize(1600, 1000);
  canvas.set_preview("", raster_sheets(count, 2048), "bench");
  const double cached = grab_ms(canvas);
  canvas.set_cache_limits(0, 0, 0, 0, 0);
  const double uncached = grab_ms(canvas);
  // What a paint without caches would cost if it made a pixmap of every
  // raster, as a cache miss does: the conversions alone.
  const double converting = 1000.0 * qor::bench::best_seconds(3, [&] {
    for (const auto& sheet : canvas.sheets()) qor::qtui::pixmap_from_preview_image(sheet.raster_image);
  });
  const std::string prefix = std::string("preview_canvas_grab_") + name;
  qor::bench::print_metric((prefix + "_cached").c_str(), cached, "ms");
  qor::bench::print_metric((prefix + "_no_cache").c_str(), uncached, "ms");
  qor::bench::print_metric((prefix + "_ratio").c_str(), uncached / cached, "x");
  qor::bench::print_metric((prefix + "_converting_every_raster").c_str(), uncached + converting, "ms");
  qor::bench::print_metric((prefix + "_ratio_to_converting").c_str(), (uncached + converting) / cached, "x");
}

double pan_step_ms(int raster_px) {
  PreviewCanvas canvas;
  canvas.resize(1600, 1000);
  canvas.set_preview("", raster_sheets(1, raster_px), "bench");
  canvas.zoom_in();
  canvas.grab();
  QPointF at(800, 500);
  const auto send = [&](QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent e(type, at, at, button, buttons, Qt::NoModifier);
    QApplication::sendEvent(&canvas, &e);
  };
  send(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
  const int steps = 10;
  const double seconds = qor::bench::best_seconds(3, [&] {
    for (int i = 0; i < steps; ++i) {
      at += QPointF(3, 2);
      send(QEvent::MouseMove, Qt::NoButton, Qt::LeftButton);
      canvas.grab();
    }
  });
  send(QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton);
  return 1000.0 * seconds / steps;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const std::string dir = qor::bench::make_bench_folder("zelvo_preview_canvas_bench");
  setenv("ZELVO_CONFIG_HOME", dir.c_str(), 1);
  QApplication app(argc, argv);

  paint_figures("12x2048", 12);
  paint_figures("8x2048", 8);

  // The copies are made before the clock runs: copying 4000 items' pixels
  // is the caller's cost, not the canvas's.
  PreviewCanvas canvas;
  canvas.resize(1600, 1000);
  constexpr int kRuns = 5;
  std::vector<std::vector<PreviewSheet>> same(kRuns + 1, item_sheets(0xFF3070C0u));
  std::vector<std::vector<PreviewSheet>> other;
  for (int i = 0; i < kRuns; ++i) other.push_back(item_sheets(i % 2 ? 0xFF3070C0u : 0xFF50B060u));
  canvas.set_preview("", std::move(same[kRuns]), "bench");
  int run = 0;
  const double unchanged =
      qor::bench::best_seconds(kRuns, [&] { canvas.set_preview("", std::move(same[run++]), "bench"); });
  run = 0;
  const double changed =
      qor::bench::best_seconds(kRuns, [&] { canvas.set_preview("", std::move(other[run++]), "bench"); });
  qor::bench::print_metric("preview_canvas_set_preview_unchanged_40x100", 1000.0 * unchanged, "ms");
  qor::bench::print_metric("preview_canvas_set_preview_changed_40x100", 1000.0 * changed, "ms");

  qor::bench::print_metric("preview_canvas_pan_step_7000", pan_step_ms(7000), "ms");
  qor::bench::print_metric("preview_canvas_pan_step_2048", pan_step_ms(2048), "ms");
  return 0;
}
