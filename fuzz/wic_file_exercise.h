#pragma once

// What the JPEG and WebP targets run on one input file: the codec's own frame
// (whole and partial copies, a rectangle that does not fit, its reduced
// source, both scalers), then the operations the loaders call (probe, whole
// and scaled decodes, the alpha crop scan, regions and bands of the row
// source). Every error a reader reports is expected; only crashes count.

#include "driver.h"

#include "imaging/raster_source.h"
#include "imaging/wic/internal/wic_decode.h"
#include "imaging/wic/internal/wic_frame.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace qor::fuzz {

inline void copy_from_source(WicBitmapSource& source) {
  const std::uint32_t w = source.width();
  const std::uint32_t h = source.height();
  if (w == 0 || h == 0 || std::uint64_t{w} * h > kMaxDecodePixels) return;
  std::vector<std::uint8_t> buffer(std::size_t{w} * h * 4);
  const auto size = static_cast<std::uint32_t>(buffer.size());
  source.copy_pixels(WicRect{0, 0, w, h}, w * 4, size, buffer.data());
  const WicRect middle{w / 3, h / 3, (w + 1) / 2, (h + 1) / 2};
  source.copy_pixels(middle, middle.width * 4, size, buffer.data());
  // Past the right edge, and a buffer one row short: both refused, nothing written outside.
  source.copy_pixels(WicRect{w - 1, 0, 2, 1}, 8, size, buffer.data());
  if (h > 1) source.copy_pixels(WicRect{0, 0, w, h}, w * 4, size - w * 4, buffer.data());
}

inline void exercise_codec_frame(std::unique_ptr<WicFrame> (*open)(const std::string&), const std::string& path) {
  std::unique_ptr<WicFrame> frame;
  try {
    frame = open(path);
  } catch (const std::exception&) {
    return;
  }
  (void)frame->has_alpha();
  (void)frame->dpi_x();
  (void)frame->dpi_y();
  const std::uint32_t w = frame->width();
  const std::uint32_t h = frame->height();
  if (w == 0 || h == 0 || std::uint64_t{w} * h > kMaxDecodePixels) return;
  try {
    copy_from_source(*frame);
  } catch (const std::exception&) {
  }
  try {
    if (auto reduced = frame->reduced_source(std::max<std::uint32_t>(1, w / 3), std::max<std::uint32_t>(1, h / 3))) {
      copy_from_source(*reduced);
    }
  } catch (const std::exception&) {
  }
  for (const WicInterpolation mode : {WicInterpolation::fant, WicInterpolation::nearest_neighbor}) {
    try {
      auto scaled = make_wic_scaler(*frame, std::max<std::uint32_t>(1, w / 2), std::max<std::uint32_t>(1, (h + 2) / 3),
                                    mode);
      copy_from_source(*scaled);
    } catch (const std::exception&) {
    }
  }
}

inline void exercise_wic_operations(const std::string& path) {
  ImageProbeInfo probe;
  try {
    probe = probe_wic_info(path);
  } catch (const std::exception&) {
    return;
  }
  if (std::uint64_t{probe.width} * probe.height > kMaxDecodePixels) return;
  try {
    decode_wic_rgba(path);
  } catch (const std::exception&) {
  }
  try {
    scan_wic_alpha_bounds(path);
  } catch (const std::exception&) {
  }
  for (const int budget : {0, 1, 2}) {
    try {
      decode_wic_rgba_scaled(path, 3, nullptr, budget);
    } catch (const std::exception&) {
    }
  }
  try {
    auto source = open_raster_source(ImageLoadRequest{path, 0});
    const RasterSourceMeta& m = source->meta();
    std::vector<std::uint8_t> rows;
    std::string error;
    source->read_region(RasterRegion{m.width / 3, m.height / 3, (m.width + 1) / 2, (m.height + 1) / 2}, rows, &error);
    const std::uint32_t band = std::max<std::uint32_t>(3, m.height / 64);
    for (std::uint32_t y = 0; y < m.height; y += band) {
      if (!source->read_rows(y, std::min(band, m.height - y), rows, &error)) break;
    }
  } catch (const std::exception&) {
  }
}

}  // namespace qor::fuzz
