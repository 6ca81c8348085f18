/*
 * Fills one fixed BEN2 descriptor: the path is resolved before the presence flag is taken from it,
 * so a model that is not on disk still gives a configured descriptor, with model_file_present
 * false.
 */
#include "ai/background/ai_model_descriptor.h"

#include "ai/background/ai_pack.h"
#include "ai/background/gpu_device_request.h"

namespace qor {

AiModelDescriptor ben2_model_descriptor(const std::string& requested_model_path, const std::string& device) {
  AiModelDescriptor d;
  d.name = "BEN2 Base FP16";
  d.id = "ben2";
  d.model_path = resolve_ai_model_file(requested_model_path, kAiPackModelFileName);
  d.licence = "MIT";
  d.device = normalize_gpu_device_request(device);
  d.input_width = 1024;
  d.input_height = 1024;
  d.output_kind = "probability_mask";
  d.model_file_present = is_regular_file_path(d.model_path);
  d.configured = true;
  return d;
}

}  // namespace qor
