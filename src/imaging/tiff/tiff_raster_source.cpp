// TIFF rows served band by band through one open TiffReader, with a one-way
// fallback to a whole-image decode after the first native failure.

#include "core/logger.h"
#include "imaging/internal/raster_source_common.h"
#include "imaging/tiff/tiff_reader.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace qor {
namespace {

ImageChannel rgba_channel(ImageChannelRole role, const char* name, std::uint8_t sample) {
  ImageChannel c;
  c.role = role;
  c.name = name;
  c.sample_index = sample;
  return c;
}

std::vector<ImageChannel> rgb_channels(bool alpha) {
  std::vector<ImageChannel> out = {rgba_channel(ImageChannelRole::none, "Red", 0),
                                   rgba_channel(ImageChannelRole::none, "Green", 1),
                                   rgba_channel(ImageChannelRole::none, "Blue", 2)};
  if (alpha) out.push_back(rgba_channel(ImageChannelRole::alpha, "Alpha", 3));
  return out;
}

// Width is widened first so that the product is formed in 64 bits. Samples are one byte each, so
// this is also the sample count of a row.
std::uint64_t row_bytes_of(const RasterSourceMeta& m) { return std::uint64_t(m.width) * m.channel_count; }

// Gray samples repeated into R, G and B, followed by the alpha sample if any.
std::vector<std::uint8_t> expand_gray_rows(const TiffMeta& meta, std::uint32_t width, std::uint32_t rows,
                                           const std::vector<std::uint8_t>& samples) {
  const std::size_t spp = meta.samples_per_pixel;
  const std::uint64_t pixels = std::uint64_t(width) * rows;
  if (samples.size() != pixels * spp)
    throw std::runtime_error("RasterSource(TIFF): grayscale row buffer size mismatch");
  // The first alpha channel decides: if its sample index lies outside the pixel, the rows are
  // expanded without alpha and later channels are not tried.
  int alpha = -1;
  for (const auto& c : meta.channels)
    if (c.role == ImageChannelRole::alpha) {
      if (c.sample_index < spp) alpha = c.sample_index;
      break;
    }
  // A gray-alpha pixel (40, 200) becomes (40, 40, 40, 200), and a plain gray 40 becomes (40, 40,
  // 40). Further samples are dropped.
  const std::size_t out_cc = alpha >= 0 ? 4 : 3;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(pixels * out_cc));
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t* s = samples.data() + i * spp;
    std::uint8_t* d = out.data() + i * out_cc;
    d[0] = d[1] = d[2] = s[0];
    if (alpha >= 0) d[3] = s[alpha];
  }
  return out;
}

// Spot inks stored inverted become amounts (255 = full ink).
void invert_spot_channels(const RasterSourceMeta& meta, std::uint32_t rows, std::vector<std::uint8_t>& bytes) {
  const std::size_t cc = meta.channel_count;
  if (!meta.spot_channels_inverted || bytes.empty() || cc == 0) return;
  const std::uint64_t pixels = std::uint64_t(rows) * meta.width;
  if (bytes.size() < pixels * cc) return;
  for (const auto& c : meta.channels) {
    if (c.role != ImageChannelRole::spot || c.sample_index >= cc) continue;
    for (std::size_t i = 0; i < pixels; ++i) {
      auto& v = bytes[i * cc + c.sample_index];
      // For a byte, ~v equals 255 - v, so a stored 55 becomes an ink amount of 200.
      v = static_cast<std::uint8_t>(~v);
    }
  }
}

// Starts with native reads, or with a complete image if layer transparency was restored while
// opening. Once fallback_active_ is set it is not cleared, and rows are then sliced from full_,
// which is filled at most once.
class TiffRasterSource final : public RasterSource {
 public:
  explicit TiffRasterSource(const std::string& path) {
    fill_raster_source_names(meta_, path);
    meta_.kind = ImageSourceKind::tiff;
    meta_.page_index = 0;
    meta_.page_count = 1;
    reader_.open(path);
    tiff_ = reader_.meta();
    meta_.width = tiff_.width;
    meta_.height = tiff_.height;
    meta_.dpi_x = tiff_.dpi_x > 0.0f ? tiff_.dpi_x : 300.0f;
    meta_.dpi_y = tiff_.dpi_y > 0.0f ? tiff_.dpi_y : meta_.dpi_x;
    meta_.is_rgb = tiff_.is_rgb;
    meta_.is_cmyk = !tiff_.is_rgb && has_role(tiff_.channels, ImageChannelRole::cyan);
    meta_.is_grayscale = tiff_.is_grayscale;
    meta_.has_alpha = has_role(tiff_.channels, ImageChannelRole::alpha);
    meta_.spot_channels_inverted = tiff_.spot_channels_inverted;
    if (tiff_.is_grayscale) {
      // These values describe the rows handed out, not the file, and must agree with what
      // expand_gray_rows produces, since buffer sizes are computed from them.
      meta_.channel_count = meta_.has_alpha ? 4 : 3;
      meta_.channels = rgb_channels(meta_.has_alpha);
    } else {
      meta_.channel_count = tiff_.samples_per_pixel;
      meta_.channels = tiff_.channels;
    }
    std::vector<std::uint8_t> rgba;
    // This comes last because a restored layer overrides the channel description set above. The
    // size is compared with the geometry because read_rows will slice full_ by it.
    if (reader_.restore_photoshop_layer_transparency(tiff_, rgba) && !rgba.empty() &&
        rgba.size() == std::uint64_t(tiff_.width) * tiff_.height * 4) {
      meta_.channel_count = 4;
      meta_.is_rgb = true;
      meta_.is_cmyk = false;
      meta_.is_grayscale = false;
      meta_.has_alpha = true;
      meta_.channels = rgb_channels(true);
      full_ = std::move(rgba);
      preloaded_ = true;
      fallback_active_ = true;
      fallback_reason_ = "Photoshop TIFF private layer alpha";
      ++stats_.full_decodes;
    }
  }

  ~TiffRasterSource() override { reader_.close(); }

  const RasterSourceMeta& meta() const override { return meta_; }
  // This tells how the source was opened. After a later native failure it stays true, and
  // read_strategy reports the fallback.
  bool native_row_reads() const override { return !preloaded_; }
  std::string read_strategy() const override {
    return fallback_active_ ? "fallback full-image decode (" + fallback_reason_ + ")" : "native TIFF partial rows";
  }
  RasterSourceReadStats read_stats() const override { return stats_; }

  bool read_rows(std::uint32_t first, std::uint32_t count, std::vector<std::uint8_t>& out,
                 std::string* error) override {
    // An engaged result means the helper has already settled the request, and its value is
    // returned as it is.
    if (auto decided = begin_raster_row_read(meta_, stats_, first, count, out, error)) return *decided;
    if (!fallback_active_) {
      try {
        std::vector<std::uint8_t> rows = reader_.read_rows(first, count);
        if (tiff_.is_grayscale) rows = expand_gray_rows(tiff_, meta_.width, count, rows);
        // Inversion indexes bytes by meta_.channel_count, so it has to follow the gray expansion.
        // `out` is assigned only after both steps, so an exception on the way does not leave
        // half-converted rows in it.
        invert_spot_channels(meta_, count, rows);
        out = std::move(rows);
        return true;
      } catch (const std::exception& e) {
        fallback_reason_ = std::string("native row read failed: ") + e.what();
      } catch (...) {
        fallback_reason_ = "native row read failed: unknown error";
      }
      fallback_active_ = true;
      Logger::log(LogLevel::warn, "RasterSource(TIFF): ", fallback_reason_, "; switching to full-load fallback for ",
                  meta_.source_path);
    }
    // The call whose native read failed continues here, so its caller still gets the rows if the
    // full decode works.
    if (!load_full_image(error)) return false;
    const std::uint64_t row_bytes = row_bytes_of(meta_);
    // With 300 bytes per row, first 10 and count 5 select bytes 3000 up to 4500.
    out.assign(full_.begin() + static_cast<std::ptrdiff_t>(first * row_bytes),
               full_.begin() + static_cast<std::ptrdiff_t>((std::uint64_t(first) + count) * row_bytes));
    return true;
  }

  bool read_region(const RasterRegion& region, std::vector<std::uint8_t>& out, std::string* error) override {
    return read_region_through_rows(*this, stats_, region, out, error);
  }

 private:
  bool load_full_image(std::string* error) {
    // An empty full_ means nothing is loaded yet. A failed decode leaves it empty, so the next
    // read tries again.
    if (!full_.empty()) return true;
    try {
      std::vector<std::uint8_t> all = reader_.read_all();
      // The same conversions in the same order as in read_rows, so cached rows have the layout of
      // native ones.
      if (tiff_.is_grayscale) all = expand_gray_rows(tiff_, meta_.width, meta_.height, all);
      invert_spot_channels(meta_, meta_.height, all);
      if (all.empty()) return fail_raster_read(error, "TIFF full decode produced empty image");
      // Rows are copied out by the geometry fixed at opening; a decode of
      // another size (the file changed underneath) is refused, not cached.
      if (all.size() != row_bytes_of(meta_) * meta_.height)
        return fail_raster_read(error, "TIFF full decode does not match the source geometry; the file changed since it was opened");
      full_ = std::move(all);
      ++stats_.full_decodes;
      return true;
    } catch (const std::exception& e) {
      return fail_raster_read(error, e.what());
    } catch (...) {
      return fail_raster_read(error, "unknown TIFF decode error");
    }
  }

  RasterSourceMeta meta_;
  // The file's own sample layout, which expand_gray_rows needs; for grayscale files it differs
  // from meta_.
  TiffMeta tiff_;
  RasterSourceReadStats stats_;
  TiffReader reader_;
  std::vector<std::uint8_t> full_;
  bool preloaded_ = false;
  bool fallback_active_ = false;
  std::string fallback_reason_;
};

}  // namespace

std::shared_ptr<RasterSource> make_tiff_raster_source(const std::string& path) {
  return std::make_shared<TiffRasterSource>(path);
}

}  // namespace qor
