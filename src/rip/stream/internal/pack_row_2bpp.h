#pragma once

#include <cstddef>
#include <cstdint>

namespace qor {

// Packs one DropMap row into a print-file block: byte k holds dots 4k..4k+3
// in bits 7-6, 5-4, 3-2, 1-0 (low two bits of each code only); bytes from
// ceil(width / 4) up to stride are zero. stride must be >= ceil(width / 4).
void pack_row_2bpp(const std::uint8_t* codes, std::uint8_t* block, std::uint32_t width,
                   std::uint32_t stride);

// Plain per-dot form of the same packing; the reference the fast form is
// checked against.
void pack_row_2bpp_reference(const std::uint8_t* codes, std::uint8_t* block, std::uint32_t width,
                             std::uint32_t stride);

}  // namespace qor
