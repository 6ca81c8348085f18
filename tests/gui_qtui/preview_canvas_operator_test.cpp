// An operator at the preview: a window holding the real canvas with a raster
// sheet, an item sheet and a long sheet, driven through wheel, keys and mouse
// as a person would, with a screenshot after every step checked in code
// (kept as PNG under the test's "screenshots" folder).
#include "gui/qtui/preview/preview_canvas.h"

#include "gui_common/styled_app.h"
#include "support/preview_fixtures.h"
#include "support/qt/screenshot.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>
#include <set>

namespace qor::qtui {
namespace {

// Drives one real canvas in a shown window through an operator's session: zoom, pan, fit, colour
// pick and a keep stroke. The window holds three sheets in a fixed order, raster, items and long
// sheet, and the checks address them by index. After each view step a screenshot is taken and
// tested against positions worked out from the canvas's own grid and view transform, so the same
// checks hold at any zoom or pan. Later steps build on the view and pictures left by earlier ones,
// so their order matters.
const QColor kSheetFrame(83, 149, 222);
// The same colour as the 0xFAC828 given to the labels in item_sheet; check_labels counts pixels
// that match it exactly.
const QColor kLabel(250, 200, 40);
// The colour of the first item's reserved_image_a. It differs from the item's thumbnail, so the
// picture tells which of the two is showing.
const QColor kSource(200, 40, 40);

// Packs alpha, red, green and blue from the top byte down, with each colour scaled by the alpha
// and rounded down: red 200 at alpha 128 is stored as 100. At alpha 255 the colours stay as given.
std::uint32_t premultiplied(int a, int r, int g, int b) {
  return (static_cast<std::uint32_t>(a) << 24) | (static_cast<std::uint32_t>(r * a / 255) << 16) |
         (static_cast<std::uint32_t>(g * a / 255) << 8) | static_cast<std::uint32_t>(b * a / 255);
}

// 10 x 12 in, a colour ramp with the lower right quarter fully transparent.
PreviewSheet ramp_raster_sheet() {
  PreviewImage image = test::solid_preview_image(200, 240, 0);
  // Red grows with x and green falls with y, so nearly every pixel has its own colour and a wrong
  // position shows as a wrong colour. Pixel (50, 72), for instance, is (50, 183, 128).
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 200; ++x)
      image.pixels[y * 200 + x] = (x >= 100 && y >= 120) ? 0u : premultiplied(255, x, 255 - y, 128);
  return test::raster_sheet("file:1", 10, 12, image);
}

// 16 x 12 in with two placed items (one clipped to a diamond, its contour
// shown) and two labels.
PreviewSheet item_sheet() {
  PreviewSheet sheet = test::plain_sheet("nest:1", 16, 12);
  auto first = test::thumbnail_item("a", 1, 1, 8, 8, 0xFF3070C0u);
  // Red against the blue thumbnail: the keep stroke later has to reveal this image under its
  // marks.
  first.reserved_image_a = test::solid_preview_image(64, 64, 0xFF000000u | (200u << 16) | (40u << 8) | 40u);
  auto second = test::thumbnail_item("b", 10, 1, 5, 5, 0xFF50B060u);
  // The corners are in sheet inches, not relative to the item: they are the middles of the sides
  // of the box 10..15 by 1..6.
  second.outline = {{{12.5, 1}, {15, 3.5}, {12.5, 6}, {10, 3.5}}};
  second.show_debug_contours = true;
  // The items are copied into the sheet here, so changes to the locals have to come before this
  // line.
  sheet.items = {first, second};
  sheet.labels = {test::sheet_label("ORDER 1042", 1, 10, 7, 1.2, 0xFAC828),
                  test::sheet_label("Sheet 1 of 2", 9, 10.2, 6, 0.8, 0xFAC828)};
  return sheet;
}

// The window and canvas for one session, together with the picture checks that run on every
// screenshot.
struct OperatorWindow {
  OperatorWindow() {
    test::styled_app();
    auto* layout = new QVBoxLayout(&window);
    // Without margins the canvas fills the window, so canvas coordinates are also pixel positions
    // in the window's screenshot. Every check in shot relies on this.
    layout->setContentsMargins(0, 0, 0, 0);
    canvas = new PreviewCanvas;
    layout->addWidget(canvas);
    window.resize(1200, 800);
    window.show();
    // Waits up to 5 seconds for the window to appear. It is an EXPECT because a fatal assertion
    // returns from its function, which a constructor does not allow.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window, 5000));
    std::vector<PreviewSheet> sheets = {ramp_raster_sheet(), item_sheet(), test::plain_sheet("nest:2", 8, 40)};
    // The item is added before the vector is moved into the canvas; afterwards the local must not
    // be relied on.
    sheets[2].items.push_back(test::thumbnail_item("c", 1, 2, 6, 30, 0xFF9050A0u));
    canvas->set_preview("", std::move(sheets), "nest:1");
  }

  // The sheet's place on the canvas after zoom and pan. A bad index throws, since at() checks it.
  QRectF sheet_rect(std::size_t i) const { return canvas->view_transform().map(canvas->sheet_grid().cells.at(i).rect); }

  // The checks every screenshot must pass; returns the picture.
  QImage shot(const std::string& name) {
    const test::RgbImage rgb = test::grab_widget(window, name);
    QImage image(rgb.width, rgb.height, QImage::Format_RGB32);
    for (int y = 0; y < rgb.height; ++y)
      for (int x = 0; x < rgb.width; ++x) image.setPixel(x, y, 0xFF000000u | rgb.pixels[y * rgb.width + x]);
    // Samples every second pixel both ways. A blank or half-painted window would show only a few
    // colours, while the ramp alone brings far more than 50.
    std::set<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2)
      for (int x = 0; x < image.width(); x += 2) colours.insert(image.pixel(x, y));
    EXPECT_GT(colours.size(), 50u) << name;
    const QRect widget(0, 0, image.width(), image.height());
    // The frame is checked at the middle of each sheet's left and top edge, and only where that
    // point is in the picture, because zoom and pan push sheets out of view.
    for (std::size_t i = 0; i < canvas->sheets().size(); ++i) {
      const QRect s = sheet_rect(i).toAlignedRect();
      const QPoint left(s.left(), s.center().y());
      const QPoint top(s.center().x(), s.top());
      if (widget.contains(left)) {
        EXPECT_EQ(image.pixelColor(left), kSheetFrame) << name << " sheet " << i;
      }
      if (widget.contains(top)) {
        EXPECT_EQ(image.pixelColor(top), kSheetFrame) << name << " sheet " << i;
      }
    }
    check_checkerboard(image, name);
    check_labels(image, name);
    return image;
  }

  // Cells of the transparent quarter, counted from the raster sheet's corner.
  void check_checkerboard(const QImage& image, const std::string& name) {
    const QRect s = sheet_rect(0).toAlignedRect();
    // The lower right quarter, drawn in by one pixel on each side so that the sheet's frame and
    // the blended edge of the ramp stay out.
    const QRectF clear(s.left() + s.width() / 2.0 + 1, s.top() + s.height() / 2.0 + 1, s.width() / 2.0 - 2,
                       s.height() / 2.0 - 2);
    int checked = 0;
    for (int i = 0; i * 12 < s.height(); ++i)
      for (int j = 0; j * 12 < s.width(); ++j) {
        const QRect cell(s.left() + 12 * j, s.top() + 12 * i, 12, 12);
        // Only cells lying wholly in the transparent quarter and in the picture are compared; a
        // partly covered cell could have its centre under the ramp or off the screen.
        if (!clear.contains(QRectF(cell)) || !image.rect().contains(cell)) continue;
        // The pattern is counted in screen pixels from the sheet's corner, so cells stay 12 px
        // wide at every zoom. Cell (0, 0) is light, and (0, 1) and (1, 0) are dark.
        const QColor want = (i + j) % 2 == 0 ? QColor(224, 229, 233) : QColor(198, 205, 211);
        EXPECT_EQ(image.pixelColor(cell.center()), want) << name << " cell " << i << "," << j;
        ++checked;
      }
    // Guards against a loop that skipped every cell while the quarter is in view.
    if (image.rect().intersects(clear.toAlignedRect())) {
      EXPECT_GT(checked, 0) << name;
    }
  }

  // Label text in its colour inside each label's rectangle.
  void check_labels(const QImage& image, const std::string& name) {
    // Kept in a named local because the cell reference below points into it.
    const auto grid = canvas->sheet_grid();
    const SheetCell& cell = grid.cells.at(1);
    for (const auto& label : canvas->sheets()[1].labels) {
      // Label positions are in inches. They are scaled and moved by the cell into layout
      // coordinates, and only then taken through zoom and pan to the screen.
      const QRectF r = canvas->view_transform().map(QRectF(cell.rect.left() + cell.scale * label.x_in,
                                                           cell.rect.top() + cell.scale * label.y_in,
                                                           cell.scale * label.width_in, cell.scale * label.height_in));
      const QRect box = r.toAlignedRect().intersected(image.rect());
      // Labels that are off the screen, or cut to a sliver, have too little text left to judge.
      if (box.width() < 20 || box.height() < 5) continue;
      int ink = 0;
      // Only exact matches count. The antialiased edges of the letters are mixed colours, so the
      // threshold is low.
      for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x) ink += image.pixelColor(x, y) == kLabel;
      EXPECT_GT(ink, 10) << name << " label " << label.text;
    }
  }

  // One notch is 120. sendEvent delivers at once, so the new zoom can be read as soon as this
  // returns.
  void wheel(int delta) {
    const QPointF pos(300, 300);
    QWheelEvent e(pos, canvas->mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(canvas, &e);
  }

  QWidget window;
  // Owned by the window, which becomes its parent through the layout, so it is not deleted here.
  PreviewCanvas* canvas = nullptr;
};

// The steps share one canvas. The pick compares against the picture taken after the return to fit,
// and the stroke is placed in that same view.
TEST(PreviewOperator, ZoomPanPickAndKeepStrokeOverThreeSheets) {
  OperatorWindow op;
  int beeps = 0;
  PreviewCanvas::set_beep_hook([&] { ++beeps; });
  std::vector<unsigned> picked;
  std::vector<std::vector<PreviewCanvas::HintStrokePoint>> strokes;
  op.canvas->set_callbacks([&](unsigned rgb) { picked.push_back(rgb); }, [](double, double, bool) {},
                           [&](const std::string&, int, const auto& points, bool final) {
                             EXPECT_TRUE(final);
                             strokes.push_back(points);
                           },
                           {}, {});
  op.shot("01_fit");

  op.wheel(120);
  op.wheel(120);
  EXPECT_NEAR(op.canvas->zoom(), 1.15 * 1.15, 1e-12);
  op.shot("02_wheel_zoom");

  // Space held, left drag: the view follows the hand.
  QTest::keyPress(op.canvas, Qt::Key_Space);
  // Taken after Space goes down and before the drag, so the difference measured later is the
  // drag's alone.
  const QPointF before = op.sheet_rect(0).topLeft();
  QTest::mousePress(op.canvas, Qt::LeftButton, {}, QPoint(600, 400));
  // Eight moves of (10, 5) reach (680, 440), the point of the release, so the whole shift is (80,
  // 40).
  for (int i = 1; i <= 8; ++i) QTest::mouseMove(op.canvas, QPoint(600 + 10 * i, 400 + 5 * i));
  QTest::mouseRelease(op.canvas, Qt::LeftButton, {}, QPoint(680, 440));
  QTest::keyRelease(op.canvas, Qt::Key_Space);
  EXPECT_NEAR(op.sheet_rect(0).left() - before.x(), 80, 1e-9);
  EXPECT_NEAR(op.sheet_rect(0).top() - before.y(), 40, 1e-9);
  op.shot("03_space_pan");

  op.canvas->zoom_in();
  op.shot("04_zoom_in");
  op.canvas->zoom_fit();
  EXPECT_TRUE(op.canvas->fit_mode());
  // Kept as the reference for the eyedropper, so the view must not change between this shot and
  // the pick.
  const QImage fitted = op.shot("05_fit_again");

  // The eyedropper picks what the operator sees.
  const QRectF raster = op.sheet_rect(0);
  // A quarter across and 0.3 down lies in the opaque part of the ramp, around raster pixel (50,
  // 72).
  const QPoint at = raster.topLeft().toPoint() + QPoint(static_cast<int>(raster.width() * 0.25),
                                                        static_cast<int>(raster.height() * 0.3));
  op.canvas->set_eyedropper_armed(true);
  QTest::mouseClick(op.canvas, Qt::LeftButton, {}, at);
  ASSERT_EQ(picked.size(), 1u);
  // Compared with the painted picture and not with the ramp's formula, so smoothing while scaling
  // does not matter. The mask removes the alpha byte, which a pick does not carry.
  EXPECT_EQ(picked[0], fitted.pixel(at) & 0xFFFFFFu);
  EXPECT_EQ(beeps, 0);

  // A keep stroke across the first item: the source pixels under the green marks.
  op.canvas->set_hint_brush("keep", 24, true);
  const auto grid = op.canvas->sheet_grid();
  const QRectF item = op.canvas->view_transform().map(item_layout_rect(grid.cells[1], op.canvas->sheets()[1].items[0]));
  // The stroke runs level through the item's centre from 20 to 80 percent of its width, which
  // keeps it well inside the item.
  const QPoint from(static_cast<int>(item.left() + item.width() * 0.2), static_cast<int>(item.center().y()));
  const QPoint to(static_cast<int>(item.left() + item.width() * 0.8), from.y());
  QTest::mousePress(op.canvas, Qt::LeftButton, {}, from);
  for (int x = from.x() + 6; x <= to.x(); x += 6) QTest::mouseMove(op.canvas, QPoint(x, from.y()));
  QTest::mouseRelease(op.canvas, Qt::LeftButton, {}, to);
  ASSERT_EQ(strokes.size(), 1u);
  EXPECT_GT(strokes[0].size(), 10u);
  const QImage stroked = op.shot("06_keep_stroke");
  // Green (43, 214, 146) at alpha 118 over the source colour.
  const auto blend = [](int mark, int under) { return (mark * 118 + under * (255 - 118)) / 255; };
  // With the red source this gives (43 x 118 + 200 x 137) / 255 = 127 for red, 120 for green and
  // 89 for blue. The ends are left out by 10 px because the stroke's rounded edge begins there.
  for (int x = from.x() + 10; x < to.x() - 10; x += 15) {
    const QColor c = stroked.pixelColor(x, from.y());
    EXPECT_NEAR(c.red(), blend(43, kSource.red()), 3) << x;
    EXPECT_NEAR(c.green(), blend(214, kSource.green()), 3) << x;
    EXPECT_NEAR(c.blue(), blend(146, kSource.blue()), 3) << x;
  }
  // Away from the stroke the item shows its thumbnail.
  EXPECT_EQ(stroked.pixelColor(from.x(), static_cast<int>(item.top() + 4)), QColor(0x30, 0x70, 0xC0));
  // The hook is static and refers to this test's local counter, so it is cleared before the
  // counter goes away.
  PreviewCanvas::set_beep_hook({});
}

}  // namespace
}  // namespace qor::qtui
