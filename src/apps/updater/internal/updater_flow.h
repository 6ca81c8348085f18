#pragma once

// The update itself, after the command line became a request: validation,
// the archive check, moving out of the installation, download and checksum,
// extraction and layout, the self-update copy, the wait for the main
// program, the apply and the restart. Every stage is traced and every
// failure ends through one of the failure exits.

#include "update/updater_launch.h"

#include <string>

namespace qor::updater {

// Exit code 0, 2 or 18.
int run_update_flow(const update::UpdaterLaunchRequest& request);

// False only when a relaunch from outside the target folder was needed and
// failed; `relaunched` tells whether a copy now does the update.
bool relaunch_installed_helper(const update::UpdaterLaunchRequest& request, bool& relaunched, std::string& error);

// Both paths weakly canonical (or, when that fails for either, absolute and
// lexically normal) and then equal.
bool is_same_location(const std::string& a, const std::string& b);

// The running program, weakly canonical; empty when it cannot be read.
std::string own_module_path();

// A new private folder (mkdtemp, mode 0700) "zelvo_updater_<steady ns>_XXXXXX"
// in $TMPDIR, else /tmp; empty when it cannot be made.
std::string create_updater_workspace_dir();

// Ends in ".zip", letter case ignored.
bool is_zip_package_path(const std::string& text);
// The file starts with the ZIP local file header signature "PK\3\4".
bool has_zip_local_header_signature(const std::string& path);

// Updater names in the order they are looked for, and the name of the copy
// that replaces the running updater later.
inline constexpr const char* kUpdaterExecutableNames[] = {"zelvo_updater", "qor_updater"};
std::string deferred_self_update_name(const std::string& updater_name);

}  // namespace qor::updater
