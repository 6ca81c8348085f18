#pragma once

// Starting the main program: after an update, and from the start guard.

#include <string>

namespace qor::updater {

// "qor_rip_gui" (any case) becomes target_dir/"zelvo_gui" and "qor_rip"
// becomes target_dir/"zelvo" when that is a regular file (a link does not
// count); otherwise the requested path stays.
std::string resolve_restart_executable(const std::string& restart_exe, const std::string& target_dir);

// The Windows-style line of the start, kept for the trace only.
std::string restart_command_line(const std::string& executable, const std::string& argument_text);

// Starts the program with `argument_text` as its one argument (none when
// empty) and does not wait for it. False with "Invalid executable path." or
// "Cannot restart application after update.".
bool restart_application(const std::string& executable, const std::string& argument_text, std::string& error);

// A regular file that is not a symbolic link.
bool is_plain_regular_file(const std::string& path);

}  // namespace qor::updater
