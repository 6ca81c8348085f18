#pragma once

// Shared by the TIFF reader's files; not part of the component's surface.

#include <cstdint>

namespace qor {

// a * b, or std::runtime_error "TiffReader: size overflow computing <what>".
std::uint64_t tiff_checked_mul(std::uint64_t a, std::uint64_t b, const char* what);

}  // namespace qor
