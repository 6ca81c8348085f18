#pragma once

// Turns one RIP job into print files: one file per laid-out sheet, run in
// order or on parallel sheet workers, with the sheets' progress merged into
// one report and the first failure rethrown after every worker has ended.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "nesting/nesting_records.h"
#include "platform/exclusive_file_lock.h"
#include "rip/stream/stream_rip.h"
#include "settings/icc_settings.h"
#include "settings/job_settings.h"
#include "settings/rip_settings.h"

namespace qor {

struct RipJobCallbacks {
  std::function<void(const std::string&)> log;
  std::function<void(const ProgressInfo&)> progress;
  std::function<bool()> cancel;
  // With `log` set: every line the process logs while the job runs goes to `log` too.
  bool forward_engine_log = false;
  // Each print file the job put in place (sheet index from 0, path), in
  // sheet order, once its finished sheets stand under their names. A job
  // that fails or is cancelled calls it too, for the sheets it finished
  // before it ended (a half-written sheet never takes its name); its error
  // follows.
  std::function<void(std::size_t, const std::string&)> written;
  // Each print file of an earlier job on the base that this job removed
  // because it did not write that name again; called after `written`, one
  // path at a time, whether the job completed or not. Only files the base's
  // record holds as its own are removed (print_file_set.h).
  std::function<void(const std::string&)> removed;
};

// The paths of the print files written, in sheet order. A sheet with nothing
// to rip writes no file and has no path here. Failures are exceptions
// (RipCancelledError for cancellation); a failed job keeps the sheets it
// finished, reports them through `written`, and logs which sheets were
// written and which not. A job whose file names lead to a print file of
// another base (sheet 1 of "r" and the single file of "r_S1") fails before
// writing with "Output '<base>' would overwrite '<path>', a print file of
// output '<other base>'. Choose another output name.". The sheets are as
// wide as the job's sheet width (the default job's without `job_settings`),
// at least 0.01 in.
std::vector<std::string> run_sheet_rip_job(const std::vector<NestingSheet>& sheets, const std::string& output_base,
                                           const RipSettings& settings, const IccSettings& icc,
                                           const RipJobCallbacks& callbacks,
                                           const std::optional<JobSettings>& job_settings);

// The output path when the file was written; empty when the image had nothing
// to rip. Either way the other recorded print files of the path's base go,
// as after a sheet job (reported through `removed`); a name that leads to a
// print file of another base fails as for a sheet job.
std::string run_single_image_rip_job(const std::string& image_path, const std::string& output_path,
                                     const RipSettings& settings, const IccSettings& icc, float width_in,
                                     float height_in, const RipJobCallbacks& callbacks,
                                     const std::optional<JobSettings>& job_settings, float min_sheet_width_in);

StreamRipOptions make_stream_rip_options(const JobSettings& job);
std::uint32_t select_source_driven_layout_dpi(const std::vector<NestingSheet>& sheets);
std::vector<std::string> make_sheet_output_paths(const std::string& output_base, std::size_t count,
                                                 const JobSettings& job);

// The output base without a ".prt" or ".prn" extension (either letter case).
std::string strip_print_file_extension(const std::string& output_base);

// The lock file that marks an output base as being written: the base
// without its print-file extension + ".qor_lock".
std::string rip_output_lock_path(const std::string& output_base);
// Takes the output base for the calling job until the lock is destroyed.
// Throws "Output '<base>' is being written by another RIP job." when another
// job holds it. A base whose folder does not exist is not locked (the writer
// reports the folder).
ExclusiveFileLock lock_rip_output_base(const std::string& output_base);

// Adds the forwarding sink when the callbacks ask for it; 0 when none was added.
std::uint64_t make_rip_log_sink(const RipJobCallbacks& callbacks);

// The sheet run a job uses; tests put a stand-in in place of StreamRip::rip_sheet.
using SheetRipFunction = std::function<StreamRipOutcome(StreamRip& rip, const NestingSheet& sheet,
                                                        const std::string& output_path,
                                                        const StreamRipOptions& options, const RipSettings& settings)>;

std::vector<std::string> run_sheet_rip_job_with(const std::vector<NestingSheet>& sheets, const std::string& output_base,
                                                const RipSettings& settings, const IccSettings& icc,
                                                const RipJobCallbacks& callbacks,
                                                const std::optional<JobSettings>& job_settings,
                                                const SheetRipFunction& rip_one);

}  // namespace qor
