// The preview sheets of a nest and of a file in several copies (one
// synchronous nest build), the nest row's info text, and the result of a
// background nesting preview.

#include "gui/runtime/runtime_areas.h"
#include "gui/runtime/runtime_hooks.h"
#include "gui/runtime/settings_in_force.h"
#include "gui/runtime/workspace/preparation_list.h"
#include "gui/runtime/workspace/previews/nest_build_requests.h"
#include "gui/runtime/workspace/previews/nesting_preview_operations.h"
#include "gui/runtime/workspace/previews/preview_operations.h"
#include "gui/runtime/workspace/previews/workspace_previews.h"
#include "gui/runtime/workspace/row_operations.h"
#include "gui/runtime/workspace/row_texts.h"

#include <algorithm>

namespace qor::gui::runtime {
namespace {

// Sheets without an anchor are found in the list by their first item.
void fill_sheet_anchors(std::vector<qtui::PreviewSheet>& sheets) {
  for (auto& sheet : sheets) {
    // An anchor set by the builder is kept. A sheet without items has nothing to point at and
    // stays without one.
    if (!sheet.source_anchor_key.empty() || sheet.items.empty()) continue;
    sheet.source_anchor_key = sheet.items.front().id;
    sheet.source_anchor_mapping = true;
  }
}

// Shared by nests and files in several copies, and runs on the caller's thread until the build
// answers. `nest` decides only whether the row's info text is rewritten and which fallback message
// appears.
void build_nest_build_preview(RuntimeAreas& areas, const qtui::PreparationRow& row, bool nest) {
  constexpr std::uint64_t kSheets = 8;
  RowNestBuildRequest build = make_row_nest_build_request(areas, row, true, kSheets);
  // Taken while the request is still whole, since the next line moves it into the build.
  NestLayoutBasis basis = nest_layout_basis(areas, build);
  NestBuildResult result = build_nest_for_request(std::move(build), areas.hooks().nest_build_hook);
  if (result.ok && !result.preview_sheets.empty()) {
    // Stores a copy of the result before its sheets get anchors and are moved out below, so the
    // kept layout still has its sheets. refresh_nest_subtitles counts a nest's files from this
    // layout while its basis names that nest.
    areas.workspace().set_shown_nest_layout(ShownNestLayout{std::move(basis), kSheets, result});
    fill_sheet_anchors(result.preview_sheets);
    if (nest) update_nest_info_text(areas, row.id, result);
    areas.workspace().show_sheets(std::move(result.preview_sheets));
    return;
  }
  // A build that reports success without a sheet lands here too.
  if (!result.message.empty()) {
    areas.workspace().set_title(std::move(result.message));
  } else {
    areas.workspace().set_title(nest ? "Could not build nest preview." : "Could not build file copy preview.");
  }
}

}  // namespace

void build_nest_preview(RuntimeAreas& areas, const qtui::PreparationRow& row) {
  build_nest_build_preview(areas, row, true);
}

void build_file_copy_preview(RuntimeAreas& areas, const qtui::PreparationRow& row) {
  build_nest_build_preview(areas, row, false);
}

void update_nest_info_text(RuntimeAreas& areas, const std::string& nest_id,
                           const NestBuildResult& result) {
  // Without laid-out sheets the row keeps the text it had.
  if (result.layout.sheets.empty()) return;
  qtui::PreparationRow* nest = areas.preparation().edit(nest_id);
  // The nest may have gone, or the id may name another kind of row, by the time a background
  // result arrives.
  if (nest == nullptr || nest->row_kind() != qtui::PreparationRowKind::nest) return;
  std::string text = nest_file_count_text(areas.preparation().rows(), nest_id, areas.ui_language(), &result.layout);
  // The floor keeps the width above zero for the sheet summary: a setting of 0 is passed on as
  // 0.01.
  const float sheet_width = std::max(effective_job_settings_for_row(areas, *nest).sheet_width_in, 0.01f);
  const std::string summary = format_sheet_count_text(
      result.layout.sheets, sheet_width, areas.settings().rip_settings().display_units, areas.ui_language());
  // The file count stands alone when there is no summary, without a trailing separator.
  if (!summary.empty()) text += " | " + summary;
  nest->copies_text = std::move(text);
}

void apply_nesting_preview_result(RuntimeAreas& areas, const NestingPreviewResult& completion) {
  // A cancelled build leaves sheets, title and row text as they are.
  if (completion.cancelled) return;
  const NestBuildResult& result = completion.result;
  if (result.ok && !result.preview_sheets.empty()) {
    // The completion is const, so the anchors are filled in on a copy.
    std::vector<qtui::PreviewSheet> sheets = result.preview_sheets;
    fill_sheet_anchors(sheets);
    areas.workspace().show_sheets(std::move(sheets));
    apply_row_thumbnails_to_preview(areas, completion.nest_id);
    // Read back from the workspace because the local sheets were moved away. An untitled first
    // sheet gives way to the nest's title.
    const std::string& first_title = areas.workspace().sheets().front().title;
    areas.workspace().set_title(first_title.empty() ? completion.nest_title : first_title);
    update_nest_info_text(areas, completion.nest_id, result);
  } else {
    // Clears the old sheets, so they don't stay under a title that reports a failure.
    areas.workspace().clear_sheets();
    areas.workspace().set_title(result.message.empty() ? completion.nest_title + " preview unavailable"
                                                         : result.message);
  }
}

}  // namespace qor::gui::runtime
