// Texts of the nest rows that follow from their nest files.

#include "gui/runtime/runtime_areas.h"
#include "gui/runtime/settings_in_force.h"
#include "gui/runtime/workspace/nest_operations.h"
#include "gui/runtime/workspace/preparation_list.h"
#include "gui/runtime/workspace/previews/workspace_previews.h"
#include "gui/runtime/workspace/row_texts.h"

#include <map>
#include <string>
#include <utility>

namespace qor::gui::runtime {

void refresh_nest_subtitles(RuntimeAreas& areas) {
  // Files that will print and files left out, per nest, in one pass.
  std::map<std::string, std::pair<std::size_t, std::size_t>> files;
  for (const auto& row : areas.preparation().rows()) {
    if (row.row_kind() != qtui::PreparationRowKind::nest_file) continue;
    auto& [printing, left_out] = files[row.parent_id];
    ++(nest_file_will_print(row) ? printing : left_out);
  }
  const qtui::UiLanguage language = areas.ui_language();
  const std::string fallback_mode =
      areas.settings().default_nest_mode().empty() ? std::string("box") : areas.settings().default_nest_mode();
  const auto is_nest = [](const qtui::PreparationRow& row) { return row.row_kind() == qtui::PreparationRowKind::nest; };
  areas.preparation().edit_each(is_nest, [&](qtui::PreparationRow& row) {
    const auto it = files.find(row.id);
    if (areas.workspace().shown_nest_layout() && areas.workspace().shown_nest_layout()->basis.row_id == row.id) {
      // The layout the preview shows is what its RIP prints: it says which files print.
      row.copies_text = nest_file_count_text(areas.preparation().rows(), row.id, language,
                                             &areas.workspace().shown_nest_layout()->result.layout);
    } else {
      row.copies_text = it == files.end() ? nest_file_count_text(0, 0, language)
                                          : nest_file_count_text(it->second.first, it->second.second, language);
    }
    if (row.nest_mode.empty()) row.nest_mode = fallback_mode;
    row.subtitle = row.nest_mode;
    row.quantity = 0;
  });
}

}  // namespace qor::gui::runtime
