/*
 * Turns a nest request into key text and keeps earlier answers under that text in two caches. Both
 * key builders share the helpers for the sheet values and for each source's size, copies and crop,
 * and take one contour key per source. The layout key also covers titles, paths, units and
 * thumbnails, so a request that misses there can still hit under its placement key. A result must
 * be stored under the key built from the same arguments as the lookup, or later requests won't
 * find it.
 */
#include "nesting/vector/internal/layout_cache.h"

#include "core/cache_key.h"
#include "nesting/vector/internal/contour_cache.h"
#include "nesting/vector/internal/fifo_cache.h"
#include "nesting/vector/internal/placement_geometry.h"

#include <algorithm>
#include <locale>
#include <sstream>

namespace qor {

namespace {

// The function-local static is built on the first call, and the language guarantees a single
// construction even when several threads arrive together. All callers then share this one
// instance.
FifoCache<NestBuildResult>& layout_cache() {
  static FifoCache<NestBuildResult> instance(kVectorLayoutCacheCapacity);
  return instance;
}

FifoCache<VectorPlacementCacheEntry>& placement_cache() {
  static FifoCache<VectorPlacementCacheEntry> instance(kVectorPlacementCacheCapacity);
  return instance;
}

void named(std::ostream& out, const char* name, double value) {
  out << '|' << name << '=';
  write_key_number(out, value);
}

// The given keys are used only when there is exactly one per source, since the builders index them
// by source position. Any other count, such as the empty default, has every key made again.
std::vector<std::string> contour_keys_of(const NestBuildRequest& request, const std::vector<std::string>& given) {
  if (given.size() == request.sources.size()) return given;
  std::vector<std::string> keys;
  keys.reserve(request.sources.size());
  for (const NestSource& s : request.sources) keys.push_back(vector_contour_cache_key(s));
  return keys;
}

const char* mode_text(const NestBuildRequest& request) { return request.grouped ? "grouped" : "mixed"; }

// What both keys say of the sheet: its widths and the six job values.
void write_sheet_values(std::ostream& out, const JobSettings& job, float sheet_width, float usable_width) {
  // A value that can change the layout has to be written here or in the key builders. Otherwise
  // two jobs differing only in that value would share an entry, and the second would get the first
  // one's layout.
  named(out, "sheet_w", sheet_width);
  named(out, "usable_w", usable_width);
  named(out, "max_length", job.max_length_in);
  named(out, "gap", job.nesting_gap_in);
  named(out, "margin_l", job.sheet_margin_left_in);
  named(out, "margin_r", job.sheet_margin_right_in);
  named(out, "margin_t", job.sheet_margin_top_in);
  named(out, "margin_b", job.sheet_margin_bottom_in);
}

void write_source_size(std::ostream& out, const NestSource& s) {
  named(out, "w", s.width_in);
  named(out, "h", s.height_in);
  // Copies below 1 count as 1, so requests for 0 copies and for 1 copy both write qty=1.
  out << "|qty=" << std::max(1, s.copies) << "|page=" << s.page_index << '/' << s.page_count << "|px="
      << s.source_width_px << 'x' << s.source_height_px
      << "|crop=" << crop_key_text(s.crop_x_px, s.crop_y_px, s.crop_w_px, s.crop_h_px);
}

}  // namespace

double vector_placement_step(float gap) { return std::max(static_cast<double>(gap) * 0.5, 0.05); }

std::uint64_t preview_thumbnail_hash(const qtui::PreviewImage& image) {
  CacheKeyFold fold;
  for (const std::int32_t v : {image.width, image.height, image.stride, image.reserved_kind, image.reserved_flags}) {
    fold.add_word(static_cast<std::uint64_t>(static_cast<std::int64_t>(v)));
  }
  const auto& words = image.words();
  // The product is taken in 64 bits because two large 32-bit sides could overflow, and it is
  // capped at the words present so that a short buffer is not read past its end. A width or height
  // of zero or less folds no pixels, only the five header values.
  const std::uint64_t count =
      image.width > 0 && image.height > 0
          ? std::min<std::uint64_t>(static_cast<std::uint64_t>(image.width) * static_cast<std::uint64_t>(image.height),
                                    words.size())
          : 0;
  for (std::uint64_t i = 0; i < count; ++i) fold.add_word(words[i]);
  return fold.value();
}

std::string vector_layout_cache_key(const NestBuildRequest& request, const JobSettings& job, float sheet_width,
                                    float usable_width, const std::vector<std::string>& contour_keys) {
  const std::vector<std::string> keys = contour_keys_of(request, contour_keys);
  std::ostringstream out;
  // The classic locale keeps digit grouping out of the integers streamed directly; under some
  // global locales 1200 would otherwise come out as "1,200" and the key would depend on the
  // locale.
  out.imbue(std::locale::classic());
  out << "qt_vector_layout_v6|mode=" << mode_text(request) << "|nest=" << request.nest_id
      << "|title=" << request.title << "|units=" << static_cast<int>(request.units)
      << "|max_preview=" << request.max_preview_sheets;
  write_sheet_values(out, job, sheet_width, usable_width);
  out << "|placement=" << static_cast<int>(job.sheet_placement_mode) << "|sources=" << request.sources.size();
  // Sources are written in request order, so the same sources in another order make a different
  // key.
  for (std::size_t i = 0; i < request.sources.size(); ++i) {
    const NestSource& s = request.sources[i];
    out << "|src=" << s.id << "|title=" << s.title << "|path=" << s.path;
    write_source_size(out, s);
    out << "|contour_key=" << keys[i] << "|thumb=";
    // A valid thumbnail is hashed pixel by pixel each time a key is built, so the cost grows with
    // its size.
    if (qtui::preview_image_is_valid(s.thumbnail)) {
      out << s.thumbnail.width << 'x' << s.thumbnail.height << ':'
          << cache_key_hex(preview_thumbnail_hash(s.thumbnail));
    } else {
      out << "none";
    }
  }
  return out.str();
}

std::string vector_placement_cache_key(const NestBuildRequest& request, const JobSettings& job, float sheet_width,
                                       float usable_width, const std::vector<std::string>& contour_keys) {
  const std::vector<std::string> keys = contour_keys_of(request, contour_keys);
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << "qt_vector_placement_v6|mode=" << mode_text(request) << "|max_preview=" << request.max_preview_sheets;
  write_sheet_values(out, job, sheet_width, usable_width);
  named(out, "placement_step", vector_placement_step(job.nesting_gap_in));
  out << "|placement=" << static_cast<int>(job.sheet_placement_mode) << "|sources=" << request.sources.size();
  for (std::size_t i = 0; i < request.sources.size(); ++i) {
    // The id stays although title and path are left out, so the same artwork under another source
    // id misses.
    out << "|src=" << request.sources[i].id;
    write_source_size(out, request.sources[i]);
    out << "|contour_key=" << keys[i];
  }
  return out.str();
}

bool lookup_vector_layout_cache(const std::string& key, NestBuildResult& out) { return layout_cache().lookup(key, out); }

void store_vector_layout_cache(const std::string& key, const NestBuildResult& result) {
  layout_cache().store(key, result);
}

std::size_t vector_layout_cache_size() { return layout_cache().size(); }

bool lookup_vector_placement_cache(const std::string& key, VectorPlacementCacheEntry& out) {
  return placement_cache().lookup(key, out);
}

void store_vector_placement_cache(const std::string& key, const NestingLayoutResult& layout,
                                  const VectorNestStats& stats) {
  placement_cache().store(key, VectorPlacementCacheEntry{key, layout, stats});
}

std::size_t vector_placement_cache_size() { return placement_cache().size(); }

}  // namespace qor
