#pragma once

// StripCompositor: composes the placed items of one laid-out sheet into
// horizontal strips of 8-bit planes, one per output channel, converting colour
// through ICC profiles and building the white underbase. One compositor per
// sheet; one compose_strip call at a time. Colour failures fail closed: the
// strip is not produced and the sheet fails.

#include "color/icc_converter.h"
#include "imaging/loaded_image.h"
#include "imaging/raster_source.h"
#include "nesting/nesting_records.h"
#include "rip/compose/composed_strip.h"
#include "rip/compose/item_geometry.h"
#include "rip/compose/strip_compositor_config.h"
#include "settings/icc_settings.h"

#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace qor {

namespace compose_detail {
struct ChunkInputs;
}

// One set of colour transforms, used by one thread at a time.
struct ItemIccTransforms {
  std::unique_ptr<IccConverter> rgb_to_output;
  std::unique_ptr<IccConverter> cmyk_to_output;
  std::string rgb_error;
  std::string cmyk_error;
  bool rgb_attempted = false;
  bool cmyk_attempted = false;
};

class StripCompositor;

// Colour transforms lent to a row worker, returned to the compositor's pool
// when let go: a set is built once per thread, not once per call.
struct IccTransformsReturn {
  StripCompositor* owner = nullptr;
  void operator()(ItemIccTransforms* transforms) const;
};
using PooledIccTransforms = std::unique_ptr<ItemIccTransforms, IccTransformsReturn>;

struct ComposeRowChunkStats {
  std::uint64_t pixels_written = 0;
  std::int64_t color_convert_ns = 0;
  std::int64_t icc_init_ns = 0;
};

// Key of a source file and page for the compositor's caches. use_cache is
// false when the file's size or time could not be read.
struct SourceCacheIdentity {
  std::string key;
  bool use_cache = false;
};

SourceCacheIdentity source_cache_identity(const std::string& source_path, std::int32_t page_index);

// One entry per transform output channel: the strip position it feeds, or -1.
using IccOutputMap = std::vector<int>;

IccOutputMap plan_icc_output_map(const IccSettings& icc, const std::vector<OutputChannelCode>& strip_codes,
                                 std::uint32_t transform_output_count);
// For each strip position, the sample index of the source channel feeding it, or -1.
std::vector<int> map_item_channels(const std::vector<ImageChannel>& channels,
                                   const std::vector<OutputChannelCode>& strip_codes);
// 2 for C,M,Y,K,W; 1 for K,C,M,Y,W; 0 otherwise or with extras.
std::uint8_t standard_plane_layout(const std::vector<OutputChannelCode>& strip_codes, bool extras_present);
const char* source_kind_name(ImageSourceKind kind);

class StripCompositor {
 public:
  // An item rendered once for all its device rows, ready to copy into strips.
  struct PreparedItemRaster {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool white_present = false;
    std::uint8_t layout = 0;
    std::vector<std::uint8_t> written;
    std::vector<std::uint32_t> row_first;
    std::vector<std::uint32_t> row_end;
    std::vector<std::uint8_t> row_solid;
    std::vector<std::vector<std::uint8_t>> planes;
  };

  using StatCounter = std::uint64_t StripComposeStats::*;

  explicit StripCompositor(const StripCompositorConfig& config);
  ~StripCompositor();
  StripCompositor(const StripCompositor&) = delete;
  StripCompositor& operator=(const StripCompositor&) = delete;

  void set_sheet(const NestingSheet& sheet);
  void set_icc_settings(const IccSettings& icc);
  void set_profiling(bool on) { profiling_ = on; }
  void reset_stats();
  StripComposeStats stats_snapshot() const;
  void add_stat(StatCounter counter, std::uint64_t amount);

  // Sheet rows [y, y + h); h 0 means the configured strip height.
  ComposedStrip compose_strip(std::uint32_t y, std::uint32_t h);
  // The same in the storage of a strip the caller is done with.
  ComposedStrip compose_strip(std::uint32_t y, std::uint32_t h, ComposedStrip reused);
  // Indices of the placements whose rows meet [y, y + h), in sheet order.
  std::vector<std::size_t> items_in_rows(std::uint32_t y, std::uint32_t h) const;
  // For a caller that composes the sheet upwards: rows from y down will not
  // be composed again, so decoded images, row sources and prepared rasters
  // that only placements lying wholly in those rows use are let go.
  void release_rows_from(std::uint32_t y);

  std::uint32_t rgb_output_channel_count(ItemIccTransforms* slot);
  std::uint32_t cmyk_output_channel_count(ItemIccTransforms* slot);
  bool color_linear_light_active() const;
  [[noreturn]] void fail_closed_icc_error(const std::string& detail) const;

  bool init_rgb_to_cmyk_transform(ItemIccTransforms* slot, std::string* error);
  bool init_cmyk_to_cmyk_transform(ItemIccTransforms* slot, std::string* error);
  // Converts 4-byte CMYK pixels to the CMYK transform's output; fails closed.
  void convert_cmyk_run(ItemIccTransforms* slot, const std::uint8_t* cmyk, std::uint8_t* out, std::uint32_t count);
  // RGB run through the RGB transform; fails closed.
  void convert_rgb_run(ItemIccTransforms* slot, const std::uint8_t* rgb, std::uint8_t* out, std::uint32_t count);
  // The same without the fail-closed step: false when there is no transform or it fails.
  bool try_convert_rgb_run(ItemIccTransforms* slot, const std::uint8_t* rgb, std::uint8_t* out, std::uint32_t count);

  const StripCompositorConfig& config() const { return config_; }
  const NestingSheet& sheet() const { return sheet_; }
  const IccSettings& icc_settings() const { return icc_; }
  float output_tac() const { return output_tac_; }
  bool profiling() const { return profiling_; }

  // The per-item steps; public for the stream RIP's single-item paths and tests.
  void compose_item_span(std::size_t placement_index, ComposedStrip& strip, ItemIccTransforms* slot);
  std::shared_ptr<const PreparedItemRaster> prepare_item_raster(const NestingPlacement& placement,
                                                                const SourceCacheIdentity& identity,
                                                                std::uint32_t width, std::uint32_t height,
                                                                ItemIccTransforms* slot);
  std::string prepared_raster_key(const NestingPlacement& placement, const SourceCacheIdentity& identity,
                                  std::uint32_t width, std::uint32_t height) const;
  bool classify_white_coverage(RasterSource& source);
  std::shared_ptr<const LoadedImage> load_image_cached(const ImageLoadRequest& request,
                                                       const SourceCacheIdentity& key);
  std::shared_ptr<RasterSource> open_raster_source_cached(const ImageLoadRequest& request,
                                                          const SourceCacheIdentity& key);
  bool classify_white_coverage_cached(const SourceCacheIdentity& key, const LoadedImage* image,
                                      RasterSource* source);
  // Sheet labels, item captions and the logo of the annotations that touch the strip.
  void draw_sheet_annotations(ComposedStrip& strip);

  // Cache sizes, for tests and the profile.
  std::size_t cached_image_count() const;
  std::size_t cached_source_count() const;
  std::size_t cached_prepared_count() const;

  // Set by tests only: every CMYK conversion fails.
  bool force_cmyk_icc_fail = false;

  // A text-keyed map that remembers insertion order for trimming.
  template <class V>
  struct OrderedCache {
    std::unordered_map<std::string, V> map;
    std::deque<std::string> order;
    void clear() {
      map.clear();
      order.clear();
    }
    // The first insert of a key wins; returns the value now stored.
    V insert(const std::string& key, V value, std::size_t limit) {
      auto [it, inserted] = map.emplace(key, std::move(value));
      if (!inserted) return it->second;
      order.push_back(key);
      V stored = it->second;
      for (auto o = order.begin(); map.size() > limit && o != order.end();) {
        if (*o == key) {
          ++o;
          continue;
        }
        map.erase(*o);
        o = order.erase(o);
      }
      return stored;
    }
    void erase(const std::string& key) {
      if (map.erase(key) == 0) return;
      for (auto it = order.begin(); it != order.end(); ++it) {
        if (*it == key) {
          order.erase(it);
          break;
        }
      }
    }
  };

  // Keys being made, with the result their other callers wait for.
  template <class V>
  using PendingMap = std::unordered_map<std::string, std::shared_future<V>>;

  // The cached value of `key`, or make()'s, made once: item workers drawing
  // copies of one design at the same time would otherwise each decode and
  // render it. A caller that finds the key being made waits for that result
  // (or failure). An empty result is handed out but not cached.
  template <class V, class Make>
  V cached_once(OrderedCache<V>& cache, PendingMap<V>& pending, const std::string& key, std::size_t limit,
                Make&& make) {
    std::promise<V> promise;
    {
      std::unique_lock<std::mutex> lock(cache_mutex_);
      auto it = cache.map.find(key);
      if (it != cache.map.end()) return it->second;
      auto p = pending.find(key);
      if (p != pending.end()) {
        std::shared_future<V> made = p->second;
        lock.unlock();
        return made.get();
      }
      pending.emplace(key, promise.get_future().share());
    }
    V value;
    try {
      value = make();
    } catch (...) {
      {
        std::lock_guard<std::mutex> lock(cache_mutex_);
        pending.erase(key);
      }
      promise.set_exception(std::current_exception());
      throw;
    }
    V stored = value;
    {
      std::lock_guard<std::mutex> lock(cache_mutex_);
      pending.erase(key);
      if (value) stored = cache.insert(key, std::move(value), limit);
    }
    promise.set_value(stored);
    return stored;
  }

  // A cached row source with the lock that serialises its reads: two item
  // workers may draw copies of the same file at once.
  struct SharedRasterSource {
    std::shared_ptr<RasterSource> source;
    std::shared_ptr<std::mutex> read_mutex;
  };

 private:
  struct ItemRowSpan {
    std::size_t placement_index = 0;
    float top_in = 0.0f;
    float bottom_in = 0.0f;
  };

  void compose_items(const std::vector<std::size_t>& items, ComposedStrip& strip);
  ItemIccTransforms& shared_or(ItemIccTransforms* slot);
  SharedRasterSource open_shared_source(const ImageLoadRequest& request, const SourceCacheIdentity& key);
  bool classify_white_coverage_locked(const SourceCacheIdentity& key, const LoadedImage* image,
                                      const SharedRasterSource* source);
  // The rest of a decoded image item's inputs once its place and device size
  // are in `in`: crop, rotation, pixels and colour set-up. False when the crop
  // leaves nothing to draw.
  bool set_image_item_inputs(compose_detail::ChunkInputs& in, const NestingPlacement& placement,
                             const SourceCacheIdentity& identity, const LoadedImage& image, ItemIccTransforms* slot);
  bool compose_low_memory(const NestingPlacement& placement, const SourceCacheIdentity& identity,
                          const SharedRasterSource& source, ComposedStrip& strip, ItemIccTransforms* slot,
                          std::int64_t r0, std::int64_t r1);
  void compose_full_load(std::size_t placement_index, const SourceCacheIdentity& identity, ComposedStrip& strip,
                         ItemIccTransforms* slot, std::int64_t r0, std::int64_t r1);
  ComposeRowChunkStats run_row_chunks(const compose_detail::ChunkInputs& inputs, ComposedStrip& strip,
                                      std::uint32_t r0, std::uint32_t r1, ItemIccTransforms* slot);
  void add_chunk_stats(const ComposeRowChunkStats& stats);
  PooledIccTransforms take_pooled_icc_transforms();
  void give_back_icc_transforms(ItemIccTransforms* transforms);
  friend struct IccTransformsReturn;

  StripCompositorConfig config_;
  NestingSheet sheet_;
  std::vector<ItemRowSpan> item_rows_;
  IccSettings icc_;

  OrderedCache<std::shared_ptr<const LoadedImage>> image_cache_;
  OrderedCache<SharedRasterSource> source_cache_;
  OrderedCache<std::shared_ptr<const PreparedItemRaster>> prepared_cache_;
  PendingMap<std::shared_ptr<const LoadedImage>> images_pending_;
  PendingMap<std::shared_ptr<const PreparedItemRaster>> prepared_pending_;
  OrderedCache<bool> white_class_cache_;
  mutable std::mutex cache_mutex_;

  ItemIccTransforms shared_;
  std::mutex icc_mutex_;
  std::vector<std::unique_ptr<ItemIccTransforms>> item_slots_;
  std::mutex item_pool_mutex_;
  std::vector<std::unique_ptr<ItemIccTransforms>> chunk_slots_;
  std::mutex chunk_pool_mutex_;
  std::vector<std::unique_ptr<ItemIccTransforms>> row_slots_;
  std::mutex row_slots_mutex_;

  float output_tac_ = 0.0f;
  bool profiling_ = false;
  StripComposeStats stats_;
  mutable std::mutex stats_mutex_;

};

}  // namespace qor
