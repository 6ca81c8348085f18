#pragma once

// The free parts of the file-preview queue: how many file-preview tasks may
// run at once, and which preview sheet items show a row.

#include "gui/runtime/main_window_snapshot.h"

#include <cstddef>

namespace qor::gui::runtime {

// 2 below 6 hardware threads (0, an unknown count, included), 3 for 6 to 11,
// 4 from 12.
std::size_t file_preview_task_limit(unsigned hardware_threads);

// The item shows the row: its source id, else its id, is the row id or the
// row id followed by "#" (copies and placed instances); else it shows the
// row's file and page.
bool preview_item_matches_row(const qtui::PreviewSheetItem& item, const qtui::PreparationRow& row);

}  // namespace qor::gui::runtime
