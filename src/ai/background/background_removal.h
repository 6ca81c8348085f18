#pragma once

// The one entry through which the system removes the background of an RGBA
// image, and the AI flow that turns a foreground probability plane into alpha.
// Nothing here throws for bad input: every failure is a result record.

#include <cstdint>
#include <string>
#include <vector>

#include "ai/background/background_removal_result.h"
#include "ai/background/background_removal_settings.h"

namespace qor {

// Chooses classical or AI removal by mode; auto decides from the border
// (classical at confidence 0.55 or more) and falls back to classical when AI
// removal fails.
BackgroundRemovalResult remove_background(const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                                          std::uint32_t height, BackgroundRemovalSettings settings);

// The BEN2 model's foreground probability of every pixel (raw, before any
// clean-up), through a provider made for this call.
BackgroundRemovalResult run_ben2_provider(const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                                          std::uint32_t height, BackgroundRemovalSettings settings);

// Hints, input alpha guard, mask and matte clean-up, alpha from probability
// and finishing, on a given probability plane (one float per pixel).
BackgroundRemovalResult remove_background_ai(const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                                             std::uint32_t height, BackgroundRemovalSettings settings,
                                             std::vector<float> probability, BackgroundRemovalMode method,
                                             const std::string& provider_id, const std::string& model_name,
                                             float border_confidence, const std::string& border_reason);

// A failed result carrying `message` as its error and only message.
BackgroundRemovalResult make_background_removal_failure(BackgroundRemovalMode method,
                                                        const BackgroundRemovalSettings& settings,
                                                        const std::string& message);

}  // namespace qor
