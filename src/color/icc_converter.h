#pragma once

#include "settings/icc_settings.h"

#include <lcms2.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qor {

// Channel count and colorant names of an output profile.
struct OutputProfileInfo {
  std::int32_t channel_count = 0;
  std::vector<std::string> colorant_names;
  bool colorant_names_from_profile = false;  // at least one name came from a colorant table
};

// Converts 8-bit RGB (R,G,B) or CMYK (C,M,Y,K) pixels into the 4 to 12 ink
// channels of an output profile through one Little CMS transform. One thread
// at a time; not copyable. Every operation that can fail reports through its
// optional error text and never throws (except on memory exhaustion).
class IccConverter {
 public:
  IccConverter();
  ~IccConverter();
  IccConverter(const IccConverter&) = delete;
  IccConverter& operator=(const IccConverter&) = delete;

  void reset();
  bool init_rgb_to_output(const IccSettings& settings, std::string* error);
  bool init_cmyk_to_output(const IccSettings& settings, std::string* error);
  // Takes ownership of both handles. An output format of 0 is chosen from the
  // output profile's channel count.
  bool create_transform(cmsHPROFILE input, cmsHPROFILE output, std::int32_t kind, cmsUInt32Number input_format,
                        cmsUInt32Number output_format, const IccSettings& settings, std::string* error);
  // Converts pixel_count pixels; false (and nothing written) without a
  // transform or for 0 pixels.
  bool transform(const std::uint8_t* input, std::uint8_t* output, std::uint32_t pixel_count);

  // Read directly by callers.
  cmsHPROFILE input_profile_handle = nullptr;
  cmsHPROFILE output_profile_handle = nullptr;
  cmsHTRANSFORM transform_handle = nullptr;
  std::int32_t kind = 0;  // 0 RGB input, 1 CMYK input
  std::vector<std::uint8_t> input_profile_bytes;
  std::vector<std::uint8_t> output_profile_bytes;
  std::int32_t output_channels = 4;
  std::vector<std::string> colorant_names;
};

inline constexpr std::uint64_t kIccProfileSizeCap = 33554432;  // 32 MiB, inclusive

bool read_icc_profile_bytes(const std::string& path, std::vector<std::uint8_t>& bytes, std::string* error);
// The handle stays the caller's.
bool output_profile_channel_info(cmsHPROFILE profile, OutputProfileInfo& info, std::string* error);
bool read_output_profile_info(const std::string& path, OutputProfileInfo& info, std::string* error);
// Total area coverage in percent as Little CMS detects it.
bool read_output_profile_tac(const std::string& path, double& tac, std::string* error);
// "C", "M", "Y", "K", then "Profile channel <index + 1>".
std::string fallback_profile_channel_names(int index);
// Profile-free conversion: K = 255 - max(R,G,B), C/M/Y the rest relative to max.
void rgb_to_cmyk_simple(const std::uint8_t* rgb, std::uint8_t* cmyk, std::uint32_t pixel_count);

}  // namespace qor
