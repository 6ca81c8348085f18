#pragma once

// Per-user directories: the configuration directory (settings, state, logs,
// markers) and the cache directory, the program's own folder, and the
// temporary folder used as a last resort.
//
// On Linux the per-user application-data folder is $XDG_CONFIG_HOME (else
// ~/.config); ZELVO_CONFIG_HOME and ZELVO_CACHE_HOME override it.

#include <cstdint>
#include <string>

namespace qor {

struct AppDirResult {
  std::string path;            // may be set even when ok is false
  bool ok = false;             // the directory exists or was created
  bool used_fallback = false;  // the temporary folder stood in for application data
  std::string error;           // every problem met, joined by "; "
};

// ZELVO_CONFIG_HOME/<name>, else <application data>/<name>, else
// <temp>/<name> with used_fallback set; created when missing.
AppDirResult app_config_dir(const std::string& app_dir_name);

// ZELVO_CACHE_HOME/<name>; without the override exactly app_config_dir.
AppDirResult app_cache_dir(const std::string& app_dir_name);

// The configuration directory joined with `file_name` (the file is neither
// created nor read).
AppDirResult app_config_file_path(const std::string& app_dir_name, const std::string& file_name);

// The path app_config_file_path gives, found without creating anything: ok
// only when the folder already exists (in the temporary fallback, only when
// it is a real directory of this user). For looking up files of folders the
// program no longer writes.
AppDirResult existing_app_config_file_path(const std::string& app_dir_name, const std::string& file_name);

// The per-user roaming application-data folder ($XDG_CONFIG_HOME, else
// ~/.config), without the program's own overrides; empty when neither is known.
std::string roaming_app_data_dir();

// The folder of the running program (of /proc/self/exe).
AppDirResult program_dir();

// <$TMPDIR or /tmp, trailing "/" removed>/<name>; "./<name>" when nothing is left.
std::string temp_root_dir(const std::string& app_dir_name);

// A new folder only this user can reach (mkdtemp, mode 0700) in $TMPDIR
// (else /tmp), named `prefix` and a unique tail; empty when it cannot be made.
std::string create_private_temp_dir(const std::string& prefix);

// True when the directory exists or was created with all missing parents. On
// failure `error` (when given) becomes "cannot create directory '<path>': <why>".
bool ensure_directory(const std::string& path, std::string* error = nullptr);

// A folder only this user can reach: made with mode 0700 when missing (its
// parents as usual), then accepted only when it is a real directory (not a
// link) owned by this user, its group and other bits cleared. Anything else
// is refused, not repaired.
bool ensure_private_directory(const std::string& path);

// "0x" and the code in upper-case hexadecimal without leading zeros.
std::string hresult_text(std::uint32_t code);

AppDirResult make_app_dir_result(const std::string& directory, bool used_fallback,
                                 std::string earlier_error);

}  // namespace qor
