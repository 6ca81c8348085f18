#pragma once

// A safe outline for every nest source, taken from the coverage of its
// artwork (alpha, or spot white read inverted): the source is reduced to a
// coverage grid of at most 256 x 256 cells and the grid to a simple polygon
// in inches that encloses every covered cell. Nothing here throws for bad
// input: a source whose coverage cannot be had comes back as its print
// rectangle, marked as fallback, with a message saying why.

#include "imaging/loaded_image.h"
#include "imaging/raster_source.h"
#include "nesting/nesting_records.h"
#include "nesting/geometry/polygon_geometry.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qor {

enum class ContourStatus : std::uint32_t {
  none = 0,
  invalid_input = 1,
  pdf_source = 2,
  unsupported_source = 3,
  no_coverage_channel = 4,
  scan_too_large = 5,
  coverage_read_failed = 6,
  empty_coverage = 7,
  multiple_components = 8,  // kept for its text; no path produces it
  invalid_contour = 9,
  vertex_cap = 10,
  contour_too_small = 11,
};

// "none", "invalid input", ... ; "unknown" for any other value.
std::string contour_status_name(ContourStatus status);

struct SourceContour {
  Polygon outline;                  // nesting outline; the print rectangle in a fallback
  PolygonSet components;            // the outline as the only member, empty without one
  Polygon preview_outline;          // trace of the unprocessed coverage, for drawing
  PolygonSet preview_components;    // preview_outline as the only member
  bool fallback = true;
  ContourStatus status = ContourStatus::invalid_input;
  std::string message;
  CropRect crop;                    // the crop actually read, source pixels
  std::uint32_t source_width = 0;
  std::uint32_t source_height = 0;
  std::uint32_t grid_width = 0;
  std::uint32_t grid_height = 0;
  std::uint64_t covered_cells = 0;
  std::uint64_t hull_vertices = 0;  // before the safe simplification
  std::uint64_t outline_vertices = 0;
  bool used_alpha = false;
  bool used_spot_white = false;
  bool used_sampled_decode = false;
  std::uint64_t samples = 0;        // pixel values examined
  std::uint64_t reads = 0;          // successful row or region reads
  double print_width = 0.0;
  double print_height = 0.0;
};

// The values the vector nest build passes.
struct ContourExtractionOptions {
  // A sample covers its cell above this. The compositor prints every alpha
  // above 0 (a glow at alpha 1 to 8 still lays ink and white), so the outline
  // the nester keeps apart must count those pixels too.
  std::uint8_t coverage_threshold = 0;
  std::uint32_t max_grid_cells = 256;             // per side; 0 counts as 1
  std::uint64_t sample_budget = 16'000'000;       // cap of the threshold for the sampled decode
  std::uint64_t max_fallback_decode_pixels = 1'000'000;  // sources without native row reads
  std::uint64_t read_budget_bytes = 16'777'216;   // per read; 0 counts as 1
  std::uint64_t vertex_budget = 512;
  double simplify_tolerance = 0.07874015748031496;  // 2 mm in inches
  double min_hull_size = 0.0001;                  // inches; its square is the smallest area
  std::uint32_t speck_cells = 1;                  // 0: keep specks
  std::uint32_t closing_radius = 1;               // 0: no closing
  std::uint32_t dilation_radius = 1;              // 0: no safety dilation
  std::uint32_t min_morphology_grid = 8;          // 0 counts as 1
  bool allow_spot_white = true;
};

struct RgbaContourInput {
  const std::uint8_t* pixels = nullptr;  // RGBA, rows top first, packed
  std::size_t pixel_bytes = 0;           // size of the buffer behind pixels
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double print_width = 0.0;
  double print_height = 0.0;
  CropRect crop;  // zero width or height: the whole image
};

struct FileContourInput {
  ImageLoadRequest request;
  double print_width = 0.0;
  double print_height = 0.0;
  CropRect crop;
};

// A crop of zero width or height, or an empty image, gives the whole image;
// otherwise the crop is moved inside and cut at the image edge.
CropRect clamp_contour_crop(const CropRect& crop, std::uint32_t width, std::uint32_t height);

SourceContour extract_rgba_contour(const RgbaContourInput& input, const ContourExtractionOptions& options);

// Probes first (a PDF page is refused without opening a raster source), then
// opens the file's raster source and reads its coverage.
SourceContour extract_file_contour(const FileContourInput& input, const ContourExtractionOptions& options);

// The part of extract_file_contour after the source is open: channel choice,
// the size limits, the sampled decode and the streaming read. contour holds
// what the caller already recorded (source size from the probe).
SourceContour extract_raster_source_contour(RasterSource& source, const FileContourInput& input,
                                            const ContourExtractionOptions& options, SourceContour contour);

// A coarser grid of the crop filled from one crop row per grid row, the one
// at the middle of the rows the grid row spans, as read_sampled_wic_coverage
// fills it. `grid` is sized width x height and zeroed by the caller.
struct SampledCoverage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> grid;
};

// Fills grid (sized and zeroed by the caller) from whole rows or regions
// under the read budget; counts samples and reads into contour. With
// `sampled` (and a channel that is not inverted) the same pass fills that
// coarser grid from its rows too.
bool read_coverage_rows(RasterSource& source, const RasterSourceMeta& meta, const CropRect& crop,
                        const ContourExtractionOptions& options, std::uint32_t grid_width,
                        std::uint32_t grid_height, int channel_index, bool invert,
                        std::vector<std::uint8_t>& grid, SourceContour& contour, std::string& error,
                        SampledCoverage* sampled = nullptr);

// Fills grid from one sampled alpha row per grid row (decoded rasters).
// Sets used_sampled_decode, samples and reads only on success. Ink on the
// rows in between is not seen: the extraction takes the sampled grid from its
// full read instead (read_coverage_rows), so that it can tell.
bool read_sampled_wic_coverage(RasterSource& source, const RasterSourceMeta& meta, const CropRect& crop,
                               const ContourExtractionOptions& options, std::uint32_t grid_width,
                               std::uint32_t grid_height, std::vector<std::uint8_t>& grid,
                               SourceContour& contour, std::string& error);

// The print rectangle (empty polygons when the print size is not valid),
// fallback set, message "<status text>: <detail>". Source-reading fields keep
// what contour held.
SourceContour make_fallback_contour(double print_width, double print_height, ContourStatus status,
                                    const std::string& detail, SourceContour contour);

// The outline of a coverage grid (non-zero = covered, rows top first).
SourceContour proxy_contour_from_coverage(const std::vector<std::uint8_t>& grid, std::uint32_t grid_width,
                                          std::uint32_t grid_height, double print_width, double print_height,
                                          const ContourExtractionOptions& options, SourceContour contour);

}  // namespace qor
