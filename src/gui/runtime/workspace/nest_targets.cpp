/*
 * Builds the menu of nests that rows can be added to, turns the picked index into a choice, and
 * reads the numbers in gang-sheet names. An index has meaning only against the menu it was picked
 * from: with nests, entry 0 is the new nest, entry 1 the separator, and the nests start at 2. The
 * text from gang_sheet_date goes into the prefix that next_gang_sheet_number looks for. No state
 * is kept between calls.
 */
#include "gui/runtime/workspace/nest_targets.h"

#include <array>
#include <charconv>
#include <set>

namespace qor::gui::runtime {

NestTargetMenu build_nest_groups(const std::vector<NestTarget>& targets) {
  NestTargetMenu menu;
  std::vector<const NestTarget*> kept;
  std::set<std::string> keys;
  for (const auto& target : targets) {
    // The pointers refer into `targets`, and the menu copies their texts before returning.
    if (!target.key.empty() && keys.insert(target.key).second) kept.push_back(&target);
  }
  menu.has_nests = !kept.empty();
  menu.entries.push_back({NestGroupEntryKind::new_nest, "", "NEW NEST"});
  if (menu.has_nests) menu.entries.push_back({NestGroupEntryKind::separator, "", ""});
  for (const auto* target : kept) menu.entries.push_back({NestGroupEntryKind::existing_nest, target->key, target->title});
  return menu;
}

NestChoice nest_group_kind(const NestTargetMenu& menu, std::optional<std::size_t> chosen) {
  if (!menu.has_nests) return {NestChoiceKind::new_nest, ""};
  // Two nests give four entries, so index 4 is already outside.
  if (!chosen || *chosen >= menu.entries.size()) return {};
  const auto& entry = menu.entries[*chosen];
  switch (entry.kind) {
    case NestGroupEntryKind::new_nest:
      return {NestChoiceKind::new_nest, ""};
    case NestGroupEntryKind::existing_nest:
      if (!entry.key.empty()) return {NestChoiceKind::existing_nest, entry.key};
      return {};
    case NestGroupEntryKind::separator:
      break;
  }
  return {};
}

GangSheetNumber next_gang_sheet_number(const std::string& title, const std::string& date) {
  const std::string prefix = "GangSheet " + date + " - ";
  if (title.size() <= prefix.size() || title.compare(0, prefix.size(), prefix) != 0) return {};
  const char* first = title.data() + prefix.size();
  const char* last = title.data() + title.size();
  for (const char* p = first; p != last; ++p) {
    if (*p < '0' || *p > '9') return {};
  }
  std::uint32_t number = 0;
  const auto [end, error] = std::from_chars(first, last, number);
  // "4294967296" overflows and is refused, while "007" reads as 7.
  if (error != std::errc() || end != last || number == 0) return {};
  return {number, true};
}

std::string gang_sheet_date(std::time_t now) {
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr) return "00.00";
  std::array<char, 16> buffer{};
  const std::size_t length = std::strftime(buffer.data(), buffer.size(), "%m.%d", &local);
  return std::string(buffer.data(), length);
}

}  // namespace qor::gui::runtime
