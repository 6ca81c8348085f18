#pragma once

// Flat-background removal: the background colour comes from the image border
// (or the user's pick), every pixel within a L*a*b* distance of it goes, with
// a soft band along the kept outline. Also the border analysis that decides
// the automatic mode.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ai/background/background_removal_result.h"
#include "ai/background/background_removal_settings.h"

namespace qor {

using LabColor = std::array<float, 3>;

struct BorderSample {
  std::array<std::uint8_t, 3> color = {0, 0, 0};
  LabColor lab = {0.0f, 0.0f, 0.0f};
  std::uint64_t pixel_index = 0;
};

struct BorderColorAnalysis {
  std::array<std::uint8_t, 3> color = {255, 255, 255};
  LabColor lab = {0.0f, 0.0f, 0.0f};
  float confidence = 0.0f;
  float dominant_fraction = 0.0f;
  float p95_distance = 0.0f;
  float tolerance = 18.0f;
  std::string reason;
};

// CIE L*a*b* (D65) of an 8-bit sRGB colour, in single precision.
LabColor srgb_to_lab(const std::array<std::uint8_t, 3>& rgb);
// CIE76 colour difference: the Euclidean distance in L*a*b*.
float lab_distance(const LabColor& a, const LabColor& b);
// The value at floor(p / 100 * (n - 1)) of the sorted list; 0 when empty. May reorder.
float percentile_of(std::vector<float>& values, float p);

// Width of the sampled border ring: 3 % of the shorter side, 1..12 pixels.
std::int32_t border_band_width(std::uint32_t width, std::uint32_t height);
// Whether the sample mode selects pixel (x, y) for border sampling.
bool border_pixel_selected(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height,
                           std::int32_t band, BackgroundSampleMode mode);

std::vector<BorderSample> collect_border_samples(const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                                                 std::uint32_t height, const BackgroundRemovalSettings& settings);
// Sample indexes per colour bin, the bin key being the colour at 5 bits per
// channel (R << 10 | G << 5 | B), in ascending key order.
std::map<std::uint32_t, std::vector<std::size_t>> bin_border_samples(const std::vector<BorderSample>& samples);
// Per-channel medians (index n / 2 of the sorted values) of the listed samples.
std::array<std::uint8_t, 3> median_sample_color(const std::vector<BorderSample>& samples,
                                                const std::vector<std::size_t>& members);

BorderColorAnalysis analyze_border_colors(const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                                          std::uint32_t height, const BackgroundRemovalSettings& settings);

// Expects normalised settings.
BackgroundRemovalResult remove_background_classical(const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                                                    std::uint32_t height, const BackgroundRemovalSettings& settings,
                                                    BackgroundRemovalMode method,
                                                    const BorderColorAnalysis* prepared = nullptr);

}  // namespace qor
