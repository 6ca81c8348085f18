#pragma once

// The optional AI pack: where it may live, what a valid pack folder holds
// ("background_removal_models/ben2_base_fp16.onnx" and the runtime
// "winml_runtime/libonnxruntime.so.1"), how its state reads to the operator,
// and which model file a removal uses. Nothing here fails: missing folders or
// files lead to the next candidate or to the "missing" status.

#include <string>
#include <vector>

namespace qor {

inline constexpr const char* kAiPackFolderName = "background-removal.ben2-winml";
inline constexpr const char* kAiPackModelsFolder = "background_removal_models";
inline constexpr const char* kAiPackModelFileName = "ben2_base_fp16.onnx";
inline constexpr const char* kAiPackRuntimeFolder = "winml_runtime";
inline constexpr const char* kAiPackRuntimeLibrary = "libonnxruntime.so.1";
inline constexpr const char* kAiPackDirVariable = "ZELVO_BG_AI_PACK_DIR";

struct AiPackCandidate {
  std::string dir;
  // "env_override", "user_component" or "app_component".
  std::string source;
};

struct AiPackStatus {
  bool installed = false;
  bool model_available = false;
  bool runtime_available = true;
  std::string pack_dir;
  std::string model_path;
  // "env_override", "user_component", "app_component" or "legacy_model_directory".
  std::string source;
  std::string status_text;
};

// The variable's value (the wide name first, then the narrow one); one
// environment serves both here, so the narrow name is the fallback spelling.
std::u16string read_environment_variable(const std::u16string& wide_name, const std::string& narrow_name);

// The folder of the running executable when it exists, else the working
// folder, else empty.
std::string program_directory();

// <local app data>/ZELVO/components, or empty when there is none.
std::string ai_pack_default_root();

// In search order: the override variable, the per-user component folder,
// <base>/components/... (when a base is given), <program>/components/....
std::vector<AiPackCandidate> ai_pack_candidate_dirs(const std::string& base_dir);

std::string ai_pack_model_file(const std::string& pack_dir);
std::string ai_pack_runtime_dir(const std::string& pack_dir);
// The runtime library exists as a regular file in the pack's runtime folder.
bool ai_pack_runtime_files_present(const std::string& pack_dir);
// X for a model in X/background_removal_models; empty for any other location.
std::string ai_pack_root_from_model_path(const std::string& model_path);

AiPackStatus query_ai_pack_status(const std::string& base_dir);

// The page the operator downloads the pack from by hand.
std::string ai_pack_download_page_url();

// An existing or absolute `requested` path as it is; otherwise the first
// existing candidate of the pack folders, the program folder, the working
// folder and the relative forms, or the first candidate when none exists.
std::string resolve_ai_model_file(const std::string& requested, const std::string& default_file_name);

// Exists (links followed) and is a regular file; errors count as no.
bool is_regular_file_path(const std::string& path);

}  // namespace qor
