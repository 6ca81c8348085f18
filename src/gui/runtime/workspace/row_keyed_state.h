#pragma once

// Everything the runtime service keeps under a preparation row id follows
// the row here: the row stores (row_stores.h) and, in one table, the
// preview work, caches and selection ids kept elsewhere by row id. Each
// entry of the table says what happens to it when a file enters a nest (or
// a nest is ungrouped), when a file leaves its nest, and when the row is
// removed; the nest operations come through here, so a store added later is
// added once and none is forgotten.
//
// UI thread only, as the stores it reaches.

#include "gui/runtime/workspace/row_stores.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace qor::gui::runtime {

class RuntimeAreas;

enum class RowStoreStep { keep, move, erase };

struct RowKeyedState {
  const char* name;
  RowStoreStep on_enter_nest;  // update_nest_membership (old id -> new id)
  RowStoreStep on_leave_nest;  // remove_file_from_nest (nest-file id -> file id)
  RowStoreStep on_remove;      // remove_preparation_row
  // The entry under `from` (when there is one) replaces any under `to`.
  void (*move)(RuntimeAreas& areas, const std::string& from, const std::string& to);
  void (*erase)(RuntimeAreas& areas, const std::string& id);
  // Many moves at once, where one by one would cost more than the store's size.
  void (*move_many)(RuntimeAreas& areas, const std::unordered_map<std::string, std::string>& moves) =
      nullptr;
};

// The table of what is kept by row id outside the row stores.
const std::vector<RowKeyedState>& row_keyed_state();

// The row stores' rule and each table entry's step for the change from
// `from` to `to`.
void change_row_store_ids(RuntimeAreas& areas, RowIdChange change, const std::string& from,
                          const std::string& to);

// The same for many rows at once, `moves` from old id to new id; no new id
// is an old one of the same call.
void change_row_store_ids(RuntimeAreas& areas, RowIdChange change,
                          const std::unordered_map<std::string, std::string>& moves);

// Erases the entries of a removed row from the row stores and every table
// entry that drops them.
void erase_row_stores(RuntimeAreas& areas, const std::string& id);

}  // namespace qor::gui::runtime
