/*
 * Turns the covered pixels of a print source into an outline in print dimensions, or into the
 * plain print rectangle when no outline can be had. A file is probed, opened and checked for a
 * usable coverage channel, while an in-memory RGBA picture goes straight to its alpha bytes. Both
 * paths reduce the crop to a small grid of covered cells and hand that to
 * proxy_contour_from_coverage. One SourceContour is moved through the steps and gathers source
 * size, crop, channel flags and sample counts, so a failure still reports what was known by then.
 * Failures come back as a status and message in that same object.
 */
#include "nesting/vector/internal/source_contour.h"

#include "imaging/probe/image_meta_probe.h"
#include "nesting/vector/internal/coverage_proxy.h"
#include "settings/output_channels.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

namespace qor {
namespace {

// Channel role numbers as find_channel_index_by_role looks them up; they must agree with the
// numbering in the raster metadata, or the coverage channel is not found.
constexpr std::uint8_t kRoleWhite = 4;
constexpr std::uint8_t kAlphaRole = 6;
// Longest side, in cells, of the coarser grid that a large decoded raster is tried with first.
constexpr std::uint32_t kSampledGridSide = 128;

// Infinite and NaN sizes fail, as do zero, negative and vanishingly small ones, so code past this
// check may divide by the print size.
bool print_size_ok(double w, double h) { return std::isfinite(w) && std::isfinite(h) && w > 1e-9 && h > 1e-9; }

// Never more cells than crop pixels, so no cell is left without a pixel, and never zero even if
// the option or the crop is. With a limit of 512, a crop of 300 pixels gets 300 cells and one of
// 2000 gets 512.
std::uint32_t grid_side(std::uint32_t max_cells, std::uint32_t crop_side) {
  return std::max<std::uint32_t>(1, std::min(std::max<std::uint32_t>(1, max_cells), crop_side));
}

SourceContour pdf_fallback(const FileContourInput& input, SourceContour contour) {
  return make_fallback_contour(input.print_width, input.print_height, ContourStatus::pdf_source,
                               "PDF contour extraction would require page raster decode", std::move(contour));
}

// First and one past the last index of the cells of an n-cell grid side that
// the crop pixels [from, to) of a side of `pixels` fall into.
std::pair<std::uint32_t, std::uint32_t> cells_of_pixels(std::uint32_t from, std::uint32_t to, std::uint32_t pixels,
                                                        std::uint32_t n) {
  // The product is taken in 64 bits, since pixel index times cell count can pass 32 bits.
  const auto cell = [&](std::uint32_t p) {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(p) * n / pixels);
  };
  // The range must not be empty, because `to - 1` would wrap at zero. For 10 pixels in 4 cells,
  // pixels [3, 6) give cell(3) = 1 and cell(5) + 1 = 3, so cells 1 and 2.
  return {cell(from), cell(to - 1) + 1};
}

// The pixels [first, end) of a side of `pixels` that fall into cell i of an n-cell side.
std::pair<std::uint32_t, std::uint32_t> pixels_of_cell(std::uint32_t i, std::uint32_t pixels, std::uint32_t n) {
  // Rounding up makes this the exact inverse of the floor division in cells_of_pixels. For 10
  // pixels in 4 cells the starts are 0, 3, 5, 8 and 10, so cell 1 holds pixels 3 and 4, and both
  // map back to cell 1.
  const auto start = [&](std::uint64_t c) { return static_cast<std::uint32_t>((c * pixels + n - 1) / n); };
  return {start(i), std::min<std::uint32_t>(pixels, start(static_cast<std::uint64_t>(i) + 1))};
}

// The outline the sampled grid gave holds what the full read saw: every
// covered cell of the full grid that lies not wholly in covered cells of
// the sampled grid (the ink of the rows the sampled decode skipped) is
// covered by it as the outline covers its own cells.
bool sampled_outline_holds_full_read(const SourceContour& from_sampled, const SampledCoverage& sampled,
                                     const std::vector<std::uint8_t>& full, std::uint32_t gw, std::uint32_t gh,
                                     const CropRect& crop, double pw, double ph) {
  if (from_sampled.fallback) return true;  // the print rectangle holds everything
  // Same layout as the full grid, but it marks just the covered cells that the sampled grid does
  // not account for.
  std::vector<std::uint8_t> missed(full.size(), 0);
  bool any = false;
  for (std::uint32_t j = 0; j < gh; ++j) {
    const auto [r0, r1] = pixels_of_cell(j, crop.height, gh);
    // A cell without pixels has nothing to compare, and cells_of_pixels needs a range that is not
    // empty.
    if (r0 >= r1) continue;
    const auto [sy0, sy1] = cells_of_pixels(r0, r1, crop.height, sampled.height);
    for (std::uint32_t i = 0; i < gw; ++i) {
      const std::size_t k = static_cast<std::size_t>(j) * gw + i;
      if (!full[k]) continue;
      const auto [c0, c1] = pixels_of_cell(i, crop.width, gw);
      if (c0 >= c1) continue;
      const auto [sx0, sx1] = cells_of_pixels(c0, c1, crop.width, sampled.width);
      // The two grids need not line up, so a full cell can straddle several sampled cells. One
      // uncovered cell among them is enough to count it as missed, which errs towards testing too
      // much.
      bool held = true;
      for (std::uint32_t y = sy0; y < sy1 && held; ++y) {
        for (std::uint32_t x = sx0; x < sx1 && held; ++x) {
          held = sampled.grid[static_cast<std::size_t>(y) * sampled.width + x] != 0;
        }
      }
      if (!held) missed[k] = any = 1;
    }
  }
  // Missed cells do not reject the outline by themselves, since it may reach past its own cells.
  // The polygon test runs only when there is something to test.
  return !any || polygon_covers_coverage(from_sampled.outline, missed, gw, gh, pw, ph);
}

}  // namespace

std::string contour_status_name(ContourStatus status) {
  switch (status) {
    case ContourStatus::none: return "none";
    case ContourStatus::invalid_input: return "invalid input";
    case ContourStatus::pdf_source: return "PDF source";
    case ContourStatus::unsupported_source: return "unsupported source";
    case ContourStatus::no_coverage_channel: return "no alpha/coverage channel";
    case ContourStatus::scan_too_large: return "scan too large";
    case ContourStatus::coverage_read_failed: return "coverage read failed";
    case ContourStatus::empty_coverage: return "empty coverage";
    case ContourStatus::multiple_components: return "multiple coverage components";
    case ContourStatus::invalid_contour: return "invalid contour";
    case ContourStatus::vertex_cap: return "vertex cap";
    case ContourStatus::contour_too_small: return "contour too small";
  }
  // Reached only by a value outside the enum, as each listed status returns above. A new status
  // needs its own case, or its messages will start with this word.
  return "unknown";
}

// A crop with a zero side means the whole picture. Otherwise the origin is pulled inside first and
// the size cut to what remains: at width 100, x 90 with width 50 becomes 90 and 10, and x 150
// becomes 99 with width 1.
CropRect clamp_contour_crop(const CropRect& crop, std::uint32_t width, std::uint32_t height) {
  const CropRect whole{0, 0, width, height};
  if (width == 0 || height == 0 || crop.width == 0 || crop.height == 0) return whole;
  CropRect out;
  out.x = std::min(crop.x, width - 1);
  out.width = std::min(crop.width, width - out.x);
  out.y = std::min(crop.y, height - 1);
  out.height = std::min(crop.height, height - out.y);
  return (out.width == 0 || out.height == 0) ? whole : out;
}

// Takes the contour by value and changes only the result fields, so source size, crop, channel
// flags and sample count survive for the caller to report.
SourceContour make_fallback_contour(double print_width, double print_height, ContourStatus status,
                                    const std::string& detail, SourceContour contour) {
  contour.fallback = true;
  contour.status = status;
  contour.message = contour_status_name(status);
  if (!detail.empty()) contour.message += ": " + detail;
  // Outlines from an earlier step are dropped before the size check. With an unusable print size
  // they stay empty, so a fallback does not guarantee a rectangle.
  contour.outline.clear();
  contour.components.clear();
  contour.preview_outline.clear();
  contour.preview_components.clear();
  if (print_size_ok(print_width, print_height)) {
    contour.print_width = print_width;
    contour.print_height = print_height;
    contour.outline = rectangle_polygon(print_width, print_height);
    contour.components = {contour.outline};
    contour.preview_outline = contour.outline;
    contour.preview_components = {contour.preview_outline};
    contour.outline_vertices = 4;
  }
  return contour;
}

// Marks a grid cell as covered as soon as one of its pixels has enough alpha, so thin strokes
// survive the reduction. The caller's buffer holds full-width rows without padding, four bytes per
// pixel.
SourceContour extract_rgba_contour(const RgbaContourInput& input, const ContourExtractionOptions& options) {
  SourceContour contour;
  contour.source_width = input.width;
  contour.source_height = input.height;
  contour.crop = clamp_contour_crop(input.crop, input.width, input.height);
  contour.used_alpha = true;
  const std::uint64_t pixels = static_cast<std::uint64_t>(input.width) * input.height;
  // The byte count is divided by 4 rather than the pixel count multiplied, so the comparison
  // cannot overflow. A buffer longer than needed is accepted.
  const bool valid = print_size_ok(input.print_width, input.print_height) && input.pixels != nullptr &&
                     input.width != 0 && input.height != 0 && pixels < (std::uint64_t{1} << 62) &&
                     input.pixel_bytes / 4 >= pixels;
  if (!valid) {
    return make_fallback_contour(input.print_width, input.print_height, ContourStatus::invalid_input,
                                 "invalid in-memory RGBA contour source", std::move(contour));
  }
  const CropRect& crop = contour.crop;
  const std::uint32_t gw = grid_side(options.max_grid_cells, crop.width);
  const std::uint32_t gh = grid_side(options.max_grid_cells, crop.height);
  std::vector<std::uint8_t> grid(static_cast<std::size_t>(gw) * gh, 0);
  // The column mapping is the same for each row, so its division is done once here instead of once
  // per pixel.
  std::vector<std::uint32_t> cell_of_column(crop.width);
  for (std::uint32_t c = 0; c < crop.width; ++c) {
    cell_of_column[c] = static_cast<std::uint32_t>(static_cast<std::uint64_t>(c) * gw / crop.width);
  }
  const std::size_t stride = static_cast<std::size_t>(input.width) * 4;
  for (std::uint32_t r = 0; r < crop.height; ++r) {
    // Since r stays below the crop height, g stays below gh. Several pixel rows share one grid row
    // when the crop is taller than the grid.
    const std::size_t g = static_cast<std::size_t>(static_cast<std::uint64_t>(r) * gh / crop.height);
    std::uint8_t* cells = grid.data() + g * gw;
    const std::uint8_t* row = input.pixels + (static_cast<std::size_t>(crop.y) + r) * stride +
                              static_cast<std::size_t>(crop.x) * 4;
    for (std::uint32_t c = 0; c < crop.width; ++c) {
      // Byte 3 of a pixel is its alpha. The comparison is strict, so alpha equal to the threshold
      // counts as empty, and cells are only ever set, never cleared.
      if (row[static_cast<std::size_t>(c) * 4 + 3] > options.coverage_threshold) cells[cell_of_column[c]] = 1;
    }
    contour.samples += crop.width;
  }
  return proxy_contour_from_coverage(grid, gw, gh, input.print_width, input.print_height, options,
                                     std::move(contour));
}

// Each stage that can throw has its own handler, so the status tells a failed probe from a source
// that could not be opened.
SourceContour extract_file_contour(const FileContourInput& input, const ContourExtractionOptions& options) {
  SourceContour contour;
  const double pw = input.print_width, ph = input.print_height;
  if (!print_size_ok(pw, ph) || input.request.source_path.empty()) {
    return make_fallback_contour(pw, ph, ContourStatus::invalid_input, "missing source path or print dimensions",
                                 std::move(contour));
  }
  // The probe comes first so that a PDF page is refused without opening a reader.
  ImageMeta probed;
  try {
    probed = probe_image_meta_cached(input.request);
  } catch (const std::exception& e) {
    return make_fallback_contour(pw, ph, ContourStatus::coverage_read_failed, e.what(), std::move(contour));
  } catch (...) {
    return make_fallback_contour(pw, ph, ContourStatus::coverage_read_failed, "metadata probe failed",
                                 std::move(contour));
  }
  // Kept from the probe so that a fallback after a failed open still knows the picture size; the
  // opened source's own metadata replaces it later.
  contour.source_width = probed.width;
  contour.source_height = probed.height;
  if (probed.kind == ImageSourceKind::pdf_page) return pdf_fallback(input, std::move(contour));

  std::shared_ptr<RasterSource> source;
  try {
    source = open_raster_source(input.request);
  } catch (const std::exception& e) {
    return make_fallback_contour(pw, ph, ContourStatus::unsupported_source, e.what(), std::move(contour));
  } catch (...) {
    return make_fallback_contour(pw, ph, ContourStatus::unsupported_source, "raster source open failed",
                                 std::move(contour));
  }
  if (!source) {
    return make_fallback_contour(pw, ph, ContourStatus::unsupported_source, "raster source open returned null",
                                 std::move(contour));
  }
  return extract_raster_source_contour(*source, input, options, std::move(contour));
}

// Can also be called with a source that is already open, which is why it sets size and crop itself
// and repeats the PDF check.
SourceContour extract_raster_source_contour(RasterSource& source, const FileContourInput& input,
                                            const ContourExtractionOptions& options, SourceContour contour) {
  const double pw = input.print_width, ph = input.print_height;
  // Moves the contour out, so each use has to return at once and nothing may read the contour
  // afterwards.
  auto fail = [&](ContourStatus status, const std::string& detail) {
    return make_fallback_contour(pw, ph, status, detail, std::move(contour));
  };
  // A damaged file may make the reader throw; that is bad input like any
  // other and must come back as the print rectangle, not as an exception.
  try {
    const RasterSourceMeta& meta = source.meta();
    contour.source_width = meta.width;
    contour.source_height = meta.height;
    contour.crop = clamp_contour_crop(input.crop, meta.width, meta.height);
    if (meta.kind == ImageSourceKind::pdf_page) return pdf_fallback(input, std::move(contour));
    if (meta.width == 0 || meta.height == 0 || meta.channel_count == 0) {
      return fail(ContourStatus::invalid_input, "empty raster metadata");
    }
    const int channels = meta.channel_count;
    const int alpha = find_channel_index_by_role(meta, kAlphaRole);
    int channel = -1;
    bool invert = false;
    // Alpha wins over spot white. White is tried only if the options allow it, and also when the
    // metadata claims alpha but gives no index within the channel count.
    if (meta.has_alpha && alpha >= 0 && alpha < channels) {
      channel = alpha;
      contour.used_alpha = true;
    } else if (options.allow_spot_white) {
      const int white = find_channel_index_by_role(meta, kRoleWhite);
      if (white >= 0 && white < channels) {
        channel = white;
        invert = true;  // a white sample holds the complement of its coverage
        contour.used_spot_white = true;
      }
    }
    if (channel < 0) {
      return fail(ContourStatus::no_coverage_channel, "source has no alpha or spot-white coverage channel");
    }
    const CropRect crop = contour.crop;
    const std::uint64_t pixels = static_cast<std::uint64_t>(crop.width) * crop.height;
    // Checked before any row is read, because a reader without native row access may have to
    // decode far more than the crop. Native readers have no such limit here.
    if (!source.native_row_reads() && pixels > options.max_fallback_decode_pixels) {
      return fail(ContourStatus::scan_too_large, "non-native row reader would require too much fallback decode work");
    }
    const std::uint32_t gw = grid_side(options.max_grid_cells, crop.width);
    const std::uint32_t gh = grid_side(options.max_grid_cells, crop.height);
    // Sixteen pixels per grid cell, capped by the sample budget: a 256 by 256 grid gives 1,048,576
    // unless the budget is lower. Larger crops get the sampled attempt.
    const std::uint64_t threshold =
        std::min<std::uint64_t>(16 * static_cast<std::uint64_t>(gw) * gh, options.sample_budget);
    // A large decoded raster keeps the outline of the coarser grid its
    // sampled rows give, one row per grid row, as long as that outline holds
    // what the rows in between hold too: a faint speck or a thin line there
    // prints like any other ink. The one full read fills both grids.
    SampledCoverage sampled;
    // Spot-white sources and readers of other kinds skip this. Their sampled grid stays empty,
    // which the code below takes as "no sampled attempt".
    if (meta.kind == ImageSourceKind::decoded_raster && !invert && pixels > threshold) {
      sampled.width = gw;
      sampled.height = gh;
      const std::uint32_t m = std::max(gw, gh);
      if (m > kSampledGridSide) {
        // Both sides shrink by the same factor to keep the proportions: 1000 by 500 cells become
        // 128 by 64. The lower bound of 1 matters for narrow strips, where 2 of 1000 cells would
        // round to 0.
        sampled.width =
            static_cast<std::uint32_t>(std::max(1L, std::lround(static_cast<double>(gw) * kSampledGridSide / m)));
        sampled.height =
            static_cast<std::uint32_t>(std::max(1L, std::lround(static_cast<double>(gh) * kSampledGridSide / m)));
      }
      sampled.grid.assign(static_cast<std::size_t>(sampled.width) * sampled.height, 0);
    }
    std::vector<std::uint8_t> grid(static_cast<std::size_t>(gw) * gh, 0);
    std::string error;
    if (!read_coverage_rows(source, meta, crop, options, gw, gh, channel, invert, grid, contour, error,
                            sampled.grid.empty() ? nullptr : &sampled)) {
      return fail(ContourStatus::coverage_read_failed, error.empty() ? "coverage grid fill failed" : error);
    }
    // False for an unused sampled grid and also for one whose rows met no ink; either way the full
    // grid decides.
    if (std::any_of(sampled.grid.begin(), sampled.grid.end(), [](std::uint8_t c) { return c != 0; })) {
      // Works on a copy, because the untouched contour is still needed if the sampled outline is
      // turned down.
      SourceContour from_sampled = contour;
      from_sampled.used_sampled_decode = true;
      from_sampled = proxy_contour_from_coverage(sampled.grid, sampled.width, sampled.height, pw, ph, options,
                                                 std::move(from_sampled));
      if (sampled_outline_holds_full_read(from_sampled, sampled, grid, gw, gh, crop, pw, ph)) return from_sampled;
    }
    return proxy_contour_from_coverage(grid, gw, gh, pw, ph, options, std::move(contour));
  } catch (const std::exception& e) {
    return fail(ContourStatus::coverage_read_failed, e.what());
  }
}

}  // namespace qor
