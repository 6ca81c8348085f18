#pragma once

// Records of the RIP queue and the printer send that the runtime service holds
// as whole values. The RIP-jobs code adds the fields its own work needs; the
// defaults here are the ones the runtime relies on.

#include "gui/runtime/rip_jobs/delivery/printexp_records.h"
#include "gui/runtime/rip_jobs/delivery/tcp_output_records.h"
#include "nesting/nesting_records.h"
#include "nesting/vector/nest_build.h"
#include "nesting/vector/preview_image.h"
#include "rip/stream/rip_thread_policy.h"
#include "settings/job_settings.h"
#include "settings/rip_settings.h"
#include "update/update_manager.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qor::gui::runtime {

// A nest file that a nest job does not print, and why in the operator's words.
struct LeftOutRow {
  std::string row_id;
  std::string reason;
};

struct RuntimeRipJobRequest {
  std::uint64_t job_number = 0;  // the job id
  std::string queue_row_id;  // "queue:" followed by a number
  std::string row_id;  // the preparation row the job was made from
  std::string title;
  bool single_image = false;  // one image ripped alone; else laid-out sheets
  std::vector<std::string> source_paths;  // single image: the file to rip is the first
  std::string output_path;  // single image: the print file
  std::vector<NestingSheet> sheets;  // sheet job: the layout
  std::string output_base_path;  // sheet job: without extension
  float item_width_in = 0.0f;   // single image: printed size
  float item_height_in = 0.0f;
  float sheet_width_in = 0.0f;  // the request builder stores at least 0.01
  RipSettings rip_settings;
  JobSettings job_settings;
  bool send_to_printer = false;  // the files go to the printer over TCP
  bool output_path_changed = false;  // set by the output path planning
  TcpOutputEndpoint endpoint;
  std::int32_t copies = 1;
  double scale = 1.0;
  std::vector<qtui::PreviewSheet> preview_sheets;  // handed on to the output's preview store
  // Sheet job: the sources of the designs on the preview sheets that had no
  // thumbnail yet; the RIP task decodes them.
  std::vector<NestSource> preview_thumbnail_sources;
  // Sheet job: each design the layout could not place, "<name> (<why>)".
  std::vector<std::string> left_out;
  // Nest job: the nest files among them, which stay in the list when the
  // nest leaves it.
  std::vector<LeftOutRow> left_out_rows;
  // Set when queued; until then that of one sheet without pixels.
  RipJobLoad load = make_rip_job_load(false, 1, 0);

  // The file a single image is ripped from; empty when there is none.
  const std::string& source_path() const {
    static const std::string none;
    return source_paths.empty() ? none : source_paths.front();
  }
};

// The file a row is ripped from, as the RIP jobs prepare it.
struct ResolvedRipSource {
  std::string source_path;
  std::int32_t page = 0;
  std::int32_t page_count = 1;
  CropRect crop;  // all 0: no crop
  // The pixel size of the image at source_path that `crop` is measured on;
  // 0 when it is not known.
  std::uint32_t width_px = 0;
  std::uint32_t height_px = 0;
  // The image is already cut to the row's processed crop: it is the whole
  // print area of the row.
  bool cut_to_print_area = false;
  std::string error;  // empty on success
};

struct RuntimeRipJobCompletion {
  std::uint64_t job_number = 0;
  std::string queue_row_id;
  std::string row_id;
  std::string title;
  bool ok = false;  // the job finished with its outputs
  bool cancelled = false;
  std::string error;  // the exception text of a failed or cancelled job
  std::string message;  // the summary of a successful job
  std::string status_text = "ready";
  std::int32_t state = 1;
  bool sendable = true;  // the request's send-to-printer flag
  bool save_to_folder = false;
  bool output_path_changed = false;
  bool auto_send = false;  // send to printer with the automatic TCP send on
  std::vector<std::string> output_paths;  // in the runner's order
  std::vector<qtui::PreviewSheet> preview_sheets;
  std::vector<std::string> log_lines;
  std::vector<std::string> left_out;  // the request's designs that are not on the sheets
  std::vector<LeftOutRow> left_out_rows;  // the request's nest files among them
  // A sheet job that failed or was cancelled while it ran keeps the sheets
  // it finished: their files, their sheet numbers (from 1), and "sheets
  // written: 1, 2 of 4; not written: 3, 4" (empty for a job of one file).
  // Its `preview_sheets` are then those of the kept sheets.
  std::vector<std::string> kept_output_paths;
  std::vector<std::uint32_t> kept_sheet_numbers;
  std::string sheets_account;
};

// Whether the held RIP requests may be queued under the update policy:
// allowed unless a mandatory update is required.
struct PreRipPolicyGuardResult {
  bool allowed = true;
  UpdateGuardResult guard;
};

}  // namespace qor::gui::runtime
