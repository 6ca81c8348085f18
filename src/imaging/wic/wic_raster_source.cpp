// JPEG, BMP and WebP rows copied straight out of the decoder's frame, with a
// one-way fallback to one whole-image decode through the decode service
// after the first native failure.

#include "core/logger.h"
#include "imaging/image_decode_service.h"
#include "imaging/internal/raster_source_common.h"

#include <cstring>
#include <stdexcept>

namespace qor {
namespace {

constexpr std::uint64_t kMaxCopyBytes = 4294967295ull;

class WicRasterSource final : public RasterSource {
 public:
  WicRasterSource(const std::string& path, const WicFrameOpener& opener) {
    fill_raster_source_names(meta_, path);
    meta_.kind = ImageSourceKind::decoded_raster;
    meta_.page_index = 0;
    meta_.page_count = 1;
    const ImageProbeInfo info = image_decode_service().probe(path);
    meta_.width = info.width;
    meta_.height = info.height;
    meta_.dpi_x = info.dpi_x > 0.0f ? info.dpi_x : 96.0f;
    meta_.dpi_y = info.dpi_y > 0.0f ? info.dpi_y : meta_.dpi_x;
    meta_.channel_count = 4;
    meta_.is_rgb = true;
    meta_.has_alpha = info.has_alpha;
    meta_.channels = {{ImageChannelRole::none, "Red", 0},
                      {ImageChannelRole::none, "Green", 1},
                      {ImageChannelRole::none, "Blue", 2}};
    if (meta_.has_alpha) meta_.channels.push_back({ImageChannelRole::alpha, "Alpha", 3});
    open_decoder(opener ? opener : WicFrameOpener(open_wic_codec_frame));
  }

  const RasterSourceMeta& meta() const override { return meta_; }
  bool native_row_reads() const override { return native_ready_; }
  std::string read_strategy() const override {
    if (native_ready_) return "native WIC CopyPixels rows";
    if (!wic_error_.empty()) return "fallback full-image decode (" + wic_error_ + ")";
    return "fallback full-image decode (WIC native row reads not available)";
  }
  RasterSourceReadStats read_stats() const override { return stats_; }

  bool read_rows(std::uint32_t first, std::uint32_t count, std::vector<std::uint8_t>& out,
                 std::string* error) override {
    if (auto decided = begin_raster_row_read(meta_, stats_, first, count, out, error)) return *decided;
    if (native_ready_ && copy_native({0, first, meta_.width, count}, out, "WIC native row read overflow",
                                     "WIC CopyPixels row read failed"))
      return true;
    if (!load_full_image(error)) return false;
    const std::size_t row_bytes = std::size_t{meta_.width} * meta_.channel_count;
    out.assign(full_.begin() + static_cast<std::ptrdiff_t>(first * row_bytes),
               full_.begin() + static_cast<std::ptrdiff_t>((std::size_t{first} + count) * row_bytes));
    return true;
  }

  bool read_region(const RasterRegion& r, std::vector<std::uint8_t>& out, std::string* error) override {
    if (auto decided = begin_raster_region_read(meta_, stats_, r, out, error)) return *decided;
    if (native_ready_ && copy_native({r.x, r.y, r.width, r.height}, out, "WIC native region read overflow",
                                     "WIC CopyPixels region read failed"))
      return true;
    return crop_region_from_rows(*this, r, out, error);
  }

 private:
  void open_decoder(const WicFrameOpener& opener) {
    // No COM apartment or imaging factory exists here; the path check and
    // the decoder are the steps that can fail.
    if (windows_long_path(meta_.source_path).empty()) {
      wic_error_ = "WIC path conversion failed";
      return;
    }
    try {
      frame_ = opener(meta_.source_path);
    } catch (const std::exception&) {
      frame_.reset();
    }
    // A frame of another size than the probe saw is not the image this
    // source describes.
    if (!frame_ || frame_->width() != meta_.width || frame_->height() != meta_.height) {
      frame_.reset();
      wic_error_ = "WIC decoder open failed";
      return;
    }
    native_ready_ = true;
  }

  // One rectangle through the frame. A byte count past 32 bits switches to
  // the fallback silently, a failed copy with one warning; both for good.
  bool copy_native(const WicRect& rect, std::vector<std::uint8_t>& out, const char* overflow_text,
                   const char* failed_text) {
    const std::uint64_t stride = std::uint64_t{rect.width} * meta_.channel_count;
    const std::uint64_t size = stride * rect.height;
    if (stride > kMaxCopyBytes || size > kMaxCopyBytes) {
      wic_error_ = overflow_text;
      native_ready_ = false;
      return false;
    }
    out.resize(static_cast<std::size_t>(size));
    if (frame_->copy_pixels(rect, static_cast<std::uint32_t>(stride), static_cast<std::uint32_t>(size),
                            out.data()))
      return true;
    wic_error_ = failed_text;
    native_ready_ = false;
    Logger::log(LogLevel::warn, "RasterSource(WIC): ", wic_error_, "; switching to full-load fallback for ",
                meta_.source_path);
    return false;
  }

  bool load_full_image(std::string* error) {
    if (!full_.empty()) return true;
    try {
      DecodedRgbaImage d = image_decode_service().decode(meta_.source_path);
      if (d.pixels.empty()) return fail_raster_read(error, "WIC full decode produced empty image");
      // Rows are copied out by the geometry fixed at opening; a decode of
      // another size (the file changed underneath) is refused, not cached.
      if (d.width != meta_.width || d.height != meta_.height ||
          d.pixels.size() != std::uint64_t{meta_.width} * meta_.height * meta_.channel_count)
        return fail_raster_read(error,
                                "WIC full decode does not match the source geometry; the file changed since it was opened");
      full_ = std::move(d.pixels);
      ++stats_.full_decodes;
      return true;
    } catch (const std::exception& e) {
      return fail_raster_read(error, e.what());
    } catch (...) {
      return fail_raster_read(error, "unknown WIC decode error");
    }
  }

  RasterSourceMeta meta_;
  RasterSourceReadStats stats_;
  std::vector<std::uint8_t> full_;
  bool native_ready_ = false;
  std::string wic_error_;
  std::unique_ptr<WicFrame> frame_;
};

}  // namespace

std::shared_ptr<RasterSource> make_wic_raster_source(const std::string& path, const WicFrameOpener& opener) {
  return std::make_shared<WicRasterSource>(path, opener);
}

}  // namespace qor
