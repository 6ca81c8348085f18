#pragma once

// The record with which the GUI hands an accepted update to the updater, its
// validation (run by both programs) and the option list that carries it from
// one program to the other. Bad input gives false and one message, never an
// exception.

#include "update/net/update_trust.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qor::update {

struct UpdaterLaunchRequest {
  std::uint32_t pid = 0;  // the program the updater waits for; not validated
  std::string download_url;
  std::string fallback_download_url;  // may be empty
  std::string sha256;                 // 64 hex digits, either case; kept untrimmed
  std::string target_dir;             // absolute installation folder
  std::string restart_exe;            // absolute, directly inside target_dir
  std::string restart_args;           // must be empty
  std::vector<std::string> required_payload_files;
  bool require_signed_payload_binaries = false;

  bool validate(std::string* error = nullptr, const net::UpdateTrust& trust = net::process_update_trust()) const;
  bool validate_paths(std::string* error = nullptr) const;
  // Validates, stages a private copy of the installed updater and starts it
  // detached (updater_staging.cpp).
  bool launch(std::string* error = nullptr) const;
};

bool validate_required_payload_files(const std::vector<std::string>& names, std::string* error = nullptr);

// The main program names a restart may name: "zelvo_gui", "zelvo",
// "qor_rip_gui", "qor_rip" (letter case ignored).
bool is_restart_program_name(const std::string& path);

// The arguments after the program path, each "--name=value", in the fixed
// order: pid, download-url, [fallback-download-url], sha256, target-dir,
// restart-exe, [restart-args], required-payload-file per name,
// [require-signed-payload-binaries=1]. This is what the updater is started
// with.
std::vector<std::string> build_updater_arguments(const UpdaterLaunchRequest& request);

// The same options as one Windows-style command line, for the trace and for
// display only.
std::u16string build_updater_command_line(const std::string& updater_path, const UpdaterLaunchRequest& request);
void append_updater_option(std::u16string& command_line, const std::u16string& name, const std::string& value);
std::u16string quote_command_line_argument(const std::u16string& argument);

}  // namespace qor::update
