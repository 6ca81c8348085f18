// The canvas's grid, painting, content replacement and caches.
#include "gui/qtui/preview/preview_canvas.h"

#include "gui/runtime/runtime_telemetry.h"
#include "gui_qtui/canvas_harness.h"
#include "support/temp_dir.h"
#include "support/tiff_fixtures.h"
#include "support/webp_fixtures.h"

#include <gtest/gtest.h>

#include <QJsonObject>

#include <cmath>
#include <fstream>
#include <limits>
#include <cctype>
#include <set>

namespace qor::qtui {
namespace {

using test::CanvasHarness;
using test::pixel;
using test::rgb;

// Checks the canvas from layout to cache: where the grid puts sheets, which pixels a grab shows,
// what replacing the content does to the view, and what the caches keep. The painting tests show a
// sheet through the harness, grab the widget and compare pixels at places worked out from inches
// and scale. The content and cache tests read the same canvas through its JSON statistics, whose
// generation number rises when the content really changes. Free functions such as the grid layout
// and the key forms are tested without a canvas.
const QColor kDark = rgb(20, 23, 28);
const QColor kFrame = rgb(83, 149, 222);
// The two checkerboard colours; cells whose row and column add up to an even number are light.
const QColor kLight = rgb(224, 229, 233);
const QColor kCheckDark = rgb(198, 205, 211);

std::vector<PreviewSheet> copies(const PreviewSheet& sheet, int n) { return std::vector<PreviewSheet>(n, sheet); }

// Columns are sized for a 23 in reference width. At 12.5 px per inch a 23 x 24 sheet is 288 x 300,
// and two columns with a gap of 14 take 590 of 700 px, which leaves 55 at the left. The third row
// starts at 2 x (300 + 14) = 628.
TEST(PreviewGrid, CellsFollowTheReferenceWidthAndRowHeights) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    QRect widget;
    std::vector<PreviewSheet> sheets;
    std::size_t index;
    QRectF expected;
    int columns;
    int rows;
  };
  // The sheet states a length of 1 in, but its raster is three times as tall as wide. The layout
  // must use 30 in, which at 600 px gives 20 px per inch and a width of 200.
  PreviewSheet tall_raster = test::raster_sheet("r", 10, 1, test::solid_preview_image(100, 300, 0xFF000000u));
  const std::vector<Case> cases = {
      // A 10 in sheet gets the scale of a 23 in one, centred in its cell.
      {"narrow sheet", QRect(0, 0, 1000, 700), {test::plain_sheet("a", 10, 20)}, 0, QRectF(324, 0, 350, 700), 1, 1},
      // Five sheets, two columns: the last row holds one sheet at the left.
      {"five sheets", QRect(0, 0, 700, 300), copies(test::plain_sheet("s", 23, 24), 5), 4, QRectF(55, 628, 288, 300), 2,
       3},
      // A row advances by its own tallest sheet, not by the first one.
      {"row height",
       QRect(0, 0, 700, 300),
       {test::plain_sheet("a", 23, 10), test::plain_sheet("b", 23, 24), test::plain_sheet("c", 23, 5)},
       2,
       QRectF(55, 314, 288, 63),
       2,
       2},
      // A raster sheet takes its length from the raster: 10 in x 300 / 100.
      {"raster aspect", QRect(0, 0, 1000, 600), {tall_raster}, 0, QRectF(400, 0, 200, 600), 2, 1},
      // A width that is not a number counts as the reference width.
      {"nan width", QRect(0, 0, 460, 400), {test::plain_sheet("n", nan, 10)}, 0, QRectF(0, 100, 460, 200), 1, 1},
  };
  // The body is a lambda so that a failed ASSERT returns from this case alone. The index below it
  // is then never out of range, and the other cases still run.
  for (const Case& c : cases) [&] {
    const SheetGrid grid = layout_sheet_grid(c.widget, c.sheets);
    ASSERT_EQ(grid.cells.size(), c.sheets.size()) << c.name;
    EXPECT_EQ(grid.columns, c.columns) << c.name;
    EXPECT_EQ(grid.rows, c.rows) << c.name;
    EXPECT_EQ(grid.cells[c.index].rect, c.expected) << c.name;
  }();
}

// The sheet covers x 324..673, so the frame is on the first and last of these columns and 323 is
// already canvas. Its inside has the same dark fill as the canvas, which leaves the frame as the
// only sign of the sheet.
TEST(PreviewCanvasPaint, NarrowSheetShowsItsFrameOnTheDarkFill) {
  CanvasHarness h;
  h.show({test::plain_sheet("a", 10, 20)});
  const QImage image = h.grab();
  EXPECT_EQ(pixel(image, 324, 350), kFrame);
  EXPECT_EQ(pixel(image, 673, 350), kFrame);
  EXPECT_EQ(pixel(image, 500, 350), kDark);
  EXPECT_EQ(pixel(image, 323, 350), kDark);
  EXPECT_EQ(pixel(image, 0, 0), kDark);
}

TEST(PreviewCanvasPaint, TransparentRasterShowsCheckerboardFromTheSheetCorner) {
  CanvasHarness h;
  PreviewImage image = test::solid_preview_image(200, 200, 0xFF2060A0u);
  // The right and bottom limits are exclusive: columns 100 to 199 are cleared.
  test::fill_preview_rect(image, 100, 0, 200, 200, 0x00000000u);  // right half transparent
  h.show({test::raster_sheet("t", 10, 10, image)});
  const QImage shot = h.grab();
  const QRect s = h.sheet_rect(0);
  EXPECT_EQ(pixel(shot, s.left() + s.width() / 4, s.center().y()), rgb(0x20, 0x60, 0xA0));
  // Cells of the right half, counted from the sheet's top-left corner.
  const int first = (s.width() / 2) / 12 + 1;
  // The first column is the first cell that starts past the middle: a half width of 200 gives 200
  // / 12 + 1 = 17, starting at 204. The added 6 px aim at a cell's centre, away from its borders.
  for (int i : {1, 2, 5})
    for (int j : {first, first + 1, first + 4}) {
      const QColor want = (i + j) % 2 == 0 ? kLight : kCheckDark;
      EXPECT_EQ(pixel(shot, s.left() + 12 * j + 6, s.top() + 12 * i + 6), want) << i << "," << j;
    }
  EXPECT_EQ(h.canvas->cache_stats_json()["sheet_alpha"].toObject()["entries"].toInt(), 1);
  // Finding out whether a raster has transparency means reading its pixels, so the answer is
  // cached; the second grab must not raise the count.
  EXPECT_EQ(h.canvas->transparency_scans(), 1u);
  h.grab();
  EXPECT_EQ(h.canvas->transparency_scans(), 1u);

  // The background is changed without showing the sheet again, and the next grab already has the
  // new colour behind the transparent half.
  h.canvas->set_background("solid", 0x336699);
  EXPECT_EQ(pixel(h.grab(), s.right() - 20, s.center().y()), rgb(0x33, 0x66, 0x99));
}

// Black ink on a transparent design shows on the preview background (the
// checkerboard, or the solid colour chosen), not on the dark sheet where it
// would vanish.
TEST(PreviewCanvasPaint, ATransparentDesignShowsThePreviewBackgroundBehindIt) {
  CanvasHarness h;
  PreviewSheet sheet = test::plain_sheet("nest:1", 10, 17.5);
  // Without item frames, the item's area holds only the design and the background behind it.
  sheet.draw_item_frames = false;
  PreviewSheetItem item = test::thumbnail_item("logo", 2, 2, 4, 4, 0x00000000u);
  // The ink covers the middle half of a raster 64 wide. At 2.5 px per raster pixel that is
  // 420..500 across and 120..200 down, so (460, 160) is ink and (386, 86) is in the clear rim.
  test::fill_preview_rect(item.thumbnail_image, 16, 16, 48, 48, 0xFF000000u);  // black ink in the middle
  item.reserved_image_a = item.thumbnail_image;
  sheet.items.push_back(item);
  h.show({sheet});
  QImage shot = h.grab();
  // 40 px per inch from x 300: the design at 380..540 across, 80..240 down.
  const QColor corner = pixel(shot, 386, 86);
  // Either colour will do, since the sample only has to show that the checkerboard is there and
  // not which cell it hits.
  EXPECT_TRUE(corner == kLight || corner == kCheckDark) << corner.name().toStdString();
  EXPECT_EQ(pixel(shot, 460, 160), rgb(0, 0, 0));
  h.canvas->set_background("solid", 0xFFFFFF);
  shot = h.grab();
  EXPECT_EQ(pixel(shot, 386, 86), rgb(255, 255, 255));
  EXPECT_EQ(pixel(shot, 460, 160), rgb(0, 0, 0));
}

TEST(PreviewCanvasPaint, OpaqueRasterShowsNoBackgroundAndOneAlphaBelowFullDoes) {
  // The second value is the same colour at alpha 254 in premultiplied form: 0x20, 0x60 and 0xA0
  // each drop by one. One such pixel makes the raster count as transparent.
  for (const std::uint32_t corner : {0xFF2060A0u, 0xFE1F5F9Fu}) {
    CanvasHarness h;
    PreviewImage image = test::solid_preview_image(100, 100, 0xFF2060A0u);
    test::fill_preview_rect(image, 0, 0, 1, 1, corner);
    h.show({test::raster_sheet("o", 10, 10, image)});
    const QImage shot = h.grab();
    int checker = 0;
    for (int y = 0; y < shot.height(); ++y)
      for (int x = 0; x < shot.width(); ++x) {
        const QColor c = shot.pixelColor(x, y);
        checker += (c == kLight || c == kCheckDark);
      }
    // The background sits under the sheet: only the one pixel's worth mixes in.
    EXPECT_EQ(checker, 0) << std::hex << corner;
    // Each pass has its own harness, so one scan is expected for each raster, whether or not it
    // turns out to be opaque.
    EXPECT_EQ(h.canvas->transparency_scans(), 1u);
  }
}

TEST(PreviewCanvasPaint, RasterStrideIsHonouredAndBadStridesShowPreparing) {
  // Rows padded by two red words that must never show.
  CanvasHarness h;
  PreviewImage padded = test::solid_preview_image(40, 40, 0xFF0000FFu, 42);
  // Words 40 and 41 of each row lie past the 40 visible pixels. Reading rows as if they were 40
  // words long would shift this red into the picture.
  for (int y = 0; y < 40; ++y) padded.pixels[y * 42 + 40] = padded.pixels[y * 42 + 41] = 0x00FF0000u;
  h.show({test::raster_sheet("p", 10, 10, padded)});
  QImage shot = h.grab();
  const QRect s = h.sheet_rect(0);
  int blue = 0;
  // The border of 2 px is left out so that the sheet's frame does not count.
  for (int y = s.top() + 2; y < s.bottom() - 2; ++y)
    for (int x = s.left() + 2; x < s.right() - 2; ++x) {
      const QColor c = shot.pixelColor(x, y);
      ASSERT_NE(c, rgb(255, 0, 0)) << x << "," << y;
      blue += c == rgb(0, 0, 255);
    }
  EXPECT_GT(blue, 0);
  // The padding's alpha 0 is no transparency of the picture.
  EXPECT_EQ(h.canvas->cache_stats_json()["sheet_alpha"].toObject()["entries"].toInt(), 1);
  EXPECT_EQ(test::rgb(0, 0, 255), pixel(shot, s.center().x(), s.center().y()));

  struct Bad {
    const char* name;
    int stride_bytes;
    std::size_t words;
  };
  // In the first case 162 bytes x 40 rows is 1620 words and the buffer has 1640, so only the
  // stride itself is wrong. In the second, 44 words x 40 rows needs 1760 words, more than the 1640
  // present.
  for (const Bad& bad : {Bad{"stride not a multiple of 4", 162, 40 * 41}, Bad{"buffer shorter than stride rows", 44 * 4, 40 * 41}}) {
    PreviewImage image = test::solid_preview_image(40, 40, 0xFF0000FFu);
    image.stride = bad.stride_bytes;
    image.pixels.assign(bad.words, 0xFF0000FFu);
    h.show({test::raster_sheet(bad.name, 10, 10, image)});
    shot = h.grab();
    int preparing = 0;
    // Counts pixels in the colour of the preparing text over the whole sheet, since the exact
    // place of the letters depends on the font.
    for (int y = s.top(); y < s.bottom(); ++y)
      for (int x = s.left(); x < s.right(); ++x) preparing += shot.pixelColor(x, y) == rgb(119, 172, 224);
    EXPECT_GT(preparing, 10) << bad.name;
    // Near the top edge the sheet stays dark, which shows that nothing of the rejected raster was
    // drawn.
    EXPECT_EQ(pixel(shot, s.center().x(), s.top() + 3), kDark) << bad.name;
  }
}

TEST(PreviewCanvasPaint, BusyBadgeAndPlaceholder) {
  CanvasHarness h;
  h.canvas->set_preview("Nothing selected", {}, "");
  QImage shot = h.grab();
  std::set<QRgb> colours;
  for (int y = 300; y < 400; ++y)
    for (int x = 300; x < 700; ++x) colours.insert(shot.pixel(x, y));
  // An empty canvas would give one colour here; the text adds its own and the shades along its
  // edges.
  EXPECT_GT(colours.size(), 2u);  // the text
  h.canvas->set_preview("", {}, "");
  h.canvas->set_busy(true, "");
  shot = h.grab();
  // The badge fill (13, 18, 24, 218) over the dark canvas, its border, and dark outside.
  const QColor inside = pixel(shot, 380, 335);
  // Alpha 218 over the dark fill gives (13 x 218 + 20 x 37) / 255 = 14 for red, and 19 and 25 for
  // green and blue by the same sum.
  EXPECT_NEAR(inside.red(), 14, 1);
  EXPECT_NEAR(inside.green(), 19, 1);
  EXPECT_NEAR(inside.blue(), 25, 1);
  // The antialiased 1.5 px border across the badge's top edge at y 323.
  int border_blue = 0;
  // The line is thinner than two pixels and blends over its neighbours, so the strongest blue
  // across five rows is taken and not one fixed row.
  for (int y = 321; y <= 325; ++y) border_blue = std::max(border_blue, pixel(shot, 500, y).blue());
  EXPECT_GT(border_blue, 150);
  EXPECT_EQ(pixel(shot, 500, 350 - 40), kDark);
}

TEST(PreviewCanvasPaint, ItemWithoutThumbnailShowsItsSourceImageOrItsName) {
  // Without item frames the source file stands in for a missing thumbnail;
  // TIFF and WebP come through Qt's image format plugins.
  const auto dir = test::make_temp_dir("sources");
  const std::string tiff = (dir / "a.tif").string();
  test::TiffFixture f;
  f.width = f.height = 8;
  f.pixels.assign(8 * 8 * 3, 0);
  // Sets the red of each RGB triple and leaves the others at zero.
  for (std::size_t i = 0; i < f.pixels.size(); i += 3) f.pixels[i] = 250;
  test::write_tiff_fixture(tiff, f);
  const std::string webp = (dir / "b.webp").string();
  std::vector<std::uint8_t> rgba;
  for (int i = 0; i < 64; ++i) rgba.insert(rgba.end(), {10, 240, 20, 255});
  test::write_webp_fixture(webp, 8, 8, rgba);

  CanvasHarness h;
  PreviewSheet sheet = test::plain_sheet("nest:1", 10, 17.5);
  sheet.draw_item_frames = false;
  // The unreadable path shares the TIFF's x but is placed 8 in down, so the three tiles do not
  // overlap.
  for (const auto& [path, x] : {std::pair{tiff, 1.0}, std::pair{webp, 5.0}, std::pair{std::string("/nonexistent.png"), 1.0}}) {
    PreviewSheetItem item;
    item.id = path;
    item.title = "missing";
    item.image_path = path;
    item.x_in = x;
    item.y_in = path == "/nonexistent.png" ? 8 : 1;
    item.width_in = item.height_in = 3;
    sheet.items.push_back(item);
  }
  h.show({sheet});
  const QImage shot = h.grab();
  // 40 px per inch from x 300: the TIFF at 340..460, the WebP at 500..620.
  EXPECT_EQ(pixel(shot, 400, 100), rgb(250, 0, 0));
  EXPECT_EQ(pixel(shot, 560, 100), rgb(10, 240, 20));
  // The third tile starts at (340, 320), so this sample is 5 px inside its corner, away from the
  // title.
  EXPECT_EQ(pixel(shot, 345, 325), rgb(33, 40, 47));  // the dark tile of an unreadable source
  // Only the two images that could be read are cached; the failed path leaves no entry.
  EXPECT_EQ(h.canvas->cache_stats_json()["source"].toObject()["entries"].toInt(), 2);
}

// The spoke at the phase is brightest, the next index is slightly dimmer, and the index just
// before the phase is far down the fade. There are 12 phases, so 11 + 1 wraps to 0.
TEST(SpinnerLabel, SpokesFadeBehindThePhase) {
  test::styled_app();
  SpinnerLabel spinner;
  spinner.set_phase(3);
  EXPECT_EQ(spinner.spoke_alpha(3), 230);
  EXPECT_EQ(spinner.spoke_alpha(4), 215);
  EXPECT_EQ(spinner.spoke_alpha(2), 55);
  EXPECT_EQ(spinner.size(), QSize(14, 14));
  spinner.set_phase(11);
  spinner.set_phase(spinner.phase() + 1);
  EXPECT_EQ(spinner.phase(), 0);
}

// Showing equal content again must not repaint, raise the generation or touch a cache.
TEST(PreviewCanvasContent, SameContentTwiceChangesNothing) {
  CanvasHarness h;
  const auto sheet = test::raster_sheet("file:1", 10, 10, test::solid_preview_image(64, 64, 0xFF404040u, 0, true));
  h.show({sheet});
  h.grab();
  const auto before = h.canvas->cache_stats_json();
  EXPECT_EQ(before["content_invalidation_generation"].toInt(), 1);
  // Paints still waiting from the first show are let through before the counter is cleared, or
  // they would be counted against the second one.
  QApplication::processEvents();
  h.counter.paints = 0;
  h.show({sheet});
  // A repaint may be queued and not immediate, so the events are run before the counter is read.
  QApplication::processEvents();
  EXPECT_EQ(h.counter.paints, 0);
  EXPECT_EQ(h.canvas->cache_stats_json(), before);
  EXPECT_EQ(before["sheet_raster"].toObject()["entries"].toInt(), 1);
}

TEST(PreviewCanvasContent, CacheStatisticsNameTheFourCachesAndTheGeneration) {
  CanvasHarness h;
  const QJsonObject stats = h.canvas->cache_stats_json();
  // QJsonObject returns its keys in sorted order, so the expected list is alphabetical and not in
  // the order of the caches.
  EXPECT_EQ(stats.keys(), (QStringList{"content_invalidation_generation", "sheet_alpha", "sheet_raster", "source",
                                       "thumbnail"}));
  // The limits are part of what is tested: a change to a cache's maximum has to be made here too.
  const std::vector<std::pair<const char*, int>> max = {
      {"source", 65536}, {"thumbnail", 32768}, {"sheet_raster", 131072}, {"sheet_alpha", 2048}};
  for (const auto& [name, cost] : max) {
    const QJsonObject c = stats[name].toObject();
    EXPECT_EQ(c.keys(), (QStringList{"entries", "max_cost", "total_cost"})) << name;
    EXPECT_EQ(c["max_cost"].toInt(), cost) << name;
    EXPECT_EQ(c["entries"].toInt(), 0) << name;
  }
}

TEST(PreviewCanvasContent, ViewRulesOfANewPreview) {
  CanvasHarness h;
  // A new context key always returns to fit.
  h.show({test::plain_sheet("a", 10, 20)}, "one");
  h.canvas->zoom_in();
  // The sheet is the same as before; the new context key alone brings the view back to fit.
  h.show({test::plain_sheet("a", 10, 20)}, "two");
  EXPECT_TRUE(h.canvas->fit_mode());

  // The light and the detail preview of one file keep the operator's view.
  h.show({test::plain_sheet("file-light:7", 10, 20)}, "ctx");
  h.canvas->zoom_in();
  h.drag({500, 350}, {540, 330});
  const QPointF pan = h.canvas->pan();
  // Both keys reduce to file:7, so the canvas takes the new sheet as the same document and keeps
  // the zoom of 1.2 and the pan.
  h.show({test::plain_sheet("file-detail:7:hi", 10, 20)}, "ctx");
  EXPECT_FALSE(h.canvas->fit_mode());
  EXPECT_DOUBLE_EQ(h.canvas->zoom(), 1.2);
  EXPECT_EQ(h.canvas->pan(), pan);

  // A longer sheet in fit mode keeps its physical scale and its centre.
  h.canvas->zoom_fit();
  const QRect before = h.sheet_rect(0);
  // The scale on screen is the fit scale times the zoom. When the sheet grows from 20 to 30 in,
  // the fit falls from 35 to about 23.3 px per inch, and a zoom of 1.5 keeps the old size. That
  // zoom is no longer fit, so fit mode ends.
  const double old_fit = h.canvas->sheet_grid().extents.fit_scale;
  h.show({test::plain_sheet("file-detail:7:hi", 10, 30)}, "ctx");
  const double new_fit = h.canvas->sheet_grid().extents.fit_scale;
  EXPECT_FALSE(h.canvas->fit_mode());
  EXPECT_NEAR(h.canvas->zoom(), old_fit / new_fit, 1e-9);
  const QRectF after = h.canvas->view_transform().map(h.canvas->sheet_grid().cells[0].rect);
  // Cell rectangles are rounded to whole pixels, which the zoom then enlarges, so one pixel of
  // difference is allowed.
  EXPECT_NEAR(after.width(), before.width(), 1.0);
  EXPECT_NEAR(after.center().x(), QRectF(before).center().x(), 1.0);
  EXPECT_NEAR(after.center().y(), QRectF(before).center().y(), 1.0);
}

TEST(PreviewCanvasContent, NewPixelsOfTheSameSizeRaiseTheGeneration) {
  CanvasHarness h;
  // An effect toggled on a file row comes back as the same sheet with new
  // pixels: own words or a new shared buffer.
  for (const bool shared : {false, true}) {
    h.show({test::raster_sheet("file:3", 10, 10, test::solid_preview_image(32, 32, 0xFF808080u, 0, shared))});
    const int generation = h.canvas->cache_stats_json()["content_invalidation_generation"].toInt();
    // The key, the size and the kind of buffer are the same as before, so only the pixels can tell
    // the two sheets apart.
    h.show({test::raster_sheet("file:3", 10, 10, test::solid_preview_image(32, 32, 0xFF108010u, 0, shared))});
    EXPECT_EQ(h.canvas->cache_stats_json()["content_invalidation_generation"].toInt(), generation + 1) << shared;
    // The picture is checked too: a raised generation would not help if the old raster were still
    // painted from the cache.
    EXPECT_EQ(pixel(h.grab(), h.sheet_rect(0).center().x(), h.sheet_rect(0).center().y()), rgb(0x10, 0x80, 0x10));
  }
}

TEST(PreviewCanvasContent, ChangedPreviewWritesOneTelemetryLine) {
  CanvasHarness h;
  const auto log = gui::runtime::runtime_perf_telemetry_log_path();
  // Lines written by earlier tests would match as well, so the log starts out empty.
  std::filesystem::remove(log);
  h.show(copies(test::plain_sheet("s", 10, 10), 4), "telemetry");
  // ^ts_ms=[0-9]+ source=qt event=preview_canvas_set_preview ms=[0-9]+ result=changed sheets=4 items=0 preserve_view=0$
  const auto digits_then = [](const std::string& line, std::size_t& at, const std::string& text) {
    // Moves the position over a run of digits and then over the given text. It fails when there is
    // no digit at all, or when the text does not follow directly.
    const std::size_t start = at;
    while (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at]))) ++at;
    if (at == start || line.compare(at, text.size(), text) != 0) return false;
    at += text.size();
    return true;
  };
  std::ifstream in(log);
  std::string line;
  int matches = 0;
  while (std::getline(in, line)) {
    // Six is the length of "ts_ms=". The prefix is tested first in the chain below, so the
    // position is not used on a shorter line, where compare would throw. The final size test
    // refuses anything after the expected text.
    std::size_t at = 6;
    matches += line.rfind("ts_ms=", 0) == 0 &&
               digits_then(line, at, " source=qt event=preview_canvas_set_preview ms=") &&
               digits_then(line, at, " result=changed sheets=4 items=0 preserve_view=0") && at == line.size();
  }
  EXPECT_EQ(matches, 1);
}

// QCache deletes an object whose cost is above the maximum instead of storing it, so the pixmap
// has to be handed back by value for the caller to paint with.
TEST(PreviewCanvasCaches, PixmapAboveTheMaximumIsReturnedButNotKept) {
  test::styled_app();
  QCache<QString, QPixmap> cache(16);  // KiB
  const QPixmap small(32, 32);         // 4 KiB
  const QPixmap large(128, 64);        // 32 KiB
  EXPECT_EQ(PreviewCanvas::insert_pixmap_cache(cache, "large", large).size(), large.size());
  EXPECT_EQ(cache.count(), 0);
  PreviewCanvas::insert_pixmap_cache(cache, "small", small);
  EXPECT_EQ(cache.count(), 1);
  // The cost is counted in KiB: 32 x 32 pixels of 4 bytes are 4096 bytes, so 4. The large pixmap
  // would cost 32 against a maximum of 16.
  EXPECT_EQ(cache.totalCost(), 4);
}

// The light and detail forms of a file key both become file:7, and any suffix after the number is
// dropped. Other keys pass through unchanged, as does "file-light", which has no colon and number.
TEST(PreviewCanvasCaches, ContentKeysFollowTheTextForms) {
  EXPECT_EQ(canonical_preview_sheet_key("file-light:7"), "file:7");
  EXPECT_EQ(canonical_preview_sheet_key("file-detail:7:hi"), "file:7");
  EXPECT_EQ(canonical_preview_sheet_key("file:7"), "file:7");
  EXPECT_EQ(canonical_preview_sheet_key("nest:7:1"), "nest:7:1");
  EXPECT_EQ(canonical_preview_sheet_key("file-light"), "file-light");
  EXPECT_EQ(color_hex_text(0x1a2b3c), "#1A2B3C");
  EXPECT_EQ(normalize_preview_angle_degrees(-90), 270);
  // A value within rounding error of a full turn counts as 0, so equal angles give equal results.
  // Infinity has no angle and also becomes 0.
  EXPECT_EQ(normalize_preview_angle_degrees(360 - 1e-9), 0);
  EXPECT_EQ(normalize_preview_angle_degrees(std::numeric_limits<double>::infinity()), 0);
  PreviewSheetItem item;
  item.rotation_degrees = 360;
  item.rotated = true;
  // The full turn of 360 reduces to 0, and the rotated flag then adds its quarter turn.
  EXPECT_EQ(item_rotation_degrees(item), 90);
}

}  // namespace
}  // namespace qor::qtui
