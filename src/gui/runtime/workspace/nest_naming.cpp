// Nest names, the nest targets of the context menu and the re-keying of a
// row's stores when it enters a nest.

#include "gui/runtime/command_router.h"
#include "gui/runtime/runtime_areas.h"
#include "gui/runtime/runtime_hooks.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/workspace/nest_operations.h"
#include "gui/runtime/workspace/preparation_list.h"
#include "gui/runtime/workspace/preparation_lookups.h"
#include "gui/runtime/workspace/row_keyed_state.h"
#include "gui/runtime/workspace/workspace_link.h"
#include "gui/text/ui_text.h"

#include <algorithm>

namespace qor::gui::runtime {

namespace {

constexpr std::string_view kGangSheetWord = "GangSheet";

// A title numbered under the operator's word for a gang sheet, read as if it
// bore the English one, so that names from either language count.
GangSheetNumber gang_sheet_number_in(const std::string& title, const std::string& date, const std::string& word) {
  if (const auto n = next_gang_sheet_number(title, date); n.found) return n;
  if (word == kGangSheetWord || title.size() <= word.size() || title.compare(0, word.size(), word) != 0) return {};
  return next_gang_sheet_number(std::string(kGangSheetWord) + title.substr(word.size()), date);
}

}  // namespace

std::string default_gang_sheet_name(const RuntimeAreas& areas) {
  const std::string date = gang_sheet_date(areas.hooks().wall_clock());
  const std::string word =
      qtui::ui_translate_source_text(std::string(kGangSheetWord), areas.command_router().ui_language());
  std::uint32_t highest = 0;
  const auto count = [&](const std::string& title) {
    const auto n = gang_sheet_number_in(title, date, word);
    if (n.found) highest = std::max(highest, n.number);
  };
  for (const auto& row : areas.preparation().rows()) {
    if (row.row_kind() == qtui::PreparationRowKind::nest) count(row.title);
  }
  for (const auto& title : areas.workspace_link().output_titles()) count(title);
  // One past the largest number in use; beyond 2^32 - 1 the text keeps counting.
  return word + " " + date + " - " + std::to_string(static_cast<std::uint64_t>(highest) + 1);
}

std::vector<NestTarget> list_nest_targets(const RuntimeAreas& areas) {
  std::vector<NestTarget> targets;
  for (const auto& row : areas.preparation().rows()) {
    if (row.row_kind() == qtui::PreparationRowKind::nest) targets.push_back({nest_key_of(row), row.title});
  }
  return targets;
}

void update_nest_membership(RuntimeAreas& areas, const std::string& old_id, const std::string& new_id) {
  change_row_store_ids(areas, RowIdChange::enter_nest, old_id, new_id);
}

}  // namespace qor::gui::runtime
