#pragma once

// The pieces of the AI pack install that need no runtime service: where the
// downloaded installer goes, which entry of the component is the model, the
// host shown while downloading, and the silent run through the platform.

#include "gui/runtime/ai_pack_work_folder.h"
#include "update/update_version.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace qor::gui::runtime {

class ProductGuiPlatformServices;

inline constexpr const char* kAiPackComponentId = "background-removal.ben2-winml";
inline constexpr const char* kAiPackModelEntryPath = "background_removal_models/ben2_base_fp16.onnx";

// <folder>/"zelvo_background-removal.ben2-winml_" + the component's version
// ("current" when empty; anything but ASCII letters, digits, "-", "." and "_"
// becomes "_"). No ".exe": the installer is a program of this system.
std::string ai_pack_installer_path(const update::UpdateComponentInfo& component, const std::string& folder);

// The first entry that names the model (with "\" read as "/"), has a safe
// relative path and a size; its path text is kept as it was.
std::optional<update::UpdateComponentFile> find_ai_pack_model_file(const update::UpdateComponentInfo& component);

// The authority of the URL without user information ("unknown-host" when
// nothing is left); a port stays attached.
std::string download_host_label(const std::string& url);

// Makes the installer executable for this user only (mode 0700) and runs it
// through the platform's installer run (slot 8), which fills `error`.
bool run_downloaded_ai_pack_installer(ProductGuiPlatformServices& platform, const std::string& installer_path,
                                      std::function<bool()> is_cancelled, const std::string& model_path,
                                      std::uint64_t expected_model_size,
                                      std::function<void(const std::string&)> on_status, std::string* error);

}  // namespace qor::gui::runtime
