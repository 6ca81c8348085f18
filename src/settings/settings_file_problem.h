#pragma once

// Why the last read of a settings file gave the defaults instead of what the
// file holds, kept process-wide per path: every settings user reads its file
// afresh, so without it one broken file would be told of once per read. The
// readers of "settings.json", "job_settings.json" and
// "hotfolder_settings.json" note here; the runtime tells the operator once
// per broken state. Any thread may call these.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>

namespace qor {

// `serial` is 0 when the last read took the file (or found none), and changes
// each time the file or the cause changes.
struct SettingsFileProblem {
  std::uint64_t serial = 0;
  std::string path;
  std::string cause;
};

SettingsFileProblem settings_file_problem(const std::string& path);
// Notes that a read of `path` gave the defaults for `cause`; true when this
// is a new broken state (another cause, or the file changed since).
bool note_settings_file_problem(const std::string& path, const std::string& cause);
// A read that took the file, or found none.
void clear_settings_file_problem(const std::string& path);

// "it holds an array, not an object" and the like, for a document that is
// valid JSON but no object.
std::string settings_not_an_object_cause(const nlohmann::json& document);

}  // namespace qor
