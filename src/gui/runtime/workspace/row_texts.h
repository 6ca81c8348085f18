#pragma once

// The size texts of preview sheets and of laid-out sheets, in the display
// units of the settings (numbers always in the C locale); the words around
// the counts in the operator's language.

#include "gui/runtime/main_window_snapshot.h"
#include "gui/text/ui_language.h"
#include "nesting/nesting_records.h"
#include "nesting/vector/preview_image.h"

#include <cstddef>
#include <string>
#include <vector>

namespace qor {
struct NestingLayoutResult;
}  // namespace qor

namespace qor::gui::runtime {

// The title (or "Nest"), " #" and i + 1, then two spaces and the size with
// one decimal when the sheet has a positive, finite size.
std::string sheet_caption_text(const std::string& title, std::size_t index, const qtui::PreviewSheet& sheet,
                               const std::string& display_units);

// "N sheets | W x L" (L the summed heights) for several sheets, the size alone for one.
std::string format_sheet_size_summary(const std::vector<qtui::PreviewSheet>& sheets,
                                      const std::string& display_units,
                                      qtui::UiLanguage language = qtui::UiLanguage::english);

// "W x L | N sheets" of laid-out sheets on a sheet `sheet_width_in` wide.
std::string format_sheet_count_text(const std::vector<NestingSheet>& sheets, float sheet_width_in,
                                    const std::string& display_units,
                                    qtui::UiLanguage language = qtui::UiLanguage::english);

// "1 file", else "N files".
std::string file_count_text(std::size_t count, qtui::UiLanguage language = qtui::UiLanguage::english);

// A nest file that will print: not one the reader refused, nor one too
// large for the sheet (its card says so for both).
bool nest_file_will_print(const qtui::PreparationRow& row);
// "N files" of the files that will print, then " (M left out)" when M > 0.
std::string nest_file_count_text(std::size_t printing, std::size_t left_out,
                                 qtui::UiLanguage language = qtui::UiLanguage::english);
// The same, counted over the nest files of `nest_id` in `rows`. With the
// nest's layout, a file the layout holds counts as it lies there: placed, or
// left out (as the RIP of that layout leaves it out); a file it does not
// hold, or one the reader refused, counts by nest_file_will_print.
std::string nest_file_count_text(const std::vector<qtui::PreparationRow>& rows, const std::string& nest_id,
                                 qtui::UiLanguage language = qtui::UiLanguage::english,
                                 const NestingLayoutResult* layout = nullptr);

// Two decimals.
std::string format_size_in_display_units(float width_in, float height_in, const std::string& display_units);

}  // namespace qor::gui::runtime
