#pragma once

// The window's own small pictures: numbered line glyphs drawn in any colour
// (cached as icons for the life of the process), the halftone pattern tiles,
// the coloured badges of the cards and the nest-mode buttons.

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

#include <cstddef>

class QLabel;
class QPainter;
class QToolButton;
class QWidget;

namespace qor::qtui {

inline constexpr int kGlyphCount = 21;  // glyphs 0..20 on a 24 x 24 grid

// Idle, active and inactive-nest-mode glyph colours.
inline QColor glyph_idle_color() { return {184, 199, 214}; }
inline QColor glyph_active_color() { return {229, 247, 255}; }
inline QColor glyph_inactive_mode_color() { return {150, 174, 196}; }

// A glyph at 12, 14, 16, 20, 24 and 32 px, built once per glyph and colour.
QIcon glyph_icon(int glyph, const QColor& color);
// Entries of the process-wide glyph icon cache.
std::size_t glyph_icon_cache_size();

// The glyph on a transparent pixmap of size x size; null for size <= 0, and
// fully transparent for a glyph number outside 0..20.
QPixmap draw_glyph_pixmap(int glyph, const QColor& color, int size);

// Glyphs 0 (down) and 1 (up) in the painter's pen colour at width 1.8, into
// the painter's current 24 x 24 unit frame.
void draw_list_arrow_glyph(QPainter& painter, bool up);
// A four-pointed sparkle (glyph 15) with the painter's pen.
void draw_sparkle(QPainter& painter, double cx, double cy, double radius, double waist);

// ":/zelvo/icons/halftone/<file>.png" for the eight pattern keys, else "".
QString halftone_pattern_icon_path(const QString& key);
// A 44 x 44 tile of the pattern, framed blue when selected.
QIcon halftone_pattern_icon(const QString& key, bool selected);
// The image at `path` recoloured (205, 214, 222) on a (24, 29, 34) pixmap of
// size x size; null when the image cannot be read.
QPixmap tinted_resource_pixmap(const QString& path, int size);

// Card badges: text on the colour at alpha 220, and a 10 x 10 glyph on a
// coloured chip. No parent; the caller places them.
QLabel* make_badge_label(const QString& text, const QColor& color, const QString& object_name);
QLabel* make_icon_badge(int glyph, const QColor& glyph_color, const QColor& background, const QString& tooltip,
                        const QString& object_name);
// A 24 x 20 checkable "nestModeButton" with the glyph in the active or inactive colour.
QToolButton* make_nest_mode_button(QWidget* window, int glyph, const QString& tooltip, bool active);

}  // namespace qor::qtui
