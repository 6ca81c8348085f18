/*
 * Serves the rows of a PNG file as 8-bit RGBA through the RasterSource interface. The constructor
 * probes the header once, and the metadata it stores becomes the reference that later decodes are
 * compared with. A row request first passes the shared checks, then goes either to the forward
 * libpng reader or to the buffer of a full decode. Both paths throw or report through the error
 * text, and read_rows turns exceptions into a false result. The open reader, its row position and
 * the counters carry over from one read to the next, so the order of requests decides how much is
 * decoded again.
 */
#include "imaging/png/internal/png_internal.h"
#include "imaging/internal/raster_source_common.h"

#include <cstring>
#include <fstream>
#include <stdexcept>

namespace qor {
namespace {

// Serves rows by keeping one libpng reader open and decoding strictly
// forwards; a read behind the reader's position restarts it from the top and
// is counted so out-of-order callers show up in the strategy text.
//
// Interlaced files are the exception: their rows only exist once every Adam7
// pass is combined, so such a file is decoded whole (within the full-decode
// caps) on first use and served from that buffer.
class LibPngRasterSource final : public RasterSource {
 public:
  // Throws when the header cannot be read, so an existing object has usable dimensions.
  explicit LibPngRasterSource(const std::string& path) {
    const png_detail::PngHeader h = png_detail::probe_png_header(path);
    fill_raster_source_names(meta_, path);
    meta_.kind = ImageSourceKind::decoded_raster;
    meta_.page_index = 0;
    meta_.page_count = 1;
    meta_.width = h.width;
    meta_.height = h.height;
    // A density that is not positive falls back to 96 horizontally, and to the horizontal value
    // vertically.
    meta_.dpi_x = h.dpi_x > 0 ? h.dpi_x : 96.0f;
    meta_.dpi_y = h.dpi_y > 0 ? h.dpi_y : meta_.dpi_x;
    meta_.channel_count = 4;
    meta_.is_rgb = true;
    meta_.has_alpha = h.has_alpha;
    meta_.channels = {{ImageChannelRole::none, "Red", 0},
                      {ImageChannelRole::none, "Green", 1},
                      {ImageChannelRole::none, "Blue", 2}};
    // Rows carry four bytes per pixel even for an opaque file, whose fourth byte is the filler
    // 255; the alpha channel is listed just for files that have one.
    if (meta_.has_alpha) meta_.channels.push_back({ImageChannelRole::alpha, "Alpha", 3});
    interlaced_ = h.interlaced;
  }

  ~LibPngRasterSource() override { close_png_row_reader(); }

  const RasterSourceMeta& meta() const override { return meta_; }
  bool native_row_reads() const override { return !interlaced_; }

  std::string read_strategy() const override {
    if (interlaced_) return "fallback full-image decode (interlaced PNG)";
    if (reopen_count_ == 0) return "shared libpng streaming row reads";
    return "shared libpng streaming row reads (reopened " + std::to_string(reopen_count_) +
           " time(s) for non-sequential access)";
  }

  bool read_rows(std::uint32_t first, std::uint32_t count, std::vector<std::uint8_t>& out,
                 std::string* error) override {
    // A set result means the request is already settled and is returned as it is; an empty one
    // lets the decode go ahead.
    if (auto decided = begin_raster_row_read(meta_, stats_, first, count, out, error)) return *decided;
    try {
      return interlaced_ ? read_rows_from_full_decode(first, count, out, error)
                         : read_rows_streaming(first, count, out, error);
    } catch (const std::exception& e) {
      // After an exception the reader's position is unknown, so it is dropped and the next read
      // starts again from row 0.
      close_png_row_reader();
      return fail_raster_read(error, e.what());
    } catch (...) {
      close_png_row_reader();
      return fail_raster_read(error, "unknown PNG row decode error");
    }
  }

  bool read_region(const RasterRegion& region, std::vector<std::uint8_t>& out, std::string* error) override {
    return read_region_through_rows(*this, stats_, region, out, error);
  }

  RasterSourceReadStats read_stats() const override { return stats_; }

 private:
  // With rows 0 to 9 already read, next_row_ is 10: a request at 10 decodes directly, one at 15
  // first decodes and drops five rows, and one at 4 reopens the file and drops four.
  bool read_rows_streaming(std::uint32_t first, std::uint32_t count, std::vector<std::uint8_t>& out,
                           std::string* error) {
    if (reader_.is_open() && first < next_row_) {
      ++reopen_count_;
      open_png_row_reader();
    } else if (!reader_.is_open()) {
      open_png_row_reader();
    }
    if (first < next_row_) return fail_raster_read(error, "RasterSource(PNG): cannot seek backwards without reopen");
    static const char* kRowReadFailed = "RasterSource(PNG): libpng row read failed";
    if (first > next_row_) {
      std::vector<std::uint8_t> scratch(static_cast<std::size_t>(row_bytes_));
      // PNG rows can only be inflated in order, so skipped rows are decoded too; stride 0 makes
      // them overwrite one scratch row.
      if (!png_detail::png_guarded_read_rows(reader_.png(), scratch.data(), 0, first - next_row_)) {
        close_png_row_reader();
        return fail_raster_read(error, kRowReadFailed);
      }
      next_row_ = first;
    }
    // Equals row_bytes_, which was checked on opening, so libpng fills exactly one stride per row.
    const std::size_t stride = static_cast<std::size_t>(meta_.width) * meta_.channel_count;
    out.resize(stride * count);
    if (!png_detail::png_guarded_read_rows(reader_.png(), out.data(), stride, count)) {
      close_png_row_reader();
      return fail_raster_read(error, kRowReadFailed);
    }
    next_row_ += count;
    return true;
  }

  bool read_rows_from_full_decode(std::uint32_t first, std::uint32_t count, std::vector<std::uint8_t>& out,
                                  std::string*) {
    // An empty buffer means nothing has been decoded yet; a failed decode leaves it empty, so the
    // next call tries again.
    if (full_.empty()) {
      DecodedRgbaImage img = decode_png_rgba(meta_.source_path);
      // The file may have been replaced since the probe, and the slice below is computed from the
      // stored dimensions.
      if (img.width != meta_.width || img.height != meta_.height) {
        throw std::runtime_error("RasterSource(PNG): metadata changed while reading");
      }
      full_ = std::move(img.pixels);
      ++stats_.full_decodes;
    }
    const std::size_t stride = static_cast<std::size_t>(meta_.width) * meta_.channel_count;
    // At width 100 the stride is 400, so first 2 and count 3 copy bytes 800 up to 2000.
    out.assign(full_.begin() + static_cast<std::ptrdiff_t>(first * stride),
               full_.begin() + static_cast<std::ptrdiff_t>((std::size_t{first} + count) * stride));
    return true;
  }

  // Leaves the reader either open at row 0 or closed (and throws).
  void open_png_row_reader() {
    close_png_row_reader();
    switch (reader_.open(meta_.source_path)) {
      case png_detail::PngReadHandle::Open::ok: break;
      case png_detail::PngReadHandle::Open::cannot_open:
        throw std::runtime_error("RasterSource(PNG): cannot open source: " + meta_.source_path);
      case png_detail::PngReadHandle::Open::cannot_create_reader:
        throw std::runtime_error("RasterSource(PNG): cannot create reader");
      case png_detail::PngReadHandle::Open::cannot_create_info:
        throw std::runtime_error("RasterSource(PNG): cannot create info");
    }
    static const char* kInitFailed = "RasterSource(PNG): cannot initialize row reader";
    if (!png_detail::png_guarded_read_info(reader_.png(), reader_.info())) {
      close_png_row_reader();
      throw std::runtime_error(kInitFailed);
    }
    const png_detail::PngHeader h = reader_.header();
    if (h.width != meta_.width || h.height != meta_.height || h.interlaced) {
      close_png_row_reader();
      throw std::runtime_error("RasterSource(PNG): metadata changed while reading");
    }
    // Filler is on so opaque files also give four bytes; interlace handling stays off because such
    // files were refused above.
    if (!png_detail::png_guarded_setup_rgba(reader_.png(), reader_.info(), true, false)) {
      close_png_row_reader();
      throw std::runtime_error(kInitFailed);
    }
    row_bytes_ = png_get_rowbytes(reader_.png(), reader_.info());
    // Output buffers are sized from the metadata, so longer rows from libpng would be written past
    // their end.
    if (row_bytes_ != std::uint64_t{meta_.channel_count} * meta_.width) {
      close_png_row_reader();
      throw std::runtime_error("RasterSource(PNG): reader did not normalize to RGBA8");
    }
    next_row_ = 0;
  }

  // Resets the position together with the reader, so a stale row number cannot be applied to a new
  // one.
  void close_png_row_reader() {
    reader_.close();
    next_row_ = 0;
    row_bytes_ = 0;
  }

  RasterSourceMeta meta_;
  RasterSourceReadStats stats_;
  png_detail::PngReadHandle reader_;
  // The row the open reader decodes next; 0 while it is closed.
  std::uint32_t next_row_ = 0;
  std::uint64_t row_bytes_ = 0;
  std::uint64_t reopen_count_ = 0;
  bool interlaced_ = false;
  std::vector<std::uint8_t> full_;  // interlaced files only
};

}  // namespace

std::shared_ptr<RasterSource> make_png_raster_source(const std::string& path) {
  return std::make_shared<LibPngRasterSource>(path);
}

}  // namespace qor
