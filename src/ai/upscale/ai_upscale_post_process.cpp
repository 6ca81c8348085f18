/*
 * Finishes an upscaled image in place: gives it back the transparency of its source, then applies
 * the item effects supplied by the caller. The output is decoded once, both steps work on the same
 * pixel buffer, and the result is written back to the same path. The restore comes first so that
 * the effects see the limited alpha. A failed restore is only logged, whereas a failed decode of
 * the output, effect or write ends the work with a message in the result.
 */
#include "ai/upscale/ai_upscale_run.h"

#include "core/logger.h"
#include "imaging/image_front.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <system_error>

namespace qor {
namespace {

bool source_has_alpha(const std::string& source_path) {
  try {
    return probe_image_info(source_path).has_alpha;
  } catch (...) {
    return false;  // an unreadable source has no transparency to give back
  }
}

bool effects_wanted(const ImageProcessingSettings& settings) {
  return settings.post_upscale_alpha_cleanup_enabled || settings.halftone_enabled ||
         settings.color_knockout_enabled;
}

}  // namespace

void remove_file_quietly(const std::string& path) {
  if (path.empty()) return;
  std::error_code ignored;
  // The error_code overload reports failure without throwing, and the code is dropped, so a
  // missing file or a failed removal goes unnoticed by the caller.
  std::filesystem::remove(path, ignored);
}

bool ai_upscale_post_process_wanted(const std::string& source_path, const ImageProcessingSettings& settings) {
  // The settings are tested first, so the source file is probed only when no effect is enabled.
  return effects_wanted(settings) || source_has_alpha(source_path);
}

bool ai_upscale_post_process_fits(std::uint64_t output_pixels) {
  return output_pixels <= kAiUpscalePostProcessPixelLimit;
}

// Bilinear sample of the source alpha under the centre of output pixel (x, y). The caller must
// have checked that source.pixels holds four bytes per pixel, because the indexing here is
// unchecked. An empty source or output gives 255, which limits nothing.
std::uint8_t sample_source_alpha(std::uint32_t x, std::uint32_t y, std::uint32_t output_width,
                                 std::uint32_t output_height, const DecodedRgbaImage& source) {
  const std::uint32_t sw = source.width;
  const std::uint32_t sh = source.height;
  if (sw == 0 || sh == 0 || output_width == 0 || output_height == 0) return 255;
  // The half-pixel shifts line up pixel centres instead of corners. With a source 2 wide and an
  // output 8 wide, x = 3 maps to 3.5 * 2 / 8 - 0.5 = 0.375, a blend of 62.5% column 0 and 37.5%
  // column 1.
  const double sx = (static_cast<double>(x) + 0.5) * sw / output_width - 0.5;
  const double sy = (static_cast<double>(y) + 0.5) * sh / output_height - 0.5;
  const auto clamp_index = [](double v, std::uint32_t size) {
    const double f = std::floor(v);
    // The negated test sends zero, negative values and NaN to index 0 before the cast to unsigned.
    if (!(f > 0.0)) return std::uint32_t{0};
    return static_cast<std::uint32_t>(std::min(f, static_cast<double>(size - 1)));
  };
  const std::uint32_t x0 = clamp_index(sx, sw);
  const std::uint32_t y0 = clamp_index(sy, sh);
  const std::uint32_t x1 = std::min(x0 + 1, sw - 1);
  const std::uint32_t y1 = std::min(y0 + 1, sh - 1);
  // Before the first pixel centre the difference is negative and clamps to 0. Past the last one
  // both neighbours are the same pixel, so the weight has no effect.
  const double tx = std::clamp(sx - x0, 0.0, 1.0);
  const double ty = std::clamp(sy - y0, 0.0, 1.0);
  const auto a = [&source, sw](std::uint32_t px, std::uint32_t py) {
    return static_cast<double>(source.pixels[(static_cast<std::size_t>(py) * sw + px) * 4 + 3]);
  };
  const double value = (a(x0, y1) * (1.0 - tx) + a(x1, y1) * tx) * ty + (a(x0, y0) * (1.0 - tx) + a(x1, y0) * tx) * (1.0 - ty);
  return static_cast<std::uint8_t>(std::clamp(std::round(value), 0.0, 255.0));
}

SourceAlphaRestoreStats restore_source_alpha(std::vector<std::uint8_t>& rgba, std::uint32_t width,
                                             std::uint32_t height, const DecodedRgbaImage& source) {
  SourceAlphaRestoreStats stats;
  const std::size_t source_bytes = static_cast<std::size_t>(source.width) * source.height * 4;
  if (!source.has_alpha || source.pixels.size() != source_bytes) return stats;
  bool any_partial = false;
  // An image can carry an alpha channel and still be fully opaque. The limit could then lower
  // nothing, so sampling every output pixel is skipped.
  for (std::size_t i = 3; i < source.pixels.size(); i += 4) {
    if (source.pixels[i] < 255) {
      any_partial = true;
      break;
    }
  }
  if (!any_partial) return stats;
  stats.applied = true;
  if (rgba.size() != static_cast<std::size_t>(width) * height * 4) return stats;
  std::uint8_t* p = rgba.data();
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x, p += 4) {
      // Taking the minimum can only lower alpha: source 200 over output 255 gives 200, while
      // source 255 over output 90 leaves 90.
      const std::uint8_t b = std::min(sample_source_alpha(x, y, width, height, source), p[3]);
      if (b != p[3]) {
        p[3] = b;
        ++stats.alpha_limited;
      }
      // Tested apart from the alpha change, so pixels that arrived with alpha 0 lose their hidden
      // colour too. The counter takes in only those that had some.
      if (b == 0 && (p[0] != 0 || p[1] != 0 || p[2] != 0)) {
        p[0] = p[1] = p[2] = 0;
        ++stats.rgb_cleared;
      }
    }
  }
  return stats;
}

AiUpscalePostProcessResult post_process_ai_upscale_output(const std::string& source_path,
                                                          const std::string& output_path,
                                                          const ImageProcessingSettings& settings,
                                                          const AiUpscaleItemEffects& item_effects) {
  AiUpscalePostProcessResult result;
  const bool has_alpha = source_has_alpha(source_path);
  if (!has_alpha && !effects_wanted(settings)) return result;
  try {
    DecodedRgbaImage output = decode_image_rgba(output_path);
    if (has_alpha) {
      // A try block of its own: a source that cannot be decoded costs only the restore, and the
      // effects still run.
      try {
        const DecodedRgbaImage source = decode_image_rgba(source_path);
        result.restore = restore_source_alpha(output.pixels, output.width, output.height, source);
      } catch (const std::exception& e) {
        Logger::warn("AI upscale alpha restore skipped: ", e.what());
      } catch (...) {
        Logger::warn("AI upscale alpha restore skipped.");
      }
    }
    std::string error;
    // Required even when only the alpha restore is wanted. Returning here writes nothing, so alpha
    // restored in memory is dropped as well.
    if (!item_effects) {
      result.message = "AI upscale post-process failed: no item effects were given to the run.";
      return result;
    }
    if (!item_effects(output.pixels, output.width, output.height, settings, &result.effect, &error)) {
      result.message = "AI upscale post-process failed: " + error;
      return result;
    }
    if (!write_png_file(output_path, output.width, output.height, output.dpi, output.pixels, &error)) {
      result.message = "AI upscale post-process write failed: " + error;
      return result;
    }
    // Means that the file was rewritten, not that a pixel differs. After an earlier return the
    // restore and effect counts may be filled in although nothing was saved.
    result.changed = true;
    Logger::debug("AI upscale post-process: cleared_alpha=", result.effect.cleared_alpha,
                  ", source_alpha_limited=", result.restore.alpha_limited,
                  ", source_alpha_rgb_cleared=", result.restore.rgb_cleared,
                  ", knockout_cleared=", result.effect.knockout_cleared,
                  ", knockout_softened=", result.effect.knockout_softened,
                  ", halftone_opaque=", result.effect.halftone_opaque,
                  ", halftone_transparent=", result.effect.halftone_transparent, ".");
  } catch (const std::exception& e) {
    result.message = std::string("AI upscale post-process exception: ") + e.what();
  } catch (...) {
    result.message = "AI upscale post-process exception.";
  }
  return result;
}

}  // namespace qor
