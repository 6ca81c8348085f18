#pragma once

// WebP files written in code with libwebp: lossless (exact pixels, also under
// transparent ones) or lossy, from RGBA.

#include <cstdint>
#include <string>
#include <vector>

namespace qor::test {

// `rgba` holds width x height pixels. Lossless keeps every sample exactly.
// Throws std::runtime_error.
void write_webp_fixture(const std::string& path, std::uint32_t width, std::uint32_t height,
                        const std::vector<std::uint8_t>& rgba, bool lossless = true);

// An animation of width x height frames (each width x height x 4 bytes),
// lossless, 100 ms apart. Throws std::runtime_error.
void write_animated_webp_fixture(const std::string& path, std::uint32_t width, std::uint32_t height,
                                 const std::vector<std::vector<std::uint8_t>>& frames);

}  // namespace qor::test
