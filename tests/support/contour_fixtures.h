#pragma once

// Artwork with alpha shapes for the contour tests and benchmark: pixels made
// row by row (so large pictures never exist whole), PNG and TIFF writers, and
// a RasterSource double that can return short buffers, refuse or throw.

#include "imaging/raster_source.h"

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qor::test {

enum class AlphaShape {
  disc,
  ring,          // a disc with a round hole
  star,          // five points, pointing up
  strokes,       // three separate slanted bars
  corner_blobs,  // two squares that meet only at one corner
  speck_apart,   // a disc and one pixel far from it, outside its hull
  pennant,       // an isosceles triangle, apex up, as wide as the picture at the bottom
  faint_specks,  // a disc with faint ink apart from it: a speck (alpha 4), a one-pixel
                 // line (alpha 2) and a lone pixel (alpha 1), each between the rows a
                 // 1200-pixel-high picture's sampled decode reads
};

const char* alpha_shape_name(AlphaShape shape);

// Fills one RGBA row of a width x height picture: opaque colour inside the
// shape, alpha 0 elsewhere.
void alpha_shape_row(AlphaShape shape, std::uint32_t width, std::uint32_t height, std::uint32_t y, std::uint8_t* rgba);
std::vector<std::uint8_t> alpha_shape_rgba(AlphaShape shape, std::uint32_t width, std::uint32_t height);

// 8-bit RGBA PNG of the shape (interlaced pictures are held whole while written).
void write_alpha_shape_png(const std::string& path, AlphaShape shape, std::uint32_t width, std::uint32_t height,
                           bool interlaced = false);
// 8-bit RGBA TIFF of the shape (associated alpha), in strips.
void write_alpha_shape_tiff(const std::string& path, AlphaShape shape, std::uint32_t width, std::uint32_t height);

// "pennant.png" in dir: the pennant as 600 x 450 pixels at 150 dpi (4 x 3 in);
// returns its path, throws std::runtime_error when it cannot be written.
std::string write_pennant_png(const std::string& dir);

// A RasterSource over rows made by a function, with switchable faults.
class RasterSourceDouble final : public RasterSource {
 public:
  using RowMaker = std::function<void(std::uint32_t y, std::uint8_t* row)>;  // width * channels bytes

  RasterSourceDouble(RasterSourceMeta meta, RowMaker rows) : meta_(std::move(meta)), rows_(std::move(rows)) {}

  // RGBA decoded raster (alpha listed and flagged) over an alpha shape.
  static RasterSourceMeta rgba_meta(std::uint32_t width, std::uint32_t height);

  bool native = true;
  std::size_t short_by = 0;      // bytes missing from every answer
  bool refuse = false;           // reads fail ...
  std::string refuse_text;       // ... with this text (may be empty)
  bool throw_on_read = false;    // reads throw std::runtime_error("damaged file: bad row data")

  std::uint64_t row_calls = 0;
  std::uint64_t region_calls = 0;
  std::uint64_t largest_request = 0;  // bytes asked for in one read

  const RasterSourceMeta& meta() const override { return meta_; }
  bool native_row_reads() const override { return native; }
  std::string read_strategy() const override { return "test double"; }
  bool read_rows(std::uint32_t first_row, std::uint32_t row_count, std::vector<std::uint8_t>& out,
                 std::string* error) override;
  bool read_region(const RasterRegion& region, std::vector<std::uint8_t>& out, std::string* error) override;
  RasterSourceReadStats read_stats() const override { return {row_calls, region_calls, 0}; }

 private:
  bool answer(std::uint64_t bytes, std::string* error);
  RasterSourceMeta meta_;
  RowMaker rows_;
  std::vector<std::uint8_t> row_;
};

}  // namespace qor::test
