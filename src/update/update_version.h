#pragma once

// What an update check produced, and the judgement of it: version ordering
// (semantic-version precedence, lenient about missing parts) and the decision
// whether the running build is offered no, an optional or a mandatory update.
// Pure functions; nothing here throws for bad input.

#include <cstdint>
#include <string>
#include <vector>

namespace qor::update {

struct UpdateComponentFile {
  std::string path;
  std::string sha256;
  std::uint64_t size_bytes = 0;

  // A usable relative path: not empty, not absolute (a leading "/" or "\",
  // or a drive letter and a separator), and no element ("/" and "\" both
  // separate) empty, "." or "..".
  bool has_safe_relative_path() const;
};

struct UpdateComponentInfo {
  std::string id;
  std::string version;
  std::string display_name;
  std::string install_dir;
  std::string download_url;
  std::string fallback_download_url;
  std::string sha256;
  std::uint64_t size_bytes = 0;
  bool required = false;
  std::vector<UpdateComponentFile> files;
};

struct UpdateCheckResult {
  bool reachable = false;
  bool signature_verified = false;
  bool check_ok = false;
  std::int32_t http_status = 0;
  bool update_available = false;
  bool mandatory = false;
  std::uint64_t size_bytes = 0;
  std::string latest_version;
  std::string latest_build_id;
  std::string minimum_supported_version;
  std::string download_url;
  std::string fallback_download_url;
  std::string sha256;
  std::string release_notes;
  std::string published_at;
  std::string channel;
  std::string platform;
  std::string arch;
  std::string artifact_kind = "installer_update_package";
  bool portable_supported = false;
  bool migration_required = false;
  std::string distribution_mode = "installer";
  std::string error;
  std::string origin;
  std::vector<std::string> required_files;
  std::vector<UpdateComponentInfo> components;
};

struct ParsedVersion {
  bool valid = false;
  std::string text;  // trimmed, A-Z lower-cased
  std::vector<std::int32_t> numbers;
  std::vector<std::string> identifiers;
  std::vector<bool> numeric;
};

struct UpdateDecisionInput {
  bool check_ok = false;
  bool update_available = false;
  bool mandatory = false;
  std::string current_version;
  std::string current_build_id;
  std::string latest_version;
  std::string latest_build_id;
};

struct UpdateDecision {
  std::int32_t state = 0;  // 0 none (also a failed check), 1 optional, 2 mandatory
  bool update = false;
  bool newer_build_of_same_version = false;
  std::string message;
};

// Reads like lines from a stream: "" gives nothing, a trailing separator no
// empty last piece, adjacent or leading separators give empty pieces.
std::vector<std::string> split_string(const std::string& text, char separator);
bool is_all_digits(const std::string& text);

ParsedVersion parse_version(const std::string& text);
std::int32_t compare_prerelease_identifiers(const ParsedVersion& a, const ParsedVersion& b);
// -1, 0 or 1; an invalid version sorts below every valid one.
std::int32_t compare_versions(const std::string& a, const std::string& b);
// Same valid version, different (trimmed) build id; build ids are not ordered.
bool is_newer_build_of_same_version(const std::string& current_version, const std::string& current_build_id,
                                    const std::string& latest_version, const std::string& latest_build_id);
UpdateDecision update_decision(const UpdateDecisionInput& input);

}  // namespace qor::update
