#pragma once

// The user's free-text inference device request and its canonical forms:
// "auto", "cpu", "gpu" (any qualifying GPU) or "gpu<n>" (that adapter only).

#include <cstdint>
#include <string>

namespace qor {

// Trims and lower-cases the request, then maps it onto one of the four forms;
// anything unrecognised (the empty text included) is "auto".
std::string normalize_gpu_device_request(const std::string& request);

// True for "gpu<n>", "gpu:<n>", "gpu_<n>", "gpu-<n>" and "gpu <n>" with a
// non-negative 32-bit decimal n (after trimming and lower-casing); index is
// set only on success.
bool parse_gpu_device_id(const std::string& request, std::int32_t& index);

// True when the normalised request names a GPU ("gpu" or "gpu<n>").
bool is_gpu_device_request(const std::string& request);

}  // namespace qor
