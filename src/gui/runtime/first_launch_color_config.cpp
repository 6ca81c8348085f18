/*
 * Works out where the answer file and the installed colour configurations lie, and writes the
 * answer file. Both lookups report trouble as an empty path, which the code here tests before it
 * joins or writes anything. A save builds the answer path afresh at each call, so it follows the
 * settings file's folder as it is then.
 */
#include "gui/runtime/first_launch_color_config.h"

#include "core/build_info.h"
#include "core/logger.h"
#include "core/text_encoding.h"
#include "platform/json_file_io.h"
#include "settings/rip_settings_file.h"

#include "gui/platform/platform_services.h"

#include <nlohmann/json.hpp>

#include <exception>

namespace qor::gui::runtime {
namespace fs = std::filesystem;

namespace {

void warn_marker_not_written(const std::string& reason) {
  Logger::log_category(LogCategory::general, LogLevel::warn,
                       "Could not write first-launch color config marker: " + reason);
}

}  // namespace

std::string first_launch_color_config_prompt_path() {
  try {
    const fs::path settings(rip_settings_path());
    return (settings.parent_path() / "first_launch_color_config_prompt.json").string();
  } catch (const std::exception&) {
    return {};
  }
}

void save_first_launch_color_config_prompt(const char* choice) {
  try {
    const std::string path = first_launch_color_config_prompt_path();
    if (path.empty()) return;
    const fs::path parent = fs::path(path).parent_path();
    // A settings path without a folder, such as "settings.json", gives an answer path that is a
    // bare file name; its parent is empty and there is no folder to create.
    if (!parent.empty()) fs::create_directories(parent);
    const BuildInfo build = current_build_info();
    nlohmann::json answer = nlohmann::json::object();
    answer["app_version"] = build.version;
    answer["build_id"] = build.build_id;
    answer["choice"] = choice != nullptr ? choice : "unknown";
    answer["schema_version"] = 1;
    // Atomic, and a failure is told: a lost answer would repeat the offer at
    // every start without anyone knowing why.
    std::string error;
    if (!write_json_file_atomic(path, answer, 2, &error)) {
      warn_marker_not_written(error.empty() ? "write failed" : error);
    }
  } catch (const std::exception& e) {
    warn_marker_not_written(e.what());
  } catch (...) {
    warn_marker_not_written("unknown error");
  }
}

fs::path bundled_color_configs_dir() {
  const fs::path program = product_gui_platform_services().executable_dir();
  return program.empty() ? fs::path() : program / "color_configs";
}

fs::path bundled_color_config_path(const BuiltinColorConfig& entry) {
  const fs::path dir = bundled_color_configs_dir();
  // Without this test an unknown program folder would leave a relative path that depends on the
  // working directory. The name is tested before the conversion reads it.
  if (dir.empty() || entry.file_name == nullptr) return {};
  return dir / wide_to_utf8(entry.file_name);
}

}  // namespace qor::gui::runtime
