#pragma once

// The ordered devices one upscale run tries: the request's own pin, else the
// settings, "ZELVO_AI_UPSCALE_GPU_ID" and the probe, else the upscaler's own choice.

#include "ai/upscale/ai_upscale_request.h"
#include "settings/image_processing_settings.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qor {

inline constexpr const char* kAiUpscaleGpuIdEnv = "ZELVO_AI_UPSCALE_GPU_ID";

struct AiUpscaleDeviceAttempt {
  std::int32_t gpu_id = -1;  // -1: the unpinned attempt
  bool pinned = false;       // true: "-g" gpu_id
  std::string name;          // from the probe, else empty
};

// Never empty. `settings` are the request's normalised settings.
std::vector<AiUpscaleDeviceAttempt> ai_upscale_device_attempts(const AiUpscaleRequest& request,
                                                               const ImageProcessingSettings& settings);

// Appends a pinned attempt unless the index is negative or already pinned.
void add_pinned_device_attempt(std::vector<AiUpscaleDeviceAttempt>& attempts, std::int32_t gpu_id,
                               const std::string& name);

// Comma-separated indices; pieces without a number, out of range, negative or
// repeated are skipped.
std::vector<std::int32_t> ai_upscale_gpu_ids_from_env();

// "gpu1 (NVIDIA GeForce RTX 3060)", "gpu0", "auto".
std::string device_attempt_text(const AiUpscaleDeviceAttempt& attempt);

}  // namespace qor
