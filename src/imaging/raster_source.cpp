/*
 * Picks a decoder for an image path by its extension and holds the steps that row and region reads
 * share. The two begin functions count the call, clear the old error and settle empty or invalid
 * requests; an empty optional from them means the caller still has to read pixels. A region can be
 * served by reading full-width rows from the source and cutting the wanted columns out of them.
 */
#include "imaging/raster_source.h"

#include "imaging/internal/raster_source_common.h"
#include "imaging/source_path_kind.h"

#include <cstring>
#include <stdexcept>

namespace qor {

std::string raster_source_extension(const std::string& path) { return lower_case_extension(path); }

std::shared_ptr<RasterSource> open_raster_source(const ImageLoadRequest& request) {
  switch (classify_source_path(request.source_path)) {
    case SourcePathKind::png: return make_png_raster_source(request.source_path);
    case SourcePathKind::tiff: return make_tiff_raster_source(request.source_path);
    case SourcePathKind::pdf:
      return make_pdf_raster_source(request.source_path, static_cast<std::uint32_t>(request.page_index));
    case SourcePathKind::photoshop: return make_psd_raster_source(request.source_path);
    case SourcePathKind::jpeg:
    case SourcePathKind::bmp:
    case SourcePathKind::webp: return make_wic_raster_source(request.source_path);
    // Both kinds leave the switch and reach the throw, so a ZIP archive is refused just like an
    // unknown extension.
    case SourcePathKind::zip:
    case SourcePathKind::other: break;
  }
  throw std::runtime_error("RasterSource: unsupported image extension: " + request.source_path);
}

void fill_raster_source_names(RasterSourceMeta& meta, const std::string& path) {
  meta.source_path = path;
  meta.absolute_path = absolute_source_path(path);
  meta.file_name = source_file_name(path);
  // Built from file_name, so that field must be filled first.
  meta.sanitized_name = sanitize_image_name(meta.file_name);
}

bool fail_raster_read(std::string* error, const std::string& message) {
  if (error) *error = message;
  return false;
}

std::optional<bool> begin_raster_row_read(const RasterSourceMeta& meta, RasterSourceReadStats& stats,
                                          std::uint32_t first_row, std::uint32_t row_count,
                                          std::vector<std::uint8_t>& out, std::string* error) {
  ++stats.row_reads;
  if (error) error->clear();
  // An empty request succeeds before the metadata and range checks, so zero rows are accepted even
  // when first_row lies past the end.
  if (row_count == 0) {
    out.clear();
    return true;
  }
  if (meta.width == 0 || meta.height == 0 || meta.channel_count == 0) {
    return fail_raster_read(error, "raster source has empty metadata");
  }
  // The first test keeps the subtraction from wrapping, and subtracting avoids a 32-bit overflow
  // in first_row + row_count. With height 100 and first_row 90, a count of 20 exceeds the 10 rows
  // left and fails.
  if (first_row >= meta.height || row_count > meta.height - first_row) {
    return fail_raster_read(error, "requested row range is out of bounds");
  }
  return std::nullopt;
}

std::optional<bool> begin_raster_region_read(const RasterSourceMeta& m, RasterSourceReadStats& stats,
                                             const RasterRegion& r, std::vector<std::uint8_t>& out,
                                             std::string* error) {
  ++stats.region_reads;
  if (error) error->clear();
  if (r.width == 0 || r.height == 0) {
    out.clear();
    return true;
  }
  if (m.width == 0 || m.height == 0 || m.channel_count == 0) {
    return fail_raster_read(error, "raster source has empty metadata");
  }
  if (r.x >= m.width || r.y >= m.height || r.width > m.width - r.x || r.height > m.height - r.y) {
    return fail_raster_read(error, "requested region is out of bounds");
  }
  return std::nullopt;
}

bool crop_region_from_rows(RasterSource& source, const RasterRegion& r, std::vector<std::uint8_t>& out,
                           std::string* error) {
  const RasterSourceMeta& m = source.meta();
  std::vector<std::uint8_t> rows;
  // Expects a region already checked against the image bounds, since the copy below does no checks
  // of its own.
  if (!source.read_rows(r.y, r.height, rows, error)) return false;
  const std::size_t cc = m.channel_count;
  const std::size_t src_stride = static_cast<std::size_t>(m.width) * cc;
  const std::size_t dst_stride = static_cast<std::size_t>(r.width) * cc;
  out.resize(dst_stride * r.height);
  for (std::size_t i = 0; i < r.height; ++i) {
    // Samples are one byte each. With width 10, 3 channels, x 2 and region width 4, each 30-byte
    // row gives up 12 bytes starting at byte 6.
    std::memcpy(out.data() + i * dst_stride, rows.data() + i * src_stride + r.x * cc, dst_stride);
  }
  return true;
}

bool read_region_through_rows(RasterSource& source, RasterSourceReadStats& stats, const RasterRegion& r,
                              std::vector<std::uint8_t>& out, std::string* error) {
  // A decided result, success or failure, ends the read here without touching the rows.
  if (auto decided = begin_raster_region_read(source.meta(), stats, r, out, error)) return *decided;
  return crop_region_from_rows(source, r, out, error);
}

}  // namespace qor
