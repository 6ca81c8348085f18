#include "gui/qtui/shared/glyph_icons.h"

#include <QCursor>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QToolButton>

#include <cmath>
#include <numbers>

// A static library's resources need an explicit registration; Q_INIT_RESOURCE
// declares a function of the global namespace.
static void register_qtui_resources() { Q_INIT_RESOURCE(qtui_resources); }

namespace qor::qtui {
namespace {

// The static local runs the registration on the first call only, so each function that touches a
// resource path can call this without checking.
void ensure_resources() {
  static const bool done = [] {
    register_qtui_resources();
    return true;
  }();
  (void)done;
}

// Created on first use rather than at program start, since pixmaps need a running QGuiApplication.
// Entries are never removed.
QHash<QString, QIcon>& icon_cache() {
  static QHash<QString, QIcon> cache;
  return cache;
}

// Widths are in glyph units and scale with the icon: 1.8 becomes 1.2 px in a 16 px icon.
QPen glyph_pen(const QColor& color, double width = 1.8, Qt::PenCapStyle cap = Qt::RoundCap,
               Qt::PenJoinStyle join = Qt::RoundJoin) {
  return QPen(color, width, Qt::SolidLine, cap, join);
}

void line(QPainter& p, double x1, double y1, double x2, double y2) { p.drawLine(QPointF(x1, y1), QPointF(x2, y2)); }

void rounded(QPainter& p, double x, double y, double w, double h, double r) { p.drawRoundedRect(QRectF(x, y, w, h), r, r); }

// Each case starts with a 1.8 pen and no brush and changes them only for itself. Coordinates run
// from 0 to 24 with y downwards. An unknown number draws nothing, which leaves a transparent
// pixmap and not an error.
void draw_glyph(QPainter& p, int glyph, const QColor& c) {
  const QPen pen = glyph_pen(c);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  switch (glyph) {
    case 0:
    case 1:
      // The arrow function takes its colour from the pen set above.
      draw_list_arrow_glyph(p, glyph == 1);
      break;
    case 2:
      p.drawRect(QRectF(2.5, 7.5, 13, 13));
      line(p, 9, 15, 21, 3);
      line(p, 14.5, 3, 21, 3);
      line(p, 21, 3, 21, 9.5);
      break;
    case 3:
      line(p, 5, 1.5, 5, 15);
      line(p, 1.5, 5, 15, 5);
      line(p, 5, 15, 20, 15);
      line(p, 15, 5, 15, 20);
      line(p, 19, 15, 22, 15);
      line(p, 15, 19, 15, 22);
      break;
    case 4: {
      p.setBrush(c);
      p.drawEllipse(QRectF(14.5, 4, 4, 4));
      QPainterPath m;
      m.moveTo(4, 18.6);
      m.lineTo(7.7, 12.4);
      m.cubicTo(8.8, 11.0, 10.2, 11.2, 11.2, 12.1);
      m.lineTo(20, 20);
      m.lineTo(5.1, 20);
      // The outline is left slightly open, at 18.9 against a start of 18.6; filling closes it.
      m.cubicTo(4.3, 20, 3.8, 19.5, 4, 18.9);
      p.drawPath(m);
      p.setBrush(Qt::NoBrush);
      // Corner brackets of the rectangle (2, 3)-(22, 21), legs of 5 units.
      line(p, 2, 3, 7, 3);
      line(p, 2, 3, 2, 8);
      line(p, 22, 3, 17, 3);
      line(p, 22, 3, 22, 8);
      line(p, 2, 21, 7, 21);
      line(p, 2, 21, 2, 16);
      line(p, 22, 21, 17, 21);
      line(p, 22, 21, 22, 16);
      break;
    }
    case 5:
      p.setPen(glyph_pen(c, 1.2, Qt::SquareCap, Qt::BevelJoin));
      rounded(p, 3, 3, 18, 18, 2);
      // Without a pen the squares keep their exact 5 units and touch only at the corners. Five of
      // the nine are filled, those where row plus column is even.
      p.setPen(Qt::NoPen);
      p.setBrush(c);
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
          if ((i + j) % 2 == 0) p.drawRect(QRectF(5 + 5 * j, 5 + 5 * i, 5, 5));
      break;
    case 6:
      p.setBrush(c);
      rounded(p, 5, 5, 14, 14, 2);
      break;
    case 7:
      line(p, 5, 19, 17.5, 6.5);
      line(p, 14, 4, 20, 10);
      line(p, 12.2, 5.8, 18.2, 11.8);
      line(p, 7, 15, 10, 18);
      rounded(p, 3.5, 17, 6, 3, 1);
      break;
    case 8:
      line(p, 4, 6, 20, 6);
      line(p, 9, 3, 15, 3);
      line(p, 8, 3, 16, 3);
      rounded(p, 6, 6, 12, 15, 2);
      line(p, 10, 10, 10, 17);
      line(p, 14, 10, 14, 17);
      break;
    case 9:
      p.setPen(glyph_pen(c, 1.7));
      rounded(p, 1.8, 1.8, 12, 8.4, 1.4);
      rounded(p, 17, 1.8, 5.2, 8.4, 1.4);
      rounded(p, 1.8, 13.8, 5.2, 8.4, 1.4);
      rounded(p, 10.2, 13.8, 12, 8.4, 1.4);
      break;
    case 10: {
      p.setPen(glyph_pen(c, 1.7));
      rounded(p, 13, 3, 8.5, 8.5, 1.4);
      const QPointF tri[] = {{7.7, 3}, {2, 13}, {13.2, 13}};
      p.drawPolygon(tri, 3);
      p.drawEllipse(QRectF(7, 11.4, 10, 10));
      break;
    }
    case 11:
      p.setPen(glyph_pen(c, 1.6));
      rounded(p, 2, 3, 20, 18, 2.2);
      rounded(p, 5, 6, 5, 5, 1.1);
      rounded(p, 12, 6, 7, 5, 1.1);
      rounded(p, 5, 13, 9, 5, 1.1);
      line(p, 16, 14, 19, 17);
      line(p, 19, 17, 16, 20);
      break;
    case 12: {
      QPainterPath pencil;
      pencil.moveTo(5, 18.5);
      pencil.lineTo(6.8, 13.5);
      pencil.lineTo(15.5, 4.8);
      pencil.lineTo(19.2, 8.5);
      pencil.lineTo(10.5, 17.2);
      pencil.closeSubpath();
      p.drawPath(pencil);
      line(p, 14.2, 6.1, 17.9, 9.8);
      break;
    }
    case 13:
      p.setPen(glyph_pen(c, 2.4));
      line(p, 6, 12, 18, 12);
      break;
    case 14:
      p.setPen(glyph_pen(c, 2.2));
      line(p, 6, 12, 18, 12);
      line(p, 12, 6, 12, 18);
      break;
    case 15:
      // The brush is still off here, so both sparkles are outlines; only the dot after them is
      // filled.
      draw_sparkle(p, 9, 14, 6.7, 3.0);
      draw_sparkle(p, 17, 6.5, 3.8, 1.8);
      p.setBrush(c);
      p.drawEllipse(QPointF(18.8, 18.2), 0.9, 0.9);
      break;
    case 16:
      rounded(p, 4, 5, 16, 14, 2);
      line(p, 7, 17, 17, 7);
      line(p, 7, 7, 17, 17);
      p.setPen(QPen(c, 1.3, Qt::DashLine, Qt::RoundCap, Qt::RoundJoin));
      p.drawRect(QRectF(7, 8, 10, 8));
      break;
    case 17:
      p.setPen(glyph_pen(c, 1.2));
      rounded(p, 3, 3, 18, 18, 2);
      p.setPen(Qt::NoPen);
      p.setBrush(c);
      for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
          // Radii grow from 0.8 at the top left to 2.72 at the bottom right. Centres are 4 units
          // apart, so the largest dots run into each other.
          const double r = 0.8 + 0.32 * (i + j);
          p.drawEllipse(QPointF(6 + 4 * j, 6 + 4 * i), r, r);
        }
      break;
    case 18:
      rounded(p, 4, 5, 16, 14, 2.5);
      line(p, 6, 18, 18, 6);
      line(p, 8, 8, 16, 16);
      p.setBrush(c);
      p.drawEllipse(QRectF(9, 9, 6, 6));
      break;
    case 19:
      p.setPen(glyph_pen(c, 1.9));
      line(p, 12, 3.5, 12, 14);
      line(p, 7.5, 9.5, 12, 14);
      line(p, 16.5, 9.5, 12, 14);
      rounded(p, 4.5, 16, 15, 4.5, 1.2);
      line(p, 6.2, 16, 6.2, 12.8);
      line(p, 17.8, 16, 17.8, 12.8);
      break;
    case 20:
      for (int i = 0; i < 12; ++i) {
        QColor spoke = c;
        // Opacity rises evenly from 0.22 for the first spoke to 1.0 for the twelfth; the divisor
        // is 11 because i ends there.
        spoke.setAlphaF(static_cast<float>(0.22 + 0.78 * i / 11.0));
        p.setPen(glyph_pen(spoke, 2.0));
        // Steps of 30 degrees from the three o'clock position, clockwise because y points down.
        const double a = i * std::numbers::pi / 6.0;
        line(p, 12 + 7 * std::cos(a), 12 + 7 * std::sin(a), 12 + 10 * std::cos(a), 12 + 10 * std::sin(a));
      }
      break;
    default:
      break;
  }
}

// Drawn when a pattern has no image of its own (or the image is missing).
void draw_pattern_fallback(QPainter& p, const QString& key) {
  // Same grey as the ink of halftone_pattern_icon. Branches that set no pen or brush draw with
  // that caller's 3-unit pen and filled brush, and all coordinates are pixels of its 44 by 44
  // tile.
  const QColor c(185, 190, 196);
  if (key == "clustered_dot") {
    p.drawEllipse(QPointF(24, 24), 7, 7);
  } else if (key == "bayer8") {
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        if ((i + j) % 2 == 0) p.drawRect(QRectF(12 + 9 * j, 12 + 9 * i, 6, 6));
  } else if (key == "line45") {
    // Seven parallel lines at 45 degrees, each 42 across and 42 up. The first and last ones run
    // beyond the tile and count on the caller's clip.
    for (int x = -24; x <= 48; x += 11) line(p, x, 45, x + 42, 3);
  } else if (key == "line0" || key == "lines") {
    for (int y : {11, 19, 27, 35}) line(p, 8, y, 40, y);
  } else if (key == "grid") {
    p.setPen(QPen(c, 2.8, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    line(p, 24, 7, 24, 41);
    line(p, 7, 24, 41, 24);
  } else if (key == "grid_dots") {
    p.setPen(Qt::NoPen);
    for (int y : {12, 24, 36})
      for (int x : {12, 24, 36}) p.drawEllipse(QPointF(x, y), 3, 3);
  } else if (key == "mesh_wave") {
    p.setPen(QPen(c, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::BevelJoin));
    p.setBrush(Qt::NoBrush);
    for (int m : {14, 24, 34}) {
      QPainterPath path(QPointF(7, m));
      path.cubicTo(15, m - 7, 24, m + 7, 41, m);
      p.drawPath(path);
    }
  } else if (key == "dot_mesh_wave" || key == "dot_wave") {
    p.setPen(Qt::NoPen);
    // Six dots from x = 9 to 39; the sine takes radians, so a wave repeats about every 18 px.
    for (int x = 9; x <= 39; x += 6) p.drawEllipse(QPointF(x, 24 + 8 * std::sin(0.35 * x)), 2.3, 2.3);
  } else if (key == "line_wave") {
    p.setPen(QPen(c, 2.6, Qt::SolidLine, Qt::RoundCap, Qt::BevelJoin));
    p.setBrush(Qt::NoBrush);
    QPainterPath path(QPointF(7, 25));
    path.cubicTo(15, 8, 26, 40, 41, 23);
    p.drawPath(path);
  } else {
    p.setPen(Qt::NoPen);
    // The multiplications scatter the dots without a random source, so the icon looks the same
    // each time. For k = 1 the dot lies at (26, 32) with radius 2.15; positions stay within 9 to
    // 39.
    for (int k = 0; k < 18; ++k) {
      const double r = 1.1 + 0.35 * ((7 * k) % 4);
      p.drawEllipse(QPointF((17 * k) % 31 + 9, (23 * k) % 31 + 9), r, r);
    }
  }
}

}  // namespace

// Only width, cap and join are replaced: the colour is that of the painter's current pen, which
// the caller must set first. The changed pen stays on the painter.
void draw_list_arrow_glyph(QPainter& p, bool up) {
  QPen pen = p.pen();
  pen.setWidthF(1.8);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  p.setPen(pen);
  // Bars shorten from 12 to 4.5 units in the direction of the arrow, here downwards; the other
  // branch is the counterpart with the arrow at the top.
  if (!up) {
    line(p, 10, 2, 22, 2);
    line(p, 10, 7, 19.5, 7);
    line(p, 10, 12, 17, 12);
    line(p, 10, 17, 14.5, 17);
    line(p, 5, 2, 5, 21);
    line(p, 5, 21, 1.8, 17.7);
    line(p, 5, 21, 8.2, 17.7);
  } else {
    line(p, 10, 8, 14.5, 8);
    line(p, 10, 13, 17, 13);
    line(p, 10, 18, 19.5, 18);
    line(p, 10, 22, 22, 22);
    line(p, 5, 22, 5, 3);
    line(p, 5, 3, 1.8, 6.3);
    line(p, 5, 3, 8.2, 6.3);
  }
}

// A four-pointed star: r is the distance from centre to tip and w sets how thick the waist is.
// With r = 6.7 and w = 3 the curves are pulled to 0.9 from the centre on each axis.
void draw_sparkle(QPainter& p, double cx, double cy, double r, double w) {
  const double d = 0.3 * w;
  QPainterPath path(QPointF(cx, cy - r));
  // Both control points are the same point near the centre, which bends each side inwards between
  // two tips.
  path.cubicTo(cx + d, cy - d, cx + d, cy - d, cx + r, cy);
  path.cubicTo(cx + d, cy + d, cx + d, cy + d, cx, cy + r);
  path.cubicTo(cx - d, cy + d, cx - d, cy + d, cx - r, cy);
  path.cubicTo(cx - d, cy - d, cx - d, cy - d, cx, cy - r);
  path.closeSubpath();
  p.drawPath(path);
}

// Returns a null pixmap for a size of zero or less, since a painter cannot open on an empty one.
QPixmap draw_glyph_pixmap(int glyph, const QColor& color, int size) {
  if (size <= 0) return {};
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing, true);
  // From here on a 24-unit drawing fills the pixmap whatever its size, pen widths included.
  p.scale(size / 24.0, size / 24.0);
  draw_glyph(p, glyph, color);
  return pixmap;
}

// Finished icons are looked up by number and colour, with keys such as "13|#4a99ff", so the glyph
// is painted once for each pair. The returned QIcon shares its data with the cached one.
QIcon glyph_icon(int glyph, const QColor& color) {
  const QString key = QString::number(glyph) + "|" + color.name();
  auto& cache = icon_cache();
  const auto found = cache.constFind(key);
  if (found != cache.constEnd()) return *found;
  QIcon icon;
  // Each size is drawn from the shapes, so Qt can pick a close match instead of scaling one
  // bitmap.
  for (int size : {12, 14, 16, 20, 24, 32}) {
    const QPixmap pixmap = draw_glyph_pixmap(glyph, color, size);
    if (!pixmap.isNull()) icon.addPixmap(pixmap, QIcon::Normal, QIcon::Off);
  }
  cache.insert(key, icon);
  return icon;
}

std::size_t glyph_icon_cache_size() { return static_cast<std::size_t>(icon_cache().size()); }

// An empty result means the key has no image file, and it sends halftone_pattern_icon to the drawn
// version. This is the normal path for "bayer8" or "line45".
QString halftone_pattern_icon_path(const QString& key) {
  static const QHash<QString, QString> files = {
      {"grid", "grid.png"},          {"grid_dots", "grid-dots.png"},         {"lines", "lines.png"},
      {"mesh_wave", "mesh-wave.png"}, {"dot_mesh_wave", "dot-mesh.png"},     {"dot_wave", "dot-wave.png"},
      {"line_wave", "line-wave.png"}, {"noise", "noise.png"},
  };
  const auto found = files.constFind(key);
  if (found == files.constEnd()) return {};
  // Must come before the path is handed out, or opening it would fail.
  ensure_resources();
  return ":/zelvo/icons/halftone/" + *found;
}

// Loads an image, fits it into a square of the given size and recolours it to one light grey on
// the dark tile colour. A null pixmap comes back if the image cannot be read or the size is not
// positive.
QPixmap tinted_resource_pixmap(const QString& path, int size) {
  ensure_resources();
  QImage image(path);
  if (image.isNull() || size <= 0) return {};
  // SourceIn works on the alpha channel, so the image is first brought into a format that has one.
  image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied)
              .scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  {
    QPainter tint(&image);
    // SourceIn keeps the image's alpha and replaces its colour, so only the shape of the original
    // survives. The braces end this painter before the image is read again.
    tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
    tint.fillRect(image.rect(), QColor(205, 214, 222));
  }
  QPixmap out(size, size);
  out.fill(Qt::transparent);
  out.fill(QColor(24, 29, 34));
  QPainter p(&out);
  // Keeping the proportions can leave a gap, which is split evenly: an 80 by 40 image at size 40
  // becomes 40 by 20 and is drawn 10 px down.
  p.drawImage(QPoint((size - image.width()) / 2, (size - image.height()) / 2), image);
  return out;
}

QIcon halftone_pattern_icon(const QString& key, bool selected) {
  QPixmap pixmap(44, 44);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing, true);
  const QRectF tile(1, 1, 42, 42);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(24, 29, 34));
  p.drawRoundedRect(tile, 3, 3);
  QPainterPath clip;
  // Inset by 1.5 px so that the pattern cannot run into the border drawn later.
  clip.addRect(tile.adjusted(1.5, 1.5, -1.5, -1.5));
  p.setClipPath(clip);
  const QColor ink(185, 190, 196);
  p.setPen(QPen(ink, 3, Qt::SolidLine, Qt::RoundCap, Qt::BevelJoin));
  p.setBrush(ink);
  const QString path = halftone_pattern_icon_path(key);
  if (!path.isEmpty()) {
    const QPixmap tinted = tinted_resource_pixmap(path, 39);
    if (!tinted.isNull()) p.drawPixmap(QRect(2, 2, 39, 39), tinted);
  } else {
    draw_pattern_fallback(p, key);
  }
  // The border lies outside the clip, so clipping has to end before it is drawn, and it comes last
  // to stay on top of the pattern.
  p.setClipping(false);
  p.setBrush(Qt::NoBrush);
  p.setPen(selected ? QPen(QColor(74, 153, 255), 2.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin)
                    : QPen(QColor(63, 70, 78), 1.2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
  p.drawRoundedRect(tile, 3, 3);
  // The painter has to let go of the pixmap before the icon takes it over.
  p.end();
  return QIcon(pixmap);
}

// Returned without a parent, so the caller must place it in a layout or give it one. The object
// name goes into the style sheet's selector and therefore has to be valid there.
QLabel* make_badge_label(const QString& text, const QColor& color, const QString& object_name) {
  auto* label = new QLabel(text);
  label->setObjectName(object_name);
  label->setAlignment(Qt::AlignCenter);
  // Mouse events pass through to the widget beneath, so a badge does not block clicks on what it
  // covers.
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  label->setStyleSheet(QString("QLabel#%1 {  border: none;  border-radius: 3px;  padding: 0px 3px;  "
                               "background: rgba(%2,%3,%4,220);  color: #14171c;  font-size: 9px;  "
                               "font-weight: 400;}")
                           .arg(object_name)
                           .arg(color.red())
                           .arg(color.green())
                           .arg(color.blue()));
  // Comes after the style sheet because its padding and font size count towards the fixed size.
  label->adjustSize();
  return label;
}

QLabel* make_icon_badge(int glyph, const QColor& glyph_color, const QColor& background, const QString& tooltip,
                        const QString& object_name) {
  auto* label = new QLabel;
  label->setObjectName(object_name);
  label->setAlignment(Qt::AlignCenter);
  label->setToolTip(tooltip);
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // Drawn directly at 10 px, a size that glyph_icon does not prepare.
  label->setPixmap(draw_glyph_pixmap(glyph, glyph_color, 10));
  label->setStyleSheet(QString("QLabel#%1 {  border: none;  border-radius: 3px;  padding: 1px 3px;  "
                               "background: rgba(%2,%3,%4,220);}")
                           .arg(object_name)
                           .arg(background.red())
                           .arg(background.green())
                           .arg(background.blue()));
  label->adjustSize();
  return label;
}

// The icon colour, the checked state and the modeActive property are all taken from `active` once,
// at creation. Code that switches the mode later has to change all three, and the style must be
// polished again for the property selector to take effect. The button has no parent yet.
QToolButton* make_nest_mode_button(QWidget* /*window*/, int glyph, const QString& tooltip, bool active) {
  auto* button = new QToolButton;
  button->setObjectName("nestModeButton");
  button->setIcon(glyph_icon(glyph, active ? glyph_active_color() : glyph_inactive_mode_color()));
  button->setIconSize(QSize(15, 15));
  button->setToolTip(tooltip);
  button->setAutoRaise(true);
  button->setCheckable(true);
  button->setChecked(active);
  button->setProperty("modeActive", active);
  button->setFixedSize(24, 20);
  button->setCursor(Qt::PointingHandCursor);
  button->setStyleSheet(
      "QToolButton#nestModeButton {  border: 1px solid transparent;  border-radius: 4px;  background: transparent;  "
      "padding: 1px;}"
      "QToolButton#nestModeButton:hover {  background: #242a31;  border: 1px solid #2b323a;}"
      "QToolButton#nestModeButton[modeActive=\"true\"] {  background: #2c333b;  border: 1px solid #3f7fd6;}");
  return button;
}

}  // namespace qor::qtui
