/*
 * Holds the state strip composition leans on: source keys, caches, ICC transforms, their pool and
 * the counters. A source path and page become a text key, which then selects a decoded image, an
 * open row source or a white coverage class, all guarded by cache_mutex_. Colour conversion uses
 * either the caller's own slot without a lock or the shared set under icc_mutex_. A transform must
 * be initialised in the same slot before it converts, since the convert calls never build one. A
 * new sheet empties the caches, and new ICC settings discard the transforms.
 */
#include "rip/compose/strip_compositor.h"

#include "core/logger.h"
#include "core/stopwatch.h"
#include "imaging/image_loader.h"
#include "imaging/source_identity.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace qor {
namespace {

// Limits count entries, not bytes. Trimming goes by insertion order and a hit does not move an
// entry back, so the oldest insert goes first; shared_ptr holders keep an evicted image or source
// alive.
constexpr std::size_t kImageCacheLimit = 32;
constexpr std::size_t kSourceCacheLimit = 16;
constexpr std::size_t kClassifyCacheLimit = 64;

// The length prefix keeps fields apart even when a value contains the separators: path "a|b" is
// written as "path=3:a|b|".
void append_text_field(std::string& key, const char* name, const std::string& value) {
  key += name;
  key += '=';
  key += std::to_string(value.size());
  key += ':';
  key += value;
  key += '|';
}

// Checks both the portable conditions and the raw errno values, so an absent path is recognised
// whichever error category reports it. An over-long name counts as absent too.
bool is_missing_error(const std::error_code& ec) {
  return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory ||
         ec == std::errc::filename_too_long || ec.value() == ENOENT || ec.value() == ENOTDIR ||
         ec.value() == ENAMETOOLONG;
}

}  // namespace

// Each early return leaves use_cache false, so a file that cannot be fully probed still gets a
// descriptive key, but its results are not stored under it.
SourceCacheIdentity source_cache_identity(const std::string& source_path, std::int32_t page_index) {
  namespace fs = std::filesystem;
  SourceCacheIdentity id;
  append_text_field(id.key, "path", normalize_source_path(source_path));
  id.key += "page_index=" + std::to_string(page_index) + "|";
  try {
    std::error_code ec;
    const fs::path path(source_path);
    const fs::file_status st = fs::status(path, ec);
    if (ec || !fs::exists(st)) {
      // A path that does not exist may come back with or without an error code, so both forms lead
      // to the same "missing" field. Other errors, such as denied access, are recorded as probe
      // errors.
      if (!ec || is_missing_error(ec)) {
        append_text_field(id.key, "missing", "1");
      } else {
        append_text_field(id.key, "probe_error", ec.message());
      }
      return id;
    }
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec) {
      append_text_field(id.key, "size_error", ec.message());
      return id;
    }
    const fs::file_time_type mtime = fs::last_write_time(path, ec);
    if (ec) {
      append_text_field(id.key, "mtime_error", ec.message());
      return id;
    }
    // Size and modification time are part of the key, so an edited file gets a new key and its old
    // entries are simply not found again.
    id.key += "size=" + std::to_string(size) + "|";
    id.key += "mtime=" + std::to_string(static_cast<std::int64_t>(mtime.time_since_epoch().count())) + "|";
    std::string signature;
    std::string error;
    if (compute_path_content_signature(source_path, signature, &error)) {
      append_text_field(id.key, "fast_sig", signature);
    } else {
      // Without a signature the key still holds size and time and stays usable for caching; the
      // error text keeps it distinct from a key with a signature.
      append_text_field(id.key, "fast_sig_unavailable", error);
    }
    id.use_cache = true;
  } catch (const std::exception& e) {
    append_text_field(id.key, "probe_exception", e.what());
    // Needed because an exception can come after use_cache was set or with the key half built.
    id.use_cache = false;
  } catch (...) {
    append_text_field(id.key, "probe_exception", "unknown");
    id.use_cache = false;
  }
  return id;
}

StripCompositor::StripCompositor(const StripCompositorConfig& config) : config_(config) {}

StripCompositor::~StripCompositor() = default;

void StripCompositor::set_sheet(const NestingSheet& sheet) {
  // Passing the compositor's own sheet skips the copy, but the row index is still rebuilt and the
  // caches are still emptied.
  if (&sheet != &sheet_) {
    sheet_.placements = sheet.placements;
    sheet_.used_length = sheet.used_length;
    sheet_.label = sheet.label;
    sheet_.sheet_number = sheet.sheet_number;
    sheet_.sheet_count = sheet.sheet_count;
  }
  item_rows_.clear();
  item_rows_.reserve(sheet_.placements.size());
  for (std::size_t i = 0; i < sheet_.placements.size(); ++i) {
    const NestingPlacement& p = sheet_.placements[i];
    // Spans are in the placement's own units, not device rows: y 1.5 with height 2 gives 1.5 to
    // 3.5.
    item_rows_.push_back({i, p.y, p.y + p.height});
  }
  // The placement index as last tie-break gives items with equal spans a fixed order, which
  // std::sort alone does not promise.
  std::sort(item_rows_.begin(), item_rows_.end(), [](const ItemRowSpan& a, const ItemRowSpan& b) {
    if (a.top_in != b.top_in) return a.top_in < b.top_in;
    if (a.bottom_in != b.bottom_in) return a.bottom_in < b.bottom_in;
    return a.placement_index < b.placement_index;
  });
  std::lock_guard<std::mutex> lock(cache_mutex_);
  image_cache_.clear();
  source_cache_.clear();
  prepared_cache_.clear();
  white_class_cache_.clear();
}

void StripCompositor::set_icc_settings(const IccSettings& icc) {
  // Both locks at once without a fixed order: lock one, try the other, back off.
  std::unique_lock<std::mutex> pool_lock(item_pool_mutex_, std::defer_lock);
  std::unique_lock<std::mutex> icc_lock(icc_mutex_, std::defer_lock);
  std::lock(pool_lock, icc_lock);
  icc_ = icc;
  // Zero means no limit is known: ICC is off, no output profile is set, or the profile could not
  // be read. The last case only warns and does not fail the call.
  output_tac_ = 0.0f;
  if (icc_.enabled && !icc_.output_profile.empty()) {
    double tac = 0.0;
    std::string error;
    if (read_output_profile_tac(icc_.output_profile, tac, &error)) {
      output_tac_ = static_cast<float>(tac);
    } else {
      Logger::warn("ICC profile color-density max unavailable: ", error);
    }
  }
  // Every set must go, because init_transform remembers its first attempt and would otherwise keep
  // answering with converters made from the previous settings.
  shared_ = ItemIccTransforms{};
  item_slots_.clear();
  chunk_slots_.clear();
  std::lock_guard<std::mutex> rows_lock(row_slots_mutex_);
  row_slots_.clear();
}

// Reuses the most recently returned set, if there is one. A fresh set has no converters, so the
// borrower must run the init calls before converting. The handle's deleter points back to this
// compositor, which must therefore outlive it.
PooledIccTransforms StripCompositor::take_pooled_icc_transforms() {
  std::unique_ptr<ItemIccTransforms> taken;
  {
    std::lock_guard<std::mutex> lock(row_slots_mutex_);
    if (!row_slots_.empty()) {
      taken = std::move(row_slots_.back());
      row_slots_.pop_back();
    }
  }
  if (!taken) taken = std::make_unique<ItemIccTransforms>();
  return PooledIccTransforms(taken.release(), IccTransformsReturn{this});
}

void StripCompositor::give_back_icc_transforms(ItemIccTransforms* transforms) {
  std::unique_ptr<ItemIccTransforms> owned(transforms);
  // Runs inside a unique_ptr deleter, where an escaping exception would end the program. If
  // locking or push_back throws, owned still holds the set and frees it.
  try {
    std::lock_guard<std::mutex> lock(row_slots_mutex_);
    row_slots_.push_back(std::move(owned));
  } catch (...) {
    // Not kept: the next taker builds a fresh set.
  }
}

void IccTransformsReturn::operator()(ItemIccTransforms* transforms) const {
  // A default-constructed handle has no owner, so its set is deleted instead of pooled.
  if (owner != nullptr) {
    owner->give_back_icc_transforms(transforms);
  } else {
    delete transforms;
  }
}

void StripCompositor::reset_stats() {
  std::lock_guard<std::mutex> lock(stats_mutex_);
  stats_ = StripComposeStats{};
}

StripComposeStats StripCompositor::stats_snapshot() const {
  std::lock_guard<std::mutex> lock(stats_mutex_);
  return stats_;
}

void StripCompositor::add_stat(StatCounter counter, std::uint64_t amount) {
  // Tested before locking, so with profiling off a counter call costs no mutex.
  if (!profiling_ || amount == 0) return;
  std::lock_guard<std::mutex> lock(stats_mutex_);
  // The counter is a pointer to member, so one function serves every field of the stats.
  stats_.*counter += amount;
}

void StripCompositor::add_chunk_stats(const ComposeRowChunkStats& s) {
  add_stat(&StripComposeStats::pixels_written, s.pixels_written);
  // The sign test comes before the cast: a duration of -1 would otherwise become a huge unsigned
  // amount.
  if (s.color_convert_ns > 0) add_stat(&StripComposeStats::color_convert_ns, static_cast<std::uint64_t>(s.color_convert_ns));
  if (s.icc_init_ns > 0) add_stat(&StripComposeStats::icc_init_ns, static_cast<std::uint64_t>(s.icc_init_ns));
}

bool StripCompositor::color_linear_light_active() const {
  return config_.color_resampling_linear_light && config_.color_resampling == 0;
}

// Logs and then throws, so control never returns to the caller. Callers rely on this to avoid
// using output that was not converted.
void StripCompositor::fail_closed_icc_error(const std::string& detail_in) const {
  const std::string detail = detail_in.empty() ? std::string("unknown ICC/profile error") : detail_in;
  Logger::error("StripCompositor: ICC/profile fail-closed: ", detail);
  throw std::runtime_error("ICC/profile conversion failed: " + detail);
}

namespace {

std::uint32_t output_count_of(const IccConverter* converter) {
  // Reports at least 4, also when there is no converter: 3 or 4 channels give 4, while 6 give 6.
  // Buffers sized from this always have room for CMYK.
  if (converter == nullptr || converter->output_channels < 5) return 4;
  return static_cast<std::uint32_t>(converter->output_channels);
}

}  // namespace

std::uint32_t StripCompositor::rgb_output_channel_count(ItemIccTransforms* slot) {
  // A slot belongs to one thread and needs no lock. A slot without its RGB converter falls back to
  // the shared one for the count, unlike the conversion calls, which do not fall back.
  if (slot && slot->rgb_to_output) return output_count_of(slot->rgb_to_output.get());
  std::lock_guard<std::mutex> lock(icc_mutex_);
  return output_count_of(shared_.rgb_to_output.get());
}

std::uint32_t StripCompositor::cmyk_output_channel_count(ItemIccTransforms* slot) {
  if (slot && slot->cmyk_to_output) return output_count_of(slot->cmyk_to_output.get());
  std::lock_guard<std::mutex> lock(icc_mutex_);
  return output_count_of(shared_.cmyk_to_output.get());
}

namespace {

// One lazy set-up per settings generation; later calls answer from memory.
bool init_transform(ItemIccTransforms& t, bool cmyk, const IccSettings& icc, bool force_fail, std::string* error) {
  // Reports success without building anything, so the forced failure surfaces later in
  // convert_cmyk_run, at conversion time.
  if (cmyk && force_fail) return true;
  std::unique_ptr<IccConverter>& converter = cmyk ? t.cmyk_to_output : t.rgb_to_output;
  std::string& remembered = cmyk ? t.cmyk_error : t.rgb_error;
  bool& attempted = cmyk ? t.cmyk_attempted : t.rgb_attempted;
  if (!attempted) {
    // Set before the work starts, so a failed set-up is not repeated for each item; later calls
    // return the remembered message until the settings change.
    attempted = true;
    auto fresh = std::make_unique<IccConverter>();
    std::string message;
    const bool ok = cmyk ? fresh->init_cmyk_to_output(icc, &message) : fresh->init_rgb_to_output(icc, &message);
    if (ok) {
      converter = std::move(fresh);
      remembered.clear();
    } else {
      converter.reset();
      // Guarantees a non-empty reason, which later callers receive in place of the original
      // failure.
      remembered = !message.empty() ? message : (cmyk ? "CMYK->CMYK ICC init failed" : "RGB->CMYK ICC init failed");
    }
  }
  if (converter) return true;
  if (error) *error = remembered;
  return false;
}

}  // namespace

bool StripCompositor::init_rgb_to_cmyk_transform(ItemIccTransforms* slot, std::string* error) {
  // Checked on every call and outside the remembered state, so a refusal here does not use up the
  // slot's single attempt.
  if (!icc_.enabled || icc_.output_profile.empty()) {
    if (error) *error = "ICC disabled or output profile is empty";
    return false;
  }
  if (slot) return init_transform(*slot, false, icc_, false, error);
  std::lock_guard<std::mutex> lock(icc_mutex_);
  return init_transform(shared_, false, icc_, false, error);
}

bool StripCompositor::init_cmyk_to_cmyk_transform(ItemIccTransforms* slot, std::string* error) {
  // Unlike the RGB path, this one also needs an input CMYK profile.
  if (!icc_.enabled || icc_.output_profile.empty() || icc_.input_cmyk_profile.empty()) {
    if (error) *error = "ICC disabled or CMYK/output profile is empty";
    return false;
  }
  if (slot) return init_transform(*slot, true, icc_, force_cmyk_icc_fail, error);
  std::lock_guard<std::mutex> lock(icc_mutex_);
  return init_transform(shared_, true, icc_, force_cmyk_icc_fail, error);
}

void StripCompositor::convert_cmyk_run(ItemIccTransforms* slot, const std::uint8_t* cmyk, std::uint8_t* out,
                                       std::uint32_t count) {
  bool ok = false;
  if (!force_cmyk_icc_fail) {
    if (slot) {
      ok = slot->cmyk_to_output && slot->cmyk_to_output->transform(cmyk, out, count);
    } else {
      // The lock covers the whole run, so threads using the shared converter take turns; workers
      // with their own slot convert in parallel.
      std::lock_guard<std::mutex> lock(icc_mutex_);
      ok = shared_.cmyk_to_output && shared_.cmyk_to_output->transform(cmyk, out, count);
    }
  }
  // A converter that was never set up and one that fails are treated alike. By now the shared lock
  // is released, so logging and throwing happen without it.
  if (!ok) fail_closed_icc_error("CMYK->CMYK ICC conversion failed at runtime");
}

bool StripCompositor::try_convert_rgb_run(ItemIccTransforms* slot, const std::uint8_t* rgb, std::uint8_t* out,
                                          std::uint32_t count) {
  // A slot without an RGB converter yields false; the shared one is not tried.
  if (slot) return slot->rgb_to_output && slot->rgb_to_output->transform(rgb, out, count);
  std::lock_guard<std::mutex> lock(icc_mutex_);
  return shared_.rgb_to_output && shared_.rgb_to_output->transform(rgb, out, count);
}

void StripCompositor::convert_rgb_run(ItemIccTransforms* slot, const std::uint8_t* rgb, std::uint8_t* out,
                                      std::uint32_t count) {
  if (!try_convert_rgb_run(slot, rgb, out, count)) fail_closed_icc_error("RGB->CMYK ICC conversion failed at runtime");
}

std::shared_ptr<const LoadedImage> StripCompositor::load_image_cached(const ImageLoadRequest& request,
                                                                      const SourceCacheIdentity& key) {
  auto load = [&request] { return std::make_shared<const LoadedImage>(load_image(request)); };
  // Without a reliable key each call decodes the file afresh, and simultaneous callers do not
  // share the work.
  if (!key.use_cache) return load();
  return cached_once<std::shared_ptr<const LoadedImage>>(image_cache_, images_pending_, key.key, kImageCacheLimit,
                                                         load);
}

StripCompositor::SharedRasterSource StripCompositor::open_shared_source(const ImageLoadRequest& request,
                                                                        const SourceCacheIdentity& key) {
  if (key.use_cache) {
    std::lock_guard<std::mutex> lock(cache_mutex_);
    auto it = source_cache_.map.find(key.key);
    if (it != source_cache_.map.end()) return it->second;
  }
  // Opened outside the lock so slow file access does not block other cache users. Two threads may
  // both open the same file; insert keeps the first, and the later one receives that stored pair,
  // so both serialise on the same read mutex.
  SharedRasterSource fresh{open_raster_source(request), std::make_shared<std::mutex>()};
  if (!key.use_cache || !fresh.source) return fresh;
  std::lock_guard<std::mutex> lock(cache_mutex_);
  return source_cache_.insert(key.key, std::move(fresh), kSourceCacheLimit);
}

std::shared_ptr<RasterSource> StripCompositor::open_raster_source_cached(const ImageLoadRequest& request,
                                                                         const SourceCacheIdentity& key) {
  return open_shared_source(request, key).source;
}

bool StripCompositor::classify_white_coverage_cached(const SourceCacheIdentity& key, const LoadedImage* image,
                                                     RasterSource* source) {
  if (source) {
    // A source handed in from outside the cache has no shared read lock; use a private one.
    SharedRasterSource wrapped{std::shared_ptr<RasterSource>(source, [](RasterSource*) {}),
                               std::make_shared<std::mutex>()};
    {
      std::lock_guard<std::mutex> lock(cache_mutex_);
      auto it = source_cache_.map.find(key.key);
      // The pointer comparison matters: only if the cache holds this very object does its mutex
      // guard the reads. Copying the entry also keeps the source alive should it be evicted
      // meanwhile.
      if (key.use_cache && it != source_cache_.map.end() && it->second.source.get() == source) wrapped = it->second;
    }
    return classify_white_coverage_locked(key, image, &wrapped);
  }
  return classify_white_coverage_locked(key, image, nullptr);
}

bool StripCompositor::classify_white_coverage_locked(const SourceCacheIdentity& key, const LoadedImage* image,
                                                     const SharedRasterSource* source) {
  if (key.use_cache) {
    bool hit = false;
    bool value = false;
    {
      // The value is copied out so the cache lock is released before add_stat takes the stats
      // lock.
      std::lock_guard<std::mutex> lock(cache_mutex_);
      auto it = white_class_cache_.map.find(key.key);
      if (it != white_class_cache_.map.end()) {
        hit = true;
        value = it->second;
      }
    }
    if (hit) {
      add_stat(&StripComposeStats::white_classify_hits, 1);
      return value;
    }
  }
  const auto start = std::chrono::steady_clock::now();
  bool two_level = false;
  // Row reads are preferred when the source supports them natively; otherwise the decoded image's
  // coverage plane is used. With neither, the answer stays false.
  if (source && source->source && source->source->native_row_reads()) {
    std::lock_guard<std::mutex> read_lock(*source->read_mutex);
    two_level = classify_white_coverage(*source->source);
  } else if (image && image->width != 0 && image->height != 0) {
    const std::size_t n = static_cast<std::size_t>(image->width) * image->height;
    // Bounds the scan by the data really present: a 100 x 50 image with 4800 coverage bytes is
    // scanned over 4800, not 5000.
    const std::size_t m = std::min(n, image->white_coverage.size());
    // Two-level means each sample is 0 to 4 or 251 to 255; a single 5 or 250 makes it false. An
    // empty plane has no such sample and counts as two-level.
    two_level = std::none_of(image->white_coverage.begin(), image->white_coverage.begin() + static_cast<std::ptrdiff_t>(m),
                             [](std::uint8_t v) { return v >= 5 && v <= 250; });
  }
  add_stat(&StripComposeStats::white_classify_misses, 1);
  // The time includes waiting for the source's read lock. Uncacheable sources count as misses too.
  add_stat(&StripComposeStats::white_classify_ns, static_cast<std::uint64_t>(elapsed_ns_since(start)));
  if (!key.use_cache) return two_level;
  std::lock_guard<std::mutex> lock(cache_mutex_);
  // If another thread stored a result for this key first, that value is returned, so callers
  // agree.
  return white_class_cache_.insert(key.key, two_level, kClassifyCacheLimit);
}

std::size_t StripCompositor::cached_image_count() const {
  // Images still being decoded sit in the pending map and are not counted.
  std::lock_guard<std::mutex> lock(cache_mutex_);
  return image_cache_.map.size();
}

std::size_t StripCompositor::cached_source_count() const {
  std::lock_guard<std::mutex> lock(cache_mutex_);
  return source_cache_.map.size();
}

std::size_t StripCompositor::cached_prepared_count() const {
  std::lock_guard<std::mutex> lock(cache_mutex_);
  return prepared_cache_.map.size();
}

}  // namespace qor
