#pragma once

// The two input planes of the device-domain white choke, built from the
// composed colour planes of the area being ripped (one strip with its halo, or
// the whole sheet): where any colour ink lies, and which colour pixels are
// light enough for the adaptive choke to protect.

#include <cstdint>
#include <vector>

#include "settings/output_channels.h"

namespace qor {

using ComposedPlanes = std::vector<std::vector<std::uint8_t>>;

// With codes: the plane of the first entry equal to `code`; without codes: the
// plane at index `code`. nullptr when there is none or it holds fewer than n bytes.
const std::vector<std::uint8_t>* find_plane_by_channel_code(const ComposedPlanes& planes,
                                                            const std::vector<OutputChannelCode>& codes,
                                                            OutputChannelCode code, std::uint64_t n);

// The white plane the choke context reads: the composed white kept before the
// underbase (`white_mask`) when it holds n bytes, else the W plane of `planes`;
// nullptr when neither holds n bytes.
const std::uint8_t* choke_white_plane(const std::vector<std::uint8_t>& white_mask, const ComposedPlanes& planes,
                                      const std::vector<OutputChannelCode>& codes, std::uint64_t n);

// Per sample the largest value of the non-white colour planes; w * h bytes.
std::vector<std::uint8_t> build_occupancy_plane(const ComposedPlanes& planes,
                                                const std::vector<OutputChannelCode>& codes, std::uint32_t w,
                                                std::uint32_t h);
// The same into `out`, whose storage is reused.
void build_occupancy_plane(const ComposedPlanes& planes, const std::vector<OutputChannelCode>& codes,
                           std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t>& out);

// 255 where the CMYK colour's CIE L* is at least the threshold (0..100);
// all zero when one of C, M, Y, K is missing.
std::vector<std::uint8_t> build_lightness_mask(const ComposedPlanes& planes,
                                               const std::vector<OutputChannelCode>& codes, std::uint32_t w,
                                               std::uint32_t h, float threshold);
// The same, computing L* pixel by pixel: what the mask is tested against.
std::vector<std::uint8_t> build_lightness_mask_reference(const ComposedPlanes& planes,
                                                         const std::vector<OutputChannelCode>& codes,
                                                         std::uint32_t w, std::uint32_t h, float threshold);

}  // namespace qor
