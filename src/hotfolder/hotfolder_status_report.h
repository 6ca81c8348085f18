#pragma once

// The two forms the maintenance dialog shows the hot-folder state in: a
// plain-text status report and the operational snapshot (JSON for support
// requests). Pure functions of a HotFolderRuntimeDiagnostics record.

#include "hotfolder/hotfolder_dialog_diagnostics.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>

namespace qor {

// Lines end in "\n"; durations with two decimals; an empty text reads "-".
std::string format_hotfolder_status_report(const HotFolderRuntimeDiagnostics& diagnostics);

// Indent 2, keys in ascending order, UTF-8 unescaped. A text that is not
// valid UTF-8 has its bad bytes replaced (U+FFFD), so this never throws for it.
std::string build_hotfolder_operational_snapshot(const HotFolderRuntimeDiagnostics& diagnostics);

nlohmann::json hotfolder_status_json(const HotFolderServiceStatus& status);
nlohmann::json hotfolder_event_json(const HotFolderEvent& event);
nlohmann::json hotfolder_settings_summary_json(const HotFolderSettings& settings);
nlohmann::json hotfolder_output_policy_json(const HotFolderOutputPolicy& policy);
nlohmann::json source_snapshot_summary_json(const SourceIdentitySnapshot& snapshot);

// Local time "%Y-%m-%d %H:%M:%S"; "-" for 0, a negative or an unconvertible value.
std::string format_unix_time(std::int64_t unix_seconds);

}  // namespace qor
