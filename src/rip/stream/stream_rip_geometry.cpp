/*
 * Turns page sizes, resolutions and job settings into the figures a rip works with: print mode,
 * source and device pixel counts, halo rows, sheet placement and memory needs. The functions keep
 * no state between calls, and only placement_bounds changes what it is given. Counts too large for
 * uint32 raise a std::runtime_error before they are narrowed, while the canvas pad falls back to
 * zero. The streaming pipeline takes the larger of the two halo functions for its strips and maps
 * strip edges to device rows through check_source_device_y_mapping.
 */
#include "rip/stream/internal/stream_rip_geometry.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <locale>
#include <sstream>
#include <stdexcept>

#include "color/drop_map.h"

namespace qor {

namespace {

// A double holds this value exactly; as a float it would round up to 4294967296 and let that value
// pass the range tests.
constexpr double kUint32Max = 4294967295.0;

// A halo formula's result as rows: at least 1, or an error when it does not fit.
std::uint32_t halo_rows_or_throw(double value, const char* message) {
  // NaN compares false with everything, so it needs the finite test; casting it or an out-of-range
  // value to an integer would be undefined.
  if (!std::isfinite(value) || value > kUint32Max) throw std::runtime_error(message);
  return static_cast<std::uint32_t>(std::max(value, 1.0));
}

}  // namespace

JobSettings stream_rip_default_job_settings() {
  JobSettings job;
  job.white_resampling_mode = ResamplingMode::hard;
  return job;
}

// The explicit resolution counts only when the job names no mode and both axes are set; one axis
// alone is ignored. Explicit passes of 0 keep the resolved mode's count. With 720, 1200 and 4
// passes the label becomes "720x1200 4PASS".
PrintMode resolve_stream_rip_print_mode(const StreamRipOptions& options) {
  PrintMode mode = resolve_print_mode(options.job.target(), options.job.print_mode);
  if (options.job.print_mode.id.empty() && options.explicit_x_dpi != 0 && options.explicit_y_dpi != 0) {
    mode.x_dpi = static_cast<std::int32_t>(options.explicit_x_dpi);
    mode.y_dpi = static_cast<std::int32_t>(options.explicit_y_dpi);
    if (options.explicit_passes != 0) mode.passes = static_cast<std::int32_t>(options.explicit_passes);
    mode.id = "legacy_explicit_xy";
    mode.label = std::to_string(mode.x_dpi) + "x" + std::to_string(mode.y_dpi) + " " + std::to_string(mode.passes) +
                 "PASS";
  }
  // Set for named and explicit modes alike, whatever depth the resolved mode had; the streaming
  // path packs rows at 2 bits per dot.
  mode.dot_bits = 2;
  return mode;
}

// Zero is accepted; negative, infinite and NaN sizes throw.
void check_finite_dimension(float value, const char* what) {
  if (!std::isfinite(value) || value < 0.0f) {
    throw std::runtime_error(std::string("StreamRip: invalid ") + what + " dimension");
  }
}

// Unlike a dimension, a coordinate may be negative.
void check_finite_coordinate(float value, const char* what) {
  if (!std::isfinite(value)) throw std::runtime_error(std::string("StreamRip: invalid ") + what + " coordinate");
}

std::uint32_t checked_source_pixels(float inches, std::uint32_t dpi, const char* what) {
  check_finite_dimension(inches, what);
  // The small deduction keeps float noise from adding a pixel: 0.1f in at 300 dpi comes to
  // 30.0000004, which would otherwise round up to 31.
  const double px = std::ceil(static_cast<double>(dpi) * static_cast<double>(inches) - 0.0001);
  if (!(px > 0.0)) return 0;
  if (px > kUint32Max) throw std::runtime_error(std::string("StreamRip: ") + what + " source pixels exceed uint32 limit");
  return static_cast<std::uint32_t>(px);
}

std::uint32_t checked_device_pixels(std::uint32_t px, std::uint32_t src_dpi, std::uint32_t dev_dpi, const char* what) {
  // A src_dpi of 0 yields infinity or NaN here, which the next test turns into an error.
  const double value = std::round(static_cast<double>(dev_dpi) * static_cast<double>(px) / static_cast<double>(src_dpi));
  if (!std::isfinite(value) || value > kUint32Max) {
    throw std::runtime_error(std::string("StreamRip: ") + what + " device pixels exceed uint32 limit");
  }
  // Even a tiny source keeps one device pixel: 1 px from 1200 to 300 dpi is 0.25, rounds to 0 and
  // is raised to 1.
  return std::max<std::uint32_t>(static_cast<std::uint32_t>(value), 1);
}

namespace {

// Greatest strip widths, in source and device pixels, that fit DropMap::kMaxBytes when each pixel
// counts as one byte.
struct StripLimits {
  std::uint64_t max_src_w = 0;
  std::uint64_t max_dev_w = 0;
};

StripLimits strip_limits(const StripSpan& span) {
  // A full strip, whatever the sheet's height: the widest sheet is a property
  // of the print mode, not of how tall a sheet happens to be.
  const std::uint64_t src_rows = std::uint64_t{span.strip_h} + 2ull * span.halo;
  const double src_dpi = std::max<std::uint32_t>(span.src_dpi, 1);
  // The device rows of a strip are rounded per strip edge; one more covers that.
  const double dev_rows = std::ceil(static_cast<double>(src_rows) * span.y_dpi / src_dpi) + 1.0;
  StripLimits limits;
  limits.max_src_w = DropMap::kMaxBytes / std::max<std::uint64_t>(src_rows, 1);
  limits.max_dev_w = static_cast<std::uint64_t>(static_cast<double>(DropMap::kMaxBytes) / std::max(dev_rows, 1.0));
  return limits;
}

// The classic locale keeps a decimal point and no digit grouping in messages, whatever the global
// locale is.
std::string c_locale_number(double value) {
  std::ostringstream os;
  os.imbue(std::locale::classic());
  os << value;
  return os.str();
}

}  // namespace

// Both limits are brought to inches, since they are counted at different resolutions, and the
// tighter one wins.
double max_strip_sheet_width_in(const StripSpan& span) {
  const StripLimits limits = strip_limits(span);
  const double by_source = static_cast<double>(limits.max_src_w) / std::max<std::uint32_t>(span.src_dpi, 1);
  const double by_device = static_cast<double>(limits.max_dev_w) / std::max<std::uint32_t>(span.x_dpi, 1);
  return std::min(by_source, by_device);
}

void check_strip_width(const StripSpan& span) {
  const StripLimits limits = strip_limits(span);
  if (span.src_w <= limits.max_src_w && span.dev_w <= limits.max_dev_w) return;
  const double width_in = static_cast<double>(span.src_w) / std::max<std::uint32_t>(span.src_dpi, 1);
  throw std::runtime_error("StreamRip: sheet width of " + c_locale_number(width_in) + " in is too wide to rip (at most " +
                           c_locale_number(std::floor(max_strip_sheet_width_in(span) * 100.0) / 100.0) + " in at " +
                           std::to_string(span.x_dpi) + "x" + std::to_string(span.y_dpi) + " dpi)");
}

// Maps a source row edge to the nearest device row, capped at the sheet's device height. Strips
// that meet at a source row get the same device row for it, so they neither overlap nor leave a
// gap. From 300 to 720 dpi, row 101 gives 242.4 and so device row 242.
std::uint32_t check_source_device_y_mapping(std::uint32_t source_row, std::uint32_t src_h, std::uint32_t src_dpi,
                                            std::uint32_t y_dpi) {
  if (src_h == 0 || src_dpi == 0 || y_dpi == 0) throw std::runtime_error("StreamRip: invalid source/device Y mapping");
  const float s = static_cast<float>(src_dpi) / static_cast<float>(y_dpi);
  if (!std::isfinite(s) || !(s > 0.0f)) throw std::runtime_error("StreamRip: invalid source/device Y scale");
  const double total_q = static_cast<double>(static_cast<float>(src_h) / s);
  if (!std::isfinite(total_q) || std::round(total_q) > kUint32Max) {
    throw std::runtime_error("StreamRip: device height exceeds uint32 limit");
  }
  std::uint32_t total = static_cast<std::uint32_t>(std::lround(total_q));
  if (total == 0) total = 1;
  const double row_q = static_cast<double>(static_cast<float>(source_row) / s);
  if (!std::isfinite(row_q) || std::round(row_q) > kUint32Max) {
    throw std::runtime_error("StreamRip: device strip offset exceeds uint32 limit");
  }
  const auto row = static_cast<std::uint32_t>(std::lround(row_q));
  return std::min(total, row);
}

// No halo is needed when y_dpi is a whole multiple of src_dpi, such as 300 to 600. Otherwise one
// row serves when both modes are hard, and other modes get more: 720 to 600 dpi gives ceil(1.2) +
// 2 = 4.
std::uint32_t resampling_halo_rows(std::uint32_t src_dpi, std::uint32_t y_dpi, bool color_hard, bool white_hard) {
  if (src_dpi == 0 || y_dpi == 0 || y_dpi % src_dpi == 0) return 0;
  if (color_hard && white_hard) return 1;
  const double rows = std::ceil(static_cast<double>(src_dpi) / static_cast<double>(y_dpi)) + 2.0;
  return halo_rows_or_throw(rows, "StreamRip: resampling halo exceeds uint32 limit");
}

// The choke's reach is worked out in device rows, then converted back to source rows. For an
// amount of 2, a minimum width of 1 and 300 to 720 dpi, the radius is ceil(4.8 + 1) = 6, and (6 +
// 1 + 4) * 300 / 720 rounds up to 5, plus 1 makes 6 rows.
std::uint32_t adaptive_choke_halo_rows(bool choke_active, std::uint32_t src_dpi, std::uint32_t y_dpi,
                                       float amount_px_at_300, std::int32_t min_width_dots) {
  if (!choke_active || src_dpi == 0 || y_dpi == 0 || !(amount_px_at_300 > 0.0f)) return 0;
  const double amount = amount_px_at_300;
  const double device_radius = std::ceil(amount / 300.0 * static_cast<double>(y_dpi) + 1.0);
  const double min_width = std::max<std::int32_t>(min_width_dots, 1);
  const double rows =
      std::ceil((device_radius + min_width + 4.0) * static_cast<double>(src_dpi) / static_cast<double>(y_dpi)) + 1.0;
  return halo_rows_or_throw(rows, "StreamRip: adaptive choke halo exceeds uint32 limit");
}

// Gives the pad in inches, rounded up to whole source pixels: an amount of 1.5 at 600 dpi makes 3
// pixels, or 0.005 in.
float white_choke_canvas_pad(const StreamRipOptions& options) {
  const float amount = options.job.white_choke_amount_px_at_300dpi;
  if (!options.job.white_choke_enabled || !(amount > 0.0f) || options.src_dpi == 0) return 0.0f;
  const double r = std::ceil(static_cast<double>(options.src_dpi) / 300.0 * static_cast<double>(amount));
  if (!std::isfinite(r) || r > kUint32Max) return 0.0f;
  const auto rows = static_cast<std::uint32_t>(r);
  if (rows == 0) return 0.0f;
  return static_cast<float>(rows) / static_cast<float>(options.src_dpi);
}

// Returns the right and bottom extents of the placements. With a configured sheet width it first
// moves them all inside the margins, changing the sheet; without one the sheet is left as it was.
std::pair<float, float> placement_bounds(NestingSheet& sheet, const StreamRipOptions& options) {
  float a = FLT_MAX;
  float b = FLT_MAX;
  float c = 0.0f;
  float d = 0.0f;
  for (const NestingPlacement& p : sheet.placements) {
    a = std::min(a, p.x);
    b = std::min(b, p.y);
    c = std::max(c, p.x + std::max(p.width, 0.0f));
    d = std::max(d, p.y + std::max(p.height, 0.0f));
  }
  if (sheet.placements.empty() || a > c || b > d) return {0.0f, 0.0f};
  const float w = options.configured_sheet_width_in;
  if (!(w > 0.0f)) return {c, d};

  const JobSettings& job = options.job;
  const float l = std::max(job.sheet_margin_left_in, 0.0f);
  const float r = std::max(job.sheet_margin_right_in, 0.0f);
  const float t = std::max(job.sheet_margin_top_in, 0.0f);
  const float bm = std::max(job.sheet_margin_bottom_in, 0.0f);
  const float usable = std::max(0.0f, w - l - r);
  const float content = std::max(0.0f, c - a);
  float x = l;
  // The tolerance lets content that fills the usable width still be aligned despite float
  // rounding.
  if (usable + 0.0001f >= content) {
    // For a 24 in sheet with margins l = 1 and r = 0.5 and content 10 in wide, the cases give x =
    // 13, 6.75 and 0.5.
    switch (static_cast<std::int32_t>(job.sheet_placement_mode)) {
      case 0: x = w - l - content; break;  // AlignLeft: x runs from the right margin
      case 1: x = r + (usable - content) * 0.5f; break;
      case 2: x = r; break;
      default: x = l; break;
    }
  }
  // One shift for the whole group keeps the spacing between items.
  const float dx = x - a;
  const float dy = t - b;
  for (NestingPlacement& p : sheet.placements) {
    p.x += dx;
    p.y += dy;
  }
  // The old length moves with the content, so length already reserved beyond the last item is not
  // lost.
  sheet.used_length = std::max(dy + d + bm, dy + sheet.used_length);
  return {dx + c, dy + d};
}

// Snaps a measured resolution to the fallback when within 0.5, else to a whole number when within
// 0.01. With a fallback of 300, 299.72 becomes 300, 150.004 becomes 150 and 96.4 stays.
float normalize_probe_dpi(float value, float fallback) {
  if (!(value > 0.0f)) return fallback;
  if (std::fabs(value - fallback) <= 0.5f) return fallback;
  const float whole = std::round(value);
  if (std::fabs(value - whole) <= 0.01f) return whole;
  return value;
}

std::uint64_t add_size_or_throw(std::uint64_t a, std::uint64_t b, const char* what) {
  // Compared by subtraction, because the sum itself would already have wrapped.
  if (a > std::numeric_limits<std::uint64_t>::max() - b) {
    throw std::runtime_error(std::string("StreamRip: ") + what + " size overflow");
  }
  return a + b;
}

std::uint64_t mul_size_or_throw(std::uint64_t a, std::uint64_t b, const char* what) {
  // A zero factor cannot overflow, and testing it first avoids dividing by zero.
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) {
    throw std::runtime_error(std::string("StreamRip: ") + what + " size overflow");
  }
  return a * b;
}

std::string format_mib(std::uint64_t bytes) {
  std::ostringstream os;
  os.imbue(std::locale::classic());
  os << static_cast<double>(bytes) / 1048576.0 << " MiB";
  return os.str();
}

// Adds up source planes and device drop maps at a byte per pixel, then scratch at four bytes per
// element. Each product and sum is checked, so a huge sheet throws rather than wrapping to a small
// estimate.
std::uint64_t estimate_full_buffer_memory(const FullBufferEstimateInput& in) {
  const std::uint64_t s = mul_size_or_throw(in.src_w, in.src_h, "full-buffer source pixel");
  const std::uint64_t d = mul_size_or_throw(in.dev_w, in.dev_h, "full-buffer device pixel");
  const std::uint64_t t = std::max<std::uint32_t>(in.channels, 1);
  // Bytes per source pixel: 4 channels with occupancy and light protection make 4 + 1 + 1 + 1 = 7.
  std::uint64_t u = t + 1;
  if (in.occupancy_needed) {
    u += 1;
    if (in.light_protection) u += 1;
  }
  std::uint64_t estimate = add_size_or_throw(mul_size_or_throw(s, u, "full-buffer source buffer"),
                                             mul_size_or_throw(d, t, "full-buffer device dropmap"),
                                             "full-buffer memory estimate");
  // Channels run in parallel each need their own scratch; run in turn they share one set.
  const std::uint64_t k = in.parallel_channels ? t : 1;
  // The horizontal density scratch drops out only when colour and white are both hard.
  const std::uint64_t contexts = (in.color_hard && in.white_hard) ? 0 : k;
  std::uint64_t scratch = add_size_or_throw(
      0,
      mul_size_or_throw(mul_size_or_throw(in.src_h, in.dev_w, "full-buffer horizontal density"), contexts,
                        "full-buffer horizontal density contexts"),
      "full-buffer scratch estimate");
  if (in.occupancy_needed) {
    scratch = add_size_or_throw(scratch, mul_size_or_throw(d, k, "full-buffer density-device contexts"),
                                "full-buffer scratch estimate");
  }
  scratch = add_size_or_throw(scratch, mul_size_or_throw(in.dev_w, k, "full-buffer density-row contexts"),
                              "full-buffer scratch estimate");
  estimate = add_size_or_throw(estimate, mul_size_or_throw(scratch, 4, "full-buffer scratch byte"),
                               "full-buffer memory estimate");
  return estimate;
}

// An estimate equal to the cap still passes; the estimate is returned for the caller's use.
std::uint64_t check_full_buffer_memory_cap(const FullBufferEstimateInput& input) {
  const std::uint64_t estimate = estimate_full_buffer_memory(input);
  if (estimate > kFullBufferMemoryCap) {
    throw std::runtime_error("StreamRip full-buffer memory cap exceeded: estimate " + format_mib(estimate) +
                             " > cap " + format_mib(kFullBufferMemoryCap));
  }
  return estimate;
}

}  // namespace qor
