/*
 * Keeps extracted contours in one shared cache and builds the text keys for it. A key joins the
 * source's path, page, print size and crops with a fingerprint of its pixels or file, so that a
 * change in these leads to a new key rather than a stale entry.
 */
#include "nesting/vector/internal/contour_cache.h"

#include "core/cache_key.h"
#include "imaging/source_identity.h"
#include "nesting/vector/internal/fifo_cache.h"
#include "platform/file_probe.h"

#include <iomanip>
#include <locale>
#include <sstream>

namespace qor {

namespace {

FifoCache<SourceContour>& cache() {
  // Built on first use, then shared by the lookup, store and stats calls.
  static FifoCache<SourceContour> instance(kVectorContourCacheCapacity);
  return instance;
}

// printf's "%f" of the single-precision values, in the C locale.
std::string print_size_text(float width, float height) {
  std::ostringstream out;
  // Under another locale a decimal comma or digit grouping could slip into the key.
  out.imbue(std::locale::classic());
  out << std::fixed << std::setprecision(6) << static_cast<double>(width) << "x" << static_cast<double>(height);
  return out.str();
}

std::uint64_t pixel_hash(const NestSource& source) {
  // Zero means that no signature was set, and then all pixel bytes are folded in.
  if (source.rgba_signature != 0) return source.rgba_signature;
  CacheKeyFold fold;
  fold.add_bytes(source.rgba.data(), source.rgba.size());
  return fold.value();
}

}  // namespace

std::string crop_key_text(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) {
  return std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(width) + "," + std::to_string(height);
}

std::string crop_key_text(const std::array<std::uint32_t, 4>& crop) {
  return crop_key_text(crop[0], crop[1], crop[2], crop[3]);
}

std::string source_identity_key(const std::string& path) {
  if (path.empty()) return "file=empty";
  std::uint64_t size = 0;
  std::int64_t ticks = 0;
  // The marker is fixed, so files that cannot be probed look alike here; the path in the full key
  // still tells them apart.
  if (!file_size_and_write_time(path, size, ticks)) return "size=?;mtime=?";
  return "size=" + std::to_string(size) + ";mtime=" + std::to_string(ticks);
}

std::string vector_contour_cache_key(const NestSource& source) {
  std::string key = "qt_vector_contour_v4_adaptive_preview_simplify";
  key += "|path=" + source.path;
  key += "|page=" + std::to_string(source.page_index);
  key += "|print=" + print_size_text(source.width_in, source.height_in);
  key += "|source_px=" + std::to_string(source.source_width_px) + "x" + std::to_string(source.source_height_px);
  key += "|crop=" + crop_key_text(source.crop_x_px, source.crop_y_px, source.crop_w_px, source.crop_h_px);
  key += "|contour_crop=" + crop_key_text(source.rgba_crop);
  // With pixels in memory, their dimensions and hash identify the content and the file is not
  // probed. Any new input that extract_source_contour reads must join this key as well.
  if (!source.rgba.empty()) {
    key += "|rgba=" + std::to_string(source.rgba_width) + "x" + std::to_string(source.rgba_height) + ":" +
           format_hex64(pixel_hash(source));
  } else {
    key += "|file=" + source_identity_key(source.path);
  }
  return key;
}

bool lookup_vector_contour_cache(const std::string& key, SourceContour& out) { return cache().lookup(key, out); }

void store_vector_contour_cache(const std::string& key, const SourceContour& contour) { cache().store(key, contour); }

VectorContourCacheStats vector_contour_cache_stats() {
  const FifoCacheCounters c = cache().counters();
  return {c.hits, c.misses, c.stores, c.evictions, c.entries};
}

}  // namespace qor
