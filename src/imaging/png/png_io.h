#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qor {

struct ImageProbeInfo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float dpi_x = 96.0f;
  float dpi_y = 96.0f;
  bool has_alpha = false;
};

// 8-bit RGBA, rows top to bottom; A = 255 where the file has no alpha.
struct DecodedRgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float dpi = 96.0f;
  bool has_alpha = false;
  std::vector<std::uint8_t> pixels;
};

// Smallest box holding every pixel with alpha != 0; all zero when there is
// nothing to crop.
struct AlphaCropRect {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct RasterBufferSize {
  std::uint32_t row_bytes = 0;
  std::uint32_t total_bytes = 0;
  std::uint64_t total_bytes_u64 = 0;
};

struct ScaledDecodeTarget {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t budget = 0;  // pixels
};

inline constexpr std::uint64_t kPngFullDecodePixelCap = 512000000ull;
inline constexpr std::uint64_t kPngFullDecodeByteCap = 2048000000ull;

// Throws std::runtime_error "<context>: ..." when a width x height RGBA buffer
// breaks the caps.
RasterBufferSize check_raster_decode_limits(std::uint32_t width, std::uint32_t height, std::uint64_t pixel_cap,
                                            std::uint64_t byte_cap, const std::string& context);

bool is_png_path(const std::string& path);

// The factor a scaled decode applies to both sides of a width x height image:
// the shorter side down to `target` (when positive and smaller), then within
// the pixel budget (64,000,000 when large, else 2,000,000), then the longer
// side within max(512, 4 x target) capped at 16384 (large) or 4096, or 512
// without a target. Never above 1.
double scaled_decode_factor(std::uint32_t width, std::uint32_t height, std::int32_t target, bool large_budget);

ImageProbeInfo probe_png_info(const std::string& path);
DecodedRgbaImage decode_png_rgba(const std::string& path);
// max_side <= 0: none given. large_budget raises the pixel budget and long-side limit.
DecodedRgbaImage decode_png_rgba_scaled(const std::string& path, std::int32_t max_side,
                                        ImageProbeInfo* probe_out, bool large_budget);
// Streams the rows once, holding one source row besides the result.
DecodedRgbaImage decode_png_rgba_scaled_streaming(const std::string& path, const ImageProbeInfo& probe,
                                                  const ScaledDecodeTarget& target);
std::vector<std::uint8_t> resample_rgba_nearest(const std::vector<std::uint8_t>& rgba, std::uint32_t src_w,
                                                std::uint32_t src_h, std::uint32_t dst_w, std::uint32_t dst_h);
AlphaCropRect scan_png_alpha_bounds(const std::string& path);

// Writes 8-bit RGBA with a pHYs chunk (dpi not finite or <= 0 counts as 96).
// The file is replaced only when the whole write succeeded. Never throws.
bool write_png_rgba(const std::string& path, std::uint32_t width, std::uint32_t height, float dpi,
                    const std::vector<std::uint8_t>& rgba, std::string* error);
bool write_png_file(const std::string& path, std::uint32_t width, std::uint32_t height, float dpi,
                    const std::vector<std::uint8_t>& rgba, std::string* error);

}  // namespace qor
