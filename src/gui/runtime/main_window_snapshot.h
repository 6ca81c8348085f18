#pragma once

// The value records that carry everything the main window draws from the
// runtime: the snapshot with its preparation, queue and output rows, and the
// adapters offered for background removal. Plain aggregates: copies share only
// the row pixel vectors held through `thumbnail_pixels_shared`; a moved-from
// record keeps its scalars and is left with empty texts and lists.
// Colours are packed 0xRRGGBB.

#include "gui/runtime/preparation_row_kind.h"
#include "nesting/vector/preview_image.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qor::qtui {

struct BackgroundGpuOption {
  std::int32_t index = 0;
  std::string label;
  bool high_performance = false;
  bool available = false;
  std::string note;
};

struct PreparationRow {
  std::string id;
  std::string parent_id;
  std::string kind;  // "file", "nest" or "nest_file": read and written through the members below
  std::string title;
  std::string subtitle;
  std::string thumbnail_path;
  std::uint32_t page_index = 0;
  std::uint32_t page_count = 1;
  std::int32_t source_width_px = 0;
  std::int32_t source_height_px = 0;
  PreviewImage thumbnail;
  std::vector<std::uint32_t> thumbnail_pixels;
  // Shared with the preview sheet items that show the row; pixel counts come
  // from here when both vectors exist.
  std::shared_ptr<const std::vector<std::uint32_t>> thumbnail_pixels_shared;
  std::string copies_text;
  std::string size_text;
  std::string dpi_text;
  std::string dpi_tag;
  std::string nest_mode;
  std::string detail_text;
  std::int32_t quantity = 0;
  bool single_copy_edit_available = false;
  bool edit_single_copy_active = false;
  bool crop_margin_detected = false;
  bool has_alpha = false;
  bool warning = false;
  bool oversize = false;
  bool expanded = false;

  // "1 copy" / "N copies" from a positive quantity (0 or less leaves the
  // text), then the single-copy edit offer: only a top-level "file" row with
  // at least two copies has it; otherwise single-copy editing is switched off.
  void update_copies_text();

  PreparationRowKind row_kind() const noexcept { return parse_preparation_row_kind(kind); }
  void set_kind(PreparationRowKind to) { kind = preparation_row_kind_text(to); }
  bool is_file_backed() const noexcept { return qtui::is_file_backed(row_kind()); }
  // A nest file of the nest row with this id.
  bool is_nest_file_of(const std::string& nest_id) const noexcept {
    return row_kind() == PreparationRowKind::nest_file && parent_id == nest_id;
  }
};

struct QueueRow {
  std::string id;
  std::string title;
  std::string status;
  std::string detail;
  std::string kind;  // "rip_output_group", "rip_output_child", or empty for queue rows
  std::string parent_id;
  std::uint64_t job_number = 0;
  std::int32_t progress_percent = 0;
  std::int32_t file_count = 0;
  // Why the last send of an output row failed ("Send failed", "Partially
  // sent", "Verify failed"); empty otherwise. Its tool tip says it.
  std::string status_reason;
  bool in_progress = false;
  bool selected = false;
  bool sendable = false;
  bool file_mode_sendable = false;
  bool expanded = false;
};

// The preview-effect values of the row the preview shows: halftone, knockout
// and background removal. The window keeps its own copy of this record
// between snapshots (its panels edit it before the runtime answers).
// The print files the last RIP wrote to a folder, as data: the window words
// the status line ("RIP completed: <file> and <n> more file(s)") itself.
// No file means nothing to name.
struct FolderOutputStatus {
  std::string first_file;               // the first print file, as shown in messages
  std::int64_t file_count = 0;          // all print files of the job
  std::vector<std::string> left_out;    // the designs the sheets could not hold

  bool empty() const { return first_file.empty() || file_count < 1; }
};

struct PreviewEffectValues {
  bool halftone_enabled = false;
  std::string halftone_pattern = "grid";
  float halftone_cell_px = 8.0f;
  float halftone_angle_degrees = 45.0f;
  bool halftone_from_center = false;
  float halftone_wave_amplitude_px = 6.0f;
  float halftone_wave_length_px = 200.0f;
  float halftone_wave_phase_degrees = 0.0f;
  bool knockout_enabled = false;
  std::uint32_t knockout_color_rgb = 0x000000;
  float knockout_tolerance_pct = 8.0f;
  float knockout_softness_pct = 18.0f;
  bool background_enabled = false;
  std::string background_mode = "auto";
  std::string background_ai_model;
  std::string background_device = "auto";
  bool background_gpu_available = false;
  std::vector<BackgroundGpuOption> background_gpus;
  std::string background_sample_mode = "auto_edges";
  std::string background_alpha_mode = "qor_safe_soft_edge";
  std::uint32_t background_manual_color_rgb = 0xFFFFFF;
  float background_tolerance = 18.0f;
  bool background_auto_tolerance = true;
  float background_ai_threshold = 0.5f;
  std::int32_t background_edge_choke = 1;
  float background_min_opacity_pct = 75.0f;
  bool background_remove_holes = true;
  bool background_remove_specks = true;
  bool background_fill_holes = true;
  bool background_keep_largest = false;
  bool background_mask_overlay = false;
  bool background_checkerboard = true;
  bool background_debug = false;
  bool background_ai_ready = false;
  bool background_ai_pack_installing = false;
  std::string background_ai_status_text = "AI pack missing - not installed";
};

// Which state of a runtime's preparation list a snapshot shows: the list
// (each runtime numbers its own) and its revision. {0, 0} names none.
struct PreparationListVersion {
  std::uint64_t list = 0;
  std::uint64_t revision = 0;
  bool operator==(const PreparationListVersion&) const = default;
};

struct MainWindowSnapshot : PreviewEffectValues {
  // The whole list in order, or, when preparation_changes_since is not 0,
  // only the rows changed or added since that revision of the same list.
  std::vector<PreparationRow> preparation_rows;
  PreparationListVersion preparation_version;
  std::uint64_t preparation_changes_since = 0;
  // With changes only: every row id in order when rows came, went or moved
  // since that revision; otherwise the order stands and this is empty.
  bool preparation_order_changed = false;
  std::vector<std::string> preparation_order;
  std::vector<std::string> selected_preparation_ids;
  std::vector<QueueRow> queue_rows;
  std::vector<QueueRow> ready_output_rows;
  std::string current_ready_output_id;
  std::vector<std::string> selected_ready_output_ids;
  bool current_ready_output_sendable = false;
  std::vector<PreviewSheet> preview_sheets;
  std::string preview_title;
  std::string preview_background_mode = "checkerboard";
  std::uint32_t preview_background_color_rgb = 0x111820;
  bool nesting_recalculating = false;
  std::string nesting_recalculating_text;
  bool preview_sheets_present = false;
  std::string ai_upscale_row_id;
  std::string ai_upscale_tooltip;
  bool ai_upscale_available = false;
  bool ai_upscale_active = false;
  bool ai_upscale_loading = false;
  std::string halftone_row_id;
  std::string halftone_tooltip;
  bool halftone_visible = false;
  bool halftone_active = false;
  bool halftone_busy = false;
  std::string knockout_row_id;
  std::string knockout_tooltip;
  bool knockout_visible = false;
  bool knockout_active = false;
  bool knockout_busy = false;
  std::string background_row_id;
  std::string background_tooltip;
  bool background_visible = false;
  bool background_active = false;
  bool background_busy = false;
  std::string crop_row_id;
  std::string crop_tooltip;
  bool crop_available = false;
  bool crop_active = false;
  bool crop_busy = false;
  std::string save_png_row_id;
  std::string save_png_tooltip;
  bool save_png_available = false;
  std::string default_nesting_mode = "box";
  std::string hotfolder_archive_import_mode = "import_to_new_nest";
  std::string hotfolder_folder_import_mode = "import_to_new_nest";
  bool hotfolder_pdf_auto_nest_pages = true;
  bool hotfolder_archive_auto_rip = false;
  // Hot-folder files held until the operator releases them (0: none); the
  // window shows it for as long as it lasts.
  std::size_t hotfolder_held_count = 0;
  std::string output_target = "file";
  bool tcp_auto_send = true;
  std::string log_text;  // the runtime messages joined with "\n"
  // The print files the last RIP wrote to a folder, for the status line;
  // empty once another RIP starts.
  FolderOutputStatus folder_output;
  // Why the last RIP printed nothing, or the designs it refused, as the
  // runtime words it; the status line shows it when no print file is named.
  std::string rip_problem;
};

}  // namespace qor::qtui
