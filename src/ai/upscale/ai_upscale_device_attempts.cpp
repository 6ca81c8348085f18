/*
 * Builds the ordered list of devices that an upscale run tries. An index in the request settles
 * the list alone. Otherwise, when probing or the gpu device is asked for, candidates are appended
 * in falling priority: configured index, environment list, probed devices. Repeats are dropped on
 * insertion, so a device keeps its earliest place, and a final fallback keeps the list from being
 * empty.
 */
#include "ai/upscale/ai_upscale_device_attempts.h"

#include "ai/upscale/vulkan_gpu_probe.h"
#include "core/logger.h"
#include "core/text_encoding.h"

#include <algorithm>

namespace qor {
namespace {

// The way std::stoi reads a piece: leading white space, an optional sign,
// digits, anything after them ignored. False when no number fits 32 bits.
bool parse_leading_int(std::string_view piece, std::int32_t& value) {
  std::size_t i = 0;
  while (i < piece.size() && (piece[i] == ' ' || (piece[i] >= '\t' && piece[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < piece.size() && (piece[i] == '+' || piece[i] == '-')) {
    negative = piece[i] == '-';
    ++i;
  }
  const std::size_t digits_begin = i;
  while (i < piece.size() && piece[i] >= '0' && piece[i] <= '9') ++i;
  if (i == digits_begin) return false;
  // Magnitude first, so "-2147483648" fits like it does for stoi.
  std::uint64_t magnitude = 0;
  for (std::size_t k = digits_begin; k < i; ++k) {
    magnitude = magnitude * 10 + static_cast<std::uint64_t>(piece[k] - '0');
    // Leaving here also keeps the accumulator far from 64-bit overflow, however many digits the
    // piece has.
    if (magnitude > 2'147'483'648ULL) return false;
  }
  if (!negative && magnitude > 2'147'483'647ULL) return false;
  value = negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude))
                   : static_cast<std::int32_t>(magnitude);
  return true;
}

AiUpscaleDeviceAttempt unpinned_attempt() { return AiUpscaleDeviceAttempt{}; }

}  // namespace

void add_pinned_device_attempt(std::vector<AiUpscaleDeviceAttempt>& attempts, std::int32_t gpu_id,
                               const std::string& name) {
  if (gpu_id < 0) return;
  // The first entry for an index wins. A probed device that is already pinned is dropped together
  // with its name, so it is shown as "gpu1" without a name in brackets.
  const bool present = std::any_of(attempts.begin(), attempts.end(), [gpu_id](const AiUpscaleDeviceAttempt& a) {
    return a.pinned && a.gpu_id == gpu_id;
  });
  if (present) return;
  attempts.push_back(AiUpscaleDeviceAttempt{gpu_id, true, name});
}

std::vector<std::int32_t> ai_upscale_gpu_ids_from_env() {
  std::vector<std::int32_t> ids;
  std::string value;
  try {
    value = get_environment_utf8(kAiUpscaleGpuIdEnv);
  } catch (...) {
    return ids;  // an unreadable value counts as unset
  }
  if (value.empty()) return ids;
  std::size_t start = 0;
  // The <= also visits the empty piece after a trailing comma, which the parser rejects. "1,
  // 1x,-2,3" yields 1 and 3: the second piece repeats 1 and the third is negative.
  while (start <= value.size()) {
    std::size_t end = value.find(',', start);
    if (end == std::string::npos) end = value.size();
    std::int32_t id = 0;
    if (parse_leading_int(std::string_view(value).substr(start, end - start), id) && id >= 0 &&
        std::find(ids.begin(), ids.end(), id) == ids.end()) {
      ids.push_back(id);
    }
    start = end + 1;
  }
  return ids;
}

std::vector<AiUpscaleDeviceAttempt> ai_upscale_device_attempts(const AiUpscaleRequest& request,
                                                               const ImageProcessingSettings& settings) {
  std::vector<AiUpscaleDeviceAttempt> attempts;
  if (request.gpu_id >= 0) {
    attempts.push_back(AiUpscaleDeviceAttempt{request.gpu_id, true, ""});
    return attempts;
  }
  const bool gpu_device = settings.ai_upscale_device == AiUpscaleDevice::gpu;
  if (request.auto_probe_gpus || gpu_device) {
    // A negative configured index adds nothing, so the list can still be empty after this block
    // even for the gpu device.
    if (gpu_device) add_pinned_device_attempt(attempts, settings.ai_upscale_gpu_id, "");
    for (const std::int32_t id : ai_upscale_gpu_ids_from_env()) add_pinned_device_attempt(attempts, id, "");
    for (const VulkanGpuEntry& device : probe_vulkan_gpus(request.runtime)) {
      add_pinned_device_attempt(attempts, device.device_id, device.name);
    }
  }
  // An empty list has three outcomes. Without the gpu setting it gets the unpinned attempt and a
  // warning; with gpu but no probing, the unpinned attempt silently; with gpu and probing, a
  // pinned attempt on index 0.
  if (!gpu_device && attempts.empty()) {
    Logger::warn("AI upscale Auto could not detect Vulkan GPUs; falling back to RealESRGAN unpinned auto device.");
    attempts.push_back(unpinned_attempt());
  }
  if (!request.auto_probe_gpus && attempts.empty()) attempts.push_back(unpinned_attempt());
  if (attempts.empty()) attempts.push_back(AiUpscaleDeviceAttempt{0, true, ""});
  return attempts;
}

std::string device_attempt_text(const AiUpscaleDeviceAttempt& attempt) {
  if (!attempt.pinned) return "auto";
  std::string text = "gpu" + std::to_string(attempt.gpu_id);
  if (!attempt.name.empty()) text += " (" + attempt.name + ")";
  return text;
}

}  // namespace qor
