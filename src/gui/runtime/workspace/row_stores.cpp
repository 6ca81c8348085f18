/*
 * Answers lookups and edits on the maps and sets that are keyed by preparation row id, and moves,
 * drops or restores a row's entries across them together. Reads return a pointer into a map, or
 * null when the id has no entry, so a lookup never creates one. The operations that span
 * containers name each one by hand, so a container added to the class has to be added to change_id
 * and erase_row too, or its entries stay behind under dead ids.
 */
#include "gui/runtime/workspace/row_stores.h"

namespace qor::gui::runtime {
namespace {

template <typename Map>
const typename Map::mapped_type* entry_in(const Map& map, const std::string& id) {
  const auto it = map.find(id);
  return it == map.end() ? nullptr : &it->second;
}

// The value is moved out of the extracted node, which is destroyed on return, so pointers taken
// earlier to the entry under `from` dangle afterwards. insert_or_assign lets the moved value win;
// a plain insert would keep an entry already under `to`. With nothing under `from`, the one under
// `to` stays.
template <typename Value>
void rekey_entry(std::map<std::string, Value>& map, const std::string& from, const std::string& to) {
  auto node = map.extract(from);
  if (node.empty()) return;
  node.key() = to;
  map.insert_or_assign(to, std::move(node.mapped()));
}

// Membership is only carried over, never taken away: when `from` is not in the set, `to` stays in
// it if it was there.
void rekey_member(std::set<std::string>& set, const std::string& from, const std::string& to) {
  if (set.erase(from) != 0) set.insert(to);
}

}  // namespace

const RowSizeOverride* RowStores::size_override(const std::string& id) const {
  return entry_in(row_size_overrides_, id);
}

const JobSettingsOverride* RowStores::job_settings(const std::string& id) const {
  return entry_in(row_job_settings_, id);
}

const RuntimeFilePreviewMeta* RowStores::file_meta(const std::string& id) const { return entry_in(row_file_meta_, id); }

// Shares the switch of the private rows(), which only picks a set and changes nothing; the result
// is handed out as const again.
const std::set<std::string>& RowStores::rows_with(RowEffect effect) const {
  return const_cast<RowStores&>(*this).rows(effect);
}

std::set<std::string>& RowStores::rows(RowEffect effect) {
  switch (effect) {
    case RowEffect::ai_upscale:
      return ai_upscale_rows_;
    case RowEffect::background_removal:
      return background_removal_rows_;
    case RowEffect::halftone:
      return halftone_rows_;
    case RowEffect::knockout:
      // Leaves the switch for the return below it, so every path of the function returns a set.
      break;
  }
  return knockout_rows_;
}

RowEffects RowStores::effects(const std::string& id) const {
  return {ai_upscale_rows_.count(id) != 0, background_removal_rows_.count(id) != 0, halftone_rows_.count(id) != 0,
          knockout_rows_.count(id) != 0};
}

bool RowStores::has_transparency_effect(const std::string& id) const {
  return background_removal_rows_.count(id) != 0 || knockout_rows_.count(id) != 0 || halftone_rows_.count(id) != 0;
}

void RowStores::set_effect(RowEffect effect, const std::string& id, bool on) {
  if (on) {
    rows(effect).insert(id);
  } else {
    rows(effect).erase(id);
  }
}

bool RowStores::toggle_effect(RowEffect effect, const std::string& id) {
  auto& set = rows(effect);
  // The erase doubles as the membership test: 0 erased means the row was out, so it goes in and
  // the result is true; 1 erased means it was in and is now out.
  const bool on = set.erase(id) == 0;
  if (on) set.insert(id);
  return on;
}

std::vector<std::string> RowStores::rows_with_any_effect() const {
  std::vector<std::string> ids;
  for (const auto* set : {&background_removal_rows_, &knockout_rows_, &halftone_rows_, &ai_upscale_rows_}) {
    ids.insert(ids.end(), set->begin(), set->end());
  }
  return ids;
}

const PreviewEffectState* RowStores::effect_settings(const std::string& id) const {
  return entry_in(row_effect_settings_, id);
}

PreviewEffectState& RowStores::edit_effect_settings(const std::string& id,
                                                    const std::function<PreviewEffectState()>& defaults) {
  auto it = row_effect_settings_.find(id);
  // `defaults` runs only when the row has no entry. The reference returned stays good while other
  // rows are added, until this row's entry is erased or moved to another id.
  if (it == row_effect_settings_.end()) it = row_effect_settings_.emplace(id, defaults()).first;
  return it->second;
}

void RowStores::edit_all_effect_settings(const std::function<void(PreviewEffectState&)>& edit) {
  // Rows without stored settings are not reached; they get theirs later from the `defaults` given
  // to edit_effect_settings.
  for (auto& [id, state] : row_effect_settings_) edit(state);
}

const ProcessedCropRecord* RowStores::processed_crop(const std::string& id) const {
  return entry_in(row_processed_crops_, id);
}

void RowStores::drop_effects(const std::string& id) {
  for (auto* set : {&background_removal_rows_, &halftone_rows_, &knockout_rows_, &ai_upscale_rows_}) set->erase(id);
  // Looked up with find, so a row without settings does not gain an entry here.
  if (const auto it = row_effect_settings_.find(id); it != row_effect_settings_.end()) {
    it->second.processed_crop_enabled = false;
  }
  row_processed_crops_.erase(id);
}

void RowStores::clear_effects() {
  for (auto* set : {&ai_upscale_rows_, &background_removal_rows_, &halftone_rows_, &knockout_rows_}) set->clear();
  row_effect_settings_.clear();
  row_processed_crops_.clear();
}

void RowStores::change_id(RowIdChange change, const std::string& from, const std::string& to) {
  // The equality test matters for leave_nest: without it, an unchanged id would lose its job
  // settings override below.
  if (from.empty() || to.empty() || from == to) return;
  rekey_entry(row_file_meta_, from, to);
  rekey_entry(row_size_overrides_, from, to);
  if (change == RowIdChange::leave_nest) row_job_settings_.erase(from);
  for (auto* set : {&ai_upscale_rows_, &background_removal_rows_, &halftone_rows_, &knockout_rows_}) {
    rekey_member(*set, from, to);
  }
  rekey_entry(row_effect_settings_, from, to);
  rekey_entry(row_processed_crops_, from, to);
}

void RowStores::change_ids(RowIdChange change, const std::unordered_map<std::string, std::string>& moves) {
  // The map has no fixed order, so with a->b and b->c in one call, a's entries could end under b
  // or under c.
  for (const auto& [from, to] : moves) change_id(change, from, to);
}

void RowStores::erase_row(const std::string& id) {
  row_file_meta_.erase(id);
  row_size_overrides_.erase(id);
  row_job_settings_.erase(id);
  for (auto* set : {&ai_upscale_rows_, &background_removal_rows_, &halftone_rows_, &knockout_rows_}) set->erase(id);
  row_effect_settings_.erase(id);
  row_processed_crops_.erase(id);
}

void RowStores::restore_session(const std::set<std::string>& kept, std::map<std::string, RowSizeOverride> sizes,
                                std::map<std::string, RuntimeFilePreviewMeta> metas) {
  // A kept row that `sizes` does not name keeps its present size, while the file metadata below
  // starts empty. With a and c stored, a and b kept, and b and d in `sizes`, the result holds a's
  // old size and b's new one.
  std::erase_if(row_size_overrides_, [&](const auto& entry) { return kept.count(entry.first) == 0; });
  for (auto& [id, size] : sizes) {
    if (kept.count(id) != 0) row_size_overrides_[id] = size;
  }
  row_file_meta_.clear();
  for (auto& [id, meta] : metas) {
    if (kept.count(id) != 0) row_file_meta_[id] = std::move(meta);
  }
}

}  // namespace qor::gui::runtime
