/*
 * Applies the transparency effects to an RGBA buffer in place: colour knockout first, then either
 * a halftone or an alpha cutoff. Settings are normalized and all checks are made before the first
 * pass touches a pixel. Row passes are split over workers that count into their own slots, which
 * are summed afterwards. The noise halftone also needs a mask cache that is loaded once and shared
 * by the whole process.
 */
#include "rip/screening/transparency_effect.h"

#include "core/logger.h"
#include "rip/screening/parallel_rows.h"
#include "rip/screening/rip_parallel.h"
#include "rip/screening/transparency_passes.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>

namespace qor {
namespace {

constexpr std::uint64_t kParallelMinPixels = 524288;
constexpr std::uint32_t kParallelMinRows = 64;
constexpr std::uint32_t kMaxEffectWorkers = 12;
constexpr const char* kNoMasks = "Blue noise halftone requires bundled bn_cache";

struct SharedMasks {
  std::unique_ptr<MaskCache> cache;
  bool available = false;
  std::string error;
};

// Decided once per process: a missing mask set is logged once and not
// searched for again on every preview.
const SharedMasks& shared_masks() {
  // The function-local static makes concurrent first callers wait for one load. A failed result is
  // kept as well, so later calls do not retry.
  static const SharedMasks masks = [] {
    SharedMasks m;
    try {
      m.cache = std::make_unique<MaskCache>(MaskCacheParams{1024, 1024, 6, 1.5f, 5});
      // A cache that reports itself not loaded without throwing leaves the error empty, so nothing
      // is logged here and shared_halftone_mask_cache supplies the default text.
      m.available = m.cache->loaded();
    } catch (const std::exception& e) {
      m.error = std::string(kNoMasks) + ": " + e.what();
    } catch (...) {
      m.error = std::string(kNoMasks) + ".";
    }
    if (!m.error.empty()) {
      Logger::error(m.error);
      m.cache.reset();
      m.available = false;
    }
    return m;
  }();
  return masks;
}

// Runs `pass(first, end, slot)` over the rows on `workers` row workers, one
// counter slot each, and adds the slots into `stats` after the join.
template <class Pass>
void run_rows(std::uint32_t height, std::uint32_t workers, TransparencyEffectStats* stats, Pass&& pass) {
  // Between 1 and height workers, so no worker is planned without a row; a height of 0 still gives
  // one slot.
  const std::uint32_t t = std::clamp<std::uint32_t>(workers, 1, std::max<std::uint32_t>(height, 1));
  // Separate slots let the workers count without locks, and they give each pass somewhere to count
  // even when the caller passes no stats.
  std::vector<TransparencyEffectStats> slots(t);
  parallel_for_rows(height, t, [&](std::uint32_t first, std::uint32_t end, std::uint32_t i) {
    pass(first, end, slots[i]);
  });
  if (stats)
    for (const auto& slot : slots) *stats += slot;
}

bool fail(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

}  // namespace

std::uint32_t plan_transparency_effect_threads(std::uint32_t width, std::uint32_t height,
                                               std::uint32_t hardware_threads) {
  // Small images stay on one worker. The product is widened first so that large dimensions do not
  // wrap in 32 bits.
  if (width == 0 || height < kParallelMinRows || std::uint64_t{width} * height < kParallelMinPixels) return 1;
  // A hardware count of 0 is treated as unknown and planned as 2.
  const std::uint32_t hw = hardware_threads == 0 ? 2 : hardware_threads;
  // Each worker should get at least kParallelMinRows rows: 4000 x 200 on 16 hardware threads gives
  // 200 / 64 = 3 workers.
  const std::uint32_t t =
      std::min({kMaxEffectWorkers, hw, std::max<std::uint32_t>(1, height / kParallelMinRows), height});
  return std::max<std::uint32_t>(1, t);
}

std::uint32_t transparency_effect_thread_count(std::uint32_t width, std::uint32_t height) {
  return plan_transparency_effect_threads(width, height, hardware_thread_count());
}

// The returned pointer is owned by the process-wide static, so callers must not delete it. On
// failure the result is null and the reason goes to error if one was given.
const MaskCache* shared_halftone_mask_cache(std::string* error) {
  const SharedMasks& m = shared_masks();
  if (m.available && m.cache) return m.cache.get();
  if (error) *error = m.error.empty() ? std::string(kNoMasks) + "." : m.error;
  return nullptr;
}

bool apply_transparency_effect(std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height,
                               const ImageProcessingSettings& settings, TransparencyEffectStats* stats,
                               std::string* error) {
  return apply_transparency_effect_with_workers(transparency_effect_thread_count(width, height), rgba, width, height,
                                                settings, stats, error);
}

bool apply_transparency_effect_with_workers(std::uint32_t workers, std::vector<std::uint8_t>& rgba,
                                            std::uint32_t width, std::uint32_t height,
                                            const ImageProcessingSettings& settings, TransparencyEffectStats* stats,
                                            std::string* error) {
  const ImageProcessingSettings s = normalize_image_processing_settings(settings);
  // Cleared before the checks, so a failed call reports zero counts rather than those of an
  // earlier run.
  if (stats) *stats = {};
  if (width == 0 || height == 0) return fail(error, "Empty image dimensions.");
  if (rgba.size() != std::uint64_t{width} * height * 4)
    return fail(error, "RGBA buffer size does not match image dimensions.");

  // The masks are fetched before any pass, so a call that cannot finish
  // leaves the caller's image as it was.
  const bool noise = s.halftone_enabled && s.halftone_pattern == HalftonePattern::noise;
  const MaskCache* masks = nullptr;
  if (noise) {
    std::string why;
    masks = shared_halftone_mask_cache(&why);
    if (!masks) return fail(error, why);
  }

  // The passes below write through this pointer, so the vector must not be resized until they are
  // done.
  std::uint8_t* px = rgba.data();
  if (s.color_knockout_enabled)
    run_rows(height, workers, stats, [&](std::uint32_t first, std::uint32_t end, TransparencyEffectStats& slot) {
      transparency::knockout_rows(px, width, first, end, s, slot);
    });

  if (s.halftone_enabled) {
    if (noise) {
      // A local counter, because the pass takes a reference while stats may be null; adding it
      // afterwards keeps the knockout counts.
      TransparencyEffectStats counts;
      transparency::noise_halftone(px, width, height, s.halftone_cell_px, *masks, counts);
      if (stats) *stats += counts;
      return true;
    }
    run_rows(height, workers, stats, [&](std::uint32_t first, std::uint32_t end, TransparencyEffectStats& slot) {
      transparency::pattern_halftone_rows(px, width, height, first, end, s, slot);
    });
    // Both halftone branches return, so the alpha cutoff below runs only when halftone is off.
    return true;
  }

  if (s.post_upscale_alpha_cleanup_enabled) {
    // Percent to an alpha byte, rounded to nearest with halves away from zero: 50 percent is 127.5
    // and becomes 128. The clamp keeps the cast to a byte from wrapping.
    const long t = std::lround(s.post_upscale_alpha_cutoff_pct * 255.0f / 100.0f);
    const auto cutoff = static_cast<std::uint8_t>(std::clamp<long>(t, 0, 255));
    // A small percentage can round to 0, for example 0.1 percent, and then the pass is skipped.
    if (cutoff != 0)
      run_rows(height, workers, stats, [&](std::uint32_t first, std::uint32_t end, TransparencyEffectStats& slot) {
        transparency::cutoff_rows(px, width, first, end, cutoff, slot);
      });
  }
  return true;
}

}  // namespace qor
