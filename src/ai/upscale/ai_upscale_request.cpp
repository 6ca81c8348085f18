/*
 * Answers the questions that come before an upscale run: whether the image needs it, which scale
 * fits the size limits, which models to try and where results are cached. The decision compares
 * the print density with a threshold, while the scale choice makes an output plan for one scale
 * after another until one fits. Refusals come back as text for the caller to show or log, not as
 * exceptions. The functions keep no state between calls.
 */
#include "ai/upscale/ai_upscale_request.h"

#include "core/format_text.h"
#include "imaging/image_front.h"
#include "settings/rip_settings_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <system_error>

namespace qor {

AiUpscaleDecision decide_ai_upscale(const AiUpscaleDecisionInput& input) {
  AiUpscaleDecision out;
  const ImageProcessingSettings settings = normalize_image_processing_settings(input.settings);
  // A forced request overrides the disabled setting and, further down, the threshold. It does not
  // skip the checks for missing sizes and unusable density, which come before the forced return.
  if (!settings.ai_upscale_enabled && !input.forced) {
    out.reason = "AI upscale disabled.";
    return out;
  }
  // Written so that a NaN print size passes and is caught as an invalid dpi.
  if (input.source_width_px == 0 || input.source_height_px == 0 || input.print_width_in <= 0.0 ||
      input.print_height_in <= 0.0) {
    out.reason = "Missing source pixels or print size.";
    return out;
  }
  const double height_ratio = static_cast<double>(input.source_height_px) / input.print_height_in;
  const double width_ratio = static_cast<double>(input.source_width_px) / input.print_width_in;
  // The axis with fewer pixels per inch decides. An image of 1200 x 1800 px printed at 4 x 12 in
  // has 300 and 150, so its effective value is 150.
  out.effective_dpi = height_ratio < width_ratio ? height_ratio : width_ratio;
  // An infinite print side passes the size test above, gives a ratio of 0 and is refused here.
  if (!std::isfinite(out.effective_dpi) || out.effective_dpi <= 0.0) {
    out.reason = "Invalid effective DPI.";
    return out;
  }
  if (input.forced) {
    out.upscale = true;
    out.reason = "Forced AI upscale.";
    return out;
  }
  if (out.effective_dpi < static_cast<double>(settings.ai_upscale_below_dpi)) {
    out.upscale = true;
    out.reason = "Effective DPI is below threshold.";
    return out;
  }
  out.reason = "Effective DPI is at or above threshold.";
  return out;
}

std::string format_megapixels(std::uint64_t pixels) {
  // "%.1f" of the quotient, without the LC_NUMERIC that snprintf follows.
  return format_fixed(static_cast<double>(pixels) / 1'000'000.0, 1) + " MP";
}

AiUpscaleOutputPlan plan_ai_upscale_output(std::uint32_t width, std::uint32_t height, std::int32_t scale,
                                           std::uint64_t max_pixels, std::uint32_t max_side) {
  AiUpscaleOutputPlan plan;
  // A limit of 0 selects the default, so it cannot be used to forbid output.
  plan.max_output_pixels = max_pixels == 0 ? kDefaultAiUpscaleMaxOutputPixels : max_pixels;
  plan.max_output_side_px = max_side == 0 ? kDefaultAiUpscaleMaxOutputSidePx : max_side;
  if (width == 0 || height == 0) {
    plan.message = "AI upscale source dimensions are missing.";
    return plan;
  }
  const std::uint64_t factor = scale > 1 ? static_cast<std::uint64_t>(scale) : 1U;
  const std::uint64_t out_w = static_cast<std::uint64_t>(width) * factor;
  const std::uint64_t out_h = static_cast<std::uint64_t>(height) * factor;
  // Tested in 64 bits before the narrowing casts. Beyond this point each side fits 32 bits, so the
  // product of the two cannot overflow 64 bits.
  if (out_w > 0xFFFFFFFFULL || out_h > 0xFFFFFFFFULL) {
    plan.message = "AI upscale output dimensions overflow the supported range.";
    return plan;
  }
  plan.output_width_px = static_cast<std::uint32_t>(out_w);
  plan.output_height_px = static_cast<std::uint32_t>(out_h);
  plan.output_pixels = out_w * out_h;
  // Sides and area are separate limits and both must hold: 5000 x 4000 px at scale 4 gives 20000 x
  // 16000 px, or 320.0 MP. The sizes stay in the plan after this refusal, and the message quotes
  // them.
  if (plan.output_width_px > plan.max_output_side_px || plan.output_height_px > plan.max_output_side_px ||
      plan.output_pixels > plan.max_output_pixels) {
    plan.message = "AI upscale output would be too large: " + std::to_string(plan.output_width_px) + "x" +
                   std::to_string(plan.output_height_px) + " (" + format_megapixels(plan.output_pixels) +
                   ") exceeds the safe limit of " + std::to_string(plan.max_output_side_px) + " px per side and " +
                   format_megapixels(plan.max_output_pixels) + ".";
    return plan;
  }
  plan.ok = true;
  return plan;
}

AiUpscaleScaleChoice choose_ai_upscale_scale(std::uint32_t width, std::uint32_t height, std::int32_t requested_scale,
                                             std::int32_t minimum_scale, std::uint64_t max_pixels,
                                             std::uint32_t max_side) {
  AiUpscaleScaleChoice choice;
  // The request is pulled into 1 to 4 and the minimum can never exceed it, so the loop runs at
  // least once. A request of 6 with a minimum of 0 tries 4, 3, 2 and 1.
  const std::int32_t hi = std::clamp<std::int32_t>(requested_scale, 1, 4);
  const std::int32_t lo = std::clamp<std::int32_t>(minimum_scale, 1, hi);
  std::string first_message;
  std::string last_message;
  // Largest scale first, so the first fit is the best one. For a 5000 x 100 px source and limits
  // of 16000 px per side and 100 MP, scale 4 fails at 20000 px, scale 3 passes at 15000 px, and
  // the choice is marked as reduced.
  for (std::int32_t s = hi; s >= lo; --s) {
    AiUpscaleOutputPlan plan = plan_ai_upscale_output(width, height, s, max_pixels, max_side);
    if (plan.ok) {
      choice.ok = true;
      choice.scale = s;
      choice.model = kDefaultAiUpscaleModel;
      choice.scale_reduced = s < hi;
      choice.plan = std::move(plan);
      return choice;
    }
    if (s == hi) first_message = plan.message;
    last_message = std::move(plan.message);
  }
  // The last message belongs to the smallest scale tried, so the error describes the smallest
  // output that was still refused.
  choice.error = !last_message.empty()    ? last_message
                 : !first_message.empty() ? first_message
                                          : std::string("AI upscale output would be too large.");
  return choice;
}

bool read_upscale_source_dimensions(const AiUpscaleRequest& request, std::uint32_t& width, std::uint32_t& height,
                                    std::string& error) {
  // Both sides must be given. If either is 0 the pair is read from the file, so a result never
  // mixes the two origins.
  if (request.source_width_px != 0 && request.source_height_px != 0) {
    width = request.source_width_px;
    height = request.source_height_px;
    return true;
  }
  try {
    const ImageProbeInfo info = probe_image_info(request.input_path);
    // Stored before the zero check, so after a false return the two outputs may have been
    // overwritten and must not be used.
    width = info.width;
    height = info.height;
    if (width != 0 && height != 0) return true;
    error = "AI upscale cannot read source dimensions.";
  } catch (const std::exception& e) {
    error = std::string("AI upscale cannot read source dimensions: ") + e.what();
  } catch (...) {
    error = "AI upscale cannot read source dimensions.";
  }
  return false;
}

std::vector<std::string> ai_upscale_model_candidates(const AiUpscaleRequest& request) {
  std::vector<std::string> models;
  models.push_back(request.model.empty() ? std::string(kDefaultAiUpscaleModel) : request.model);
  // The requested model stays first. The comparison keeps the default from being listed, and so
  // tried, twice.
  if (request.allow_default_model_fallback && models.front() != kDefaultAiUpscaleModel) {
    models.emplace_back(kDefaultAiUpscaleModel);
  }
  return models;
}

std::string ai_upscale_cache_dir() {
  try {
    const std::filesystem::path dir =
        std::filesystem::path(rip_settings_path()).parent_path() / "ai_upscale_cache";
    std::error_code ignored;
    // A failure to create the folder is ignored, so a returned path does not prove that the folder
    // exists.
    std::filesystem::create_directories(dir, ignored);
    return dir.string();
  } catch (...) {
    // Reached when building the path throws. This name is relative, so it resolves against the
    // working directory, and the folder is not created here.
    return "ai_upscale_cache";
  }
}

}  // namespace qor
