// The four one-shot operations for JPEG, BMP and WebP files, on the frame
// layer: each opens its own decoder by content and releases it before it
// returns or throws.

#include "imaging/wic/internal/wic_decode.h"

#include "imaging/raster_source.h"
#include "imaging/wic/internal/wic_frame.h"
#include "platform/memory_advice.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace qor {
namespace {

// A band of a whole decode: at most 1 MiB, so that it stays in cache between
// being cleared and being written, and at most 16 rows (one row of 4:2:0 JPEG
// blocks, what libjpeg decodes at a time).
constexpr std::uint32_t kWholeDecodeBandBytes = 1u << 20;
constexpr std::uint32_t kWholeDecodeBandRows = 16;

// `pixels` as the whole of `source` (width x height RGBA). A source that
// streams its rows is read band by band into storage reserved once: each band
// is cleared by resize just before the decoder writes it, while it is still in
// cache, instead of a pass over hundreds of MB that the decoder then fetches
// back from memory; the kernel clears the fresh pages on a core of its own,
// ahead of the decoder. Other sources get the whole buffer and one read.
bool decode_whole_source(WicBitmapSource& source, std::uint32_t width, std::uint32_t height,
                         const RasterBufferSize& size, std::vector<std::uint8_t>& pixels) {
  if (!source.streams_rows()) {
    assign_fresh_huge_bytes(pixels, static_cast<std::size_t>(size.total_bytes_u64));
    return source.copy_pixels({0, 0, width, height}, size.row_bytes, size.total_bytes, pixels.data());
  }
  reserve_fresh_huge_bytes(pixels, static_cast<std::size_t>(size.total_bytes_u64));
  const PagePrefault prefault(pixels.data(), static_cast<std::size_t>(size.total_bytes_u64));
  const std::uint32_t band = std::clamp<std::uint32_t>(kWholeDecodeBandBytes / size.row_bytes, 1, kWholeDecodeBandRows);
  for (std::uint32_t top = 0; top < height; top += band) {
    const std::uint32_t rows = std::min(band, height - top);
    const std::size_t at = std::size_t{top} * size.row_bytes;
    const std::uint32_t bytes = rows * size.row_bytes;
    pixels.resize(at + bytes);
    if (!source.copy_pixels({0, top, width, rows}, size.row_bytes, bytes, pixels.data() + at)) return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<WicBitmapSource> WicFrame::reduced_source(std::uint32_t, std::uint32_t) { return nullptr; }

void WicFrameHandles::release() {
  scaler.reset();
  frame.reset();
  com_initialized = false;
}

bool wic_copy_fits(std::uint32_t width, std::uint32_t height, const WicRect& r, std::uint32_t stride,
                   std::uint32_t size) {
  if (r.width == 0 || r.height == 0 || r.x >= width || r.y >= height || r.width > width - r.x ||
      r.height > height - r.y)
    return false;
  const std::uint64_t row = std::uint64_t{r.width} * 4;
  return stride >= row && std::uint64_t{stride} * (r.height - 1) + row <= size;
}

std::unique_ptr<WicFrame> open_wic_codec_frame(const std::string& path) {
  // Chosen by the first bytes, as WIC does, whatever the extension says.
  unsigned char head[12] = {};
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("WIC cannot open: " + path);
  in.read(reinterpret_cast<char*>(head), sizeof head);
  const std::streamsize got = in.gcount();
  in.close();
  if (got >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return open_jpeg_frame(path);
  if (got >= 2 && head[0] == 'B' && head[1] == 'M') return open_bmp_frame(path);
  if (got >= 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WEBP", 4) == 0)
    return open_webp_frame(path);
  throw std::runtime_error("WIC cannot open: " + path);
}

ImageProbeInfo open_wic_frame(const std::string& path, WicFrameHandles& handles, const WicFrameOpener& opener) {
  handles.release();
  if (windows_long_path(path).empty()) throw std::runtime_error("WIC path conversion failed: " + path);
  handles.frame = opener(path);
  if (!handles.frame) throw std::runtime_error("WIC cannot open: " + path);
  WicFrame& f = *handles.frame;
  ImageProbeInfo info;
  info.width = f.width();
  info.height = f.height();
  if (info.width == 0 || info.height == 0) {
    handles.release();
    throw std::runtime_error("Empty image: " + path);
  }
  info.has_alpha = f.has_alpha();
  double x = f.dpi_x();
  double y = f.dpi_y();
  if (!(x > 0.0)) x = 96.0;
  if (!(y > 0.0)) y = x;
  info.dpi_x = static_cast<float>(x);
  info.dpi_y = static_cast<float>(y);
  return info;
}

RasterBufferSize check_wic_decode_limits(std::uint32_t width, std::uint32_t height, const std::string& context) {
  // 512,000,000 RGBA pixels stay below 2^32 bytes, so the byte cap never binds.
  return check_raster_decode_limits(width, height, kWicDecodePixelCap, kWicDecodePixelCap * 4, context);
}

ImageProbeInfo probe_wic_info(const std::string& path) {
  WicFrameHandles h;
  return open_wic_frame(path, h);
}

DecodedRgbaImage decode_wic_rgba(const std::string& path) {
  WicFrameHandles h;
  const ImageProbeInfo info = open_wic_frame(path, h);
  const RasterBufferSize size = check_wic_decode_limits(info.width, info.height, "WIC full decode");
  DecodedRgbaImage out;
  out.width = info.width;
  out.height = info.height;
  out.dpi = info.dpi_x;
  out.has_alpha = info.has_alpha;
  if (!decode_whole_source(*h.frame, info.width, info.height, size, out.pixels))
    throw std::runtime_error("WIC CopyPixels failed");
  return out;
}

DecodedRgbaImage decode_wic_rgba_scaled(const std::string& path, int target, ImageProbeInfo* probe_out,
                                        int large_budget) {
  WicFrameHandles h;
  const ImageProbeInfo info = open_wic_frame(path, h);
  if (probe_out) *probe_out = info;
  const double f = scaled_decode_factor(info.width, info.height, target, large_budget != 0);
  auto side = [f](std::uint32_t v) {
    return static_cast<std::uint32_t>(std::max<long long>(1, std::llround(static_cast<double>(v) * f)));
  };
  const std::uint32_t w = side(info.width);
  const std::uint32_t hh = side(info.height);
  WicBitmapSource* source = h.frame.get();
  if (w != info.width || hh != info.height) {
    h.scaler = make_wic_scaler(*h.frame, w, hh,
                               large_budget == 2 ? WicInterpolation::nearest_neighbor : WicInterpolation::fant);
    source = h.scaler.get();
  }
  const RasterBufferSize size = check_wic_decode_limits(w, hh, "WIC scaled decode");
  DecodedRgbaImage out;
  out.width = w;
  out.height = hh;
  out.dpi = info.dpi_x;
  out.has_alpha = info.has_alpha;
  if (!decode_whole_source(*source, w, hh, size, out.pixels)) throw std::runtime_error("WIC CopyPixels (scaled) failed");
  return out;
}

AlphaCropRect scan_wic_alpha_bounds(const std::string& path) {
  WicFrameHandles h;
  const ImageProbeInfo info = open_wic_frame(path, h);
  if (!info.has_alpha) return {};
  if (info.width > kWicMaxRowPixels) throw std::runtime_error("WIC alpha crop scan: image row is too wide");
  const std::uint32_t w = info.width;
  const std::uint32_t row_bytes = w * 4;
  const std::uint32_t band_rows = std::clamp<std::uint32_t>(kWicAlphaScanBandBytes / row_bytes, 1, info.height);
  std::vector<std::uint8_t> band(std::size_t{row_bytes} * band_rows, 0);
  std::uint32_t min_x = w, min_y = info.height, max_x = 0, max_y = 0;
  bool found = false;
  for (std::uint32_t top = 0; top < info.height; top += band_rows) {
    const std::uint32_t rows = std::min(band_rows, info.height - top);
    if (!h.frame->copy_pixels({0, top, w, rows}, row_bytes, static_cast<std::uint32_t>(band.size()), band.data()))
      throw std::runtime_error("WIC alpha crop scan: CopyPixels failed");
    for (std::uint32_t r = 0; r < rows; ++r) {
      const std::uint8_t* row = band.data() + std::size_t{r} * row_bytes;
      std::uint32_t first = w, last = 0;
      for (std::uint32_t x = 0; x < w; ++x) {
        if (row[std::size_t{x} * 4 + 3] == 0) continue;
        if (first == w) first = x;
        last = x;
      }
      if (first == w) continue;
      found = true;
      min_x = std::min(min_x, first);
      max_x = std::max(max_x, last);
      min_y = std::min(min_y, top + r);
      max_y = top + r;
    }
  }
  h.release();
  if (!found) return {};
  if (min_x == 0 && min_y == 0 && max_x + 1 == w && max_y + 1 == info.height) return {};
  return {min_x, min_y, max_x - min_x + 1, max_y - min_y + 1};
}

}  // namespace qor
