/*
 * Turns the raw listing of an adapter source into judged adapters and answers device requests from
 * them. The source is a process-wide function guarded by a mutex; enumerate_dxgi_adapters asks it
 * anew on each call, drops software renderers, applies the memory rule and marks at most one
 * preferred adapter. Candidate selection, labels and the availability check build on that list, so
 * a replaced source takes effect on the next call.
 */
#include "ai/background/gpu_adapters.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "ai/background/ai_pack.h"
#include "ai/background/gpu_device_request.h"
#include "ai/background/onnx_runtime_loader.h"
#include "core/logger.h"

namespace qor {

namespace {

// 2^31 bytes is exactly 2048 MB, and the comparison with it is inclusive. It must stay in step
// with the number in kBen2GpuVramRequirement, which users see.
constexpr std::uint64_t kBen2MinimumVram = std::uint64_t{1} << 31;
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

std::mutex& source_mutex() {
  static std::mutex m;
  return m;
}

// Hold source_mutex() while using the returned reference. The function-local static exists from
// its first use, whatever the order of static initialisation.
GpuAdapterSource& adapter_source() {
  static GpuAdapterSource source;
  return source;
}

// The source is copied under the lock but called after its release, so a slow source does not
// block others and one that calls set_gpu_adapter_source does not deadlock.
GpuAdapterListing read_adapters() {
  GpuAdapterSource source;
  {
    std::lock_guard<std::mutex> lock(source_mutex());
    source = adapter_source();
  }
  return source ? source() : GpuAdapterListing{};
}

// An empty function stands for the platform source, which is why read_adapters then yields an
// empty listing.
bool platform_adapter_source_answers() {
  std::lock_guard<std::mutex> lock(source_mutex());
  return !adapter_source();
}

}  // namespace

std::string gpu_request_refusal(const std::string& request, const std::vector<GpuAdapterInfo>& adapters) {
  // This platform has no GPU execution provider, so no adapter is ever listed.
  if (platform_adapter_source_answers()) return kNoGpuOnThisPlatform;
  std::int32_t index = -1;
  // A numbered request gets an answer about that adapter, any other the general memory rule. With
  // only adapter 0 listed, "gpu1" is reported as not available.
  if (parse_gpu_device_id(request, index)) {
    const auto it = std::find_if(adapters.begin(), adapters.end(), [&](const GpuAdapterInfo& a) { return a.index == index; });
    if (it == adapters.end()) return "Requested GPU device is not available.";
    return it->unavailable_reason.empty() ? kBen2GpuVramRequirement : it->unavailable_reason;
  }
  return std::string("No compatible GPU device is available. ") + kBen2GpuVramRequirement + ".";
}

void set_gpu_adapter_source(GpuAdapterSource source) {
  std::lock_guard<std::mutex> lock(source_mutex());
  adapter_source() = std::move(source);
}

std::string gpu_vendor_name(std::uint32_t vendor_id) {
  switch (vendor_id) {
    case 0x1002: return "AMD";
    case 0x10DE: return "NVIDIA";
    case 0x1414: return "Microsoft";
    case 0x8086: return "Intel";
    default: {
      char text[24];
      std::snprintf(text, sizeof text, "vendor 0x%X", vendor_id);
      return text;
    }
  }
}

std::vector<GpuAdapterInfo> enumerate_dxgi_adapters() {
  const GpuAdapterListing listing = read_adapters();
  std::vector<GpuAdapterInfo> adapters;
  for (const auto& d : listing.adapters) {
    if (d.software) continue;
    GpuAdapterInfo a;
    a.index = d.index;
    a.vendor_id = d.vendor_id;
    a.device_id = d.device_id;
    a.dedicated_video_memory = d.dedicated_video_memory;
    a.shared_system_memory = d.shared_system_memory;
    a.vendor = gpu_vendor_name(d.vendor_id);
    a.name = d.description.empty() ? a.vendor + " GPU " + std::to_string(d.index) : d.description;
    a.compatible = d.dedicated_video_memory >= kBen2MinimumVram;
    if (!a.compatible) {
      // Integer division rounds down, so an adapter one byte short of the limit is reported with
      // 2047 MB.
      a.unavailable_reason = std::string(kBen2GpuVramRequirement) +
                             "; detected dedicated_vram_mb=" + std::to_string(d.dedicated_video_memory / kMiB);
    }
    adapters.push_back(std::move(a));
  }
  std::int32_t preferred = -1;
  const auto named = std::find_if(adapters.begin(), adapters.end(),
                                  [&](const GpuAdapterInfo& a) { return a.index == listing.preferred_index; });
  // A listed system preference stands even when that adapter does not qualify; then no adapter is
  // marked high_performance. A preference for a skipped software renderer is not found here and
  // falls through to the search for the best one.
  if (listing.preferred_index >= 0 && named != adapters.end()) {
    preferred = named->index;
  } else {
    // No system preference: the best listed adapter, when it qualifies.
    const GpuAdapterInfo* best = nullptr;
    for (const auto& a : adapters) {
      // Qualifying adapters beat the others, then more dedicated memory wins. The strict
      // comparison keeps the earlier adapter on a tie: of 4096, 8192 and 8192 MB the second is
      // chosen.
      if (best == nullptr || (a.compatible && !best->compatible) ||
          (a.compatible == best->compatible && a.dedicated_video_memory > best->dedicated_video_memory)) {
        best = &a;
      }
    }
    if (best != nullptr && best->compatible) preferred = best->index;
  }
  for (auto& a : adapters) a.high_performance = a.compatible && a.index == preferred;
  return adapters;
}

std::vector<GpuAdapterInfo> list_gpu_adapters() { return enumerate_dxgi_adapters(); }

// An adapter with 8192 MB that is preferred reads "gpu0 <name> (8192 MB VRAM, high performance)".
// Zero memory leaves the figure out, and a disqualified adapter has its reason appended.
std::string gpu_adapter_label(const GpuAdapterInfo& a) {
  std::string label = "gpu" + std::to_string(a.index) + " " + a.name;
  if (a.dedicated_video_memory != 0) {
    label += " (" + std::to_string(a.dedicated_video_memory / kMiB) + " MB VRAM" +
             (a.high_performance ? ", high performance" : "") + ")";
  } else if (a.high_performance) {
    label += " (high performance)";
  }
  if (!a.compatible && !a.unavailable_reason.empty()) label += " - unavailable: " + a.unavailable_reason;
  return label;
}

std::string describe_gpu_adapters(const std::vector<GpuAdapterInfo>& adapters) {
  if (adapters.empty()) return "none";
  std::string text;
  for (const auto& a : adapters) {
    if (!text.empty()) text += "; ";
    text += gpu_adapter_label(a);
  }
  return text;
}

std::vector<std::int32_t> gpu_candidate_indices(const std::string& request) {
  const std::string normalised = normalize_gpu_device_request(request);
  const auto adapters = enumerate_dxgi_adapters();
  std::int32_t index = -1;
  // A numbered request yields at most that one adapter and never falls back to another. Requests
  // without a number take the general list below: the preferred adapter first, then the other
  // qualifying ones in listing order.
  if (parse_gpu_device_id(normalised, index)) {
    const auto it = std::find_if(adapters.begin(), adapters.end(), [&](const GpuAdapterInfo& a) { return a.index == index; });
    if (it != adapters.end() && !it->compatible) return {};
    return {index};  // an adapter that is not listed is still offered by its index
  }
  std::vector<std::int32_t> candidates;
  for (const auto& a : adapters) {
    if (a.high_performance) candidates.push_back(a.index);
  }
  for (const auto& a : adapters) {
    if (a.compatible && !a.high_performance) candidates.push_back(a.index);
  }
  return candidates;
}

bool select_background_removal_gpu(const std::string& request, std::string* error) {
  if (error != nullptr) error->clear();
  const std::string normalised = normalize_gpu_device_request(request);
  // "auto" and "cpu" succeed without looking at the adapters, since neither insists on a GPU.
  if (!is_gpu_device_request(normalised)) return true;
  if (!gpu_candidate_indices(normalised).empty()) return true;
  if (error == nullptr) return false;
  *error = gpu_request_refusal(normalised, enumerate_dxgi_adapters());
  return false;
}

bool background_removal_gpu_available() {
  try {
    // The steps run from pack status to runtime loading to adapters, and each failure ends the
    // check, so nothing is loaded unless the pack reports itself installed with a directory.
    const AiPackStatus status = query_ai_pack_status("");
    if (!status.installed || !status.runtime_available || status.pack_dir.empty()) return false;
    std::string error;
    if (!load_ai_pack_onnx_runtime(status.pack_dir, &error)) {
      Logger::warn("Background removal Windows ML GPU runtime unavailable: ", error);
      return false;
    }
    const auto adapters = enumerate_dxgi_adapters();
    static std::mutex logged_mutex;
    static bool logged = false;
    {
      // Checking and setting the flag under one lock keeps two simultaneous first calls from both
      // logging.
      std::lock_guard<std::mutex> lock(logged_mutex);
      if (!logged) {
        logged = true;
        Logger::info("Background removal GPU devices: ", describe_gpu_adapters(adapters));
      }
    }
    return std::any_of(adapters.begin(), adapters.end(), [](const GpuAdapterInfo& a) { return a.compatible; });
  } catch (...) {
    return false;  // the GPU status is a question, never a failure
  }
}

}  // namespace qor
