/*
 * Cuts the background out of an RGBA image and returns pixels, masks and statistics in one result.
 * remove_background picks the route: flat and manual modes go to the classical method, automatic
 * mode measures the border colours first, and otherwise run_ben2_provider supplies a probability
 * per pixel that remove_background_ai turns into alpha. Failures are reported in the result's
 * error text; in automatic mode a failed provider leads to the classical method, with the reasons
 * added as messages. The caller's pixels are not modified.
 */
#include "ai/background/background_removal.h"

#include <algorithm>
#include <utility>

#include "ai/background/background_removal_provider.h"
#include "ai/background/classical_removal.h"
#include "ai/background/matte_cleanup.h"
#include "ai/background/removal_mask.h"
#include "core/logger.h"

namespace qor {

namespace {

constexpr const char* kSizeMismatch = "RGBA buffer size does not match image dimensions.";
constexpr const char* kProbabilitySizeMismatch =
    "AI background removal probability mask size does not match image dimensions.";
constexpr const char* kNotConfigured =
    "AI background removal unavailable: local ONNX runtime/model is not configured.";
constexpr const char* kAutoFallback = "AI background removal unavailable; Auto used classical fallback.";
constexpr const char* kDefaultProvider = "ben2";
constexpr const char* kDefaultModel = "BEN2 Base FP16";

// The linear search keeps the messages in order of first appearance and drops empty texts.
void add_message_once(std::vector<std::string>& messages, const std::string& text) {
  if (text.empty() || std::find(messages.begin(), messages.end(), text) != messages.end()) return;
  messages.push_back(text);
}

}  // namespace

// The same text goes into `error` and `messages`, and no pixels are copied in, so a caller must
// check for success before using rgba.
BackgroundRemovalResult make_background_removal_failure(BackgroundRemovalMode method,
                                                        const BackgroundRemovalSettings& settings,
                                                        const std::string& message) {
  BackgroundRemovalResult result;
  result.method = method;
  result.min_edge_alpha = settings.min_edge_alpha;
  result.edge_choke_px = settings.edge_choke_px;
  result.error = message;
  result.messages = {message};
  return result;
}

// Only predicts: on success rgba is still the untouched input and the answer lies in
// `probability`. Disabled settings also succeed, but with no probability; remove_background deals
// with that case before it calls here.
BackgroundRemovalResult run_ben2_provider(const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                                          std::uint32_t height, BackgroundRemovalSettings settings) {
  settings = normalize_background_removal_settings(std::move(settings));
  BackgroundRemovalResult result;
  result.rgba = rgba;
  result.method = BackgroundRemovalMode::ai_ben2_base;
  result.edge_choke_px = settings.edge_choke_px;
  result.min_edge_alpha = settings.min_edge_alpha;
  if (!settings.enabled) {
    result.success = true;
    return result;
  }
  if (!background_rgba_size_valid(rgba.size(), width, height)) {
    result.error = kSizeMismatch;
    return result;
  }
  std::string error;
  // The provider lives for this call only; its session stays in the cache.
  Ben2Provider provider(settings.ai_model_path);
  if (!provider.configure(settings.ai_model_path, settings.device, error)) {
    return make_background_removal_failure(settings.mode, settings, error.empty() ? kNotConfigured : error);
  }
  // Fully transparent pixels carry no colour the model should see.
  std::vector<std::uint8_t> input = rgba;
  // Works on a copy, so the result keeps the colours of the original input.
  for (std::size_t i = 0; i + 3 < input.size(); i += 4) {
    if (input[i + 3] == 0) input[i] = input[i + 1] = input[i + 2] = 0;
  }
  std::vector<float> probability;
  error.clear();
  if (!provider.predict_mask(input, width, height, settings, probability, &error)) {
    return make_background_removal_failure(settings.mode, settings,
                                           error.empty() ? "AI background removal inference failed." : error);
  }
  if (probability.size() != static_cast<std::size_t>(width) * height) {
    result.error = "AI background removal probability mask size does not match image dimensions.";
    return result;
  }
  // A run in automatic mode is reported as ai_ben2_base, so the result names the method that was
  // really used.
  result.method = settings.mode != BackgroundRemovalMode::automatic ? settings.mode : BackgroundRemovalMode::ai_ben2_base;
  result.probability = std::move(probability);
  result.provider = provider.availability().id;
  result.model = provider.descriptor().name;
  result.success = true;
  return result;
}

// The probability comes by value because it is edited in place. Hints, thresholds and mask
// clean-up come first, then the alpha is written, and the statistics are taken last.
BackgroundRemovalResult remove_background_ai(const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                                             std::uint32_t height, BackgroundRemovalSettings settings,
                                             std::vector<float> probability, BackgroundRemovalMode method,
                                             const std::string& provider_id, const std::string& model_name,
                                             float border_confidence, const std::string& border_reason) {
  settings = normalize_background_removal_settings(std::move(settings));
  BackgroundRemovalResult result;
  result.method = method == BackgroundRemovalMode::automatic ? BackgroundRemovalMode::ai_ben2_base : method;
  result.rgba = rgba;
  result.provider = provider_id.empty() ? kDefaultProvider : provider_id;
  result.model = model_name.empty() ? kDefaultModel : model_name;
  result.edge_choke_px = settings.edge_choke_px;
  result.min_edge_alpha = settings.min_edge_alpha;
  result.border_confidence = border_confidence;
  result.border_reason = border_reason;
  if (!settings.enabled) {
    result.success = true;
    return result;
  }
  if (!background_rgba_size_valid(rgba.size(), width, height)) {
    result.error = kSizeMismatch;
    return result;
  }
  const std::size_t n = static_cast<std::size_t>(width) * height;
  if (probability.size() != n) {
    result.error = kProbabilitySizeMismatch;
    return result;
  }

  // Hints go in twice: here, so that the threshold and the clean-up steps work from them, and
  // again after the clean-up, which may have undone them.
  const std::size_t hinted = apply_hint_mask_to_probability(probability, settings, width, height);
  if (hinted > 0) Logger::info("Background removal hint mask applied: method=ai_probability pixels=", hinted);

  const bool hard = settings.alpha_mode == BackgroundEdgeMode::hard_binary;
  // Soft mode uses the low end of the ramp. A higher threshold would leave the ramp's faint pixels
  // out of the keep mask, and the final loop clears whatever that mask lacks. A NaN probability
  // fails the comparison below and is not kept.
  const float keep_threshold = hard ? settings.ai_threshold : settings.soft_alpha_low;
  std::vector<std::uint8_t> keep(n, 0);
  std::vector<std::uint8_t> removed(n, 0);
  std::uint64_t transparent_input = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (rgba[i * 4 + 3] == 0) {
      // Whatever the model says, a pixel that was transparent stays so.
      probability[i] = 0.0f;
      ++transparent_input;
    } else if (probability[i] >= keep_threshold) {
      keep[i] = 255;
    }
  }

  // The order matters. Holes are filled before the erosion, which would otherwise also eat outward
  // from the rim of each small hole and widen it. The largest component is chosen before the
  // erosion too, so a thin bridge that the erosion might cut still counts as connected.
  if (settings.remove_specks) remove_mask_specks(keep, width, height, settings.max_speck_pixels);
  if (settings.fill_holes) fill_mask_holes(keep, width, height, settings.max_hole_pixels);
  if (settings.keep_largest) keep_largest_mask_component(keep, width, height);
  erode_mask(keep, width, height, settings.edge_choke_px);
  const std::uint64_t matte_removed = cleanup_ai_matte(rgba, width, height, settings, keep, probability);
  // Hints win over every clean-up step.
  apply_hint_mask_to_mask(keep, &probability, settings, width, height);

  if (transparent_input > 0) {
    Logger::info("Background removal AI input alpha guard: transparent_pixels=", transparent_input);
  }
  if (matte_removed > 0) {
    Logger::debug("Background removal AI matte cleanup kept production output warning-free: removed=", matte_removed);
  }

  // The lower limit keeps the divisor above zero when both soft thresholds are equal. With
  // thresholds 0.2 and 0.8 a probability of 0.5 gives 0.3 / 0.6, so soft_edge_alpha receives 0.5.
  const float ramp = std::max(settings.soft_alpha_high - settings.soft_alpha_low, 0.0001f);
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t* px = result.rgba.data() + i * 4;
    // The keep mask has the last word over the model. Clearing the probability here makes the
    // returned probabilities agree with the masks, and `removed` is 255 exactly where `keep` is 0.
    if (keep[i] == 0) {
      removed[i] = 255;
      probability[i] = 0.0f;
    }
    const float p = probability[i];
    // The comparison p != p holds only for NaN, which std::clamp would hand back unchanged.
    const float v = p != p ? 0.0f : std::clamp(p, 0.0f, 1.0f);  // NaN counts as background
    std::uint8_t alpha = 0;
    if (hard) {
      alpha = v >= settings.ai_threshold ? 255 : 0;
    } else if (v >= settings.soft_alpha_high) {
      alpha = 255;
    } else if (v >= settings.soft_alpha_low) {
      alpha = soft_edge_alpha((v - settings.soft_alpha_low) / ramp, settings.min_edge_alpha);
    }
    px[3] = alpha;
    // Colour is cleared together with alpha, so the old background cannot show up again when the
    // pixels are later filtered or scaled.
    if (alpha == 0) px[0] = px[1] = px[2] = 0;
  }
  // Must come before the count and the alpha copy below, so that both describe the finished
  // pixels.
  finish_background_alpha(result.rgba, width, height, settings, &probability);
  result.alpha_stats =
      count_background_alpha(result.rgba, width, height, settings.alpha_mode, settings.min_edge_alpha);

  std::vector<std::uint8_t> alpha(n);
  for (std::size_t i = 0; i < n; ++i) alpha[i] = result.rgba[i * 4 + 3];
  // `keep` is copied into the layers here and moved into keep_mask on the next line; swapping the
  // two would leave an empty first layer.
  result.layers = {keep, std::move(alpha)};
  result.keep_mask = std::move(keep);
  result.removed_mask = std::move(removed);
  result.probability = std::move(probability);
  const auto& stats = result.alpha_stats;
  Logger::debug("Background removal result: method=", background_removal_mode_name(result.method),
                " provider=", result.provider, " model=", result.model, " alpha_zero=", stats.alpha_zero,
                " alpha_weak=", stats.alpha_weak, " alpha_edge=", stats.alpha_edge, " alpha_solid=", stats.alpha_solid,
                " min_edge_alpha=", result.min_edge_alpha);
  result.success = true;
  return result;
}

BackgroundRemovalResult remove_background(const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                                          std::uint32_t height, BackgroundRemovalSettings settings) {
  settings = normalize_background_removal_settings(std::move(settings));
  // Disabled settings return the input as it is, but its alpha is still counted so that the
  // statistics are filled.
  if (!settings.enabled) {
    BackgroundRemovalResult result;
    result.rgba = rgba;
    result.alpha_stats = count_background_alpha(rgba, width, height, settings.alpha_mode, settings.min_edge_alpha);
    result.success = true;
    return result;
  }
  if (!background_rgba_size_valid(rgba.size(), width, height)) {
    BackgroundRemovalResult result;
    result.rgba = rgba;
    result.error = kSizeMismatch;
    return result;
  }
  const BackgroundRemovalMode mode = settings.mode;
  if (mode == BackgroundRemovalMode::flat_background || mode == BackgroundRemovalMode::manual_color) {
    return remove_background_classical(rgba, width, height, settings, mode);
  }
  // Outside automatic mode this stays at its default values, which are then passed on as the
  // border confidence and reason of the AI result.
  BorderColorAnalysis analysis;
  if (mode == BackgroundRemovalMode::automatic) {
    analysis = analyze_border_colors(rgba, width, height, settings);
    // The limit is inclusive: a confidence of 0.55 takes the classical route without touching the
    // model, and 0.54 goes on to the provider.
    if (analysis.confidence >= 0.55f) {
      return remove_background_classical(rgba, width, height, settings, BackgroundRemovalMode::automatic, &analysis);
    }
  }
  // Settings are passed as a copy because either the AI step or the fallback needs them
  // afterwards.
  BackgroundRemovalResult provider = run_ben2_provider(rgba, width, height, settings);
  if (provider.success) {
    return remove_background_ai(rgba, width, height, std::move(settings), std::move(provider.probability),
                                provider.method, provider.provider, provider.model, analysis.confidence,
                                analysis.reason);
  }
  // A mode that asks for the model by choice gets the provider's failure back as it is; only
  // automatic mode may change the method.
  if (mode != BackgroundRemovalMode::automatic) return provider;

  // The border analysis made above is handed over again, this time with a confidence below the
  // limit.
  BackgroundRemovalResult fallback =
      remove_background_classical(rgba, width, height, settings, BackgroundRemovalMode::automatic, &analysis);
  add_message_once(fallback.messages, kAutoFallback);
  // Both sources are needed: a size error in the provider sets only `error`, while
  // make_background_removal_failure puts one text in both places. The duplicate check then keeps
  // that text once.
  add_message_once(fallback.messages, provider.error);
  for (const auto& message : provider.messages) add_message_once(fallback.messages, message);
  return fallback;
}

}  // namespace qor
