#pragma once

// Asking the upscaler which Vulkan devices it sees, and ranking them by name.
// The answer is kept for the whole process per program and model folder.
// Nothing here throws.

#include "ai/upscale/ai_upscale_request.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qor {

struct VulkanGpuEntry {
  std::int32_t device_id = 0;  // the value for "-g"
  std::string name;
  std::int32_t preference_score = 0;  // lower is preferred
};

// Runs the upscaler once per program and model folder (an empty answer is
// asked again next time); sorted by score, then index.
std::vector<VulkanGpuEntry> probe_vulkan_gpus(const RealEsrganRuntime& runtime);

// Device lines "[<index> <name>]" of the upscaler's output, in the order
// printed, each index once. Throws std::out_of_range for an index beyond 32 bits.
std::vector<VulkanGpuEntry> parse_vulkan_gpu_lines(const std::string& text);

// 500 for NVIDIA names, 1000 otherwise; -350 for discrete AMD/Intel names,
// +500 for integrated ones.
std::int32_t gpu_name_preference_score(const std::string& name);

}  // namespace qor
