#pragma once

// The add-to-nest choice of the preparation list's context menu, and the
// running numbers of gang-sheet names: plain records and free functions.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace qor::gui::runtime {

// A nest the operator can add files to: its key (the id without "nest:") and title.
struct NestTarget {
  std::string key;
  std::string title;
};

enum class NestGroupEntryKind : std::int32_t { existing_nest = 0, new_nest = 1, separator = 2 };

struct NestGroupEntry {
  NestGroupEntryKind kind = NestGroupEntryKind::existing_nest;
  std::string key;
  std::string title;
};

// "NEW NEST", a separator when there are nests, then one entry per nest.
struct NestTargetMenu {
  std::vector<NestGroupEntry> entries;
  bool has_nests = false;
};

enum class NestChoiceKind : std::int32_t { none = 0, existing_nest = 1, new_nest = 2 };

struct NestChoice {
  NestChoiceKind kind = NestChoiceKind::none;
  std::string key;
};

// Targets with an empty key and later repeats of a key are dropped.
NestTargetMenu build_nest_groups(const std::vector<NestTarget>& targets);

// Without nests every choice is a new nest; no choice, an index outside the
// menu, a separator or an entry without a key is no choice.
NestChoice nest_group_kind(const NestTargetMenu& menu, std::optional<std::size_t> chosen);

struct GangSheetNumber {
  std::uint32_t number = 0;
  bool found = false;
};

// The n of a title "GangSheet <date> - n": decimal digits only, 1 to 2^32 - 1.
GangSheetNumber next_gang_sheet_number(const std::string& title, const std::string& date);

// The local date as "%m.%d".
std::string gang_sheet_date(std::time_t now);

}  // namespace qor::gui::runtime
