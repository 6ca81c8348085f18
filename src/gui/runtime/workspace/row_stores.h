#pragma once

// What the runtime service keeps per preparation row id beside the row
// itself: the size the operator gave it, its job settings override, the
// metadata of its file, the preview effects it is in and their settings,
// and the crop of transparent margins measured for it.
//
// UI thread only: the service's thread builds it, calls it and destroys it.
// Background tasks are handed copies of what they need, never the stores.
//
// A rule that spans the stores has one door here: what a row's entries do
// when its id changes (a file enters or leaves a nest) or the row goes,
// what a restored session leaves, which effect sets a row is in, and what
// goes when a row's previews are dropped or all previews are torn down.

#include "gui/runtime/workspace/workspace_task_records.h"
#include "settings/job_settings.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qor::gui::runtime {

struct RowSizeOverride {
  double width_in = 0.0;
  double height_in = 0.0;
};

// x, y, width, height, source width, source height, in source pixels.
using ProcessedCropRecord = std::array<std::uint32_t, 6>;

// The preview effects a row can be in, each a set of row ids.
enum class RowEffect { ai_upscale, background_removal, halftone, knockout };

struct RowEffects {
  bool ai_upscale = false;
  bool background_removal = false;
  bool halftone = false;
  bool knockout = false;
};

enum class RowIdChange {
  enter_nest,  // a file becomes a nest file, or a nest's files are freed again
  leave_nest,  // a nest file goes back to being a file of the list
};

class RowStores {
 public:
  RowStores() = default;
  RowStores(const RowStores&) = delete;
  RowStores& operator=(const RowStores&) = delete;

  // row_size_overrides: the printed size set for a row, in inches.
  const std::map<std::string, RowSizeOverride>& row_size_overrides() const { return row_size_overrides_; }
  const RowSizeOverride* size_override(const std::string& id) const;
  void set_size_override(const std::string& id, RowSizeOverride size) { row_size_overrides_[id] = size; }

  // row_job_settings: a row's override of the job settings; a nest's is its files'.
  const std::map<std::string, JobSettingsOverride>& row_job_settings() const { return row_job_settings_; }
  const JobSettingsOverride* job_settings(const std::string& id) const;
  // The row's override becomes `job`.
  void set_job_settings(const std::string& id, JobSettingsOverride job) { row_job_settings_[id] = std::move(job); }
  void erase_job_settings(const std::string& id) { row_job_settings_.erase(id); }

  // row_file_meta: what the probe found out about the row's page of its file.
  const std::map<std::string, RuntimeFilePreviewMeta>& row_file_meta() const { return row_file_meta_; }
  const RuntimeFilePreviewMeta* file_meta(const std::string& id) const;
  // The row's entry to fill in, made empty when there is none.
  RuntimeFilePreviewMeta& edit_file_meta(const std::string& id) { return row_file_meta_[id]; }
  // No row has file metadata any more.
  void clear_file_meta() { row_file_meta_.clear(); }

  // ai_upscale_rows, background_removal_rows, halftone_rows, knockout_rows:
  // the rows each preview effect is on for.
  const std::set<std::string>& rows_with(RowEffect effect) const;
  const std::set<std::string>& ai_upscale_rows() const { return ai_upscale_rows_; }
  const std::set<std::string>& background_removal_rows() const { return background_removal_rows_; }
  const std::set<std::string>& halftone_rows() const { return halftone_rows_; }
  const std::set<std::string>& knockout_rows() const { return knockout_rows_; }
  bool has_effect(RowEffect effect, const std::string& id) const { return rows_with(effect).count(id) != 0; }
  RowEffects effects(const std::string& id) const;
  // Background removal, knockout or halftone: an effect on the pixels' transparency.
  bool has_transparency_effect(const std::string& id) const;
  void set_effect(RowEffect effect, const std::string& id, bool on);
  // Turns the effect over for the row; whether it is on now.
  bool toggle_effect(RowEffect effect, const std::string& id);
  // No row is in the effect any more.
  void clear_effect(RowEffect effect) { rows(effect).clear(); }
  // The rows of the background removal, knockout, halftone and AI upscale
  // sets, in that order, a row once per set it is in.
  std::vector<std::string> rows_with_any_effect() const;

  // row_effect_settings: each row's settings of its preview effects.
  const std::map<std::string, PreviewEffectState>& row_effect_settings() const { return row_effect_settings_; }
  const PreviewEffectState* effect_settings(const std::string& id) const;
  // The row's settings to edit, made by `defaults` when it has none.
  PreviewEffectState& edit_effect_settings(const std::string& id, const std::function<PreviewEffectState()>& defaults);
  void set_effect_settings(const std::string& id, PreviewEffectState state) {
    row_effect_settings_[id] = std::move(state);
  }
  void erase_effect_settings(const std::string& id) { row_effect_settings_.erase(id); }
  // `edit` on the stored settings of every row.
  void edit_all_effect_settings(const std::function<void(PreviewEffectState&)>& edit);

  // row_processed_crops: the crop of transparent margins measured for the row.
  const std::map<std::string, ProcessedCropRecord>& row_processed_crops() const { return row_processed_crops_; }
  const ProcessedCropRecord* processed_crop(const std::string& id) const;
  void set_processed_crop(const std::string& id, const ProcessedCropRecord& crop) { row_processed_crops_[id] = crop; }
  void erase_processed_crop(const std::string& id) { row_processed_crops_.erase(id); }

  // The row's source can no longer be previewed: it leaves every effect
  // set, its measured crop goes and its settings ask for no crop. The rest
  // of its settings stay for when it reads again.
  void drop_effects(const std::string& id);
  // The previews are torn down: no row is in an effect, and no effect
  // settings or crops are kept.
  void clear_effects();

  // The row's entries follow it from `from` to `to`, replacing any under
  // `to`. A job settings override does not: a nest file prints with its
  // nest's override, so the file's own stays under the file id while the
  // file is in a nest, and one under a nest-file id goes when it leaves.
  // Nothing happens for an empty id or when both are the same.
  void change_id(RowIdChange change, const std::string& from, const std::string& to);
  // The same for many rows, `moves` from old id to new id; no new id is an
  // old one of the same call.
  void change_ids(RowIdChange change, const std::unordered_map<std::string, std::string>& moves);
  // The row is gone: every entry under its id goes.
  void erase_row(const std::string& id);

  // A restored session's rows, `kept`, became the list: the sizes of other
  // rows go and `sizes` (those of kept rows) replace theirs; the file
  // metadata becomes `metas`, for the kept rows only.
  void restore_session(const std::set<std::string>& kept, std::map<std::string, RowSizeOverride> sizes,
                       std::map<std::string, RuntimeFilePreviewMeta> metas);

 private:
  std::set<std::string>& rows(RowEffect effect);

  std::map<std::string, RowSizeOverride> row_size_overrides_;
  std::map<std::string, JobSettingsOverride> row_job_settings_;
  std::map<std::string, RuntimeFilePreviewMeta> row_file_meta_;
  std::set<std::string> ai_upscale_rows_;
  std::set<std::string> background_removal_rows_;
  std::set<std::string> halftone_rows_;
  std::set<std::string> knockout_rows_;
  std::map<std::string, PreviewEffectState> row_effect_settings_;
  std::map<std::string, ProcessedCropRecord> row_processed_crops_;
};

}  // namespace qor::gui::runtime
