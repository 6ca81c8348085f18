/*
 * Ties a model descriptor to the shared session cache. Configuring settles the device and model
 * path, records whether the file is there, then asks the cache for a session and reports success
 * by whether one came back. Readiness looks at the disk again on each call, while availability
 * answers from the flags that configuring last stored.
 */
#include "ai/background/background_removal_provider.h"

#include "ai/background/ai_pack.h"
#include "ai/background/gpu_device_request.h"
#include "ai/background/onnx_session_cache.h"

namespace qor {

bool AiBackgroundRemovalProvider::is_ready() const {
  return descriptor_.configured && is_regular_file_path(descriptor_.model_path);
}

bool AiBackgroundRemovalProvider::configure(const std::string& model_path, const std::string& device_request,
                                            std::string& error) {
  if (!device_request.empty()) descriptor_.device = normalize_gpu_device_request(device_request);
  // An empty path keeps the one already in the descriptor, so a provider built with an override
  // can be configured without repeating it.
  descriptor_.model_path =
      resolve_ai_model_file(model_path.empty() ? descriptor_.model_path : model_path, kAiPackModelFileName);
  descriptor_.model_file_present = is_regular_file_path(descriptor_.model_path);
  descriptor_.configured = true;
  // The cache keeps the session for the later prediction.
  return get_cached_onnx_session(descriptor_, device_request, &error) != nullptr;
}

AiProviderAvailability AiBackgroundRemovalProvider::availability() const {
  AiProviderAvailability a;
  a.id = descriptor_.id;
  a.name = descriptor_.name;
  a.licence = descriptor_.licence;
  a.available = descriptor_.model_file_present && descriptor_.configured;
  a.reason = descriptor_.model_file_present ? "AI background removal runtime is not compiled in."
                                            : "AI background removal model file is missing.";
  return a;
}

Ben2Provider::Ben2Provider(const std::string& model_override)
    : AiBackgroundRemovalProvider(ben2_model_descriptor(model_override, "auto")) {}

}  // namespace qor
