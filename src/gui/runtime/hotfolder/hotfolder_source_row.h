#pragma once

// A preparation row backed by a hot-folder source, as the source lifecycle
// and the start-up reconcile see it.

#include "hotfolder/hotfolder_records.h"

#include <string>

namespace qor::gui::runtime {

// A preparation row whose file came from the hot folder, with its source in
// the shape of a ready file. For an archive the archive key is the
// fingerprint, or the normalised path when that is empty.
struct HotFolderSourceBackedRow {
  std::string row_id;
  bool source_backed = true;
  HotFolderReadyFile source;
};

}  // namespace qor::gui::runtime
