#pragma once

// One segmentation model for background removal and the conventions the
// session cache and inference apply to it. A plain value, copied freely.

#include <cstdint>
#include <string>

namespace qor {

struct AiModelDescriptor {
  std::string name;
  // "ben2" switches on the BEN2 input/output conventions and tiled refinement.
  std::string id;
  std::string model_path;
  std::string reserved_text;  // copied along, read by nothing
  std::string licence;
  std::string device = "auto";  // normalised device request
  // Used when the model's own input size is not fixed.
  std::uint32_t input_width = 1024;
  std::uint32_t input_height = 1024;
  std::string output_kind;
  bool model_file_present = false;
  bool configured = false;
};

// The BEN2 Base FP16 descriptor, its model resolved from `requested_model_path`
// (empty: the AI pack's model) and its device request normalised.
AiModelDescriptor ben2_model_descriptor(const std::string& requested_model_path, const std::string& device);

}  // namespace qor
