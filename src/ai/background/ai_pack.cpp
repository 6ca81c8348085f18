/*
 * Turns a prioritised list of folders into file paths by probing the file system.
 * query_ai_pack_status stops at the first candidate folder that holds the model, while
 * resolve_ai_model_file puts the program and working folders behind that same list and can return
 * a path that does not exist. Nothing is cached: environment variables and folders are read again
 * on each call.
 */
#include "ai/background/ai_pack.h"

#include <filesystem>
#include <system_error>

#include "core/text_encoding.h"
#include "platform/app_dirs.h"
#include "platform/installation.h"

namespace qor {

namespace fs = std::filesystem;

namespace {

std::string join(const std::string& a, const std::string& b) { return (fs::path(a) / b).string(); }

// An unreadable working folder becomes an empty string, which callers test before building a path
// on it.
std::string working_directory() {
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  return ec ? std::string() : cwd.string();
}

}  // namespace

bool is_regular_file_path(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  return fs::is_regular_file(fs::path(path), ec) && !ec;
}

std::u16string read_environment_variable(const std::u16string& wide_name, const std::string& narrow_name) {
  std::string value = get_environment_utf8(wide_to_utf8(wide_name));
  if (value.empty()) value = get_environment_utf8(narrow_name);
  return utf8_to_wide(value);
}

std::string program_directory() {
  const AppDirResult dir = program_dir();
  std::error_code ec;
  if (dir.ok && fs::is_directory(fs::path(dir.path), ec)) return dir.path;
  return working_directory();
}

std::string ai_pack_default_root() {
  const std::string local = read_local_app_data_utf8();
  if (local.empty()) return {};
  return (fs::path(local) / "ZELVO" / "components").string();
}

// The override comes first because both users of this list take the earliest match. With base_dir
// equal to the program folder the same app_component entry appears twice, which only costs a
// second look.
std::vector<AiPackCandidate> ai_pack_candidate_dirs(const std::string& base_dir) {
  std::vector<AiPackCandidate> candidates;
  const std::string override_dir = wide_to_utf8(read_environment_variable(u"ZELVO_BG_AI_PACK_DIR", kAiPackDirVariable));
  if (!override_dir.empty()) candidates.push_back({override_dir, "env_override"});
  const std::string user_root = ai_pack_default_root();
  if (!user_root.empty()) candidates.push_back({join(user_root, kAiPackFolderName), "user_component"});
  if (!base_dir.empty()) {
    candidates.push_back({(fs::path(base_dir) / "components" / kAiPackFolderName).string(), "app_component"});
  }
  const std::string program = program_directory();
  if (!program.empty()) {
    candidates.push_back({(fs::path(program) / "components" / kAiPackFolderName).string(), "app_component"});
  }
  return candidates;
}

std::string ai_pack_model_file(const std::string& pack_dir) {
  return (fs::path(pack_dir) / kAiPackModelsFolder / kAiPackModelFileName).string();
}

std::string ai_pack_runtime_dir(const std::string& pack_dir) { return join(pack_dir, kAiPackRuntimeFolder); }

bool ai_pack_runtime_files_present(const std::string& pack_dir) {
  return is_regular_file_path(join(ai_pack_runtime_dir(pack_dir), kAiPackRuntimeLibrary));
}

// Works on the text of the path alone: "/p/background_removal_models/m.onnx" gives "/p" whether or
// not the file exists.
std::string ai_pack_root_from_model_path(const std::string& model_path) {
  if (model_path.empty()) return {};
  const fs::path folder = fs::path(model_path).parent_path();
  if (folder.filename() != kAiPackModelsFolder) return {};
  return folder.parent_path().string();
}

AiPackStatus query_ai_pack_status(const std::string& base_dir) {
  AiPackStatus status;
  for (const auto& candidate : ai_pack_candidate_dirs(base_dir)) {
    const std::string model = ai_pack_model_file(candidate.dir);
    // The model alone decides. A folder without the runtime library still ends the search here,
    // with runtime_available false, even if a later candidate holds both files.
    if (!is_regular_file_path(model)) continue;
    status.installed = true;
    status.model_available = true;
    status.runtime_available = ai_pack_runtime_files_present(candidate.dir);
    status.pack_dir = candidate.dir;
    status.model_path = model;
    status.source = candidate.source;
    status.status_text = status.runtime_available ? "AI pack installed" : "AI pack installed - runtime unavailable";
    return status;
  }
  // The resolver may answer with a path that does not exist, so its result has to be tested again
  // before it counts as installed.
  const std::string legacy = resolve_ai_model_file("", kAiPackModelFileName);
  if (is_regular_file_path(legacy)) {
    status.installed = true;
    status.model_available = true;
    status.runtime_available = true;
    status.model_path = legacy;
    const std::string root = ai_pack_root_from_model_path(legacy);
    // A model lying straight in "/w" has no pack root, so pack_dir becomes "/w". The relative
    // "background_removal_models/ben2_base_fp16.onnx" also gives an empty root and reports
    // "background_removal_models".
    status.pack_dir = root.empty() ? fs::path(legacy).parent_path().string() : root;
    status.source = "legacy_model_directory";
    status.status_text = "Local BEN2 AI model installed";
    return status;
  }
  status.status_text = "AI pack missing - not installed";
  return status;
}

std::string ai_pack_download_page_url() { return "https://download.zelvo.invalid/ai-pack/background-removal"; }

std::string resolve_ai_model_file(const std::string& requested, const std::string& default_file_name) {
  // An absolute path is returned even when the file is missing, so the caller sees the path that
  // was asked for and not a silent substitute.
  if (!requested.empty() && (is_regular_file_path(requested) || fs::path(requested).is_absolute())) return requested;
  const std::string name = requested.empty() ? default_file_name : requested;
  std::vector<std::string> candidates;
  for (const auto& pack : ai_pack_candidate_dirs("")) candidates.push_back(ai_pack_model_file(pack.dir));
  for (const std::string& root : {program_directory(), working_directory()}) {
    if (root.empty()) continue;
    candidates.push_back((fs::path(root) / kAiPackModelsFolder / name).string());
    candidates.push_back(join(root, name));
  }
  candidates.push_back(join(kAiPackModelsFolder, name));
  candidates.push_back(name);
  for (const auto& candidate : candidates) {
    if (is_regular_file_path(candidate)) return candidate;
  }
  // front() is valid because the two relative forms above are added unconditionally; the list
  // cannot be empty.
  return candidates.front();
}

}  // namespace qor
