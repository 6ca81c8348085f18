#pragma once

// The stand-in upscaler built for these tests and the log it writes.

#include "support/scoped_env.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace qor::test {

inline std::filesystem::path stand_in_upscaler() { return ZELVO_TEST_UPSCALER_EXE; }

// A program folder holding a copy of the stand-in and, when asked, "models".
inline std::filesystem::path copy_stand_in(const std::filesystem::path& dir, bool with_models) {
  std::filesystem::create_directories(dir);
  const std::filesystem::path exe = dir / "realesrgan-ncnn-vulkan";
  std::filesystem::copy_file(stand_in_upscaler(), exe, std::filesystem::copy_options::overwrite_existing);
  if (with_models) std::filesystem::create_directories(dir / "models");
  return exe;
}

// Clears every setting of the stand-in and of device selection, then logs
// its starts to `log` (empty: no log).
inline void reset_stand_in_env(ScopedEnv& env, const std::filesystem::path& log) {
  env.set("ZELVO_TEST_UPSCALER_LOG", log.empty() ? std::nullopt : std::optional<std::string>(log.string()))
      .set("ZELVO_TEST_UPSCALER_DEVICES", std::nullopt)
      .set("ZELVO_TEST_UPSCALER_FAIL", std::nullopt)
      .set("ZELVO_TEST_UPSCALER_FAIL_GPUS", std::nullopt)
      .set("ZELVO_TEST_UPSCALER_FAIL_MODELS", std::nullopt)
      .set("ZELVO_AI_UPSCALE_GPU_ID", std::nullopt);
}

struct StandInStart {
  std::string pid;
  std::string cwd;
  std::vector<std::string> args;
};

inline std::vector<StandInStart> read_stand_in_log(const std::filesystem::path& log) {
  std::vector<StandInStart> starts;
  std::ifstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::stringstream ss(line);
    std::string field;
    while (std::getline(ss, field, '\t')) fields.push_back(field);
    if (fields.size() < 2) continue;
    starts.push_back({fields[0], fields[1], {fields.begin() + 2, fields.end()}});
  }
  return starts;
}

}  // namespace qor::test
