/*
 * Swaps the source images of placements for upscaled copies before the RIP reads them. A placement
 * passes through a chain of checks: file type and page, probed size, the upscale decision, the
 * choice of scale, then the cache, which is filled by a model run when it holds no usable file.
 * Only after all of these succeed is the placement changed; a skipped or failed one keeps its
 * original source, and the loop goes on with the next. The settings are normalised once, and the
 * same copy serves the decision, the cache key and the run.
 */
#include "rip/stream/internal/ai_upscale_pre_rip.h"

#include "ai/upscale/ai_upscale_cache.h"
#include "ai/upscale/ai_upscale_request.h"
#include "ai/upscale/ai_upscale_run.h"
#include "ai/upscale/realesrgan_runtime.h"
#include "core/ascii_text.h"
#include "core/logger.h"
#include "core/numbers.h"
#include "core/stopwatch.h"
#include "imaging/probe/image_meta_probe.h"
#include "platform/file_probe.h"
#include "rip/screening/transparency_effect.h"

#include <chrono>
#include <cmath>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <system_error>

namespace qor {
namespace {

const char* upscale_flag_text(bool value) { return value ? "true" : "false"; }

std::uint32_t scaled_crop(std::uint32_t value, std::uint64_t scale) {
  // Multiplied in 64 bits and held at the 32-bit maximum: 2000000000 times 4 becomes 4294967295
  // instead of wrapping to a small crop.
  const std::uint64_t product = static_cast<std::uint64_t>(value) * scale;
  return product > 0xFFFFFFFFULL ? 0xFFFFFFFFU : static_cast<std::uint32_t>(product);
}

}  // namespace

std::string lowercase_path_extension(const std::string& path) {
  // No alternate data streams here: a ":" is an ordinary file-name character.
  std::string ext = to_lower_ascii(std::filesystem::path(path).filename().extension().string());
  return ext;
}

bool is_pre_rip_upscale_extension(const std::string& path) {
  const std::string ext = lowercase_path_extension(path);
  return ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".webp" || ext == ".bmp";
}

AiUpscalePreRipStats run_ai_upscale_pre_rip(std::vector<NestingPlacement>& placements,
                                            const ImageProcessingSettings& given,
                                            const AiUpscaleStatusCallback& status) {
  AiUpscalePreRipStats stats;
  const ImageProcessingSettings settings = normalize_image_processing_settings(given);
  if (!settings.ai_upscale_enabled || !settings.ai_upscale_pre_rip_enabled || placements.empty()) {
    Logger::debug("AI upscale pre-RIP: disabled/no items, enabled=", upscale_flag_text(settings.ai_upscale_enabled),
                  ", pre_rip=", upscale_flag_text(settings.ai_upscale_pre_rip_enabled), ", items=", placements.size());
    return stats;
  }
  const auto start = std::chrono::steady_clock::now();
  // Placements that repeat a file share one probe. A failed probe is not stored, so the next
  // placement of that file tries again.
  std::map<std::string, ImageMeta> probes;
  // Looked up at the first cache miss and then reused, so a job served wholly from the cache never
  // searches for it.
  std::optional<RealEsrganRuntime> runtime;

  for (NestingPlacement& p : placements) {
    const std::string path = p.source_path;
    if (path.empty() || !is_pre_rip_upscale_extension(path) || p.page_index != 0) {
      ++stats.skipped;
      continue;
    }
    const std::string memo_key = path + "#" + std::to_string(p.page_index);
    auto found = probes.find(memo_key);
    if (found == probes.end()) {
      try {
        found = probes.emplace(memo_key, probe_image_meta_page(path, p.page_index)).first;
      } catch (const std::exception& e) {
        ++stats.skipped;
        Logger::warn("AI upscale pre-RIP: metadata probe failed for '", path, "': ", e.what());
        continue;
      }
    }
    const ImageMeta& meta = found->second;
    if (meta.width == 0 || meta.height == 0 || meta.kind == ImageSourceKind::pdf_page || meta.page_index != 0 ||
        meta.page_count > 1) {
      ++stats.skipped;
      continue;
    }

    double print_w = p.width;
    double print_h = p.height;
    // The item's own size is taken as it stands. Without it, a rotated placement has its sides
    // swapped back: 4 wide by 6 high on the sheet is judged as 6 by 4.
    if (positive_finite(p.item_width) && positive_finite(p.item_height)) {
      print_w = p.item_width;
      print_h = p.item_height;
    } else if (p.rotated && positive_finite(p.width) && positive_finite(p.height)) {
      print_w = p.height;
      print_h = p.width;
    }
    const bool cropped = p.crop.width != 0 && p.crop.height != 0;
    AiUpscaleDecisionInput decision_input;
    decision_input.settings = settings;
    // Only the cropped pixels count for the decision, as they alone fill the print size. The scale
    // choice and the run below use the whole image, which is why the crop has to be enlarged
    // afterwards.
    decision_input.source_width_px = cropped ? p.crop.width : meta.width;
    decision_input.source_height_px = cropped ? p.crop.height : meta.height;
    decision_input.print_width_in = print_w;
    decision_input.print_height_in = print_h;
    decision_input.context = 1;
    if (!decide_ai_upscale(decision_input).upscale) {
      ++stats.skipped;
      continue;
    }
    const AiUpscaleScaleChoice choice = choose_ai_upscale_scale(meta.width, meta.height, 4, 4, 0, 0);
    if (!choice.ok) {
      ++stats.failed;
      Logger::warn("AI upscale pre-RIP blocked for '", path, "': ", choice.error);
      continue;
    }
    // Counted before the source is read for the cache key, so a candidate ends up as either
    // replaced or failed.
    ++stats.candidates;
    if (status) status("AI upscaling " + std::to_string(stats.candidates));

    AiUpscaleCacheKey key;
    std::error_code size_error;
    // Size and write time are part of the cache key beside the path. If either cannot be read, no
    // key is built and the placement stays as it is.
    key.source_size_bytes = std::filesystem::file_size(path, size_error);
    if (size_error || !file_mtime_unix_nanoseconds(path, key.source_write_time)) {
      ++stats.failed;
      Logger::warn("AI upscale pre-RIP: cannot read source identity for '", path, "'");
      continue;
    }
    key.source_path = path;
    key.source_width_px = meta.width;
    key.source_height_px = meta.height;
    key.print_width_in = print_w;
    key.print_height_in = print_h;
    key.settings = settings;
    key.model = choice.model;
    key.scale = choice.scale;
    const std::string cache_file = ai_upscale_cache_file_path(key);

    {
      // Sheets of one job, and other programs, may want the same file now:
      // one checks or produces it at a time, and a later one finds it made.
      const AiUpscaleCacheLock lock(cache_file);
      std::string reason;
      if (ai_upscale_cache_file_is_usable(cache_file, &reason)) {
        ++stats.cache_hits;
      } else {
        // A file that is simply missing is the normal first run and gets no warning; other reasons
        // are logged before the file is made again.
        if (!reason.empty() && reason != kAiUpscaleCacheMissing) {
          Logger::warn("AI upscale pre-RIP cache ignored for '", path, "': ", reason);
        }
        if (!runtime) runtime = find_realesrgan_runtime();
        AiUpscaleRequest request;
        request.input_path = path;
        request.output_path = cache_file;
        request.runtime = *runtime;
        request.settings = settings;
        request.model = choice.model;
        request.scale = choice.scale;
        request.source_width_px = meta.width;
        request.source_height_px = meta.height;
        request.item_effects = apply_transparency_effect;
        const AiUpscaleRunResult run = run_ai_upscale(request);
        if (!run.ok) {
          ++stats.failed;
          Logger::warn("AI upscale pre-RIP failed for '", path, "': ", run.message);
          // Leaving the block here also releases the cache lock, and the placement still points at
          // its original.
          continue;
        }
      }
    }

    p.source_path = cache_file;
    p.page_index = 0;
    p.page_count = 1;
    // The crop was given in source pixels, so it grows with the image: at scale 4, a crop at 10,
    // 20 of 100 x 50 becomes 40, 80 of 400 x 200.
    if (cropped) {
      const std::uint64_t factor = choice.scale > 1 ? static_cast<std::uint64_t>(choice.scale) : 1U;
      p.crop = CropRect{scaled_crop(p.crop.x, factor), scaled_crop(p.crop.y, factor),
                        scaled_crop(p.crop.width, factor), scaled_crop(p.crop.height, factor)};
    } else {
      // Also clears a crop with only one side set, which was treated as no crop above.
      p.crop = CropRect{};
    }
    ++stats.replaced;
  }

  stats.elapsed_ms = elapsed_ms_since(start);
  Logger::debug("AI upscale pre-RIP: candidates=", stats.candidates, ", replaced=", stats.replaced,
                ", cache_hits=", stats.cache_hits, ", skipped=", stats.skipped, ", failed=", stats.failed,
                ", elapsed_ms=", stats.elapsed_ms);
  return stats;
}

}  // namespace qor
