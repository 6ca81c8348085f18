/*
 * Maps source pixels to device pixels and resamples 8-bit rows through a 256-entry level table in
 * 24-bit fixed point. The span builders cut the source axis into one interval per device column or
 * row, and make_span records which source pixels each interval touches. FixedRowResampler turns
 * the column spans into taps once, in its constructor; resample then only reads them, sending
 * repeating columns to the AVX2 kernel and the rest to resample_columns. vertical_box_row_fixed
 * averages rows with the same weights and rounding, and narrow_fixed_levels cuts levels to 16
 * bits. Scratch rows are thread_local, so threads do not share them.
 */
#include "rip/screening/resample.h"

#include "rip/screening/resample_avx2.h"
#include "rip/screening/screen_rule.h"
#include "rip/screening/simd.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qor {
namespace {

// Two 32-bit factors times 2^24 can need 88 bits, more than a 64-bit product holds. The signed
// form serves the row table, where subtracting the strip's origin can go below zero.
__extension__ typedef unsigned __int128 u128;
__extension__ typedef __int128 i128;

// Spans up to this length use the reciprocal form: numerators stay below
// 2^41, where double arithmetic reproduces the integer quotient exactly.
constexpr std::uint64_t kMaxReciprocalSpan = std::uint64_t{1} << 25;

// Saturates at both ends, because a plain cast would wrap a negative or too large value into a
// plausible index.
std::uint32_t clamp_to_u32(long long v) {
  if (v < 0) return 0;
  if (v > static_cast<long long>(UINT32_MAX)) return UINT32_MAX;
  return static_cast<std::uint32_t>(v);
}

// An empty or reversed interval, or a count of 0, leaves the span all zeros, and span == 0 is what
// the users of a span test. Callers clamp start and end to count << 24, so first stays below
// count.
FixedSpan make_span(std::uint64_t start, std::uint64_t end, std::uint32_t count) {
  FixedSpan s;
  if (start < end && count > 0) {
    s.start = start;
    s.end = end;
    s.span = end - start;
    s.first = static_cast<std::uint32_t>(start >> 24);
    // The end is exclusive, so it is rounded up to a whole pixel and one is taken off. An interval
    // from 1.5 to 3.0 pixels gives ceil_end 3 and last 2; one unit more would give ceil_end 4 and
    // last 3, if the source has that pixel.
    const std::uint64_t ceil_end = (end + kFixedOne - 1) >> 24;
    s.last = static_cast<std::uint32_t>(std::min<std::uint64_t>(ceil_end - 1, count - 1));
  }
  return s;
}

// The quotient floor(n / c) as (n + 0.5) * (1 / c): exact for n < 2^52 and
// c <= 2^25 because the true quotient stays at least 0.5 / c away from an
// integer, far beyond the rounding error.
inline std::uint32_t exact_quotient(std::uint64_t n, double inv) {
  // Signed conversions are single instructions; n < 2^41 fits either way.
  return static_cast<std::uint32_t>(static_cast<std::int64_t>((static_cast<double>(static_cast<std::int64_t>(n)) + 0.5) * inv));
}

// Source pixels the columns of `taps` read, from 0.
template <class Taps>
std::size_t source_extent(const Taps& taps) {
  // The tap indices are inclusive, hence the one added. Without taps the extent is 0.
  std::size_t extent = 0;
  for (const auto& t : taps) extent = std::max<std::size_t>(extent, std::max(t.k0, t.k1) + std::size_t{1});
  return extent;
}

}  // namespace

// Example: 1000 pixels at 600 dpi on a 300 dpi device give ratio 2 and 500 pixels. The arithmetic
// stays in single precision, since a wider type could round some counts differently.
std::uint32_t device_size(std::uint32_t count, std::uint32_t src_dpi, std::uint32_t dev_dpi) {
  const float ratio = static_cast<float>(src_dpi) / static_cast<float>(dev_dpi);
  const float v = static_cast<float>(count) / ratio;
  // The negated comparison also catches NaN, which 0 pixels at 0 dpi produce and which ends as 1.
  // Infinity and values from 2^32 up saturate before lroundf sees them.
  if (!(v < 4294967295.0f)) return v > 0.0f ? UINT32_MAX : 1;
  return std::max<std::uint32_t>(1, clamp_to_u32(std::lroundf(v)));
}

// The end of a strip is rounded by the same expression as the start of the next, so neighbouring
// strips meet without a gap or a shared row. At 600 to 300 dpi, 51 rows from row 100 give 50 and
// 151 / 2 = 75.5, rounded to 76; the strip starting at row 151 begins at 76 too.
std::pair<std::uint32_t, std::uint32_t> strip_device_rows(std::uint32_t first_row, std::uint32_t rows,
                                                          std::uint32_t sheet_rows, std::uint32_t src_dpi,
                                                          std::uint32_t y_dpi) {
  const float s = static_cast<float>(src_dpi) / static_cast<float>(y_dpi);
  const std::uint32_t total = device_size(sheet_rows, src_dpi, y_dpi);
  const std::uint32_t d0 = std::min(clamp_to_u32(std::lroundf(static_cast<float>(first_row) / s)), total);
  // Summed in 64 bits so that first_row + rows cannot wrap.
  const float end_rows = static_cast<float>(static_cast<std::uint64_t>(first_row) + rows);
  const std::uint32_t d1 = std::clamp(clamp_to_u32(std::lroundf(end_rows / s)), d0, total);
  return {d0, d1};
}

// The half-pixel terms align pixel centres rather than left edges. With 8 source and 4 device
// pixels, index 0 maps to 2 * 0.5 - 0.5 = 0.5, which rounds to 1.
std::uint32_t map_index(std::uint32_t i, std::uint32_t device_count, std::uint32_t source_count) {
  if (device_count == 0 || source_count < 2) return 0;
  double x = static_cast<double>(source_count) / static_cast<double>(device_count) * (static_cast<double>(i) + 0.5) - 0.5;
  // When upsampling, the first centres fall before source pixel 0: 4 source and 8 device pixels
  // give -0.25 for index 0. The last ones can pass the end in the same way.
  x = std::clamp(x, 0.0, static_cast<double>(source_count - 1));
  return static_cast<std::uint32_t>(std::llround(x));
}

// The 3x3 test is split in two: first each column's rows are folded into hi and lo, then each
// pixel ORs three neighbouring columns. A flag is set where both kinds of value were seen.
void coverage_edge_row(const std::uint8_t* plane, std::uint32_t width, std::uint32_t height, std::uint32_t y,
                       std::uint8_t* flags) {
  if (plane == nullptr || width == 0 || height == 0 || y >= height) {
    // The flags are cleared even without usable input, so the caller never reads those of an
    // earlier row.
    if (width > 0) std::memset(flags, 0, width);
    return;
  }
  // Per column over the (clipped) rows y-1..y+1: hi = some value > 2,
  // lo = some value <= 2, as 0xFF/0x00 bytes.
  thread_local std::vector<std::uint8_t> hi_buf, lo_buf;
  // Both must start at zero for every row, since the loop below only ORs into them; their capacity
  // is kept from call to call.
  hi_buf.assign(width, 0);
  lo_buf.assign(width, 0);
  std::uint8_t* hi = hi_buf.data();
  std::uint8_t* lo = lo_buf.data();
  // Clipped to the plane: row 0 looks at rows 0 and 1, the last row at itself and the one above.
  const std::uint32_t y0 = y > 0 ? y - 1 : 0, y1 = std::min(y + 1, height - 1);
  const v16u8 two = {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
  for (std::uint32_t yy = y0; yy <= y1; ++yy) {
    const std::uint8_t* row = plane + static_cast<std::size_t>(yy) * width;
    std::uint32_t x = 0;
    for (; x + 16 <= width; x += 16) {
      v16u8 v, h, l;
      vector_load(v, row + x);
      vector_load(h, hi + x);
      vector_load(l, lo + x);
      // A vector comparison yields 0xFF or 0x00 per byte, so its complement is exactly the "<= 2"
      // mask.
      const v16u8 above = reinterpret_cast<v16u8>(v > two);
      vector_store(hi + x, h | above);
      vector_store(lo + x, l | ~above);
    }
    for (; x < width; ++x) {
      const bool above = row[x] > 2;
      hi[x] |= above ? 0xFF : 0;
      lo[x] |= above ? 0 : 0xFF;
    }
  }
  // Serves the first column and the tail, where a neighbour may lie outside the row and is left
  // out.
  auto scalar = [&](std::uint32_t x) {
    std::uint8_t h = hi[x], l = lo[x];
    if (x > 0) h |= hi[x - 1], l |= lo[x - 1];
    if (x + 1 < width) h |= hi[x + 1], l |= lo[x + 1];
    flags[x] = (h & l) ? 1 : 0;
  };
  const v16u8 one = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  std::uint32_t x = 0;
  // Column 0 goes alone because the vector loop loads from x - 1.
  if (width > 0) scalar(x++);
  // The load at x + 1 reads up to index x + 16, so 17 columns must remain. With width 20 the loop
  // writes columns 1 to 16 once, and 17 to 19 are left to the scalar form.
  for (; x + 17 <= width; x += 16) {
    v16u8 h0, h1, h2, l0, l1, l2;
    vector_load(h0, hi + x - 1);
    vector_load(h1, hi + x);
    vector_load(h2, hi + x + 1);
    vector_load(l0, lo + x - 1);
    vector_load(l1, lo + x);
    vector_load(l2, lo + x + 1);
    // The masks are 0xFF where set; the last AND reduces them to the 1 that the scalar form
    // writes.
    vector_store(flags + x, (h0 | h1 | h2) & (l0 | l1 | l2) & one);
  }
  for (; x < width; ++x) scalar(x);
}

// Builds one span per device column. Columns that start at or past the right edge of the source
// get an empty span, and with x_dpi 0 all of them are empty.
std::vector<FixedSpan> build_x_span_table_fixed(std::uint32_t source_width, std::uint32_t device_width,
                                                std::uint32_t src_dpi, std::uint32_t x_dpi) {
  std::vector<FixedSpan> out(device_width);
  if (x_dpi == 0) return out;
  const u128 limit = static_cast<u128>(source_width) << 24;
  // 64-bit arithmetic while i * src_dpi * 2^24 cannot overflow it.
  const bool narrow = (std::uint64_t{device_width} + 1) * src_dpi < (std::uint64_t{1} << 39);
  // Boundary i in source pixels times 2^24, rounded half up and capped at the source width. From
  // 300 to 600 dpi, boundary 1 is (300 * 2^24 + 300) / 600 = 2^23, half a pixel.
  auto pos = [&](std::uint64_t i) {
    if (narrow) return std::min((i * src_dpi * kFixedOne + x_dpi / 2) / x_dpi, static_cast<std::uint64_t>(limit));
    const u128 v = (static_cast<u128>(i) * src_dpi * kFixedOne + x_dpi / 2) / x_dpi;
    return static_cast<std::uint64_t>(std::min(v, limit));
  };
  // Each boundary is shared by two neighbouring columns: compute it once.
  std::uint64_t left = pos(0);
  for (std::uint32_t i = 0; i < device_width; ++i) {
    const std::uint64_t right = pos(std::uint64_t{i} + 1);
    out[i] = make_span(left, right, source_width);
    left = right;
  }
  return out;
}

// As the column table, but the device rows are counted from the top of the sheet and the spans
// from the top of the strip.
std::vector<FixedSpan> build_y_span_table_fixed(std::uint32_t strip_rows, std::uint32_t device_rows,
                                                std::uint32_t first_device_row, std::uint32_t src_dpi,
                                                std::uint32_t y_dpi, std::uint32_t strip_first_row) {
  std::vector<FixedSpan> out(device_rows);
  if (y_dpi == 0) return out;
  const i128 limit = static_cast<i128>(strip_rows) << 24;
  const i128 origin = static_cast<i128>(strip_first_row) << 24;
  auto pos = [&](std::uint64_t d) {
    // The boundary is rounded in sheet coordinates before the origin is subtracted, so a device
    // row's edge lies at the same sheet position whichever strip computes it. With 600 to 300 dpi
    // and a strip from row 100, device row 50 starts at 0.
    i128 v = static_cast<i128>((static_cast<u128>(src_dpi) * d * kFixedOne + y_dpi / 2) / y_dpi) - origin;
    // A device row that straddles the strip's border keeps only the part inside this strip.
    v = std::clamp<i128>(v, 0, limit);
    return static_cast<std::uint64_t>(v);
  };
  for (std::uint32_t i = 0; i < device_rows; ++i) {
    const std::uint64_t d = std::uint64_t{first_device_row} + i;
    out[i] = make_span(pos(d), pos(d + 1), strip_rows);
  }
  return out;
}

// Prepares one tap per column. A column left with inv 0 takes the general sum over its FixedSpan
// in resample_columns.
FixedRowResampler::FixedRowResampler(std::vector<FixedSpan> spans) : spans_(std::move(spans)) {
  taps_.resize(spans_.size());
  for (std::size_t i = 0; i < spans_.size(); ++i) {
    const FixedSpan& s = spans_[i];
    Tap& t = taps_[i];
    t = Tap{s.first, s.first, 0, 0, 0, 0, 0.0};
    // Length alone does not decide: 1.75 pixels starting at 0.5 end at 2.25 and touch three
    // pixels, which two taps cannot express.
    if (s.span == 0 || s.span > kMaxReciprocalSpan || s.last > s.first + 1) continue;
    t.half = static_cast<std::uint32_t>(s.span / 2);
    t.inv = 1.0 / static_cast<double>(s.span);
    if (s.first == s.last) {
      // w1 stays 0, and this is how resample_columns recognises a column that lies within one
      // pixel.
      t.w0 = static_cast<std::uint32_t>(s.span);
    } else {
      const std::uint64_t edge = static_cast<std::uint64_t>(s.last) << 24;
      t.k1 = s.last;
      // The weights are the parts of the span on either side of the pixel border. A span from 1.75
      // to 2.25 has its edge at 2 and gives 2^22 for each; together they always make up the whole
      // span.
      t.w0 = static_cast<std::uint32_t>(edge - s.start);
      t.w1 = static_cast<std::uint32_t>(s.end - edge);
    }
  }
  // Without AVX2, period_ stays 0 and resample leaves every column to resample_columns.
  if (cpu_has_avx2()) plan_periods();
}

// Looks for a column pattern that repeats with a fixed source step. From 300 to 720 dpi, 12
// columns cover 5 source pixels, so with enough columns period 12 and shift 5 are found. If none
// fits, period_ remains 0.
void FixedRowResampler::plan_periods() {
  const std::size_t n = taps_.size();
  auto same_form = [](const Tap& a, const Tap& b) {
    return a.w0 == b.w0 && a.w1 == b.w1 && a.half == b.half && a.inv == b.inv && a.k1 - a.k0 == b.k1 - b.k0;
  };
  // The shortest period of whole steps of four columns; every column on the
  // two-tap path (a span over nothing or a general one ends the run).
  for (std::uint32_t p = 4; p <= 64 && p < n; p += 4) {
    // Empty spans have k0 0, so a later column can lie before the first one; the unsigned
    // difference below would then wrap.
    if (taps_[p].k0 < taps_[0].k0) continue;
    const std::uint32_t shift = taps_[p].k0 - taps_[0].k0;
    bool fits = true;
    for (std::uint32_t i = 0; i < p && fits; ++i) {
      const Tap& t = taps_[i];
      // Every column of the period must use two-tap weights and read within the 8 levels loaded
      // from the period's start.
      fits = t.inv != 0.0 && t.k0 >= taps_[0].k0 && t.k1 - taps_[0].k0 < 8;
    }
    if (!fits) continue;
    // Each column is compared with the one a period earlier, so the run up to end repeats the
    // first period throughout.
    std::size_t end = 0;
    for (std::size_t x = p; x < n; ++x) {
      const Tap& t = taps_[x];
      const Tap& base = taps_[x - p];
      if (!same_form(t, base) || t.k0 != base.k0 + shift) break;
      end = x + 1;
    }
    // Only whole periods count: 100 matching columns at period 12 give 96, and the last 4 go to
    // resample_columns. Fewer than two whole periods are not used.
    const std::size_t whole = end / p * p;
    if (whole < 2 * static_cast<std::size_t>(p)) continue;
    period_ = p;
    shift_ = shift;
    periodic_end_ = static_cast<std::uint32_t>(whole);
    // The last period loads 8 levels, but the source may end sooner. The count is capped at what
    // the taps themselves read, so resample does not read src beyond that.
    periodic_source_ = static_cast<std::uint32_t>(
        std::min<std::size_t>((whole / p - 1) * shift + 8, source_extent(taps_) - taps_[0].k0));
    pick0_.resize(p);
    pick1_.resize(p);
    w0_.resize(p);
    w1_.resize(p);
    bias_.resize(p);
    inv_.resize(p);
    for (std::uint32_t i = 0; i < p; ++i) {
      const Tap& t = taps_[i];
      // The offsets are relative to the period's first pixel and so hold for every period.
      pick0_[i] = static_cast<std::int32_t>(t.k0 - taps_[0].k0);
      pick1_[i] = static_cast<std::int32_t>(t.k1 - taps_[0].k0);
      w0_[i] = t.w0;
      w1_[i] = t.w1;
      // Joins the rounding half of the span with the 0.5 that exact_quotient adds, so the kernel
      // needs one addition.
      bias_[i] = t.half + 0.5;
      inv_[i] = t.inv;
    }
    return;
  }
}

// Periodic columns first, then the remainder from where they stop; both give the same integers.
void FixedRowResampler::resample(const std::uint8_t* src, const std::uint32_t* levels, std::uint32_t* out) const {
  const std::size_t n = taps_.size();
  std::size_t done = 0;
  // The kernel works on signed 32-bit lanes, so a table with an entry of 2^31 or more goes the
  // scalar way as a whole.
  if (period_ != 0 && *std::max_element(levels, levels + 256) < (std::uint32_t{1} << 31)) {
    // The source levels the periods read (8 past the last period's start), then the periods.
    const std::size_t first = taps_[0].k0;
    const std::size_t periods = periodic_end_ / period_;
    // For 8 periods with shift 5 this is 7 * 5 + 8 = 43 levels.
    const std::size_t extent = (periods - 1) * shift_ + 8;
    thread_local std::vector<std::int32_t> row;
    row.resize(extent);
    const std::size_t available = periodic_source_;
    for (std::size_t j = 0; j < available; ++j) row[j] = static_cast<std::int32_t>(levels[src[first + j]]);
    // The kernel loads these lanes but no pick selects them; zeros replace what an earlier call
    // left in the buffer.
    std::fill(row.begin() + static_cast<std::ptrdiff_t>(available), row.end(), 0);
    periodic_columns_avx2(row.data(), periods, shift_, period_, pick0_.data(), pick1_.data(), w0_.data(), w1_.data(),
                          bias_.data(), inv_.data(), out);
    done = periodic_end_;
  }
  resample_columns(src, levels, out, done, n);
}

void FixedRowResampler::resample_columns(const std::uint8_t* src, const std::uint32_t* levels, std::uint32_t* out,
                                         std::size_t x_begin, std::size_t n) const {
  for (std::size_t x = x_begin; x < n; ++x) {
    const Tap& t = taps_[x];
    if (t.w1 == 0 && t.inv != 0.0) {
      // One source pixel: its level as it is (the pattern of one- and
      // two-pixel columns repeats, so this branch predicts well).
      out[x] = levels[src[t.k0]];
    } else if (t.inv != 0.0) {
      // The added half makes the division round half up; both products are taken in 64 bits.
      const std::uint64_t num = std::uint64_t{t.w0} * levels[src[t.k0]] + std::uint64_t{t.w1} * levels[src[t.k1]] + t.half;
      out[x] = exact_quotient(num, t.inv);
    } else {
      const FixedSpan& s = spans_[x];
      std::uint64_t sum = 0;
      if (s.span != 0) {
        for (std::uint32_t j = s.first; j <= s.last; ++j) {
          // Pixel j occupies [j, j + 1) in units of 2^24, and its weight is the overlap of that
          // interval with the span.
          const std::uint64_t lo = std::max<std::uint64_t>(s.start, static_cast<std::uint64_t>(j) << 24);
          const std::uint64_t hi = std::min<std::uint64_t>(s.end, static_cast<std::uint64_t>(j + 1) << 24);
          if (hi > lo) sum += levels[src[j]] * (hi - lo);
        }
        sum = (sum + s.span / 2) / s.span;
      }
      out[x] = static_cast<std::uint32_t>(sum);
    }
  }
}

// Every branch rounds as apply_fixed_span does, so a row processed here equals the reference value
// by value.
void vertical_box_row_fixed(const std::uint32_t* rows, std::uint32_t width, const FixedSpan& span,
                            std::uint64_t* accumulator, std::uint32_t* out) {
  if (span.span == 0) {
    std::memset(out, 0, sizeof(std::uint32_t) * width);
    return;
  }
  const std::uint32_t k = span.first, l = span.last;
  const std::uint32_t* a = rows + static_cast<std::size_t>(k) * width;
  // A mean over one row is that row, whatever part of it the span covers.
  if (k == l) {
    std::memcpy(out, a, sizeof(std::uint32_t) * width);
    return;
  }
  const std::uint64_t c = span.span;
  const std::uint64_t half = c / 2;
  if (l == k + 1) {
    const std::uint32_t* b = a + width;
    const std::uint64_t edge = static_cast<std::uint64_t>(l) << 24;
    const std::uint64_t w0 = edge - span.start, w1 = span.end - edge;
    if (c <= kMaxReciprocalSpan) {
      const double inv = 1.0 / static_cast<double>(c);
      for (std::uint32_t x = 0; x < width; ++x) out[x] = exact_quotient(w0 * a[x] + w1 * b[x] + half, inv);
    } else {
      for (std::uint32_t x = 0; x < width; ++x) out[x] = static_cast<std::uint32_t>((w0 * a[x] + w1 * b[x] + half) / c);
    }
    return;
  }
  // Cleared here, so one buffer of at least `width` entries can serve row after row.
  std::memset(accumulator, 0, sizeof(std::uint64_t) * width);
  for (std::uint32_t j = k; j <= l; ++j) {
    const std::uint64_t lo = std::max<std::uint64_t>(span.start, static_cast<std::uint64_t>(j) << 24);
    const std::uint64_t hi = std::min<std::uint64_t>(span.end, static_cast<std::uint64_t>(j + 1) << 24);
    if (hi <= lo) continue;
    const std::uint64_t w = hi - lo;
    const std::uint32_t* r = rows + static_cast<std::size_t>(j) * width;
    for (std::uint32_t x = 0; x < width; ++x) accumulator[x] += r[x] * w;
  }
  for (std::uint32_t x = 0; x < width; ++x) out[x] = static_cast<std::uint32_t>((accumulator[x] + half) / c);
}

void narrow_fixed_levels(const std::uint32_t* levels, std::uint32_t width, std::uint16_t* out) {
  // Eight at a time in vectors: written as a plain loop, it stays scalar.
  const v8u32 full = {kFixedLevelMax, kFixedLevelMax, kFixedLevelMax, kFixedLevelMax,
                      kFixedLevelMax, kFixedLevelMax, kFixedLevelMax, kFixedLevelMax};
  std::uint32_t x = 0;
  for (; x + 8 <= width; x += 8) {
    v8u32 v;
    vector_load(v, levels + x);
    // Limited before the conversion, which keeps just the low 16 bits: 65536 would otherwise turn
    // into 0.
    v = v > full ? full : v;
    const v8u16 narrow = __builtin_convertvector(v, v8u16);
    vector_store(out + x, narrow);
  }
  // The last width % 8 levels, with the same limit.
  for (; x < width; ++x) out[x] = static_cast<std::uint16_t>(std::min(levels[x], kFixedLevelMax));
}

}  // namespace qor
