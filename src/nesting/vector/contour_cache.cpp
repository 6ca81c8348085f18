#include "nesting/vector/contour_cache.h"

#include "core/cache_key.h"
#include "imaging/source_identity.h"

#include <sys/stat.h>

#include <iomanip>
#include <locale>
#include <deque>
#include <mutex>
#include <sstream>
#include <unordered_map>

namespace qor {

namespace {

// Seconds from 1601-01-01 to 1970-01-01 UTC.
constexpr std::int64_t kFileTimeEpochOffset = 11644473600;

struct ContourCache {
  std::mutex mutex;
  std::unordered_map<std::string, SourceContour> entries;
  std::deque<std::string> order;  // first insertion first
  VectorContourCacheStats counters;
};

ContourCache& cache() {
  static ContourCache instance;
  return instance;
}

// printf's "%f" of the single-precision values, in the C locale.
std::string print_size_text(float width, float height) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << std::fixed << std::setprecision(6) << static_cast<double>(width) << "x" << static_cast<double>(height);
  return out.str();
}

std::uint64_t pixel_hash(const NestSource& source) {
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
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return "size=?;mtime=?";
  const std::int64_t ticks =
      (static_cast<std::int64_t>(st.st_mtim.tv_sec) + kFileTimeEpochOffset) * 10000000 + st.st_mtim.tv_nsec / 100;
  return "size=" + std::to_string(static_cast<std::uint64_t>(st.st_size)) + ";mtime=" + std::to_string(ticks);
}

std::string vector_contour_cache_key(const NestSource& source) {
  std::string key = "qt_vector_contour_v4_adaptive_preview_simplify";
  key += "|path=" + source.path;
  key += "|page=" + std::to_string(source.page_index);
  key += "|print=" + print_size_text(source.width_in, source.height_in);
  key += "|source_px=" + std::to_string(source.source_width_px) + "x" + std::to_string(source.source_height_px);
  key += "|crop=" + crop_key_text(source.crop_x_px, source.crop_y_px, source.crop_w_px, source.crop_h_px);
  key += "|contour_crop=" + crop_key_text(source.rgba_crop);
  if (!source.rgba.empty()) {
    key += "|rgba=" + std::to_string(source.rgba_width) + "x" + std::to_string(source.rgba_height) + ":" +
           format_hex64(pixel_hash(source));
  } else {
    key += "|file=" + source_identity_key(source.path);
  }
  return key;
}

bool lookup_vector_contour_cache(const std::string& key, SourceContour& out) {
  ContourCache& c = cache();
  std::lock_guard<std::mutex> lock(c.mutex);
  const auto hit = c.entries.find(key);
  if (hit == c.entries.end()) {
    ++c.counters.misses;
    return false;
  }
  ++c.counters.hits;
  out = hit->second;
  return true;
}

void store_vector_contour_cache(const std::string& key, const SourceContour& contour) {
  ContourCache& c = cache();
  std::lock_guard<std::mutex> lock(c.mutex);
  const auto [at, inserted] = c.entries.insert_or_assign(key, contour);
  (void)at;
  ++c.counters.stores;
  if (inserted) c.order.push_back(key);
  while (c.entries.size() > kVectorContourCacheCapacity && !c.order.empty()) {
    if (c.entries.erase(c.order.front()) > 0) ++c.counters.evictions;
    c.order.pop_front();
  }
}

VectorContourCacheStats vector_contour_cache_stats() {
  ContourCache& c = cache();
  std::lock_guard<std::mutex> lock(c.mutex);
  VectorContourCacheStats s = c.counters;
  s.entries = c.entries.size();
  return s;
}

}  // namespace qor
