#pragma once

// The saved form of a source's identity (beside a row in the workspace
// session, beside a pending intent in the hot-folder runtime state) and the
// two ways a snapshot is made. Free functions without state, safe from any thread.

#include "hotfolder/hotfolder_policy.h"
#include "hotfolder/hotfolder_records.h"
#include "imaging/source_identity.h"
#include "imaging/source_identity_json.h"

#include <nlohmann/json.hpp>

#include <string>

namespace qor::gui::runtime {

// The shared writer (imaging/source_identity_json.h).
using qor::write_source_identity_json;

// False, with `snapshot` untouched, for a value that is not an object.
// Otherwise the snapshot is read afresh (a missing key gives its default)
// and the answer is whether it is usable: source backed with a path. A key
// of the wrong JSON type throws the library's type error.
bool read_source_identity_json(const nlohmann::json& value, SourceIdentitySnapshot& snapshot);

// The identity of the file as it is now; empty for an empty path.
SourceIdentitySnapshot source_identity_for_path(const std::string& path);

}  // namespace qor::gui::runtime
