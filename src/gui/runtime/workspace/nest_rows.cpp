// Texts of the nest rows that follow from their nest files.

#include "gui/runtime/product_runtime_service.h"
#include "gui/runtime/workspace/row_texts.h"

#include <map>
#include <string>

namespace qor::gui::runtime {

void ProductQtRuntimeService::refresh_nest_subtitles() {
  std::map<std::string, std::size_t> files;
  for (const auto& row : preparation_rows) {
    if (row.kind == "nest_file") ++files[row.parent_id];
  }
  const qtui::UiLanguage language = ui_language();
  const std::string fallback_mode = default_nest_mode.empty() ? std::string("box") : default_nest_mode;
  for (auto& row : preparation_rows) {
    if (row.kind != "nest") continue;
    const auto it = files.find(row.id);
    const std::size_t count = it == files.end() ? 0 : it->second;
    row.copies_text = file_count_text(count, language);
    if (row.nest_mode.empty()) row.nest_mode = fallback_mode;
    row.subtitle = row.nest_mode;
    row.quantity = 0;
  }
}

}  // namespace qor::gui::runtime
