/*
 * Finds the bounding box of the pixels with content by one of three routes, chosen from the file
 * extension: a banded TIFF scan, the decode service's own bounds, or a full decode followed by a
 * scan of the pixels. The two scans here feed each hit to a Bounds accumulator, which turns the
 * extremes into a box at the end. An all-zero box stands for "leave the image uncropped", and it
 * is also the answer when an image has no channel to judge by.
 */
#include "rip/compose/alpha_crop_scan.h"

#include "core/ascii_text.h"
#include "imaging/image_decode_service.h"
#include "imaging/image_loader.h"
#include "imaging/tiff/tiff_reader.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace qor {
namespace {

constexpr std::uint64_t kBandBytes = 16777216;  // 16 MiB of samples per band

// Running bounds of the pixels with content.
struct Bounds {
  // The minima start at the top of the range and the maxima at 0, so the first add() sets all
  // four. Until then the values mean nothing, which is why box() tests `any` first.
  std::uint32_t min_x = UINT32_MAX, min_y = UINT32_MAX, max_x = 0, max_y = 0;
  bool any = false;
  void add(std::uint32_t x, std::uint32_t y) {
    any = true;
    min_x = std::min(min_x, x);
    max_x = std::max(max_x, x);
    min_y = std::min(min_y, y);
    max_y = std::max(max_y, y);
  }
  AlphaCropBox box(std::uint32_t w, std::uint32_t h) const {
    if (!any) return {};
    // Both extremes are inclusive, hence the + 1: columns 3 to 7 give a width of 5.
    AlphaCropBox b{min_x, min_y, max_x - min_x + 1, max_y - min_y + 1};
    if (b.x == 0 && b.y == 0 && b.width == w && b.height == h) return {};
    return b;
  }
};

// The extension of the file name, lower-cased; an alternate-stream suffix
// after ":" is not part of it, and a name that is only a leading dot has none.
std::string crop_scan_extension(const std::string& path) {
  // The folder part goes first, so a dot in a folder name is never taken for the start of an
  // extension.
  const std::size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::size_t colon = name.find(':');
  if (colon != std::string::npos) name.resize(colon);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  std::string ext = to_lower_ascii(name.substr(dot));
  return ext;
}

AlphaCropBox scan_tiff(const std::string& path) {
  TiffReader reader;
  reader.open(path);
  const TiffMeta meta = reader.meta();
  const std::uint32_t w = meta.width;
  const std::uint32_t h = meta.height;
  const std::uint32_t s = meta.samples_per_pixel;
  if (w == 0 || h == 0 || s == 0) return {};
  int white = -1;
  int alpha = -1;
  for (const ImageChannel& ch : meta.channels) {
    // The first channel of each role wins, and an index outside the pixel is passed over because
    // it would read into the next pixel.
    if (ch.role == ImageChannelRole::white && white < 0 && ch.sample_index < s) white = ch.sample_index;
    if (ch.role == ImageChannelRole::alpha && alpha < 0 && ch.sample_index < s) alpha = ch.sample_index;
  }
  if (white < 0 && alpha < 0) return {};
  // Samples are read as one byte each, so a row takes width times samples bytes.
  const std::uint64_t row_bytes = static_cast<std::uint64_t>(w) * s;
  if (row_bytes == 0) throw std::runtime_error("TIFF alpha crop scan: row size overflow");
  // Limits how much is decoded at once. At 10000 pixels of 5 samples a row takes 50000 bytes, so a
  // band holds 335 rows; a row larger than the whole budget still gets a band of 1.
  const std::uint32_t band = static_cast<std::uint32_t>(
      std::clamp<std::uint64_t>(kBandBytes / row_bytes, 1, h));
  // The White channel is stored inverted: 255 means no white ink.
  const bool use_white = white >= 0;
  // White takes precedence over alpha when the file has both.
  const std::size_t index = static_cast<std::size_t>(use_white ? white : alpha);
  Bounds bounds;
  for (std::uint32_t start = 0; start < h; start += band) {
    const std::uint32_t rows = std::min(band, h - start);
    const std::vector<std::uint8_t> data = reader.read_rows(start, rows);
    if (data.size() < row_bytes * rows) throw std::runtime_error("TIFF alpha crop scan: decoded row band is truncated");
    for (std::uint32_t r = 0; r < rows; ++r) {
      const std::uint8_t* row = data.data() + r * row_bytes;
      for (std::uint32_t x = 0; x < w; ++x) {
        const std::uint8_t v = row[static_cast<std::size_t>(x) * s + index];
        // `r` counts from the start of the band, so `start` is added to get the image row.
        if (use_white ? v != 255 : v != 0) bounds.add(x, start + r);
      }
    }
  }
  return bounds.box(w, h);
}

}  // namespace

AlphaCropBox scan_loaded_image_crop_box(const LoadedImage& image) {
  const std::uint32_t w = image.width;
  const std::uint32_t h = image.height;
  const std::size_t ch = image.channel_count;
  if (w == 0 || h == 0 || ch == 0) return {};
  const std::size_t n = static_cast<std::size_t>(w) * h;
  int alpha = -1;
  for (const ImageChannel& c : image.channels) {
    if (c.role == ImageChannelRole::alpha && c.sample_index < ch) {
      alpha = c.sample_index;
      break;
    }
  }
  Bounds bounds;
  // The size test guards the indexing below. An image without usable alpha, or with too few pixel
  // bytes for its dimensions, falls through to the white coverage.
  if (image.has_alpha && alpha >= 0 && image.pixels.size() >= n * ch) {
    for (std::size_t i = 0; i < n; ++i) {
      if (image.pixels[i * ch + static_cast<std::size_t>(alpha)] != 0) {
        // The index runs row by row: with a width of 1000, pixel 2050 is column 50 of row 2.
        bounds.add(static_cast<std::uint32_t>(i % w), static_cast<std::uint32_t>(i / w));
      }
    }
  } else if (image.white_coverage.size() >= n) {
    for (std::size_t i = 0; i < n; ++i) {
      // Here nonzero means white ink, the opposite of the inverted channel read in scan_tiff.
      if (image.white_coverage[i] != 0) bounds.add(static_cast<std::uint32_t>(i % w), static_cast<std::uint32_t>(i / w));
    }
  } else {
    return {};
  }
  return bounds.box(w, h);
}

AlphaCropBox scan_alpha_crop_box(const ImageLoadRequest& request) {
  const std::string ext = crop_scan_extension(request.source_path);
  // The extension arrives lower-cased and with its dot. This route and the next use only the path;
  // the rest of the request matters to the full decode alone.
  if (ext == ".tif" || ext == ".tiff") return scan_tiff(request.source_path);
  if (ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".bmp" || ext == ".webp") {
    const AlphaCropRect r = image_decode_service().alpha_bounds(request.source_path);
    return {r.x, r.y, r.width, r.height};
  }
  return scan_loaded_image_crop_box(load_image(request));
}

AlphaCropBox scan_alpha_crop_box_for_path(const std::string& path) {
  return scan_alpha_crop_box(ImageLoadRequest{path, 0});
}

}  // namespace qor
