// The job entries bound to the real sheet run; kept apart from the runner so
// the runner itself links without it.

#include <stdexcept>

#include "core/logger.h"
#include "imaging/probe/image_meta_probe.h"
#include "imaging/probe/source_resolution.h"
#include "rip/stream/print_file_set.h"
#include "rip/stream/rip_job_runner.h"

namespace qor {

// Carries out RIP jobs by turning job settings into a StreamRip and reporting through the caller's
// callbacks. The sheet entry only supplies a callable that forwards to rip_sheet and leaves the
// work to run_sheet_rip_job_with. The single-image entry does its own steps: it derives options,
// locks the output, runs the image and then brings the recorded file set into line with the
// result.
std::vector<std::string> run_sheet_rip_job(const std::vector<NestingSheet>& sheets, const std::string& output_base,
                                           const RipSettings& settings, const IccSettings& icc,
                                           const RipJobCallbacks& callbacks,
                                           const std::optional<JobSettings>& job_settings) {
  return run_sheet_rip_job_with(
      sheets, output_base, settings, icc, callbacks, job_settings,
      [](StreamRip& rip, const NestingSheet& sheet, const std::string& path, const StreamRipOptions& options,
         const RipSettings& s) { return rip.rip_sheet(sheet, path, options, s); });
}

// Returns output_path only when the outcome is written; otherwise the result is an empty string.
std::string run_single_image_rip_job(const std::string& image_path, const std::string& output_path,
                                     const RipSettings& settings, const IccSettings& icc, float width_in,
                                     float height_in, const RipJobCallbacks& callbacks,
                                     const std::optional<JobSettings>& job_settings, float min_sheet_width_in) {
  const JobSettings job = job_settings ? *job_settings : make_default_job_settings(settings, icc);
  StreamRipOptions options = make_stream_rip_options(job);
  options.performance = settings.rip_performance;
  const ImageMeta meta = probe_image_meta(image_path);
  float dpi = 300.0f;
  // The larger axis wins, so 0 by 600 gives 600; 300 stands when neither axis is positive.
  if (meta.dpi_x > 0.0f || meta.dpi_y > 0.0f) dpi = std::max(meta.dpi_x, meta.dpi_y);
  options.src_dpi = static_cast<std::uint32_t>(layout_dpi_for_sources({dpi}));
  if (min_sheet_width_in > 0.0f) options.configured_sheet_width_in = min_sheet_width_in;
  Logger::debug("source-driven layout dpi selected: ", options.src_dpi);

  StreamRip rip(options);
  if (callbacks.progress) rip.set_progress_callback(callbacks.progress);
  if (callbacks.cancel) rip.set_cancel_check(callbacks.cancel);
  // Held until return, so the clash check, the run and the file set update happen under one lock.
  const ExclusiveFileLock base_lock = lock_rip_output_base(output_path);
  const std::string base = strip_print_file_extension(output_path);
  throw_on_print_file_name_clash(base, {output_path});
  const std::uint64_t sink = make_rip_log_sink(callbacks);
  // The destructor also runs when rip_single throws, so the sink cannot outlive the callbacks it
  // was made from; id 0 means there is none to remove.
  struct Remove {
    std::uint64_t id;
    ~Remove() {
      if (id != 0) Logger::instance().remove_sink(id);
    }
  } remove{sink};
  const StreamRipOutcome outcome = rip.rip_single(image_path, output_path, settings, width_in, height_in);
  const bool written = outcome == StreamRipOutcome::written;
  if (written && callbacks.written) callbacks.written(0, output_path);
  // An unwritten outcome passes an empty list, so no file of this base is kept.
  const std::vector<std::string> kept = written ? std::vector<std::string>{output_path} : std::vector<std::string>{};
  for (const std::string& path : replace_recorded_print_file_set(base, kept)) {
    if (callbacks.removed) callbacks.removed(path);
  }
  return written ? output_path : std::string();
}

}  // namespace qor
