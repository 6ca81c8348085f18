#pragma once

// Source-to-device geometry and resampling. The float forms serve whole
// planes; the fixed forms (24-bit fixed-point spans, 8.8 levels) serve strips
// and are exact integer arithmetic, identical on every thread.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace qor {

// max(1, lroundf(count / (src_dpi / dev_dpi))) in single precision.
std::uint32_t device_size(std::uint32_t count, std::uint32_t src_dpi, std::uint32_t dev_dpi);

// Device rows [d0, d1) that source rows [first_row, first_row + rows) of a
// sheet of sheet_rows source rows cover.
std::pair<std::uint32_t, std::uint32_t> strip_device_rows(std::uint32_t first_row, std::uint32_t rows,
                                                          std::uint32_t sheet_rows, std::uint32_t src_dpi,
                                                          std::uint32_t y_dpi);

// Centre-aligned nearest source index of device index i.
std::uint32_t map_index(std::uint32_t i, std::uint32_t device_count, std::uint32_t source_count);

// 3x3 neighbourhood (clipped to the plane) holds a value > 2 and one <= 2.
bool is_coverage_edge(const std::uint8_t* plane, std::uint32_t width, std::uint32_t height, std::uint32_t x,
                      std::uint32_t y);

// Edge flags (1 = coverage edge) of every pixel of row y, as is_coverage_edge.
void coverage_edge_row(const std::uint8_t* plane, std::uint32_t width, std::uint32_t height, std::uint32_t y,
                       std::uint8_t* flags);

inline constexpr std::uint64_t kFixedOne = std::uint64_t{1} << 24;

struct FixedSpan {
  std::uint32_t first = 0;
  std::uint32_t last = 0;  // inclusive
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t span = 0;  // 0: covers nothing
};

std::vector<FixedSpan> build_x_span_table_fixed(std::uint32_t source_width, std::uint32_t device_width,
                                                std::uint32_t src_dpi, std::uint32_t x_dpi);
std::vector<FixedSpan> build_y_span_table_fixed(std::uint32_t strip_rows, std::uint32_t device_rows,
                                                std::uint32_t first_device_row, std::uint32_t src_dpi,
                                                std::uint32_t y_dpi, std::uint32_t strip_first_row);

// One span applied to values a[first..last]: the overlap-weighted mean with
// round-half-up, exactly as the integer formula (the reference form).
std::uint64_t apply_fixed_span(const FixedSpan& s, const std::uint32_t* values, std::size_t stride = 1);

// The column spans prepared for the hot loop: spans of one or two source
// pixels become one two-tap expression whose division is an exact multiply
// by a reciprocal; wider spans keep the general sum.
class FixedRowResampler {
 public:
  FixedRowResampler() = default;
  explicit FixedRowResampler(std::vector<FixedSpan> spans);

  std::uint32_t device_width() const { return static_cast<std::uint32_t>(spans_.size()); }
  const std::vector<FixedSpan>& spans() const { return spans_; }

  // out[x] = span x over levels[src[...]] (levels: 256 entries of 8.8).
  void resample(const std::uint8_t* src, const std::uint32_t* levels, std::uint32_t* out) const;

 private:
  struct Tap {
    std::uint32_t k0, k1;
    std::uint32_t w0, w1;  // both below 2^25 on this path
    std::uint32_t half, unused;
    double inv;  // 0: use the general path for this column
  };
  std::vector<FixedSpan> spans_;
  std::vector<Tap> taps_;
  // Upsampling by a ratio whose columns repeat every `period_` columns, each
  // period `shift_` source pixels further and reading at most 8 of them: the
  // first `periodic_end_` columns are computed a period at a time from one
  // load of 8 source levels, four columns per step (0: not used).
  std::uint32_t period_ = 0;
  std::uint32_t shift_ = 0;
  std::uint32_t periodic_end_ = 0;
  std::uint32_t periodic_source_ = 0;  // source levels the periods read that exist
  std::vector<std::int32_t> pick0_, pick1_;  // source offset in the period's 8, per column of a period
  std::vector<double> w0_, w1_, bias_, inv_;  // per column of a period

  void resample_columns(const std::uint8_t* src, const std::uint32_t* levels, std::uint32_t* out, std::size_t x_begin,
                        std::size_t x_end) const;
  void plan_periods();
};

// Vertical fixed box of one device row from rows of `width` values (row r at
// rows + r * width). An empty span gives zeros; one row is copied; two rows
// are blended with an exact reciprocal; more are summed in `accumulator`.
void vertical_box_row_fixed(const std::uint32_t* rows, std::uint32_t width, const FixedSpan& span,
                            std::uint64_t* accumulator, std::uint32_t* out);

// out[x] = min(levels[x], full level) as 16 bits; the two rows must not overlap.
void narrow_fixed_levels(const std::uint32_t* levels, std::uint32_t width, std::uint16_t* out);

}  // namespace qor
