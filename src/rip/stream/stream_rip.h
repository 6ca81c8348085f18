#pragma once

// StreamRip: one laid-out sheet (or one image) to one print file. The sheet is
// composed, choked and screened strip by strip from the bottom up and handed
// to the print-file writer as it goes, or, when the device grid is coarser
// vertically than the source grid, composed whole and written in one call.

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "nesting/nesting_records.h"
#include "settings/icc_settings.h"
#include "settings/job_settings.h"
#include "settings/rip_performance_settings.h"
#include "settings/rip_settings.h"

namespace qor {

struct ProgressInfo {
  std::int32_t current = 0;
  std::int32_t total = 0;
  float percent = 0.0f;  // 0..100
  std::string message;
};

// The only exception by which a run reports cancellation.
class RipCancelledError : public std::runtime_error {
 public:
  explicit RipCancelledError(const std::string& message) : std::runtime_error(message) {}
};

// The job defaults of a sheet RIP; they differ from a plain JobSettings only in
// the hard white resampling.
JobSettings stream_rip_default_job_settings();

// Options of one sheet RIP; a plain value, never carrying callbacks.
struct StreamRipOptions {
  std::uint32_t strip_h_px = 1024;
  std::uint32_t explicit_x_dpi = 0;
  std::uint32_t explicit_y_dpi = 0;
  std::uint32_t explicit_passes = 0;
  std::uint32_t src_dpi = 300;
  float configured_sheet_width_in = 0.0f;
  bool parallel_channels = true;
  std::uint64_t parallel_channel_min_pixels = 1000000;
  bool adaptive_choke = false;
  std::int32_t choke_min_width_dots = 3;
  bool choke_protect_light = true;
  float choke_lightness_threshold = 85.0f;
  RipPerformanceSettings performance;
  std::string mask_cache_dir;
  IccSettings icc;
  JobSettings job = stream_rip_default_job_settings();
};

// What a sheet run did. An empty sheet writes nothing and says so, so that no
// caller reports a print file that does not exist.
enum class StreamRipOutcome : std::int32_t { written = 0, nothing_to_rip = 1 };

class StreamRip {
 public:
  using ProgressCallback = std::function<void(const ProgressInfo&)>;
  using CancelCheck = std::function<bool()>;

  explicit StreamRip(const StreamRipOptions& options) : options_(options) {}

  void set_progress_callback(ProgressCallback callback) { progress_ = std::move(callback); }
  void set_cancel_check(CancelCheck check) { cancel_ = std::move(check); }
  bool cancel_requested() const { return cancel_ && cancel_(); }

  const StreamRipOptions& options() const { return options_; }

  // One sheet to one print file. All settings come from `options`; of the
  // object only the callbacks are used. Failures are exceptions.
  [[nodiscard]] StreamRipOutcome rip_sheet(const NestingSheet& sheet, const std::string& output_path,
                                           const StreamRipOptions& options, const RipSettings& settings);

  // One image, alone at the top left of a one-item sheet, with the object's
  // own options. Requested sizes count when finite and positive.
  [[nodiscard]] StreamRipOutcome rip_single(const std::string& image_path, const std::string& output_path,
                                            const RipSettings& settings, float requested_width_in,
                                            float requested_height_in);

  // Run-side hooks for the pipeline: progress and the cancel point.
  void report(const ProgressInfo& info) const {
    if (progress_) progress_(info);
  }
  // Logs "StreamRip: cancelled." and throws RipCancelledError when asked to stop.
  void throw_if_cancelled() const;

 private:
  StreamRipOptions options_;
  ProgressCallback progress_;
  CancelCheck cancel_;
};

}  // namespace qor
