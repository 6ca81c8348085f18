// PDF pages and Photoshop files are decoded once, when the source is opened,
// through the image loader; rows are then served from the cached pixels.

#include "imaging/image_loader.h"
#include "imaging/internal/raster_source_common.h"

#include <stdexcept>

namespace qor {
namespace {

// Owns the pixels of one image as interleaved rows of one byte per sample. They do not change
// after construction; of the members, only the read statistics are handed on to be updated by
// reads.
class CachedRasterSource final : public RasterSource {
 public:
  // The image is taken by value and emptied by the moves. The two texts are kept as bare pointers,
  // so they must outlive the source; the factories below pass string literals.
  CachedRasterSource(LoadedImage image, const char* strategy, const char* no_pixels)
      : strategy_(strategy), no_pixels_(no_pixels) {
    meta_.source_path = std::move(image.source_path);
    meta_.absolute_path = std::move(image.absolute_path);
    meta_.file_name = std::move(image.file_name);
    meta_.sanitized_name = std::move(image.sanitized_name);
    meta_.kind = image.kind;
    meta_.page_index = image.page_index;
    meta_.page_count = image.page_count;
    meta_.width = image.width;
    meta_.height = image.height;
    meta_.dpi_x = image.dpi_x;
    meta_.dpi_y = image.dpi_y;
    meta_.channel_count = image.channel_count;
    meta_.is_rgb = image.is_rgb;
    meta_.is_cmyk = image.is_cmyk;
    meta_.is_grayscale = image.is_grayscale;
    meta_.has_alpha = image.has_alpha;
    meta_.spot_channels_inverted = false;
    meta_.channels = std::move(image.channels);
    pixels_ = std::move(image.pixels);
    // Counts the decode that happened before this object was made. An image without pixels leaves
    // the counter alone.
    if (!pixels_.empty()) stats_.full_decodes = 1;
  }

  const RasterSourceMeta& meta() const override { return meta_; }
  bool native_row_reads() const override { return true; }
  std::string read_strategy() const override { return strategy_; }
  RasterSourceReadStats read_stats() const override { return stats_; }

  bool read_rows(std::uint32_t first, std::uint32_t count, std::vector<std::uint8_t>& out,
                 std::string* error) override {
    // When the shared opening step already has an answer, success or failure, it is returned as it
    // is and nothing is copied here.
    if (auto decided = begin_raster_row_read(meta_, stats_, first, count, out, error)) return *decided;
    // Missing pixels are reported at the first read and not in the constructor, so the metadata of
    // such a source can still be asked for.
    if (pixels_.empty()) return fail_raster_read(error, no_pixels_);
    const std::uint64_t row_bytes = std::uint64_t(meta_.width) * meta_.channel_count;
    // Never copy past a buffer that does not hold the geometry it claims.
    if (pixels_.size() != row_bytes * meta_.height)
      return fail_raster_read(error, std::string(no_pixels_) + " matching its geometry");
    // With width 3 and 4 channels a row is 12 bytes, so first 2 and count 2 copy bytes 24 up to
    // 48. The sum is widened to 64 bits before adding, since first + count could wrap in 32 bits.
    out.assign(pixels_.begin() + static_cast<std::ptrdiff_t>(first * row_bytes),
               pixels_.begin() + static_cast<std::ptrdiff_t>((std::uint64_t(first) + count) * row_bytes));
    return true;
  }

  bool read_region(const RasterRegion& region, std::vector<std::uint8_t>& out, std::string* error) override {
    return read_region_through_rows(*this, stats_, region, out, error);
  }

 private:
  RasterSourceMeta meta_;
  RasterSourceReadStats stats_;
  std::vector<std::uint8_t> pixels_;
  const char* strategy_;
  const char* no_pixels_;
};

}  // namespace

// The file is decoded right here, so an unreadable file throws from this call and not from a later
// read.
std::shared_ptr<RasterSource> make_psd_raster_source(const std::string& path) {
  return std::make_shared<CachedRasterSource>(load_photoshop_image({path, 0}), "cached Photoshop raster row reads",
                                              "Photoshop raster source has no pixels");
}

// The page argument selects what is rendered, at 300 dpi. Decoding errors leave this call as
// exceptions.
std::shared_ptr<RasterSource> make_pdf_raster_source(const std::string& path, std::uint32_t page) {
  return std::make_shared<CachedRasterSource>(load_pdf_image({path, static_cast<std::int32_t>(page)}, page, 300.0f),
                                              "cached PDF raster row reads", "PDF raster source has no pixels");
}

// For an image that is already decoded. The pdf flag chooses just the strategy and error texts;
// the pixels are handled alike.
std::shared_ptr<RasterSource> make_raster_source_from_image(LoadedImage image, bool pdf) {
  return pdf ? std::make_shared<CachedRasterSource>(std::move(image), "cached PDF raster row reads",
                                                    "PDF raster source has no pixels")
             : std::make_shared<CachedRasterSource>(std::move(image), "cached Photoshop raster row reads",
                                                    "Photoshop raster source has no pixels");
}

}  // namespace qor
