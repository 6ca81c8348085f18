// Zoom, pan, the hit test, the eyedropper and the hint brush, driven by the
// events an operator's mouse, wheel and keys send.
#include "gui/qtui/preview/preview_canvas.h"

#include "gui_qtui/canvas_harness.h"

#include <gtest/gtest.h>

#include <QContextMenuEvent>

#include <cmath>
#include <limits>

namespace qor::qtui {
namespace {

using test::CanvasHarness;

// 10 in wide, 17.5 in long in a 1000 x 700 canvas: a 400 x 700 px sheet.
PreviewSheet raster_400(int raster_width, std::uint32_t argb = 0xFF2060A0u) {
  // The integer height follows the sheet's 10 : 17.5 shape, so 400 gives 700 and 2000 gives 3500.
  // A width that is not a multiple of 4 would round the height down and skew the raster slightly
  // against its sheet.
  const int h = raster_width * 7 / 4;
  return test::raster_sheet("file:1", 10, 17.5, test::solid_preview_image(raster_width, h, argb, 0, true));
}

// Wheel notches step the zoom by 1.15 and the zoom commands step it by 1.2. Both start from fit,
// which is zoom 1 with no pan, so the expected values are plain powers of the step.
TEST(PreviewCanvasZoom, WheelAndCommandsZoomAboutTheCentreWithinTheClamp) {
  CanvasHarness h;
  h.show({test::plain_sheet("a", 10, 20)});
  h.wheel(120, {50, 60});  // the pointer's place does not matter
  EXPECT_FALSE(h.canvas->fit_mode());
  EXPECT_DOUBLE_EQ(h.canvas->zoom(), 1.15);
  EXPECT_EQ(h.canvas->pan(), QPointF(0, 0));

  // Fit resets the zoom to 1 first. Thirteen notches out give 1 / 1.15^13, about 0.163, still
  // above the floor; the fourteenth would give about 0.141 and is held at 0.15.
  h.canvas->zoom_fit();
  for (int step = 1; step <= 13; ++step) h.wheel(-120);
  EXPECT_GT(h.canvas->zoom(), 0.15);
  h.wheel(-120);
  EXPECT_DOUBLE_EQ(h.canvas->zoom(), 0.15);
  // At the floor a further notch must leave the pan alone as well, or the view would creep while
  // the zoom stands still.
  const QPointF pan = h.canvas->pan();
  h.wheel(-120);
  EXPECT_DOUBLE_EQ(h.canvas->zoom(), 0.15);
  EXPECT_EQ(h.canvas->pan(), pan);

  // Three steps in give 1.2^3 = 1.728, and one step out returns to 1.2^2 = 1.44.
  h.canvas->zoom_fit();
  for (int i = 0; i < 3; ++i) h.canvas->zoom_in();
  EXPECT_NEAR(h.canvas->zoom(), 1.728, 1e-12);
  h.canvas->zoom_out();
  EXPECT_NEAR(h.canvas->zoom(), 1.44, 1e-12);
  h.canvas->zoom_fit();
  EXPECT_TRUE(h.canvas->fit_mode());
  EXPECT_EQ(h.canvas->zoom(), 1.0);
  EXPECT_EQ(h.canvas->pan(), QPointF(0, 0));

  // A zoom about a point keeps the layout point under it.
  const QPointF p(600, 200);
  // The layout point is found by inverting the view transform: take off pan and centre, divide by
  // the zoom, add the centre back. From fit it is p itself; with a centre of (500, 350), zoom 2
  // then needs a pan of (-100, 150) to hold it in place.
  const ViewTransform before = h.canvas->view_transform();
  h.canvas->zoom_around_point(2.0, p);
  const ViewTransform after = h.canvas->view_transform();
  const QPointF layout = (p - before.pan - before.centre) / before.zoom + before.centre;
  EXPECT_NEAR(after.map(layout).x(), p.x(), 1e-9);
  EXPECT_NEAR(after.map(layout).y(), p.y(), 1e-9);
  // Zero, negative and NaN factors are ignored and leave the zoom at 2. NaN needs its own case
  // because every ordered comparison with it is false.
  for (const double bad : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
    h.canvas->zoom_around_point(bad, p);
    EXPECT_DOUBLE_EQ(h.canvas->zoom(), 2.0);
  }
}

// With no sheets a notch leaves the canvas in fit mode, whereas the same notch over a sheet ends
// fit mode.
TEST(PreviewCanvasZoom, WheelWithoutSheetsIsPassedOn) {
  CanvasHarness h;
  h.show({});
  h.wheel(120);
  EXPECT_TRUE(h.canvas->fit_mode());
}

// The pan adds up over both drags: (30, -40) from the first, then 10 more across with Space held,
// giving (40, -40).
TEST(PreviewCanvasPan, LeftDragPansAndSpaceDragPansOverAnActiveBrush) {
  CanvasHarness h;
  h.show({raster_400(400)});
  h.drag({500, 350}, {530, 310});
  EXPECT_FALSE(h.canvas->fit_mode());
  EXPECT_EQ(h.canvas->pan(), QPointF(30, -40));

  std::vector<std::vector<PreviewCanvas::HintStrokePoint>> strokes;
  // The callback slots are, in order: the picked colour, a point with a flag, a brush stroke, a
  // new brush size, and the context menu position. An empty slot is given as {}.
  h.canvas->set_callbacks({}, [](double, double, bool) {},
                          [&](const std::string&, int, const auto& points, bool) { strokes.push_back(points); }, {},
                          {});
  // The brush is armed before Space goes down, so a left drag would paint if Space did not take
  // precedence. The empty stroke list below shows that it does.
  h.canvas->set_hint_brush("keep", 20, true);
  h.key(Qt::Key_Space);
  EXPECT_EQ(h.canvas->cursor().shape(), Qt::OpenHandCursor);
  h.drag({500, 350}, {510, 350});
  EXPECT_EQ(h.canvas->pan(), QPointF(40, -40));
  EXPECT_TRUE(strokes.empty());
  // The third argument false sends the key's release. The brush is still armed, so its cross
  // cursor comes back in place of the hand.
  h.key(Qt::Key_Space, Qt::NoModifier, false);
  EXPECT_EQ(h.canvas->cursor().shape(), Qt::CrossCursor);
}

// The raster is 2000 x 3500 and is shown at 400 x 700, so both axes give a scale of 0.2 screen
// pixels per raster pixel.
TEST(PreviewCanvasHitTest, ScaleIsTheSmallerAxisRatio) {
  CanvasHarness h;
  h.show({raster_400(2000)});
  ASSERT_EQ(h.sheet_rect(0), QRect(300, 0, 400, 700));
  // The hit is given as fractions of the raster: (400 - 300) / 400 = 0.25 across and 175 / 700 =
  // 0.25 down. The point (100, 100) further on lies left of the sheet, which starts at x 300.
  const PreviewHit hit = h.canvas->hit_test({400, 175});
  ASSERT_TRUE(hit.found);
  EXPECT_DOUBLE_EQ(hit.scale, 0.2);
  EXPECT_DOUBLE_EQ(hit.x, 0.25);
  EXPECT_DOUBLE_EQ(hit.y, 0.25);
  EXPECT_FALSE(h.canvas->hit_test({100, 100}).found);
}

// An item is hit only inside its outline, and the hit position is given in the item's own raster,
// so a turn has to be undone before the fractions are taken.
TEST(PreviewCanvasHitTest, ItemsHitThroughRotationAndOutline) {
  CanvasHarness h;
  PreviewSheet sheet = test::plain_sheet("nest:1", 10, 17.5);
  auto item = test::thumbnail_item("i1", 2, 2, 4, 4, 0xFF30A050u);
  // A diamond outline: the item's corners lie outside it.
  item.outline = {{{4, 2}, {6, 4}, {4, 6}, {2, 4}}};
  sheet.items.push_back(item);
  h.show({sheet});
  // 40 px per inch: the item spans x 380..540, y 80..240.
  EXPECT_TRUE(h.canvas->hit_test({460, 160}).found);
  // On screen the diamond reaches 80 px from its centre (460, 160) along each axis. This point is
  // 75 px away on both, and 75/80 + 75/80 is above 1, so it is inside the item's box but outside
  // the outline.
  EXPECT_FALSE(h.canvas->hit_test({385, 85}).found);
  const PreviewHit centre = h.canvas->hit_test({460, 160});
  EXPECT_NEAR(centre.x, 0.5, 1e-9);
  // The item covers 160 screen pixels with a raster 64 wide, so the scale is 2.5.
  EXPECT_NEAR(centre.scale, 160.0 / 64.0, 1e-9);
  // Turned a quarter: the content keeps its square size about the centre.
  sheet.items[0].outline.clear();
  sheet.items[0].rotated = true;
  h.show({sheet});
  // This point is 10 px below the top edge and halfway across. Unturned it would read x = 0.5;
  // after the quarter turn the distance from the top becomes the raster's x, 10 / 160 = 0.0625.
  const PreviewHit turned = h.canvas->hit_test({460, 90});
  ASSERT_TRUE(turned.found);
  EXPECT_NEAR(turned.x, (90.0 - 80.0) / 160.0, 1e-6);  // the top edge is the raster's left edge
}

// The eyedropper serves one press: an opaque pixel reports its colour, a transparent one beeps,
// the right button cancels, and each of these disarms it.
TEST(PreviewCanvasEyedropper, PicksOpaqueColoursAndBeepsOnTransparentOnes) {
  CanvasHarness h;
  int beeps = 0;
  // The hook is static, so it belongs to the class and not to this canvas.
  PreviewCanvas::set_beep_hook([&] { ++beeps; });
  std::vector<unsigned> picked;
  h.canvas->set_callbacks([&](unsigned rgb) { picked.push_back(rgb); }, {}, {}, {}, {});
  PreviewImage image = test::solid_preview_image(400, 700, 0xFF2060A0u);
  // The raster maps one to one onto the sheet at x 300..700. Screen x 350 is therefore raster
  // column 50, which is opaque, and x 650 is column 350 in the cleared half.
  test::fill_preview_rect(image, 200, 0, 400, 700, 0x00000000u);
  h.show({test::raster_sheet("file:1", 10, 17.5, image)});

  h.canvas->set_eyedropper_armed(true);
  EXPECT_EQ(h.canvas->cursor().shape(), Qt::CrossCursor);
  h.press({350, 300});
  h.release({350, 300});
  // The colour arrives as 0xRRGGBB without its alpha byte.
  EXPECT_EQ(picked, std::vector<unsigned>{0x2060A0u});
  EXPECT_FALSE(h.canvas->eyedropper_armed());
  EXPECT_EQ(beeps, 0);
  EXPECT_TRUE(h.canvas->fit_mode());  // the pick press is no pan

  h.canvas->set_eyedropper_armed(true);
  h.press({650, 300});
  EXPECT_EQ(picked.size(), 1u);
  EXPECT_EQ(beeps, 1);
  EXPECT_FALSE(h.canvas->eyedropper_armed());

  // A right press drops the armed state silently, with neither a colour nor a beep, so both counts
  // stay where the previous press left them.
  h.canvas->set_eyedropper_armed(true);
  h.press({350, 300}, Qt::RightButton);
  EXPECT_FALSE(h.canvas->eyedropper_armed());
  EXPECT_EQ(beeps, 1);
  EXPECT_EQ(picked.size(), 1u);
}

// The radius is half the size times the scale, held to 3..180: 36 at 0.5 gives 9, 2 at 1 gives 1
// and is raised to 3, and 512 at 2 gives 512 and is cut to 180. A scale of zero, below zero or NaN
// counts as 1.
TEST(PreviewCanvasBrush, RadiusFollowsSizeAndScaleWithinItsLimits) {
  CanvasHarness h;
  struct Case {
    int size;
    double scale;
    double radius;
  };
  for (const Case& c : {Case{36, 0.5, 9}, Case{2, 1, 3}, Case{512, 2, 180}, Case{36, 1, 18}, Case{36, 0, 18},
                        Case{36, std::numeric_limits<double>::quiet_NaN(), 18}, Case{36, -2, 18}}) {
    h.canvas->set_hint_brush("keep", c.size, true);
    EXPECT_DOUBLE_EQ(h.canvas->brush_radius_px(c.scale), c.radius) << c.size << " at " << c.scale;
  }
}

// A bracket key moves the size by 4, or by 16 with Shift, and the result is held to 2..512. So 10
// - 16 ends at 2, 510 + 4 at 512, 36 - 4 at 32 and 36 + 16 at 52.
TEST(PreviewCanvasBrush, BracketKeysStepTheSizeWithinItsLimits) {
  CanvasHarness h;
  h.show({raster_400(400)});
  std::vector<int> sizes;
  h.canvas->set_callbacks({}, {}, {}, [&](int size) { sizes.push_back(size); }, {});
  struct Case {
    int start;
    int key;
    Qt::KeyboardModifiers mods;
    int expected;
  };
  // With Shift the same key can arrive as a brace, depending on the keyboard layout, so the last
  // case sends the brace code and expects the same step.
  for (const Case& c : {Case{10, Qt::Key_BracketLeft, Qt::ShiftModifier, 2}, Case{510, Qt::Key_BracketRight, {}, 512},
                        Case{36, Qt::Key_BracketLeft, {}, 32}, Case{36, Qt::Key_BraceRight, Qt::ShiftModifier, 52}}) {
    h.canvas->set_hint_brush("remove", c.start, true);
    h.key(c.key, c.mods);
    EXPECT_EQ(h.canvas->brush_size(), c.expected) << c.start;
  }
  // One report for each key press and none for set_hint_brush, which also changed the size before
  // every press.
  EXPECT_EQ(sizes, (std::vector<int>{2, 512, 32, 52}));
  // At the limit nothing changes and nothing is reported; fill modes ignore the keys.
  h.canvas->set_hint_brush("keep", 512, true);
  h.key(Qt::Key_BracketRight);
  h.canvas->set_hint_brush("keep_fill", 100, true);
  h.key(Qt::Key_BracketRight);
  EXPECT_EQ(h.canvas->brush_size(), 100);
  EXPECT_EQ(sizes.size(), 4u);
}

// The stroke callback's arguments, copied so that they can be checked after the callback has
// returned.
struct Batch {
  std::string mode;
  int size = 0;
  std::vector<PreviewCanvas::HintStrokePoint> points;
  bool final = false;
};

// Points gather in the canvas while the button is down and leave as one final batch at release.
// Gaps between mouse events are filled so that neighbouring points are at most half a radius
// apart.
TEST(PreviewCanvasBrush, StrokeArrivesWholeAtReleaseInHalfRadiusSteps) {
  CanvasHarness h;
  h.show({raster_400(400)});  // one screen px per raster px
  std::vector<Batch> batches;
  h.canvas->set_callbacks({}, [](double, double, bool) {},
                          [&](const std::string& mode, int size, const auto& points, bool final) {
                            batches.push_back({mode, size, points, final});
                          },
                          {}, {});
  h.canvas->set_hint_brush("keep", 20, true);  // radius 10
  h.press({350, 350});
  // Each move covers 10 px, twice the 5 px spacing allowed, so the canvas has to add points
  // between the events.
  for (int x = 360; x <= 650; x += 10) {
    h.move({static_cast<double>(x), 350});
    EXPECT_TRUE(batches.empty());
  }
  h.release({650, 350});
  ASSERT_EQ(batches.size(), 1u);
  const Batch& b = batches[0];
  EXPECT_EQ(b.mode, "keep");
  EXPECT_EQ(b.size, 20);
  EXPECT_TRUE(b.final);
  // A stroke of 300 px in steps of 5 px needs 60 steps, hence 61 points with the start.
  EXPECT_GE(b.points.size(), 61u);
  for (std::size_t i = 1; i < b.points.size(); ++i)
    EXPECT_LE(std::abs(b.points[i].x - b.points[i - 1].x) * 400, 5.0 + 1e-9) << i;
  // The ends are fractions of the sheet's width: (350 - 300) / 400 = 0.125 and (650 - 300) / 400 =
  // 0.875.
  EXPECT_NEAR(b.points.front().x, 0.125, 1e-9);
  EXPECT_NEAR(b.points.back().x, 0.875, 1e-9);
  EXPECT_TRUE(h.canvas->pending_stroke_points().empty());
}

// Switching the brush off drops the points gathered so far, so the release that follows has
// nothing to deliver.
TEST(PreviewCanvasBrush, BrushOffDuringAStrokeSendsNothing) {
  CanvasHarness h;
  h.show({raster_400(400)});
  int batches = 0;
  h.canvas->set_callbacks({}, [](double, double, bool) {}, [&](const auto&, int, const auto&, bool) { ++batches; },
                          {}, {});
  h.canvas->set_hint_brush("erase", 20, true);
  h.press({350, 350});
  h.move({400, 350});
  h.canvas->set_hint_brush("off", 20, true);
  h.release({450, 350});
  EXPECT_EQ(batches, 0);
  EXPECT_TRUE(h.canvas->pending_stroke_points().empty());
}

// The remove brush paints into the stroke overlay, while the marks overlay stays fully
// transparent.
TEST(PreviewCanvasBrush, RemoveOverARasterDrawsAPlainLineAndNoMarks) {
  CanvasHarness h;
  h.show({raster_400(400)});
  h.canvas->set_callbacks({}, [](double, double, bool) {}, [](const auto&, int, const auto&, bool) {}, {}, {});
  h.canvas->set_hint_brush("remove", 20, true);
  h.drag({350, 350}, {550, 350});
  const QImage& stroke = h.canvas->stroke_overlay();
  ASSERT_FALSE(stroke.isNull());
  // The sample is the middle of the drag. The colours get a tolerance because premultiplied
  // storage rounds them: 92 at alpha 132 is held as 48 and reads back as about 93. The alpha
  // itself has to match exactly.
  const QColor c = stroke.pixelColor(450, 350);
  EXPECT_NEAR(c.red(), 255, 2);
  EXPECT_NEAR(c.green(), 92, 2);
  EXPECT_NEAR(c.blue(), 92, 2);
  EXPECT_EQ(c.alpha(), 132);
  const QImage& marks = h.canvas->hint_marks_overlay();
  for (int y = 0; y < marks.height(); y += 3)
    for (int x = 0; x < marks.width(); x += 3) ASSERT_EQ(qAlpha(marks.pixel(x, y)), 0) << x << "," << y;
}

// A fill brush reports a single point on the press and needs no drag. A press inside the item's
// box but outside its diamond counts as a miss: it beeps and reports nothing.
TEST(PreviewCanvasBrush, PressesOffEveryRasterBeep) {
  CanvasHarness h;
  int beeps = 0;
  PreviewCanvas::set_beep_hook([&] { ++beeps; });
  PreviewSheet sheet = test::plain_sheet("nest:1", 10, 17.5);
  auto item = test::thumbnail_item("i1", 2, 2, 4, 4, 0xFF30A050u);
  item.outline = {{{4, 2}, {6, 4}, {4, 6}, {2, 4}}};
  sheet.items.push_back(item);
  h.show({sheet});
  std::vector<std::pair<double, double>> fills;
  h.canvas->set_callbacks({}, [&](double x, double y, bool flag) {
    EXPECT_TRUE(flag);
    fills.emplace_back(x, y);
  }, {}, {}, {});
  h.canvas->set_hint_brush("keep_fill", 20, true);
  h.press({385, 85});  // the item's corner, outside its outline
  EXPECT_EQ(beeps, 1);
  EXPECT_TRUE(fills.empty());
  h.press({460, 160});
  ASSERT_EQ(fills.size(), 1u);
  // The position is a fraction of the item and not of the sheet, so the item's centre reads 0.5.
  EXPECT_NEAR(fills[0].first, 0.5, 1e-9);
  EXPECT_EQ(beeps, 1);
}

// The overlay holds screen pixels of one view and one content. New content clears it, except while
// the button is down, when the operator's unfinished stroke has to survive.
TEST(PreviewCanvasBrush, NewContentKeepsAStrokeInProgressAndClearsOtherwise) {
  CanvasHarness h;
  h.show({raster_400(400)});
  h.canvas->set_callbacks({}, [](double, double, bool) {}, [](const auto&, int, const auto&, bool) {}, {}, {});
  h.canvas->set_hint_brush("remove", 20, true);
  h.press({350, 350});
  h.move({450, 350});
  const std::size_t pending = h.canvas->pending_stroke_points().size();
  ASSERT_GT(pending, 1u);
  // The sheet key and size are the same and only the colour differs, as when a refreshed preview
  // arrives in the middle of a stroke.
  h.show({raster_400(400, 0xFF112233u)});
  EXPECT_EQ(h.canvas->pending_stroke_points().size(), pending);
  EXPECT_GT(qAlpha(h.canvas->stroke_overlay().pixel(400, 350)), 0);
  // Once the stroke has ended, the next change of content is free to clear the overlay.
  h.release({450, 350});
  h.show({raster_400(400, 0xFF445566u)});
  EXPECT_EQ(qAlpha(h.canvas->stroke_overlay().pixel(400, 350)), 0);
  // A zoom moves the view: the overlay's pixels no longer fit and go.
  h.drag({350, 350}, {450, 350});
  h.canvas->zoom_in();
  EXPECT_EQ(qAlpha(h.canvas->stroke_overlay().pixel(400, 350)), 0);
}

// The last argument of set_hint_brush tells whether hints are available. The menu depends on that
// and not on the mode, so it opens even with the brush off.
TEST(PreviewCanvasBrush, ContextMenuOpensOnlyWhileHintsAreAvailable) {
  CanvasHarness h;
  int menus = 0;
  h.canvas->set_callbacks({}, {}, {}, {}, [&](const QPoint&) { ++menus; });
  // The event is sent straight to the canvas, with the same point in widget and in global
  // coordinates.
  const auto send = [&] {
    QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(10, 10), h.canvas->mapToGlobal(QPoint(10, 10)));
    QApplication::sendEvent(h.canvas.get(), &e);
  };
  send();
  EXPECT_EQ(menus, 0);
  h.canvas->set_hint_brush("off", 36, true);
  send();
  EXPECT_EQ(menus, 1);
}

// This test feeds the point buffer directly, without mouse events, to check its spacing, its
// clamping and the conditions for sending.
TEST(PreviewCanvasBrush, HintPointsAreThinnedAndDeliveredClamped) {
  CanvasHarness h;
  std::vector<Batch> batches;
  h.canvas->set_callbacks({}, {},
                          [&](const std::string& mode, int size, const auto& points, bool final) {
                            batches.push_back({mode, size, points, final});
                          },
                          {}, {});
  h.canvas->set_hint_brush("keep", 40, true);  // radius 20 at scale 1
  h.canvas->append_hint_point(0, 0);
  // The first pair gives the segment's ends in pixels and sets the spacing; the second gives the
  // ends to store. 100 px in half-radius steps of 10 makes 10 steps. The start repeats the point
  // already held, so the count is 11 and not 12.
  h.canvas->append_hint_segment({0, 0}, {100, 0}, {0, 0}, {1, 1});
  ASSERT_EQ(h.canvas->pending_stroke_points().size(), 11u);
  EXPECT_EQ(h.canvas->pending_stroke_points().back().x, 1.0);
  EXPECT_EQ(h.canvas->pending_stroke_points().back().y, 1.0);
  h.canvas->append_hint_point(1.0 + 1e-7, 2.0);  // clamped, a duplicate
  EXPECT_EQ(h.canvas->pending_stroke_points().size(), 11u);
  // The first argument is passed on as the batch's final flag and the second forces sending. With
  // neither set, the points stay in the buffer.
  h.canvas->flush_hint_stroke(false, false);
  EXPECT_TRUE(batches.empty());
  EXPECT_EQ(h.canvas->pending_stroke_points().size(), 11u);
  h.canvas->flush_hint_stroke(false, true);
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_FALSE(batches[0].final);

  // A final flush sends even a single point without being forced, and the size it carries is held
  // to 2..512.
  for (const auto& [given, sent] : {std::pair{1, 2}, std::pair{600, 512}}) {
    h.canvas->set_hint_brush("erase", given, true);
    h.canvas->append_hint_point(0.5, 0.5);
    h.canvas->flush_hint_stroke(true, false);
    EXPECT_EQ(batches.back().size, sent);
    EXPECT_TRUE(batches.back().final);
  }
}

}  // namespace
}  // namespace qor::qtui
