#pragma once

// The machine's GPU adapters as background removal sees them: which qualify
// for the BEN2 model (2048 MB dedicated memory), which one the system prefers,
// their labels, and which adapters serve a device request. Linux offers no GPU
// execution provider, so the platform source lists no adapters; tests inject
// their own.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qor {

inline constexpr const char* kBen2GpuVramRequirement =
    "BEN2 Base FP16 GPU mode requires at least 2048 MB dedicated VRAM";
// The refusal of every GPU request while the platform source answers.
inline constexpr const char* kNoGpuOnThisPlatform = "No GPU is supported for background removal on this platform.";

struct GpuAdapterInfo {
  std::int32_t index = 0;
  std::uint32_t vendor_id = 0;
  std::uint32_t device_id = 0;
  std::uint64_t dedicated_video_memory = 0;
  std::uint64_t shared_system_memory = 0;
  std::string name;
  std::string vendor;
  bool high_performance = false;
  bool compatible = false;
  std::string unavailable_reason;
};

// What an adapter source reports of one adapter.
struct GpuAdapterDescription {
  std::int32_t index = 0;
  std::uint32_t vendor_id = 0;
  std::uint32_t device_id = 0;
  std::uint64_t dedicated_video_memory = 0;
  std::uint64_t shared_system_memory = 0;
  std::string description;
  bool software = false;  // software renderers are never listed
};

struct GpuAdapterListing {
  std::vector<GpuAdapterDescription> adapters;
  // The system's high-performance choice; -1 when the source names none.
  std::int32_t preferred_index = -1;
};

using GpuAdapterSource = std::function<GpuAdapterListing()>;

// Replaces the process-wide adapter source; an empty one restores the
// platform source (none on this platform).
void set_gpu_adapter_source(GpuAdapterSource source);

// "AMD", "NVIDIA", "Microsoft", "Intel", else "vendor 0x<ID>".
std::string gpu_vendor_name(std::uint32_t vendor_id);

std::vector<GpuAdapterInfo> enumerate_dxgi_adapters();
std::vector<GpuAdapterInfo> list_gpu_adapters();
std::string gpu_adapter_label(const GpuAdapterInfo& adapter);
// "none", or the labels joined with "; ".
std::string describe_gpu_adapters(const std::vector<GpuAdapterInfo>& adapters);

// Adapter indexes for a request, best first.
std::vector<std::int32_t> gpu_candidate_indices(const std::string& request);
// Whether the request can be served; the reason when not.
bool select_background_removal_gpu(const std::string& request, std::string* error = nullptr);
// Why a GPU request that has no candidates cannot be served: the platform's
// refusal while its source answers, else the adapter's or the memory rule.
std::string gpu_request_refusal(const std::string& request, const std::vector<GpuAdapterInfo>& adapters);

// Whether the installed AI pack's runtime loads and an adapter qualifies. The
// first answer that gets as far as the adapters logs them once per process.
bool background_removal_gpu_available();

}  // namespace qor
