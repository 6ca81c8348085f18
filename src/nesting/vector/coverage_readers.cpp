/*
 * Turns one channel of a raster crop into a coarse coverage grid, where a cell becomes 1 as soon
 * as one sample in it exceeds the threshold. Two routes fill such a grid through the same row
 * scanner: a full pass reads the crop in pieces sized by a byte budget, and a sampled pass reads a
 * single crop row per grid row. The full pass can also fill a second, sampled grid from the
 * buffers it already holds. The caller sizes the grid beforehand, and a size other than width
 * times height is refused. Failures return false with a text in error, and the grid may by then be
 * partly marked.
 */
#include "nesting/vector/internal/source_contour.h"

#include "settings/output_channels.h"

#include <algorithm>
#include <optional>

namespace qor {
namespace {

constexpr std::uint8_t kRoleAlpha = 6;

// Marks the cells of one grid row from the samples of crop columns
// [first, last); sample(x) gives the byte of column x. Cells already covered
// are not examined again, and the row stops once all its cells are covered.
class CoverageRowScanner {
 public:
  // The grid is held by reference and must outlive the scanner. Each row's open-cell count starts
  // at grid_width, which fits a grid that arrives zeroed: a cell already set is skipped without
  // lowering the count, so its row would never report done.
  CoverageRowScanner(std::uint32_t crop_width, std::uint32_t grid_width, std::uint32_t grid_height,
                     std::uint8_t threshold, bool invert, std::vector<std::uint8_t>& grid)
      : grid_width_(grid_width), threshold_(threshold), invert_(invert), grid_(grid),
        starts_(static_cast<std::size_t>(grid_width) + 1), uncovered_(grid_height, grid_width) {
    // Cell i spans crop columns ceil(i * W / G) up to ceil((i + 1) * W / G).
    for (std::uint32_t i = 0; i < grid_width; ++i) {
      // With W = 10 and G = 4 the starts are 0, 3, 5 and 8, so the cells span 0-2, 3-4, 5-7 and
      // 8-9. The product is taken in 64 bits because index times crop width can exceed 32.
      starts_[i] = static_cast<std::uint32_t>((static_cast<std::uint64_t>(i) * crop_width + grid_width - 1) /
                                              grid_width);
    }
    // The extra entry closes the last cell, so scan can read starts_[i + 1] for it as for the
    // others.
    starts_[grid_width] = crop_width;
  }

  bool row_done(std::size_t grid_row) const { return uncovered_[grid_row] == 0; }
  bool any_covered() const {
    return std::any_of(grid_.begin(), grid_.end(), [](std::uint8_t c) { return c != 0; });
  }

  // sample is called with crop columns, not buffer offsets, so a caller reading a tile has to
  // subtract the tile's start itself. samples grows by one for each byte examined, which is fewer
  // than the range holds when cells are covered early.
  template <class Sample>
  void scan(std::size_t grid_row, std::uint32_t first, std::uint32_t last, const Sample& sample,
            std::uint64_t& samples) {
    std::uint32_t& left = uncovered_[grid_row];
    if (left == 0) return;
    std::uint8_t* cells = grid_.data() + grid_row * grid_width_;
    // First cell that reaches into the range.
    std::size_t i = static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end() - 1, first) -
                                             starts_.begin());
    // upper_bound gives the first cell starting after first, so one step back is the cell holding
    // it. With starts 0, 3, 5, 8 and first = 4 it finds index 2, and the scan begins at cell 1.
    i = i == 0 ? 0 : i - 1;
    for (; i < grid_width_ && starts_[i] < last; ++i) {
      if (cells[i]) continue;
      // A cell can straddle two tiles. Clipping it to the current range examines just the columns
      // in the buffer, and the next tile takes up the rest if the cell is still open.
      const std::uint32_t from = std::max(starts_[i], first);
      const std::uint32_t to = std::min(starts_[i + 1], last);
      for (std::uint32_t x = from; x < to; ++x) {
        ++samples;
        // Inversion comes before the comparison, which is strict. At threshold 127 an inverted
        // sample of 100 becomes 155 and covers the cell, while 128 becomes 127 and does not.
        const std::uint8_t v = invert_ ? static_cast<std::uint8_t>(255 - sample(x)) : sample(x);
        if (v > threshold_) {
          cells[i] = 1;
          --left;
          break;
        }
      }
      if (left == 0) return;
    }
  }

 private:
  std::uint32_t grid_width_;
  std::uint8_t threshold_;
  bool invert_;
  std::vector<std::uint8_t>& grid_;
  std::vector<std::uint32_t> starts_;
  std::vector<std::uint32_t> uncovered_;
};

bool refuse(std::string& error, const std::string& source_text, const char* fallback) {
  // The source's own message wins, and the fallback is used when it left none. The constant false
  // lets a caller set the error and return in one statement.
  error = source_text.empty() ? std::string(fallback) : source_text;
  return false;
}

// Columns per read for a decoded raster: the whole crop row unless that alone
// exceeds the budget.
std::uint32_t decoded_tile_width(std::uint32_t crop_width, std::uint64_t channels, std::uint64_t budget) {
  if (static_cast<std::uint64_t>(crop_width) * channels <= budget) return crop_width;
  // A crop of 1000 columns with 4 channels and a budget of 1000 bytes gives tiles of 250. A budget
  // smaller than one pixel still yields 1, since a zero width would keep the callers' column loops
  // from advancing.
  return static_cast<std::uint32_t>(std::max<std::uint64_t>(1, std::min<std::uint64_t>(crop_width, budget / channels)));
}

// The crop row that stands for grid row g of a sampled grid: the one at the
// middle of the rows the grid row spans.
std::uint32_t sampled_crop_row(std::uint32_t g, std::uint32_t crop_height, std::uint32_t grid_height) {
  // For a crop of 100 rows and a grid of 4 the chosen rows are 12, 37, 62 and 87.
  const std::uint64_t h = crop_height;
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>((static_cast<std::uint64_t>(g) * h + h / 2) / grid_height, h - 1));
}

// The sampled grid filled alongside a full read: the crop rows that stand
// for its grid rows, strictly increasing, and a scanner over its cells.
class SampledRowFill {
 public:
  SampledRowFill(SampledCoverage* sampled, const CropRect& crop, std::uint8_t threshold) {
    // A null or mis-sized target leaves scanner_ empty, which turns scan into a no-op, so the full
    // read needs no check of its own.
    if (sampled == nullptr || sampled->width == 0 || sampled->height == 0 ||
        sampled->grid.size() != static_cast<std::size_t>(sampled->width) * sampled->height) {
      return;
    }
    for (std::uint32_t g = 0; g < sampled->height; ++g) {
      rows_.push_back(sampled_crop_row(g, crop.height, sampled->height));
    }
    scanner_.emplace(crop.width, sampled->width, sampled->height, threshold, false, sampled->grid);
  }

  // Scans crop row r's samples of columns [first, last) when r stands for a grid row.
  template <class Sample>
  void scan(std::uint32_t r, std::uint32_t first, std::uint32_t last, const Sample& sample, std::uint64_t& samples) {
    if (!scanner_) return;
    // The position found in rows_ is also the grid row. With rows_ holding 12, 37, 62 and 87, crop
    // row 62 feeds grid row 2 and crop row 63 feeds nothing.
    const auto it = std::lower_bound(rows_.begin(), rows_.end(), r);
    if (it == rows_.end() || *it != r) return;
    scanner_->scan(static_cast<std::size_t>(it - rows_.begin()), first, last, sample, samples);
  }

 private:
  std::vector<std::uint32_t> rows_;
  std::optional<CoverageRowScanner> scanner_;
};

}  // namespace

// Reads the whole crop even when the grid fills early. reads and samples are added to what contour
// already holds, and they keep the work done before a failure.
bool read_coverage_rows(RasterSource& source, const RasterSourceMeta& meta, const CropRect& crop,
                        const ContourExtractionOptions& options, std::uint32_t grid_width,
                        std::uint32_t grid_height, int channel_index, bool invert,
                        std::vector<std::uint8_t>& grid, SourceContour& contour, std::string& error,
                        SampledCoverage* sampled) {
  const std::uint64_t channels = meta.channel_count;
  const std::uint64_t budget = std::max<std::uint64_t>(1, options.read_budget_bytes);
  if (channels == 0 || crop.width == 0 || crop.height == 0 || grid_width == 0 || grid_height == 0 ||
      grid.size() != static_cast<std::size_t>(grid_width) * grid_height || channel_index < 0 ||
      static_cast<std::uint64_t>(channel_index) >= channels) {
    return refuse(error, {}, "coverage grid fill failed");
  }
  std::uint32_t tile = crop.width;
  // A decoded raster may be cut into column tiles to stay within the budget. Other kinds are read
  // in full crop rows, so one row over the budget is refused.
  if (meta.kind == ImageSourceKind::decoded_raster) {
    tile = decoded_tile_width(crop.width, channels, budget);
  } else if (static_cast<std::uint64_t>(crop.width) * channels > budget) {
    return refuse(error, {}, "single native source row exceeds contour streaming read budget");
  }
  // With a tile of 1000 columns, 4 channels and a budget of 10000 bytes, 2 rows fit in a read. The
  // lower bound of 1 keeps the row loop moving.
  const auto rows_per_chunk = static_cast<std::uint32_t>(std::max<std::uint64_t>(
      1, std::min<std::uint64_t>(crop.height, budget / (static_cast<std::uint64_t>(tile) * channels))));
  // read_rows takes no column range, so it serves just when the crop spans the full raster width;
  // otherwise read_region cuts out the columns.
  const bool whole_rows = tile == crop.width && crop.x == 0 && crop.width == meta.width;

  CoverageRowScanner scanner(crop.width, grid_width, grid_height, options.coverage_threshold, invert, grid);
  // The side grid is scanned without inversion, so an inverted pass leaves it untouched rather
  // than fill it by a different rule.
  SampledRowFill side(invert ? nullptr : sampled, crop, options.coverage_threshold);
  std::uint64_t side_samples = 0;  // pixels the full scan reads anyway: not counted again
  const std::size_t cc = static_cast<std::size_t>(channels);
  const std::size_t ci = static_cast<std::size_t>(channel_index);
  std::vector<std::uint8_t> buffer;
  std::string source_error;
  for (std::uint32_t u = 0; u < crop.height; u += rows_per_chunk) {
    const std::uint32_t k = std::min(rows_per_chunk, crop.height - u);
    if (whole_rows) {
      source_error.clear();
      if (!source.read_rows(crop.y + u, k, buffer, &source_error)) {
        return refuse(error, source_error, "coverage row read failed");
      }
      ++contour.reads;
      const std::size_t row_bytes = static_cast<std::size_t>(meta.width) * cc;
      // The row pointers below index the buffer by this size, so a short buffer has to stop here.
      if (buffer.size() != row_bytes * k) return refuse(error, {}, "coverage rows returned unexpected byte count");
      for (std::uint32_t i = 0; i < k; ++i) {
        // Rounding down matches the column split: 10 crop rows on 4 grid rows map 0-2 to 0, 3-4 to
        // 1, 5-7 to 2 and 8-9 to 3.
        const std::size_t g = static_cast<std::size_t>(static_cast<std::uint64_t>(u + i) * grid_height / crop.height);
        const std::uint8_t* row = buffer.data() + i * row_bytes + ci;
        scanner.scan(g, 0, crop.width, [&](std::uint32_t x) { return row[x * cc]; }, contour.samples);
        side.scan(u + i, 0, crop.width, [&](std::uint32_t x) { return row[x * cc]; }, side_samples);
      }
      continue;
    }
    for (std::uint32_t s = 0; s < crop.width; s += tile) {
      const std::uint32_t t = std::min(tile, crop.width - s);
      source_error.clear();
      if (!source.read_region(RasterRegion{crop.x + s, crop.y + u, t, k}, buffer, &source_error)) {
        return refuse(error, source_error, "coverage region read failed");
      }
      ++contour.reads;
      const std::size_t row_bytes = static_cast<std::size_t>(t) * cc;
      if (buffer.size() != row_bytes * k) return refuse(error, {}, "coverage region returned unexpected byte count");
      for (std::uint32_t i = 0; i < k; ++i) {
        const std::size_t g = static_cast<std::size_t>(static_cast<std::uint64_t>(u + i) * grid_height / crop.height);
        const std::uint8_t* row = buffer.data() + i * row_bytes + ci;
        // The buffer starts at tile column s, hence x - s, while the scanner keeps working in crop
        // columns.
        scanner.scan(g, s, s + t, [&](std::uint32_t x) { return row[(x - s) * cc]; }, contour.samples);
        side.scan(u + i, s, s + t, [&](std::uint32_t x) { return row[(x - s) * cc]; }, side_samples);
      }
    }
  }
  return true;
}

// Judges each grid row by one crop row, so coverage lying between the chosen rows goes unseen. The
// channel is looked up by role, and a raster without it is refused.
bool read_sampled_wic_coverage(RasterSource& source, const RasterSourceMeta& meta, const CropRect& crop,
                               const ContourExtractionOptions& options, std::uint32_t grid_width,
                               std::uint32_t grid_height, std::vector<std::uint8_t>& grid,
                               SourceContour& contour, std::string& error) {
  const std::uint64_t channels = meta.channel_count;
  const int alpha = find_channel_index_by_role(meta, kRoleAlpha);
  if (meta.width == 0 || meta.height == 0 || channels == 0 || alpha < 0 ||
      static_cast<std::uint64_t>(alpha) >= channels || crop.width == 0 || crop.height == 0 || grid_width == 0 ||
      grid_height == 0 || grid.size() != static_cast<std::size_t>(grid_width) * grid_height) {
    return refuse(error, {}, "invalid sampled WIC proxy geometry");
  }
  const std::uint32_t tile =
      decoded_tile_width(crop.width, channels, std::max<std::uint64_t>(1, options.read_budget_bytes));
  CoverageRowScanner scanner(crop.width, grid_width, grid_height, options.coverage_threshold, false, grid);
  const std::size_t cc = static_cast<std::size_t>(channels);
  const std::size_t ai = static_cast<std::size_t>(alpha);
  std::uint64_t samples = 0, reads = 0;
  std::vector<std::uint8_t> buffer;
  std::string source_error;
  for (std::uint32_t g = 0; g < grid_height; ++g) {
    const std::uint32_t row = sampled_crop_row(g, crop.height, grid_height);
    // Once all cells of the grid row are covered, its remaining tiles are not read at all.
    for (std::uint32_t s = 0; s < crop.width && !scanner.row_done(g); s += tile) {
      const std::uint32_t t = std::min(tile, crop.width - s);
      source_error.clear();
      if (!source.read_region(RasterRegion{crop.x + s, crop.y + row, t, 1}, buffer, &source_error)) {
        return refuse(error, source_error, "sampled WIC proxy row read failed");
      }
      ++reads;
      if (buffer.size() != static_cast<std::size_t>(t) * cc) {
        return refuse(error, {}, "sampled WIC proxy returned unexpected byte count");
      }
      const std::uint8_t* px = buffer.data() + ai;
      scanner.scan(g, s, s + t, [&](std::uint32_t x) { return px[(x - s) * cc]; }, samples);
    }
  }
  // A grid with no covered cell counts as a failure here, not as an empty result.
  if (!scanner.any_covered()) return refuse(error, {}, "sampled WIC proxy saw no alpha coverage");
  // contour is written after the last check, so a refused call leaves it as it was. The counts
  // replace earlier ones instead of adding to them.
  contour.used_sampled_decode = true;
  contour.samples = samples;
  contour.reads = reads;
  return true;
}

}  // namespace qor
