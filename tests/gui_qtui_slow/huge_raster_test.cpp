// A 12000 x 12000 sheet raster (549 MiB of words) is larger than the
// sheet-raster cache: it is painted, never kept, and never copied.
#include "gui/qtui/preview/preview_canvas.h"

#include "gui_common/styled_app.h"
#include "support/preview_fixtures.h"

#include <gtest/gtest.h>

#include <QJsonObject>

namespace qor::qtui {
namespace {

TEST(PreviewCanvasHugeRaster, IsPaintedButNeverCached) {
  test::styled_app();
  PreviewCanvas canvas;
  canvas.resize(1000, 700);
  canvas.set_preview("", {test::raster_sheet("file:1", 10, 10, test::solid_preview_image(12000, 12000, 0xFF2060A0u, 0, true))},
                     "huge");
  for (int paint = 0; paint < 2; ++paint) {
    const QImage shot = canvas.grab().toImage();
    const QRect s = canvas.view_transform().map(canvas.sheet_grid().cells[0].rect).toAlignedRect();
    EXPECT_EQ(shot.pixelColor(s.center()), QColor(0x20, 0x60, 0xA0));
    EXPECT_EQ(canvas.cache_stats_json()["sheet_raster"].toObject()["entries"].toInt(), 0);
  }
  EXPECT_EQ(canvas.transparency_scans(), 1u);
  EXPECT_TRUE(canvas.hit_test(QPointF(500, 350)).found);
  EXPECT_EQ(canvas.sample_color_at(QPointF(500, 350)).rgb, 0x2060A0);
}

}  // namespace
}  // namespace qor::qtui
