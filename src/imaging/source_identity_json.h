#pragma once

// The JSON form of a source identity, shared by every file that saves one
// (the workspace session, the hot-folder runtime state).

#include "imaging/source_identity.h"

#include <nlohmann/json_fwd.hpp>

namespace qor {

// All seven keys, always; "kind" is "zip_archive" for an archive, else "image_file".
nlohmann::json write_source_identity_json(const SourceIdentitySnapshot& snapshot);

}  // namespace qor
