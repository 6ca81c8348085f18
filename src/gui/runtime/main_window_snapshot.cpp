/*
 * Derives a preparation row's copies text and single-copy edit flags from its quantity, kind and
 * parent.
 */
#include "gui/runtime/main_window_snapshot.h"

namespace qor::qtui {

void PreparationRow::update_copies_text() {
  if (quantity > 0) copies_text = std::to_string(quantity) + (quantity == 1 ? " copy" : " copies");
  if (row_kind() == PreparationRowKind::file && parent_id.empty() && quantity >= 2) {
    single_copy_edit_available = true;
  } else {
    single_copy_edit_available = false;
    // Ends an edit under way when the quantity falls, say, from 2 to 1.
    edit_single_copy_active = false;
  }
}

}  // namespace qor::qtui
