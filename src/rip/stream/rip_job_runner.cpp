#include "rip/stream/rip_job_runner.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "core/ascii_text.h"
#include "core/logger.h"
#include "core/signal_stack.h"
#include "imaging/probe/image_meta_probe.h"
#include "imaging/probe/source_resolution.h"
#include "rip/screening/rip_parallel.h"
#include "rip/stream/print_file_set.h"
#include "rip/stream/rip_thread_policy.h"

namespace qor {
namespace {

float effective_dpi(const ImageMeta& meta) {
  const float x = meta.dpi_x, y = meta.dpi_y;
  if (x > 0.0f && y > 0.0f) return std::max(x, y);
  if (x > 0.0f) return x;
  if (y > 0.0f) return y;
  return 300.0f;
}

// Removes the forwarding sink on every way out of a job.
class SinkGuard {
 public:
  explicit SinkGuard(std::uint64_t id) : id_(id) {}
  ~SinkGuard() {
    if (id_ != 0) Logger::instance().remove_sink(id_);
  }
  SinkGuard(const SinkGuard&) = delete;
  SinkGuard& operator=(const SinkGuard&) = delete;

 private:
  std::uint64_t id_;
};

struct JobState {
  const std::vector<NestingSheet>& sheets;
  const std::vector<StagedPrintFile>& staged;
  const StreamRipOptions& options;
  const RipSettings& settings;
  const RipJobCallbacks& callbacks;
  const SheetRipFunction& rip_one;
  std::vector<float> sheet_percent;
  std::vector<char> written;  // one flag per sheet, each set by its own worker
  std::mutex progress_lock;
  std::mutex callback_lock;
  std::atomic<std::uint64_t> next_sheet{0};
};

void relay_sheet_progress(JobState& job, std::size_t i, ProgressInfo info) {
  const std::size_t n = job.sheets.size();
  const std::string prefix =
      n == 1 ? std::string() : "Sheet " + std::to_string(i + 1) + "/" + std::to_string(n) + ": ";
  {
    std::lock_guard<std::mutex> lock(job.progress_lock);
    float p = info.percent;
    if (std::isnan(p) || p > 100.0f) p = 100.0f;
    if (p <= 0.0f) p = 0.0f;
    job.sheet_percent[i] = p;
    double sum = 0.0;
    for (const float v : job.sheet_percent) sum += v;
    info.percent = static_cast<float>(sum / static_cast<double>(job.sheet_percent.size()));
  }
  info.message = prefix + info.message;
  std::lock_guard<std::mutex> lock(job.callback_lock);
  job.callbacks.progress(info);
}

void rip_job_sheet(JobState& job, std::size_t i) {
  StreamRip rip(job.options);
  if (job.callbacks.progress) {
    rip.set_progress_callback([&job, i](const ProgressInfo& info) { relay_sheet_progress(job, i, info); });
  }
  if (job.callbacks.cancel) rip.set_cancel_check(job.callbacks.cancel);
  const StreamRipOutcome outcome = job.rip_one(rip, job.sheets[i], job.staged[i].staged, job.options, job.settings);
  job.written[i] = outcome == StreamRipOutcome::written ? 1 : 0;
  if (job.callbacks.progress) {
    std::lock_guard<std::mutex> lock(job.progress_lock);
    job.sheet_percent[i] = 100.0f;
  }
}

void sheet_rip_worker_loop(JobState& job) {
  for (;;) {
    const std::uint64_t i = job.next_sheet.fetch_add(1);
    if (i >= job.sheets.size()) return;
    rip_job_sheet(job, static_cast<std::size_t>(i));
  }
}

// Rips every sheet, one after another or on `threads` workers, and rethrows
// the first failure once every worker has ended.
void run_job_sheets(JobState& state, std::uint32_t threads) {
  if (threads < 2) {
    for (std::size_t i = 0; i < state.sheets.size(); ++i) rip_job_sheet(state, i);
    return;
  }
  std::vector<std::future<void>> tasks;
  tasks.reserve(threads);
  std::exception_ptr start_failure;
  for (std::uint32_t t = 0; t < threads; ++t) {
    try {
      tasks.push_back(std::async(std::launch::async, [&state] {
        ensure_alternate_signal_stack();
        sheet_rip_worker_loop(state);
      }));
    } catch (...) {
      // Workers already started still take every sheet; the failure is kept.
      start_failure = std::current_exception();
      break;
    }
  }
  std::exception_ptr first_failure;
  for (auto& task : tasks) {
    try {
      task.get();
    } catch (...) {
      if (!first_failure) first_failure = std::current_exception();
    }
  }
  if (!first_failure && tasks.empty()) first_failure = start_failure;
  if (first_failure) std::rethrow_exception(first_failure);
}

std::string sheet_number_list(const std::vector<char>& written, bool wanted) {
  std::string text;
  for (std::size_t i = 0; i < written.size(); ++i) {
    if ((written[i] != 0) != wanted) continue;
    if (!text.empty()) text += ", ";
    text += std::to_string(i + 1);
  }
  return text.empty() ? "none" : text;
}

// "RIP job '<base>' did not complete: sheets written: 1, 2 of 4; not written: 3, 4"
std::string describe_unfinished_sheets(const std::string& base, const std::vector<char>& written) {
  return "RIP job '" + base + "' did not complete: sheets written: " + sheet_number_list(written, true) + " of " +
         std::to_string(written.size()) + "; not written: " + sheet_number_list(written, false);
}

}  // namespace

std::string strip_print_file_extension(const std::string& output_base) {
  const std::string lower_base = to_lower_ascii(output_base);
  if (lower_base.ends_with(".prt") || lower_base.ends_with(".prn")) {
    return output_base.substr(0, output_base.size() - 4);
  }
  return output_base;
}

StreamRipOptions make_stream_rip_options(const JobSettings& job) {
  StreamRipOptions o;
  o.src_dpi = static_cast<std::uint32_t>(default_layout_dpi());
  o.strip_h_px = 1024;
  o.configured_sheet_width_in = 0.0f;
  o.job = job;
  o.icc = job.icc;
  o.explicit_x_dpi = job.print_mode.x_dpi;
  o.explicit_y_dpi = job.print_mode.y_dpi;
  o.explicit_passes = job.print_mode.passes;
  o.adaptive_choke = job.white_choke_algorithm == WhiteChokeAlgorithm::adaptive;
  o.choke_min_width_dots = std::clamp(job.white_choke_adaptive_min_width_dots, 1, 16);
  o.choke_protect_light = job.white_choke_adaptive_protect_light_enabled;
  const float t = job.white_choke_adaptive_lightness_threshold;
  o.choke_lightness_threshold = std::isfinite(t) ? std::clamp(t, 0.0f, 100.0f) : 85.0f;
  return o;
}

std::uint32_t select_source_driven_layout_dpi(const std::vector<NestingSheet>& sheets) {
  std::map<std::pair<std::string, std::int32_t>, bool> sources;  // byte-wise path order, then page
  for (const auto& sheet : sheets) {
    for (const auto& p : sheet.placements) {
      if (!p.source_path.empty()) sources[{p.source_path, p.page_index}] = true;
    }
  }
  if (sources.empty()) return 300;
  std::vector<float> dpis;
  dpis.reserve(sources.size());
  for (const auto& entry : sources) dpis.push_back(effective_dpi(probe_image_meta_page(entry.first.first, entry.first.second)));
  return static_cast<std::uint32_t>(layout_dpi_for_sources(dpis));
}

std::string rip_output_lock_path(const std::string& output_base) {
  return strip_print_file_extension(output_base) + ".qor_lock";
}

ExclusiveFileLock lock_rip_output_base(const std::string& output_base) {
  FileLockStatus status = FileLockStatus::failed;
  int error = 0;
  ExclusiveFileLock lock = ExclusiveFileLock::try_acquire(rip_output_lock_path(output_base), status, error);
  if (status == FileLockStatus::busy) {
    throw std::runtime_error("Output '" + output_base + "' is being written by another RIP job.");
  }
  if (status == FileLockStatus::failed && error != ENOENT && error != ENOTDIR) {
    throw std::runtime_error("Output '" + output_base + "': cannot lock '" + rip_output_lock_path(output_base) +
                             "': " + std::strerror(error));
  }
  return lock;
}

std::vector<std::string> make_sheet_output_paths(const std::string& output_base, std::size_t count,
                                                 const JobSettings& job) {
  const std::string base = strip_print_file_extension(output_base);
  const std::string ext = print_file_extension(job.target());
  std::vector<std::string> paths;
  paths.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    paths.push_back(count > 1 ? base + "_S" + std::to_string(i + 1) + ext : base + ext);
  }
  return paths;
}

std::uint64_t make_rip_log_sink(const RipJobCallbacks& callbacks) {
  if (!callbacks.forward_engine_log || !callbacks.log) return 0;
  auto log = callbacks.log;
  return Logger::instance().add_sink([log](LogLevel, const std::string& line) { log(line); });
}

std::vector<std::string> run_sheet_rip_job_with(const std::vector<NestingSheet>& sheets, const std::string& output_base,
                                                const RipSettings& settings, const IccSettings& icc,
                                                const RipJobCallbacks& callbacks,
                                                const std::optional<JobSettings>& job_settings,
                                                const SheetRipFunction& rip_one) {
  const JobSettings job = job_settings ? *job_settings : make_default_job_settings(settings, icc);
  StreamRipOptions options = make_stream_rip_options(job);
  options.performance = settings.rip_performance;
  options.src_dpi = select_source_driven_layout_dpi(sheets);
  Logger::debug("source-driven layout dpi selected: ", options.src_dpi);
  // The roll's width comes with the job; a width below 0.01 in (or none)
  // counts as 0.01, as the job settings read it.
  options.configured_sheet_width_in = job.sheet_width_in >= 0.01f ? job.sheet_width_in : 0.01f;

  const SinkGuard sink(make_rip_log_sink(callbacks));
  const std::vector<std::string> paths = make_sheet_output_paths(output_base, sheets.size(), job);
  // Held until every worker has ended, so two jobs never mix their sheets
  // under one base.
  const ExclusiveFileLock base_lock = lock_rip_output_base(output_base);
  // A writer killed on any sheet of an earlier job left its temporary file,
  // perhaps under a name this job does not write itself. Only files of ended
  // processes go, so a live writer is never touched.
  const std::string base = strip_print_file_extension(output_base);
  remove_stale_temps_of_base(base);
  // Another base's naming may lead to the same file ("r_S1.prt" is sheet 1
  // of "r" and the single file of "r_S1"); that file is never overwritten.
  throw_on_print_file_name_clash(base, paths);
  if (callbacks.log) {
    for (const auto& p : paths) callbacks.log("Output: " + p);
  }
  const std::uint32_t threads = plan_sheet_threads(static_cast<std::uint32_t>(std::min<std::size_t>(sheets.size(), 0xFFFFFFFFu)),
                                                   hardware_thread_count(), read_rip_parallel_env(),
                                                   settings.rip_performance);
  if (threads > 1 && callbacks.log) callbacks.log("Sheet RIP parallelism: threads=" + std::to_string(threads));

  // Every sheet is written under a temporary name first, so a half-written
  // sheet never stands under its name; finished sheets take their names
  // together once the job ends, whether it completed or not.
  std::vector<StagedPrintFile> staged;
  staged.reserve(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) staged.push_back(stage_print_file(paths[i], i));

  JobState state{sheets, staged, options, settings, callbacks, rip_one, {}, {}, {}, {}, {}};
  state.sheet_percent.assign(sheets.size(), 0.0f);
  state.written.assign(sheets.size(), 0);

  std::exception_ptr failure;
  try {
    run_job_sheets(state, threads);
  } catch (...) {
    failure = std::current_exception();
  }
  std::vector<StagedPrintFile> complete;
  for (std::size_t i = 0; i < staged.size(); ++i) {
    if (state.written[i]) complete.push_back(staged[i]);
  }
  try {
    std::vector<std::string> complete_paths;
    for (const StagedPrintFile& file : complete) complete_paths.push_back(file.path);
    // A job on the other base may have put its set in place meanwhile.
    throw_on_print_file_name_clash(base, complete_paths);
    commit_staged_print_files(complete);
  } catch (...) {
    discard_staged_print_files(staged);
    if (failure) std::rethrow_exception(failure);
    throw;
  }
  discard_staged_print_files(staged);

  std::vector<std::string> written;
  written.reserve(complete.size());
  for (std::size_t i = 0; i < staged.size(); ++i) {
    if (state.written[i]) {
      written.push_back(paths[i]);
      if (callbacks.written) callbacks.written(i, paths[i]);
    }
  }
  // The earlier job's set goes even when this one failed after finishing a
  // sheet: the folder never holds sheets of two jobs of the base as if they
  // were one set. A failed job that finished none leaves it as it was.
  if (!failure || !written.empty()) {
    for (const std::string& path : replace_recorded_print_file_set(base, written)) {
      if (callbacks.removed) callbacks.removed(path);
    }
  }
  if (failure) {
    const std::string line = describe_unfinished_sheets(base, state.written);
    Logger::warn(line);
    if (callbacks.log && !callbacks.forward_engine_log) callbacks.log(line);
    std::rethrow_exception(failure);
  }
  return written;
}

}  // namespace qor
