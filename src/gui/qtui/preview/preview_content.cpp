// What the canvas shows: the three signatures of a preview, the replacement
// of the content with its view rules, the view anchors, and the pixmaps made
// from the preview rasters with their bounded caches.
#include "gui/qtui/preview/preview_canvas.h"
#include "core/fnv1a.h"
#include "gui/qtui/preview/preview_fit_area.h"

#include "gui/qtui/shared/qt_telemetry.h"

#include <QImageReader>
#include <QJsonObject>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace qor::qtui {
namespace {

// Replaces the sheets on the canvas and turns their pixel buffers into cached pixmaps. set_preview
// hashes the incoming sheets three ways through Fnv: the content hash tells whether there is
// anything to do, the layout hash whether the current zoom and pan survive, and the geometry hash
// whether a fitted view has to be re-anchored. A real change empties the caches whose keys rest on
// the old sheets' buffer addresses or signatures, while pixmaps loaded from files stay. The old
// anchor must be taken before sheets_ is replaced, because it is worked out from the old layout.
struct Fnv {
  std::uint64_t h = kFnv1a64SeededStart;
  void text(const std::string& s) {
    h = fnv1a_hash_seeded(s, h);
    value(s.size());  // "ab","c" and "a","bc" differ
  }
  void value(std::uint64_t v) { h = fnv1a64_word(h, v); }
  void flag(bool b) { value(b ? 1 : 0); }
  // Negative sizes hash like 0, so -1 and 0 count as the same "no size".
  void size(std::int64_t v) { value(static_cast<std::uint64_t>(std::max<std::int64_t>(0, v))); }
  // Rounds to 1/10000 inch before hashing, so floating-point noise does not look like a change:
  // 1.00001 and 1.00002 both become 10000. NaN and infinity hash as 0, since llround has no
  // defined result for them.
  void inches(double v) { value(static_cast<std::uint64_t>(std::isfinite(v) ? std::llround(v * 10000.0) : 0)); }
  // Crop fractions run from 0 to 1 and need a finer step than inches: 0.25 becomes 250000.
  void focus(double v) { value(static_cast<std::uint64_t>(std::isfinite(v) ? std::llround(v * 1000000.0) : 0)); }
};

// Identity of an image's pixels. A shared buffer is named by its address (the
// producer makes a new one for new pixels); an own buffer is copied with every
// snapshot, so its address means nothing and its words are hashed instead.
std::uint64_t words_identity(const PreviewImage& image) {
  // This shortcut holds only while shared buffers are left unmodified after they are handed over:
  // words rewritten in place would keep the same address and the change would go unseen.
  if (image.shared_pixels) return reinterpret_cast<std::uintptr_t>(image.shared_pixels.get());
  const auto& w = image.pixels;
  // Four independent lanes take two 32-bit words each per round, so a round covers eight words.
  // With 19 words, two rounds cover 16 and the loop after the merge takes the last three one by
  // one.
  std::uint64_t lane[4] = {0x9e3779b97f4a7c15ULL, 0xc2b2ae3d27d4eb4fULL, 0x165667b19e3779f9ULL, 0x27d4eb2f165667c5ULL};
  const std::size_t n = w.size();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    for (int l = 0; l < 4; ++l) {
      const std::uint64_t v = (static_cast<std::uint64_t>(w[i + 2 * l]) << 32) | w[i + 2 * l + 1];
      lane[l] = fnv1a64_word(lane[l], v);
    }
  }
  // The different shifts make the lane order count; a plain xor would give the same hash if two
  // lanes swapped their values.
  std::uint64_t h = lane[0] ^ (lane[1] << 1) ^ (lane[2] << 2) ^ (lane[3] << 3);
  for (; i < n; ++i) h = fnv1a64_word(h, w[i]);
  return h ^ n;
}

// The validity flag and the stride go in beside the words, because the same words read with
// another stride or judged invalid give a different picture.
void hash_image(Fnv& f, const PreviewImage& image) {
  f.flag(preview_image_is_valid(image));
  f.text(image.format);
  f.size(image.width);
  f.size(image.height);
  f.value(static_cast<std::uint32_t>(image.stride));
  f.value(static_cast<std::uint32_t>(image.reserved_kind));
  f.value(static_cast<std::uint32_t>(image.reserved_flags));
  f.inches(image.dpi);
  f.text(image.reserved_key);
  f.value(static_cast<std::uint32_t>(image.reserved_page));
  f.size(static_cast<std::int64_t>(image.words().size()));
  f.value(words_identity(image));
}

// The ring count and the point count of each ring go in first, so points cannot move from one ring
// to the next without changing the hash.
void hash_rings(Fnv& f, const std::vector<PreviewRing>& rings) {
  f.value(rings.size());
  for (const auto& ring : rings) {
    f.value(ring.size());
    for (const auto& [x, y] : ring) {
      f.inches(x);
      f.inches(y);
    }
  }
}

// With style false only the text, logo and placement count. The geometry signature uses that form,
// so a new colour or font repaints the label without re-anchoring the view.
void hash_label(Fnv& f, const PreviewSheetLabel& l, bool style) {
  f.text(l.text);
  f.text(l.logo_path);
  f.inches(l.x_in);
  f.inches(l.y_in);
  f.inches(l.width_in);
  f.inches(l.height_in);
  f.inches(l.font_height_in);
  f.inches(l.logo_height_in);
  f.flag(l.has_logo);
  if (!style) return;
  f.value(static_cast<std::uint32_t>(l.color_rgb));
  f.text(l.font_family);
  f.flag(l.bold);
  f.flag(l.italic);
  f.flag(l.underline);
}

// The crop tells which part of the source a sheet shows. It enters both the content and the
// geometry signature, because find_view_anchor places its anchor from these same fields.
void hash_focus(Fnv& f, const PreviewSheet& s) {
  f.text(s.source_anchor_key);
  f.flag(s.source_anchor_mapping);
  f.focus(s.source_crop_x_norm);
  f.focus(s.source_crop_y_norm);
  f.focus(s.source_crop_w_norm);
  f.focus(s.source_crop_h_norm);
}

std::uint64_t count_items(const std::vector<PreviewSheet>& sheets) {
  std::uint64_t n = 0;
  for (const auto& s : sheets) n += s.items.size();
  return n;
}

QJsonObject cache_entry(int entries, int total, int max) {
  return QJsonObject{{"entries", entries}, {"total_cost", total}, {"max_cost", max}};
}

}  // namespace

// Auto-transform applies the orientation stored in the file, such as a camera's rotation tag. If
// the reader fails, QPixmap gets a second try, and the result may still be null, which
// source_pixmap checks for.
QPixmap load_pixmap(const QString& path) {
  if (path.isEmpty()) return {};
  QImageReader reader(path);
  reader.setAutoTransform(true);
  const QImage image = reader.read();
  if (!image.isNull()) return QPixmap::fromImage(image);
  return QPixmap(path);
}

// Covers what set_preview compares to skip a repeated preview, so a new field that changes the
// picture has to be added here or its change will be dropped as "unchanged". Counts precede the
// labels and items, which keeps an item from sliding into the neighbouring sheet unnoticed.
// image_path is hashed as text; the file behind it is not read.
std::uint64_t preview_content_signature(const std::string& placeholder, const std::vector<PreviewSheet>& sheets) {
  Fnv f;
  f.text(placeholder);
  f.value(sheets.size());
  for (const auto& s : sheets) {
    f.text(s.id);
    f.text(s.title);
    f.value(s.content_signature);
    f.inches(s.width_in);
    f.inches(s.height_in);
    f.flag(s.raster_authoritative);
    f.size(s.raster_width_px);
    f.size(s.raster_height_px);
    hash_image(f, s.raster_image);
    hash_image(f, s.reserved_image);
    f.value(s.reserved_c);
    hash_focus(f, s);
    f.flag(s.draw_item_frames);
    f.value(s.labels.size());
    for (const auto& l : s.labels) hash_label(f, l, true);
    f.value(s.items.size());
    for (const auto& it : s.items) {
      f.text(it.id);
      f.text(it.source_id);
      f.text(it.title);
      f.text(it.image_path);
      f.inches(it.x_in);
      f.inches(it.y_in);
      f.inches(it.width_in);
      f.inches(it.height_in);
      f.flag(it.rotated);
      f.inches(it.rotation_degrees);
      f.inches(it.content_width_in);
      f.inches(it.content_height_in);
      f.size(it.thumbnail_width_px);
      f.size(it.thumbnail_height_px);
      f.size(it.thumbnail_crop_x_px);
      f.size(it.thumbnail_crop_y_px);
      f.size(it.thumbnail_crop_w_px);
      f.size(it.thumbnail_crop_h_px);
      f.value(it.background_hint_overlay_signature);
      hash_image(f, it.background_hint_overlay_image);
      hash_image(f, it.reserved_image_a);
      hash_image(f, it.reserved_image_b);
      hash_image(f, it.thumbnail_image);
      f.flag(it.show_debug_contours);
      hash_rings(f, it.outline);
    }
  }
  return f.h;
}

// Answers whether these are the same sheets with the same items in the same order, whatever their
// size, position or pixels. Canonical keys make a switch between "file:7" and "file-detail:7"
// count as the same layout, so the view is kept across it.
std::uint64_t preview_layout_signature(const std::vector<PreviewSheet>& sheets) {
  Fnv f;
  f.value(sheets.size());
  for (const auto& s : sheets) {
    f.text(canonical_preview_sheet_key(s.id));
    f.value(s.items.size());
    for (const auto& it : s.items) {
      f.text(it.id);
      f.text(it.source_id);
    }
  }
  return f.h;
}

// Adds sizes, positions, crops and label placement to the layout's identities, and leaves out
// pixels and styles. A difference here under an equal layout signature means the same things have
// moved, which is the case set_preview re-anchors for.
std::uint64_t preview_geometry_signature(const std::vector<PreviewSheet>& sheets) {
  Fnv f;
  f.value(sheets.size());
  for (const auto& s : sheets) {
    f.text(canonical_preview_sheet_key(s.id));
    f.inches(s.width_in);
    f.inches(s.height_in);
    hash_focus(f, s);
    f.value(s.labels.size());
    for (const auto& l : s.labels) hash_label(f, l, false);
    f.value(s.items.size());
    for (const auto& it : s.items) {
      f.text(it.id);
      f.text(it.source_id);
      f.inches(it.x_in);
      f.inches(it.y_in);
      f.inches(it.width_in);
      f.inches(it.height_in);
    }
  }
  return f.h;
}

// Folds the three file kinds into one key and drops what follows a second colon: "file-light:7:2"
// becomes "file:7", and "file-detail:7" does too. Ids of another kind, or without a colon, come
// back unchanged.
std::string canonical_preview_sheet_key(const std::string& id) {
  const auto colon = id.find(':');
  if (colon == std::string::npos) return id;
  const std::string kind = id.substr(0, colon);
  if (kind != "file" && kind != "file-detail" && kind != "file-light") return id;
  const auto next = id.find(':', colon + 1);
  return "file:" + id.substr(colon + 1, next == std::string::npos ? std::string::npos : next - colon - 1);
}

// Wraps the words without copying them, so the view must not outlive the image it came from;
// callers that keep the pixels copy them first. A null result means the image cannot be read.
QImage preview_image_view(const PreviewImage& image) {
  if (!preview_image_is_valid(image) || image.stride % 4 != 0) return {};
  const auto& words = image.words();
  // Rows are counted by stride, not by width: a 3-pixel-wide image with a stride of 16 bytes and 2
  // rows needs 4 * 2 = 8 words, although only 6 are visible.
  const std::uint64_t needed = static_cast<std::uint64_t>(image.stride / 4) * static_cast<std::uint64_t>(image.height);
  if (words.size() < needed) return {};
  return QImage(reinterpret_cast<const uchar*>(words.data()), image.width, image.height, image.stride,
                QImage::Format_ARGB32_Premultiplied);
}

// For bare words with no stride of their own: rows are taken as packed, width * 4 bytes each. The
// product is computed in 64 bits so that large sizes cannot overflow the length check.
QPixmap pixmap_from_pixels(const std::vector<std::uint32_t>& words, int width, int height) {
  if (width <= 0 || height <= 0) return {};
  if (words.size() < static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height)) return {};
  const QImage view(reinterpret_cast<const uchar*>(words.data()), width, height, width * 4,
                    QImage::Format_ARGB32_Premultiplied);
  // The deep copy gives the pixmap storage of its own, so it can stay in a cache after the word
  // buffer is gone.
  return QPixmap::fromImage(view.copy());
}

QPixmap pixmap_from_preview_image(const PreviewImage& image) {
  const QImage view = preview_image_view(image);
  if (view.isNull()) return {};
  return QPixmap::fromImage(view.copy());
}

// The pointer leads into the sheet's own image or its shared buffer and is good only while that
// lives. Null means the sheet has no valid raster.
const std::vector<std::uint32_t>* sheet_display_pixels(const PreviewSheet& sheet) {
  if (preview_image_is_valid(sheet.raster_image)) return &sheet.raster_image.words();
  return nullptr;
}

// The unit of the pixmap caches' limits, rounded up to whole KiB: 100 x 100 at 32 bits is 40000
// bytes and costs 40. The floor of 1 keeps tiny pixmaps from being free, and the cap keeps a huge
// one within int range.
long long pixmap_cost_kib(int width, int height, int depth) {
  if (width < 1 || height < 1) return 1;
  const long long bits = static_cast<long long>(width) * height * std::max(1, depth);
  return std::min<long long>(std::max(1LL, (bits / 8 + 1023) / 1024), INT_MAX);
}

// Returns a usable pixmap whether or not the cache keeps it, so callers never handle a refused
// insert. It returns by value because a later insert may evict the entry; a QPixmap copy only
// shares the data.
QPixmap PreviewCanvas::insert_pixmap_cache(QCache<QString, QPixmap>& cache, const QString& key, const QPixmap& pixmap) {
  const long long cost = pixmap.isNull() ? 1 : pixmap_cost_kib(pixmap.width(), pixmap.height(), pixmap.depth());
  if (cost > cache.maxCost()) return pixmap;  // drawn now, not kept
  // QCache takes ownership of the new object and deletes it itself when it refuses the insert, so
  // there is nothing to free here.
  if (!cache.insert(key, new QPixmap(pixmap), static_cast<qsizetype>(cost))) return pixmap;
  const QPixmap* kept = cache.object(key);
  return kept ? *kept : pixmap;
}

// The pixmap limits are in KiB, but sheet_alpha counts sheets, as its entries cost 1 each.
// Lowering a limit evicts entries at once.
void PreviewCanvas::set_cache_limits(int source, int thumbnail, int sheet_raster, int hint_overlay, int sheet_alpha) {
  source_cache_.setMaxCost(source);
  thumbnail_cache_.setMaxCost(thumbnail);
  sheet_raster_cache_.setMaxCost(sheet_raster);
  hint_overlay_cache_.setMaxCost(hint_overlay);
  sheet_alpha_cache_.setMaxCost(sheet_alpha);
}

// Shared by the raster and the transparency cache, giving for example "s1|42|800x600|480000". The
// pixels themselves are not in the key: the entries stay right because set_preview clears both
// caches whenever the content changes.
QString PreviewCanvas::sheet_raster_key(const PreviewSheet& sheet) const {
  int w = sheet.raster_width_px;
  int h = sheet.raster_height_px;
  std::size_t count = 0;
  // A valid raster's real size replaces the size declared on the sheet; with no valid raster the
  // word count stays 0.
  if (preview_image_is_valid(sheet.raster_image)) {
    w = sheet.raster_image.width;
    h = sheet.raster_image.height;
    count = sheet.raster_image.words().size();
  }
  return QString("%1|%2|%3x%4|%5")
      .arg(QString::fromStdString(sheet.id))
      .arg(sheet.content_signature)
      .arg(w)
      .arg(h)
      .arg(static_cast<qulonglong>(count));
}

// An unreadable raster gives a null pixmap that is not cached, so the next call tries again.
QPixmap PreviewCanvas::sheet_raster_pixmap(const PreviewSheet& sheet) {
  const QString key = sheet_raster_key(sheet);
  if (const QPixmap* hit = sheet_raster_cache_.object(key)) return *hit;
  // The raster's own stride, so that padded rows neither shear the picture
  // nor lead the reader past the buffer.
  const QImage view = preview_image_view(sheet.raster_image);
  if (view.isNull()) return {};
  return insert_pixmap_cache(sheet_raster_cache_, key, QPixmap::fromImage(view.copy()));
}

// Tries the thumbnail as a described image, then as bare shared words sized by the item, then the
// source file. The hit test and the eyedropper pass no_source_fallback, so a pointer move cannot
// start reading a file from disk.
QPixmap PreviewCanvas::item_thumbnail_pixmap(const PreviewSheetItem& item, bool no_source_fallback) {
  const PreviewImage& surface = item.thumbnail_image;
  if (preview_image_is_valid(surface)) {
    const auto& words = surface.words();
    // The key is the address of the word vector, which may be reused once the sheets are replaced.
    // Clearing this cache in set_preview is what keeps a new buffer at an old address from finding
    // the old pixmap.
    const QString key = QString("thumbsurface:%1:%2x%3:%4")
                            .arg(static_cast<qulonglong>(reinterpret_cast<std::uintptr_t>(&words)))
                            .arg(surface.width)
                            .arg(surface.height)
                            .arg(static_cast<qulonglong>(words.size()));
    if (const QPixmap* hit = thumbnail_cache_.object(key)) return *hit;
    const QPixmap made = pixmap_from_preview_image(surface);
    if (!made.isNull()) return insert_pixmap_cache(thumbnail_cache_, key, made);
  } else if (surface.shared_pixels && item.thumbnail_width_px > 0 && item.thumbnail_height_px > 0) {
    // The image's own description is not valid here, but it still carries shared words; the item's
    // thumbnail size describes them as packed rows. The "thumb:" prefix keeps these entries apart
    // from the "thumbsurface:" ones, which may be read with a different stride.
    const auto& words = *surface.shared_pixels;
    const QString key = QString("thumb:%1:%2x%3:%4")
                            .arg(static_cast<qulonglong>(reinterpret_cast<std::uintptr_t>(&words)))
                            .arg(item.thumbnail_width_px)
                            .arg(item.thumbnail_height_px)
                            .arg(static_cast<qulonglong>(words.size()));
    if (const QPixmap* hit = thumbnail_cache_.object(key)) return *hit;
    const QPixmap made = pixmap_from_pixels(words, item.thumbnail_width_px, item.thumbnail_height_px);
    if (!made.isNull()) return insert_pixmap_cache(thumbnail_cache_, key, made);
  }
  if (no_source_fallback || item.image_path.empty()) return {};
  return source_pixmap(item.image_path);
}

// Keyed by path alone, so entries survive a change of preview and the file is not decoded again. A
// failed load is not kept, and a file that appears later is picked up by the next call.
QPixmap PreviewCanvas::source_pixmap(const std::string& path) {
  const QString key = QString::fromStdString(path);
  if (const QPixmap* hit = source_cache_.object(key); hit && !hit->isNull()) return *hit;
  const QPixmap loaded = load_pixmap(key);
  if (loaded.isNull()) return {};
  return insert_pixmap_cache(source_cache_, key, loaded);
}

// The stamp stands for the mask's pixels in the key, so a changed mask needs a new stamp. A stamp
// of 0 means there is no overlay, even if words are present.
QPixmap PreviewCanvas::hint_overlay_pixmap(const PreviewImage& mask, std::uint64_t stamp) {
  if (mask.words().empty() || mask.width <= 0 || mask.height <= 0 || stamp == 0) return {};
  const QString key = QString("hint:%1:%2x%3").arg(stamp).arg(mask.width).arg(mask.height);
  if (const QPixmap* hit = hint_overlay_cache_.object(key)) return *hit;
  QPixmap made = pixmap_from_preview_image(mask);
  // A mask that fails as a described image is read once more as packed rows of its width.
  if (made.isNull()) made = pixmap_from_pixels(mask.words(), mask.width, mask.height);
  if (made.isNull()) return {};
  return insert_pixmap_cache(hint_overlay_cache_, key, made);
}

// Scans the raster at most once per cached key, and stops at the first pixel that is not fully
// opaque. A solid raster is therefore the slowest case, as it is read to its end.
bool PreviewCanvas::sheet_has_transparency(const PreviewSheet& sheet) {
  const QString key = sheet_raster_key(sheet);
  if (const bool* hit = sheet_alpha_cache_.object(key)) return *hit;
  // Counts real scans only; cache hits return above.
  ++transparency_scans_;
  bool transparent = true;  // a raster that cannot be read counts as transparent
  const QImage view = preview_image_view(sheet.raster_image);
  if (!view.isNull()) {
    transparent = false;
    for (int y = 0; y < view.height() && !transparent; ++y) {
      // Going through constScanLine keeps row padding out of the test. In a 32-bit ARGB word the
      // top byte is alpha: 0xFE000000 >> 24 is 254, which is below 255 and so transparent.
      const auto* row = reinterpret_cast<const std::uint32_t*>(view.constScanLine(y));
      for (int x = 0; x < view.width(); ++x)
        if ((row[x] >> 24) < 255u) {
          transparent = true;
          break;
        }
    }
  }
  // The answer is returned from the local value, not from the cache, so it stays right even if the
  // cache refuses or evicts the entry. The cost of 1 makes the limit a number of sheets.
  sheet_alpha_cache_.insert(key, new bool(transparent), 1);
  return transparent;
}

// The costs are KiB for the pixmap caches and a plain entry count for sheet_alpha, so they should
// not be added together.
QJsonObject PreviewCanvas::cache_stats_json() const {
  QJsonObject o;
  o["source"] = cache_entry(source_cache_.count(), source_cache_.totalCost(), source_cache_.maxCost());
  o["thumbnail"] = cache_entry(thumbnail_cache_.count(), thumbnail_cache_.totalCost(), thumbnail_cache_.maxCost());
  o["sheet_raster"] =
      cache_entry(sheet_raster_cache_.count(), sheet_raster_cache_.totalCost(), sheet_raster_cache_.maxCost());
  o["sheet_alpha"] =
      cache_entry(sheet_alpha_cache_.count(), sheet_alpha_cache_.totalCost(), sheet_alpha_cache_.maxCost());
  o["content_invalidation_generation"] = static_cast<qint64>(content_generation_);
  return o;
}

// Finds a point that can be recognised in both the old and the new preview, in the coordinates of
// the fitted layout, before zoom and pan. An empty key accepts the first sheet that offers an
// anchor; otherwise the key has to match. rx and ry are a position in the whole source, from 0 to
// 1, and matter only for a sheet with source mapping and a given key.
ViewAnchor PreviewCanvas::find_view_anchor(const std::vector<PreviewSheet>& sheets, const std::string& key,
                                           double rx, double ry) const {
  ViewAnchor out;
  const QRect r = preview_fit_area(rect(), contentsRect(), sheets, raster_aspect_);
  if (sheets.empty() || r.width() < 21 || r.height() < 21) return out;
  const SheetGrid grid = layout_sheet_grid(r, sheets, raster_aspect_);
  for (const SheetCell& cell : grid.cells) {
    const PreviewSheet& s = sheets[cell.index];
    const std::string anchor = s.source_anchor_key.empty() ? canonical_preview_sheet_key(s.id) : s.source_anchor_key;
    const bool matches = key.empty() || key == anchor;
    if (s.source_anchor_mapping) {
      if (!matches) continue;
      const double fx = std::clamp(s.source_crop_x_norm, 0.0, 1.0);
      const double fy = std::clamp(s.source_crop_y_norm, 0.0, 1.0);
      // The lower bound keeps the divisions below from dividing by zero when a crop is empty.
      const double fw = std::clamp(s.source_crop_w_norm, 1e-6, 1.0);
      const double fh = std::clamp(s.source_crop_h_norm, 1e-6, 1.0);
      const double ax = std::clamp(key.empty() ? fx + fw / 2 : rx, 0.0, 1.0);
      const double ay = std::clamp(key.empty() ? fy + fh / 2 : ry, 0.0, 1.0);
      // Turns the source position into a position within the crop: with fx 0.25, fw 0.5 and ax
      // 0.375, u is 0.25, a quarter of the way across the cell. A point outside the crop lands on
      // the cell's nearest edge.
      const double u = std::clamp((ax - fx) / fw, 0.0, 1.0);
      const double v = std::clamp((ay - fy) / fh, 0.0, 1.0);
      out = {true, cell.rect.left() + u * cell.rect.width(), cell.rect.top() + v * cell.rect.height(),
             grid.extents.fit_scale, anchor, ax, ay};
      return out;
    }
    // A sheet with items is anchored at the centre of its first item, under that item's id. If the
    // key names something else the sheet is skipped; it does not fall back to the cell's centre.
    if (!s.items.empty()) {
      const auto& it = s.items.front();
      const std::string item_key = it.id.empty() ? anchor : it.id;
      if (!key.empty() && key != item_key) continue;
      out = {true, cell.rect.left() + cell.scale * (it.x_in + it.width_in / 2),
             cell.rect.top() + cell.scale * (it.y_in + it.height_in / 2), grid.extents.fit_scale, item_key, 0.5, 0.5};
      return out;
    }
    if (matches) {
      out = {true, cell.rect.center().x(), cell.rect.center().y(), grid.extents.fit_scale, anchor, 0.5, 0.5};
      return out;
    }
  }
  return out;
}

// With an empty key the 0.5 values have no influence: a mapped sheet uses the centre of its crop.
ViewAnchor PreviewCanvas::default_view_anchor(const std::vector<PreviewSheet>& sheets) const {
  return find_view_anchor(sheets, {}, 0.5, 0.5);
}

// Takes over a new preview, or does nothing if it equals the current one. All three signatures are
// computed first, because the arguments are moved from further down.
void PreviewCanvas::set_preview(std::string placeholder, std::vector<PreviewSheet> sheets, std::string context_key) {
  QElapsedTimer timer;
  timer.start();
  const std::uint64_t items = count_items(sheets);
  const std::uint64_t content = preview_content_signature(placeholder, sheets);
  const std::uint64_t layout = preview_layout_signature(sheets);
  const std::uint64_t geometry = preview_geometry_signature(sheets);
  // An unchanged preview keeps the caches, the stroke and the view, and asks for no repaint.
  if (content == content_signature_ && context_key == context_key_) {
    const qint64 ms = timer.elapsed();
    if (ms > 39)
      append_qt_telemetry_line("event=preview_canvas_set_preview ms=" + std::to_string(ms) +
                               " result=unchanged sheets=" + std::to_string(sheets.size()) +
                               " items=" + std::to_string(items));
    return;
  }
  // Zoom and pan carry over only within one context and one layout. A stored signature of 0 counts
  // as no earlier preview.
  const bool preserve_view = context_key == context_key_ && layout_signature_ != 0 && layout_signature_ == layout;
  // Only a fitted view needs this: its scale comes from the sheet sizes and would jump when they
  // change. A view that is already zoomed or panned keeps its numbers.
  const bool reanchor = preserve_view && fit_ && geometry_signature_ != 0 && geometry_signature_ != geometry;
  ViewAnchor old_anchor;
  // Must run before sheets_ is replaced, as it measures where the old content stands on screen.
  if (reanchor) old_anchor = default_view_anchor(sheets_);

  // A stroke in progress survives the replacement, so a refresh arriving while the user draws does
  // not cut it off.
  if (!stroke_active_) {
    clear_overlay_images();
    reset_stroke();
  }
  // These keys contain buffer addresses or signatures tied to the old sheets. source_cache_ is
  // keyed by file path and stays.
  thumbnail_cache_.clear();
  sheet_raster_cache_.clear();
  sheet_alpha_cache_.clear();
  hint_overlay_cache_.clear();
  ++content_generation_;

  placeholder_ = std::move(placeholder);
  sheets_ = std::move(sheets);
  content_signature_ = content;
  layout_signature_ = layout;
  geometry_signature_ = geometry;
  context_key_ = std::move(context_key);

  if (!preserve_view) {
    fit_ = true;
    zoom_ = 1.0;
    pan_x_ = pan_y_ = 0.0;
  } else if (reanchor && old_anchor.found) {
    // Looks for the same item or source point first. If it is gone, the new preview's default
    // anchor takes its place.
    ViewAnchor now = find_view_anchor(sheets_, old_anchor.key, old_anchor.relative_x, old_anchor.relative_y);
    if (!now.found) now = default_view_anchor(sheets_);
    if (now.found && old_anchor.scale > 0 && now.scale > 0) {
      const QPointF c(rect().center());
      fit_ = false;
      // Keeps an inch the same size on screen: if the old fit gave 30 pixels per inch and the new
      // one gives 20, the zoom becomes 1.5. The limits are those of zoom_around_point.
      zoom_ = std::clamp(old_anchor.scale / now.scale, 0.15, 8.0);
      // Pans so that the anchor stays where it was. With the centre at 400, the new anchor at 350
      // and a zoom of 1.5, it would appear at (350 - 400) * 1.5 + 400 = 325; if it stood at 300
      // before, the pan is -25.
      pan_x_ = old_anchor.x - ((now.x - c.x()) * zoom_ + c.x());
      pan_y_ = old_anchor.y - ((now.y - c.y()) * zoom_ + c.y());
    }
  }
  update();
  const qint64 ms = timer.elapsed();
  // sheets has been moved from by now, so the count comes from sheets_. Large previews are logged
  // even when they were quick.
  if (ms > 39 || sheets_.size() > 3 || items > 39)
    append_qt_telemetry_line("event=preview_canvas_set_preview ms=" + std::to_string(ms) +
                             " result=changed sheets=" + std::to_string(sheets_.size()) +
                             " items=" + std::to_string(items) + " preserve_view=" + (preserve_view ? "1" : "0"));
}

}  // namespace qor::qtui
