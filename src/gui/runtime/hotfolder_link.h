#pragma once

// What the areas below the hot folder ask of it: the preparation list when
// rows leave, the RIP jobs when a job finished and the printer send before
// an automatic send. The hot folder stands above them (it imports rows and
// starts their RIPs), so they reach it through this table, which the
// hot-folder area makes (hotfolder/hotfolder_operations.h) and the service
// installs (RuntimeAreas::hotfolder_link). UI thread only.

#include "imaging/import/managed_import_cache.h"

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace qor::gui::runtime {

struct HotFolderLink {
  // Why nothing automatic (RIP or send) starts now (empty: it may): the
  // record that would say it was printed cannot be written.
  std::function<std::string()> records_hold;
  // The hot-folder source versions that removing the row (a nest with its
  // files) after its RIP finishes: what its output was made from.
  std::function<std::vector<HotFolderProcessedSource>(const std::string& row_id)> sources_of_row;
  // A finished RIP job's print files join the recent RIP outputs, then the
  // hot folder's state is saved.
  std::function<void(const std::vector<std::string>& output_paths, const std::string& job_text,
                     bool output_path_changed)>
      note_rip_outputs;
  // Finishes the hot-folder sources of rows that are about to be removed;
  // rows without one are passed over.
  std::function<void(const std::set<std::string>& row_ids, const std::string& reason)> finish_sources_of_removed_rows;
};

}  // namespace qor::gui::runtime
