#pragma once

// Sizes, checks and derived values of a sheet run: every conversion from
// inches to pixels and from source rows to device rows goes through here, so
// each overflow or bad value fails with one message.

#include <cstdint>
#include <string>
#include <utility>

#include "nesting/nesting_records.h"
#include "rip/stream/stream_rip.h"
#include "settings/print_modes.h"

namespace qor {

// The run's print mode: a catalogue row of the job's target, or the explicit
// resolutions of a job without a print-mode id ("legacy_explicit_xy").
PrintMode resolve_stream_rip_print_mode(const StreamRipOptions& options);

// NaN, infinite or negative: "StreamRip: invalid <what> dimension".
void check_finite_dimension(float value, const char* what);
// NaN or infinite: "StreamRip: invalid <what> coordinate"; negative passes.
void check_finite_coordinate(float value, const char* what);
// ceil(dpi * inches - 0.0001), 0 when not positive.
std::uint32_t checked_source_pixels(float inches, std::uint32_t dpi, const char* what);
// round(dev_dpi * px / src_dpi), at least 1.
std::uint32_t checked_device_pixels(std::uint32_t px, std::uint32_t src_dpi, std::uint32_t dev_dpi,
                                    const char* what);

// The width of a sheet and the rows of one full strip: the source rows
// composed for it (its rows with the halo on both sides) and the device rows
// they become.
struct StripSpan {
  std::uint32_t src_w = 0;
  std::uint32_t dev_w = 0;
  std::uint32_t strip_h = 0;
  std::uint32_t halo = 0;
  std::uint32_t src_dpi = 0;
  std::uint32_t x_dpi = 0;
  std::uint32_t y_dpi = 0;
};

// The widest sheet, in inches, whose strip planes (one byte per source pixel
// or device dot of a channel) stay within the DropMap cap.
double max_strip_sheet_width_in(const StripSpan& span);
// Refuses a sheet wider than that before anything is composed:
// "StreamRip: sheet width of W in is too wide to rip (at most M in at XxY dpi)".
void check_strip_width(const StripSpan& span);

// Device row of a source row on a sheet of src_h source rows.
std::uint32_t check_source_device_y_mapping(std::uint32_t source_row, std::uint32_t src_h, std::uint32_t src_dpi,
                                            std::uint32_t y_dpi);

std::uint32_t resampling_halo_rows(std::uint32_t src_dpi, std::uint32_t y_dpi, bool color_hard, bool white_hard);
std::uint32_t adaptive_choke_halo_rows(bool choke_active, std::uint32_t src_dpi, std::uint32_t y_dpi,
                                       float amount_px_at_300, std::int32_t min_width_dots);

// The extra canvas around a sheet that the white choke needs, in inches.
float white_choke_canvas_pad(const StreamRipOptions& options);

// Aligns the sheet's placements within the configured width and margins and
// returns the placed width and height (inches).
std::pair<float, float> placement_bounds(NestingSheet& sheet, const StreamRipOptions& options);

// A probed resolution snapped to the fallback or to a whole number.
float normalize_probe_dpi(float value, float fallback);

// Full-buffer memory arithmetic; overflow: "StreamRip: <what> size overflow".
std::uint64_t add_size_or_throw(std::uint64_t a, std::uint64_t b, const char* what);
std::uint64_t mul_size_or_throw(std::uint64_t a, std::uint64_t b, const char* what);
// bytes / 1048576 with six significant digits, then " MiB".
std::string format_mib(std::uint64_t bytes);

inline constexpr std::uint64_t kFullBufferMemoryCap = 2147483648ull;

struct FullBufferEstimateInput {
  std::uint32_t src_w = 0;
  std::uint32_t src_h = 0;
  std::uint32_t dev_w = 0;
  std::uint32_t dev_h = 0;
  std::uint32_t channels = 0;
  bool occupancy_needed = false;
  bool light_protection = false;
  bool parallel_channels = false;
  bool color_hard = false;
  bool white_hard = false;
};

std::uint64_t estimate_full_buffer_memory(const FullBufferEstimateInput& input);
// The estimate, or "StreamRip full-buffer memory cap exceeded: ..." above 2 GiB.
std::uint64_t check_full_buffer_memory_cap(const FullBufferEstimateInput& input);

}  // namespace qor
