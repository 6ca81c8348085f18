// Size, resolution and sheet texts of the preparation list and the preview.

#include "gui/runtime/workspace/row_texts.h"

#include "core/display_units.h"
#include "core/numbers.h"
#include "gui/runtime/main_window_link.h"
#include "gui/runtime/runtime_areas.h"
#include "gui/runtime/runtime_snapshot_operations.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/settings_in_force.h"
#include "gui/runtime/workspace/preparation_list.h"
#include "gui/runtime/workspace/previews/workspace_previews.h"
#include "gui/runtime/workspace/row_operations.h"
#include "gui/text/ui_text.h"
#include "nesting/rect/nesting_layout.h"
#include "settings/job_settings_file.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace qor::gui::runtime {
namespace {

// Width by the used length: the one length, or the sum of several; the
// count goes before (preview sheets) or after (laid-out sheets) the size.
struct SheetExtent {
  double width = 0.0;
  // Stands for the length when there is one sheet, and stays 0 when no sheet has a usable length,
  // which the callers test before they format.
  double largest_length = 0.0;
  double total_length = 0.0;
};

// `count` is the number of all sheets, including those without a usable length. Lengths of 10 and
// 15 give 25 for two sheets; a single sheet of 10 gives 10.
std::string size_of(const SheetExtent& extent, std::size_t count, const std::string& units) {
  return format_display_size(extent.width, count >= 2 ? extent.total_length : extent.largest_length,
                             parse_display_units(units), 2);
}

// The catalogue's wording of a count, "{count}" replaced by the number.
std::string counted_text(const char* english, std::size_t count, qtui::UiLanguage language) {
  std::string text = qtui::ui_translate_source_text(english, language);
  // 7 is the length of "{count}". Only the first placeholder is replaced, and a translation
  // without one comes back as it is.
  if (const auto at = text.find("{count}"); at != std::string::npos) text.replace(at, 7, std::to_string(count));
  return text;
}

}  // namespace

std::string file_count_text(std::size_t n, qtui::UiLanguage language) {
  // Zero takes the plural: "0 files".
  return counted_text(n == 1 ? "{count} file" : "{count} files", n, language);
}

bool nest_file_will_print(const qtui::PreparationRow& row) {
  // A warning alone does not hold a file back; it counts as refused only when a detail text comes
  // with it.
  return !(row.warning && !row.detail_text.empty()) && !row.oversize;
}

std::string nest_file_count_text(std::size_t printing, std::size_t left_out, qtui::UiLanguage language) {
  // 3 printing and 1 left out give "3 files (1 left out)" in English; with none left out the
  // bracket is absent.
  std::string text = file_count_text(printing, language);
  if (left_out > 0) text += " " + counted_text("({count} left out)", left_out, language);
  return text;
}

std::string nest_file_count_text(const std::vector<qtui::PreparationRow>& rows, const std::string& nest_id,
                                 qtui::UiLanguage language, const NestingLayoutResult* layout) {
  // Sets of source ids, so several placements of one file count it once. Both stay empty without a
  // layout, and every row is then judged by its own flags.
  std::set<std::string> placed;
  std::set<std::string> unplaced;
  if (layout != nullptr) {
    for (const NestingSheet& sheet : layout->sheets) {
      for (const NestingPlacement& placement : sheet.placements) placed.insert(placement.source_id);
    }
    // An unplaced item without a source id is matched to its row by its own id.
    for (const NestingUnplacedItem& item : layout->unplaced) unplaced.insert(item.source_id.empty() ? item.id : item.source_id);
  }
  std::size_t printing = 0;
  std::size_t left_out = 0;
  for (const auto& row : rows) {
    if (!row.is_nest_file_of(nest_id)) continue;
    const bool refused = row.warning && !row.detail_text.empty();
    // The order of the tests decides. A refused file is left out even if the layout placed it.
    // Next, one placement is enough: a file with one copy placed and another unplaced counts as
    // printing, and so does a placed file flagged oversize. Only a file in neither set falls back
    // to nest_file_will_print.
    const bool prints = !refused && (placed.count(row.id) != 0 ||
                                     (unplaced.count(row.id) == 0 && nest_file_will_print(row)));
    ++(prints ? printing : left_out);
  }
  return nest_file_count_text(printing, left_out, language);
}

std::string sheet_caption_text(const std::string& title, std::size_t index, const qtui::PreviewSheet& sheet,
                               const std::string& display_units) {
  // The index counts from 0, so an empty title and index 0 give "Nest #1".
  std::string text = (title.empty() ? std::string("Nest") : title) + " #" + std::to_string(index + 1);
  if (positive_finite(sheet.width_in) && positive_finite(sheet.height_in)) {
    text += "  " + format_display_size(sheet.width_in, sheet.height_in, parse_display_units(display_units), 1);
  }
  return text;
}

std::string format_sheet_size_summary(const std::vector<qtui::PreviewSheet>& sheets,
                                      const std::string& display_units, qtui::UiLanguage language) {
  if (sheets.empty()) return {};
  SheetExtent extent;
  // Width and height are checked separately, so a sheet with only one usable value still adds that
  // one. Sheets of 22 x 10 and 20 x 15 give a width of 22, a largest length of 15 and a total of
  // 25.
  for (const auto& sheet : sheets) {
    if (positive_finite(sheet.width_in)) extent.width = std::max(extent.width, sheet.width_in);
    if (positive_finite(sheet.height_in)) {
      extent.largest_length = std::max(extent.largest_length, sheet.height_in);
      extent.total_length += sheet.height_in;
    }
  }
  // Without a usable width and at least one usable length there is no summary, not even the count
  // of sheets.
  if (!(extent.width > 0 && extent.largest_length > 0)) return {};
  const std::string size = size_of(extent, sheets.size(), display_units);
  return sheets.size() >= 2 ? counted_text("{count} sheets", sheets.size(), language) + " | " + size : size;
}

std::string format_sheet_count_text(const std::vector<NestingSheet>& sheets, float sheet_width_in,
                                    const std::string& display_units, qtui::UiLanguage language) {
  if (sheets.empty()) return {};
  SheetExtent extent;
  // An unusable width becomes 0, which makes the test after the loop return an empty text.
  extent.width = positive_finite(sheet_width_in) ? sheet_width_in : 0.0;
  for (const auto& sheet : sheets) {
    if (!positive_finite(sheet.used_length)) continue;
    extent.largest_length = std::max<double>(extent.largest_length, sheet.used_length);
    extent.total_length += sheet.used_length;
  }
  if (!(extent.width > 0 && extent.largest_length > 0)) return {};
  const std::string size = size_of(extent, sheets.size(), display_units);
  // The count includes sheets skipped above for their length, so it can be higher than the number
  // of lengths summed.
  return sheets.size() >= 2 ? size + " | " + counted_text("{count} sheets", sheets.size(), language) : size;
}

std::string format_size_in_display_units(float width_in, float height_in, const std::string& display_units) {
  return format_display_size(width_in, height_in, parse_display_units(display_units), 2);
}

void refresh_row_subtitles(RuntimeAreas& areas) {
  // Loaded once and passed to each row's refresh, so the settings are not loaded again per row.
  const JobSettings base = load_job_settings(areas.settings().rip_settings());
  const std::string& units = areas.settings().rip_settings().display_units;
  // Has to come before the nest's count below, which reads the oversize flags that this pass
  // brings up to date.
  areas.preparation().edit_all([&](qtui::PreparationRow& row) { refresh_row_size(areas, row, &base); });
  WorkspacePreviews& workspace = areas.workspace();
  // Here `base` is the caption's title, not the job settings of the same name outside the lambda.
  workspace.recaption_sheets([&units](const std::string& base, std::size_t i, const qtui::PreviewSheet& sheet) {
    return sheet_caption_text(base, i, sheet, units);
  });
  if (!workspace.shown_row_id().empty() && !workspace.sheets().empty()) {
    if (auto* nest = areas.preparation().edit(workspace.shown_row_id());
        nest != nullptr && nest->row_kind() == qtui::PreparationRowKind::nest) {
      // No layout is passed, so the count rests on the rows' flags alone. The sheet summary is
      // added only when it is not empty, so no separator is left hanging.
      std::string text = nest_file_count_text(areas.preparation().rows(), nest->id, areas.ui_language());
      if (const auto summary = format_sheet_size_summary(workspace.sheets(), units, areas.ui_language());
          !summary.empty()) {
        text += " | " + summary;
      }
      nest->copies_text = std::move(text);
    }
  }
  // Raised after the last row edit and before the refresh is requested, so the refresh finds both
  // the new texts and the new revision.
  ++areas.runtime_state().rows_revision;
  qtui::request_main_window_refresh(1);
}

// A file-backed row answers for itself. A nest has no task of its own here: it is pending as soon
// as one of its files is, and a nest without files is not. Rows of other kinds are never pending.
bool row_metadata_pending(const RuntimeAreas& areas, const qtui::PreparationRow& row) {
  if (row.is_file_backed()) return row_task_progress(areas, row);
  if (row.row_kind() != qtui::PreparationRowKind::nest) return false;
  return std::any_of(areas.preparation().rows().begin(), areas.preparation().rows().end(), [&](const auto& other) {
    return other.is_nest_file_of(row.id) && row_task_progress(areas, other);
  });
}

}  // namespace qor::gui::runtime
