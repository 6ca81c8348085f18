/*
 * Fills the preview canvas's caches with more images than their limits allow, then swaps in
 * changed content and judges the caches by the canvas's own statistics. The snapshot builder makes
 * both generations from seeded pixel patterns, so every image is reproducible. The limits go onto
 * the canvas before the window is first shown, and each statistics reading follows a forced draw.
 * The first reading shows whether entries were evicted, the second whether the limits held and
 * something was still painted, and the two together whether the content generation advanced.
 */
#include "apps/gui/probes/preview_cache_probe.h"

#include "gui/qtui/main_window/main_window.h"

#include "gui/common/application_style.h"

#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QDateTime>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>

namespace qor::app_gui {
namespace {

using json = nlohmann::json;

// One probe image has 96 x 96 pixels of 4 bytes, which is 36 KiB. Eight of them come to 288 KiB,
// three times the 96 KiB limits, so they cannot all stay cached at full size.
constexpr int kSourceLimitKib = 64;
constexpr int kThumbnailLimitKib = 96;
constexpr int kSheetRasterLimitKib = 96;
constexpr int kSheetAlphaEntries = 4;
// The hint overlays are not part of the probe: their own default stays.
constexpr int kHintOverlayDefaultKib = 32768;
// Used for the rasters and the thumbnails alike. It must stay above the number of images a cache
// can hold, since evictions are recognised by finding fewer entries than this.
constexpr int kAttempted = 8;
constexpr int kProbeImageSide = 96;

qtui::PreviewImage probe_image(std::int32_t seed) {
  qtui::PreviewImage image;
  image.width = kProbeImageSide;
  image.height = kProbeImageSide;
  // The stride is in bytes: 96 pixels of 4 bytes make 384 per row, with no padding, which matches
  // the tightly packed pixel vector.
  image.stride = kProbeImageSide * 4;
  image.format = "ui-preview-bgra";
  image.shared_pixels = make_probe_pixels(kProbeImageSide, kProbeImageSide, seed);
  return image;
}

// Carries the statistics from Qt's JSON type to this one by way of text. Without a canvas the
// result is an empty object, and text that does not parse gives a discarded value instead of an
// exception; stat_number reads 0 from either.
json cache_stats(const qtui::PreviewCanvas* canvas) {
  if (canvas == nullptr) return json::object();
  const QByteArray text = QJsonDocument(canvas->cache_stats_json()).toJson(QJsonDocument::Compact);
  return json::parse(text.toStdString(), nullptr, false);
}

// Walks down one level per key and skips a null key, so ("sheet_raster", "entries") reads a nested
// value and ("content_invalidation_generation", nullptr) a top-level one. Anything missing or not
// a number counts as 0.
std::int64_t stat_number(const json& stats, const char* cache, const char* field) {
  const json* value = &stats;
  for (const char* key : {cache, field}) {
    if (key == nullptr) continue;
    if (!value->is_object() || !value->contains(key)) return 0;
    value = &(*value)[key];
  }
  return value->is_number() ? value->get<std::int64_t>() : 0;
}

// The first pass handles pending show, resize and layout events, repaint() then paints at once
// instead of queueing, and the last pass handles what the painting posted. Statistics read
// afterwards therefore include this draw.
void draw_now(qtui::QtMainWindowPreview& window) {
  QCoreApplication::processEvents();
  window.repaint();
  QCoreApplication::processEvents();
}

}  // namespace

std::shared_ptr<const std::vector<std::uint32_t>> make_probe_pixels(std::int32_t width, std::int32_t height,
                                                                    std::int32_t seed) {
  // A width or height of zero or less gives an empty vector, not a null pointer. Widening before
  // the multiplication keeps large sizes from overflowing 32 bits.
  const std::int64_t count = width > 0 && height > 0 ? static_cast<std::int64_t>(width) * height : 0;
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(count));
  const std::int64_t base = static_cast<std::int64_t>(seed) * 37;
  for (std::int64_t n = 0; n < count; ++n) {
    // The second modulo keeps d within 0 to 255 for negative seeds: seed -1 at pixel 0 gives -37,
    // then 219. Seed 1 at pixel 0 gives d = 37, green 111 and blue 259 mod 256 = 3, so the word is
    // 0xFF256F03.
    const auto d = static_cast<std::uint32_t>(((base + n) % 256 + 256) % 256);
    // In memory blue, green, red, alpha: the word is 0xAARRGGBB.
    pixels[static_cast<std::size_t>(n)] = 0xFF000000u | (d << 16) | (((3 * d) % 256) << 8) | ((7 * d) % 256);
  }
  return std::make_shared<const std::vector<std::uint32_t>>(std::move(pixels));
}

qtui::MainWindowSnapshot make_preview_cache_probe_snapshot(std::int32_t generation, std::int32_t raster_count,
                                                           std::int32_t thumbnail_count) {
  qtui::MainWindowSnapshot snapshot;
  snapshot.preview_title = "Preview cache probe";
  for (std::int32_t i = 0; i < raster_count; ++i) {
    qtui::PreviewSheet sheet;
    sheet.id = "cache-raster:" + std::to_string(i);
    sheet.title = "Raster " + std::to_string(i);
    // The raster ids repeat from one generation to the next, so the signature carries the change:
    // the first sheet has 1001, then 2001. Up to 1000 rasters, the ranges of neighbouring
    // generations do not overlap.
    sheet.content_signature = static_cast<std::uint64_t>(generation) * 1000 + static_cast<std::uint64_t>(i) + 1;
    sheet.width_in = 1.0;
    sheet.height_in = 1.0;
    sheet.raster_authoritative = true;
    sheet.raster_width_px = kProbeImageSide;
    sheet.raster_height_px = kProbeImageSide;
    // With eight rasters the seeds run from 31 to 38 in generation 1 and from 62 to 69 in
    // generation 2, so the pixels change along with the signature.
    sheet.raster_image = probe_image(i + 31 * generation);
    snapshot.preview_sheets.push_back(std::move(sheet));
  }
  if (thumbnail_count > 0) {
    qtui::PreviewSheet sheet;
    sheet.id = "cache-thumbnail-sheet:" + std::to_string(generation);
    sheet.title = "Thumbnail sheet";
    sheet.content_signature = static_cast<std::uint64_t>(generation) * 10000 + 42;
    sheet.width_in = 8.0;
    sheet.height_in = 8.0;
    sheet.draw_item_frames = false;
    for (std::int32_t j = 0; j < thumbnail_count; ++j) {
      qtui::PreviewSheetItem item;
      item.id = "cache-thumb:" + std::to_string(generation) + ":" + std::to_string(j);
      item.title = "Thumb " + std::to_string(j);
      // Four columns, with integer division giving the row. Item 5 lands in column 1, row 1, at
      // 2.0 by 2.0 in. The 1.8 in step leaves 0.4 in between items, and sixteen fit on the 8 in
      // sheet.
      item.x_in = (j % 4) * 1.8 + 0.2;
      item.y_in = (j / 4) * 1.8 + 0.2;
      item.width_in = 1.4;
      item.height_in = 1.4;
      item.thumbnail_width_px = kProbeImageSide;
      item.thumbnail_height_px = kProbeImageSide;
      item.thumbnail_image = probe_image(53 * generation + j);
      sheet.items.push_back(std::move(item));
    }
    snapshot.preview_sheets.push_back(std::move(sheet));
  }
  snapshot.preview_sheets_present = !snapshot.preview_sheets.empty();
  return snapshot;
}

// The setter takes all the limits in one call, so the hint overlay value has to be passed along
// even though the probe does not test it.
void apply_preview_cache_probe_limits(qtui::PreviewCanvas& canvas) {
  // QCache trims to a lowered limit at once.
  canvas.set_cache_limits(kSourceLimitKib, kThumbnailLimitKib, kSheetRasterLimitKib, kHintOverlayDefaultKib,
                          kSheetAlphaEntries);
}

std::string probe_qt_preview_cache(const PreviewCacheLimiter& limiter) {
  json report = {{"schema_version", 1}, {"probe", "qt_preview_cache"}, {"ok", false}};
  // Widgets cannot be created without a QApplication, so the probe stops here with ok still false.
  if (qtui::qt_application() == nullptr) {
    report["details"] = "QApplication is unavailable";
    return report.dump(-1, ' ', false, json::error_handler_t::replace);
  }
  auto window = std::make_unique<qtui::QtMainWindowPreview>(
      make_preview_cache_probe_snapshot(1, kAttempted, kAttempted), qtui::MainWindowCallbacks{});
  // Runs before the window is shown, so the first draw already works under the limits. An empty
  // limiter is skipped and leaves the canvas unchanged.
  if (qtui::PreviewCanvas* canvas = window->preview_canvas(); canvas != nullptr && limiter) limiter(*canvas);
  window->resize(980, 720);
  window->show();
  draw_now(*window);
  const json s1 = cache_stats(window->preview_canvas());
  const std::int64_t g1 = stat_number(s1, "content_invalidation_generation", nullptr);

  window->apply_snapshot(make_preview_cache_probe_snapshot(2, kAttempted, kAttempted));
  draw_now(*window);
  const json s2 = cache_stats(window->preview_canvas());
  const std::int64_t g2 = stat_number(s2, "content_invalidation_generation", nullptr);

  const bool sheet_bounded = stat_number(s2, "sheet_raster", "total_cost") <= kSheetRasterLimitKib;
  const bool thumbnail_bounded = stat_number(s2, "thumbnail", "total_cost") <= kThumbnailLimitKib;
  const bool alpha_bounded = stat_number(s2, "sheet_alpha", "entries") <= kSheetAlphaEntries;
  // Taken from the first reading, where eight of each were offered and none had been replaced yet;
  // a lower entry count means that some did not stay cached.
  const bool evictions = stat_number(s1, "sheet_raster", "entries") < kAttempted &&
                         stat_number(s1, "thumbnail", "entries") < kAttempted;
  const bool invalidated = g2 > g1;
  // At least one entry in each cache after the change shows that drawing still fills them; since
  // missing statistics read as 0, they fail here.
  const bool painted = window->isVisible() && stat_number(s2, "sheet_raster", "entries") >= 1 &&
                       stat_number(s2, "thumbnail", "entries") >= 1;
  report["qpa_platform"] = QGuiApplication::platformName().toStdString();
  report["cache_limits_probe_kib"] = {{"source", kSourceLimitKib},
                                      {"thumbnail", kThumbnailLimitKib},
                                      {"sheet_raster", kSheetRasterLimitKib},
                                      {"sheet_alpha_entries", kSheetAlphaEntries}};
  report["attempted"] = {{"raster_count", kAttempted}, {"thumbnail_count", kAttempted}};
  report["after_many_previews"] = s1;
  report["after_source_change"] = s2;
  report["sheet_cache_bounded"] = sheet_bounded;
  report["thumbnail_cache_bounded"] = thumbnail_bounded;
  report["alpha_cache_bounded"] = alpha_bounded;
  report["evictions_observed"] = evictions;
  report["source_change_invalidated"] = invalidated;
  report["paint_after_eviction_ok"] = painted;
  report["generated_at_utc"] = QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString();
  const bool ok = sheet_bounded && thumbnail_bounded && alpha_bounded && evictions && invalidated && painted;
  report["ok"] = ok;
  report["details"] = ok ? "Qt preview QPixmap caches are bounded and invalidate on source changes."
                         : "Qt preview QPixmap cache probe failed.";
  window->close();
  QCoreApplication::processEvents();
  std::string text = report.dump(-1, ' ', false, json::error_handler_t::replace);
  window.reset();
  return text;
}

}  // namespace qor::app_gui
