// The window's own icons: glyphs, pattern tiles, badges and mode buttons.
#include "gui/qtui/shared/glyph_icons.h"

#include "gui_common/styled_app.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QLabel>
#include <QToolButton>

#include <memory>
#include <set>

namespace qor::qtui {
namespace {

// Counts the pixels that are fully opaque and whose red, green and blue each differ from `colour`
// by at most `tolerance`. Half-transparent edge pixels never count. At tolerance 255 every opaque
// pixel matches, whatever `colour` is.
int count_colour(const QImage& image, const QColor& colour, int tolerance = 0) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      n += c.alpha() == 255 && std::abs(c.red() - colour.red()) <= tolerance &&
           std::abs(c.green() - colour.green()) <= tolerance && std::abs(c.blue() - colour.blue()) <= tolerance;
    }
  return n;
}

TEST(GlyphIcons, OneCacheEntryPerGlyphAndColour) {
  // Pixmaps need a running QGuiApplication, so this comes before the first icon is made.
  test::styled_app();
  // Colours no window code uses, so earlier tests in the same process cannot
  // have filled these entries already.
  const std::size_t before = glyph_icon_cache_size();
  const QIcon a = glyph_icon(20, QColor(1, 2, 3));
  const QIcon b = glyph_icon(20, QColor(1, 2, 3));
  EXPECT_EQ(glyph_icon_cache_size(), before + 1);
  // Equal cache keys mean that both icons share the same data, not just that they look alike.
  EXPECT_EQ(a.cacheKey(), b.cacheKey());
  // The returned icon is dropped: only the entry it leaves in the cache matters. The same glyph in
  // a second colour must add its own entry.
  glyph_icon(20, QColor(4, 5, 6));
  EXPECT_EQ(glyph_icon_cache_size(), before + 2);
  EXPECT_EQ(a.availableSizes().size(), 6);
}

TEST(GlyphIcons, EveryGlyphDrawsInItsColourAndOthersStayEmpty) {
  test::styled_app();
  const QColor colour(229, 247, 255);
  const QImage six = draw_glyph_pixmap(6, colour, 24).toImage();
  EXPECT_EQ(six.pixelColor(12, 12), colour);
  for (int glyph = 0; glyph < kGlyphCount; ++glyph) {
    const QImage image = draw_glyph_pixmap(glyph, colour, 48).toImage();
    // Ink is any pixel with some alpha, so soft edges count here, unlike in count_colour.
    int ink = 0;
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 48; ++x) ink += qAlpha(image.pixel(x, y)) > 0;
    EXPECT_GT(ink, 20) << "glyph " << glyph;
  }
  // Tolerance 255 turns the count into one of opaque pixels of any colour, and there must be none.
  const QImage outside = draw_glyph_pixmap(21, colour, 24).toImage();
  EXPECT_EQ(count_colour(outside, colour, 255), 0);
  EXPECT_TRUE(draw_glyph_pixmap(4, colour, 0).isNull());
}

TEST(HalftoneIcons, ResourcesExistAndTilesShowTheirPattern) {
  test::styled_app();
  const std::vector<QString> keys = {"grid",          "grid_dots", "lines",     "mesh_wave",
                                     "dot_mesh_wave", "dot_wave",  "line_wave", "noise"};
  // The set drops duplicates, so eight paths at the end prove that no two keys share a tile.
  std::set<QString> paths;
  for (const QString& key : keys) {
    const QString path = halftone_pattern_icon_path(key);
    EXPECT_TRUE(path.startsWith(":/zelvo/icons/halftone/")) << key.toStdString();
    EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
    EXPECT_FALSE(tinted_resource_pixmap(path, 39).isNull()) << path.toStdString();
    paths.insert(path);
  }
  EXPECT_EQ(paths.size(), 8u);
  // A key without a tile gives an empty path, not the path of a missing file.
  EXPECT_EQ(halftone_pattern_icon_path("bayer8"), "");
  EXPECT_TRUE(tinted_resource_pixmap(":/zelvo/icons/halftone/missing.png", 39).isNull());

  // Tinted pattern, fallback scatter and the selection frame.
  const QImage lines = halftone_pattern_icon("lines", false).pixmap(44, 44).toImage();
  // The wide tolerance takes in shades around the tint: red, for example, may run from 165 to 245.
  EXPECT_GT(count_colour(lines, QColor(205, 214, 222), 40), 30);
  EXPECT_EQ(count_colour(lines, QColor(74, 153, 255), 10), 0);
  // An unknown key still gets a picture, and the `true` adds the blue frame that the unselected
  // tile above must lack.
  const QImage scatter = halftone_pattern_icon("unknown_key", true).pixmap(44, 44).toImage();
  EXPECT_GT(count_colour(scatter, QColor(185, 190, 196), 20), 20);
  EXPECT_GT(count_colour(scatter, QColor(74, 153, 255), 10), 40);
}

TEST(Badges, StyleSheetsCarryTheColourAtAlpha220) {
  test::styled_app();
  // The label is made without a parent, so the unique_ptr is what deletes it.
  std::unique_ptr<QLabel> text(make_badge_label("fit", QColor(224, 82, 95), "fitBadge"));
  EXPECT_TRUE(text->styleSheet().contains("rgba(224,82,95,220)"));
  // The rule selects by object name, so it takes effect only while the label's name is the same
  // "fitBadge".
  EXPECT_TRUE(text->styleSheet().startsWith("QLabel#fitBadge {"));
  EXPECT_EQ(text->objectName(), "fitBadge");
  // Mouse events pass through the badge to the widget beneath it.
  EXPECT_TRUE(text->testAttribute(Qt::WA_TransparentForMouseEvents));
  std::unique_ptr<QLabel> icon(make_icon_badge(3, QColor(6, 16, 24), QColor(54, 161, 255), "Crop", "cropBadge"));
  EXPECT_TRUE(icon->styleSheet().contains("rgba(54,161,255,220)"));
  EXPECT_EQ(icon->pixmap().size(), QSize(10, 10));
  EXPECT_EQ(icon->toolTip(), "Crop");
}

TEST(NestModeButton, ShowsItsStateInIconPropertyAndCheck) {
  test::styled_app();
  for (const bool active : {true, false}) {
    std::unique_ptr<QToolButton> button(make_nest_mode_button(nullptr, 10, "Vector", active));
    EXPECT_EQ(button->objectName(), "nestModeButton");
    EXPECT_EQ(button->isChecked(), active);
    EXPECT_EQ(button->property("modeActive").toBool(), active);
    EXPECT_EQ(button->size(), QSize(24, 20));
    // Comparing keys works because glyph_icon returns the cached icon for a repeated glyph and
    // colour; a button showing the other state's colour would have a different key.
    EXPECT_EQ(button->icon().cacheKey(),
              glyph_icon(10, active ? glyph_active_color() : glyph_inactive_mode_color()).cacheKey());
  }
}

}  // namespace
}  // namespace qor::qtui
