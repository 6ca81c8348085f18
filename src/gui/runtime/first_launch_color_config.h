#pragma once

// The first-launch offer of the colour configurations installed with the
// program: where they are looked up, and the answer file whose existence
// ends every later offer ("first_launch_color_config_prompt.json" beside
// "settings.json"). Nothing reads the answer's content; it serves support.

#include "gui/runtime/builtin_color_configs.h"

#include <filesystem>
#include <string>

namespace qor::gui::runtime {

// The answer file's path; empty when it cannot be built (nothing is read or
// written then).
std::string first_launch_color_config_prompt_path();

// Writes {"app_version", "build_id", "choice", "schema_version": 1} with an
// indent of 2, keys in ascending order and no final line feed, atomically;
// a null choice writes "unknown". Never throws: every failure logs
// "Could not write first-launch color config marker: " and the reason.
void save_first_launch_color_config_prompt(const char* choice);

// "color_configs" in the program folder (ProductGuiPlatformServices::executable_dir).
std::filesystem::path bundled_color_configs_dir();
// That folder joined with the entry's file name.
std::filesystem::path bundled_color_config_path(const BuiltinColorConfig& entry);

}  // namespace qor::gui::runtime
