#pragma once

// The running detail decodes: at most one background decode per row, kept
// under the row's id, each with the cache key its image is stored under. A
// decode follows its row when the row takes a new id, so its result reaches
// the row; one whose row went finishes and is taken like the others.
//
// UI thread only: the workspace's owner builds it, calls it and destroys it.
// A task gets copies of what it reads and hands its result back through the
// future in its slot; a slot waits for its task when it goes, as the futures
// of std::async do.

#include "gui/runtime/workspace/workspace_task_records.h"

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace qor::gui::runtime {

class DetailDecodes {
 public:
  // A decode of the row runs (or has finished and is not taken yet).
  bool requested(const std::string& row_id) const { return slots_.count(row_id) != 0; }
  bool empty() const { return slots_.empty(); }
  std::size_t size() const { return slots_.size(); }
  // The row's decode, or null.
  const DetailPreviewTaskSlot* find(const std::string& row_id) const;

  // The decode started for the slot's row, in place of one there.
  void start(DetailPreviewTaskSlot slot);
  // The decodes whose result has arrived, taken out in row order; the others run on.
  std::vector<DetailPreviewTaskSlot> take_finished();
  // The decode of `from` (when there is one) is `to`'s now, replacing any of `to`.
  void rename_row(const std::string& from, const std::string& to);
  // Drops every decode, each slot waiting for its task.
  void clear() { slots_.clear(); }

 private:
  std::map<std::string, DetailPreviewTaskSlot> slots_;
};

}  // namespace qor::gui::runtime
