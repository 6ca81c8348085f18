#pragma once

// Shared plumbing for RasterSource implementations; not for callers of the
// raster-source interface.

#include "imaging/raster_source.h"
#include "imaging/wic/internal/wic_frame.h"

#include <memory>
#include <optional>
#include <string>

namespace qor {

// Fills the path-derived names of a source's metadata.
void fill_raster_source_names(RasterSourceMeta& meta, const std::string& path);

// The checks every read_rows runs first: counts the call, clears the error
// text, answers a zero-row read and rejects empty metadata or rows out of
// range. Returns a value when the read is already decided, nothing when the
// implementation should go on reading.
std::optional<bool> begin_raster_row_read(const RasterSourceMeta& meta, RasterSourceReadStats& stats,
                                          std::uint32_t first_row, std::uint32_t row_count,
                                          std::vector<std::uint8_t>& out, std::string* error);

// The common read_region: range checks, then one read_rows of the covered
// rows and a crop of the columns.
bool read_region_through_rows(RasterSource& source, RasterSourceReadStats& stats, const RasterRegion& region,
                              std::vector<std::uint8_t>& out, std::string* error);
// Its two halves, for a source that tries a native rectangle read between
// them: the counted checks (a value when the read is already decided), and
// the row read with the column crop.
std::optional<bool> begin_raster_region_read(const RasterSourceMeta& meta, RasterSourceReadStats& stats,
                                             const RasterRegion& region, std::vector<std::uint8_t>& out,
                                             std::string* error);
bool crop_region_from_rows(RasterSource& source, const RasterRegion& region, std::vector<std::uint8_t>& out,
                           std::string* error);

// Sets *error when one was given; returns false for use in return statements.
bool fail_raster_read(std::string* error, const std::string& message);

// Per-format constructors used by open_raster_source.
std::shared_ptr<RasterSource> make_png_raster_source(const std::string& path);
std::shared_ptr<RasterSource> make_tiff_raster_source(const std::string& path);
std::shared_ptr<RasterSource> make_psd_raster_source(const std::string& path);
std::shared_ptr<RasterSource> make_pdf_raster_source(const std::string& path, std::uint32_t page);
// JPEG, BMP and WebP; `opener` replaces the frame opener (tests).
std::shared_ptr<RasterSource> make_wic_raster_source(const std::string& path, const WicFrameOpener& opener = {});
// A PDF or Photoshop source over an image that is already decoded.
std::shared_ptr<RasterSource> make_raster_source_from_image(LoadedImage image, bool pdf);

}  // namespace qor
