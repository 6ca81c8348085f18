#include "ai/upscale/realesrgan_runtime.h"

#include "core/text_encoding.h"
#include "platform/installation.h"

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

namespace qor {
namespace fs = std::filesystem;

RealEsrganRuntime locate_realesrgan_files(const std::string& candidate) {
  RealEsrganRuntime runtime;
  std::error_code ec;
  const fs::path exe(candidate);
  if (candidate.empty() || !fs::is_regular_file(exe, ec)) {
    runtime.error = "RealESRGAN executable not found.";
    return runtime;
  }
  const fs::path models = exe.parent_path() / "models";
  if (!fs::is_directory(models, ec)) {
    runtime.error = "RealESRGAN model directory not found.";
    return runtime;
  }
  runtime.found = true;
  runtime.exe_path = exe.string();
  runtime.model_dir = models.string();
  return runtime;
}

RealEsrganRuntime find_realesrgan_runtime_in(const std::string& env_exe, const std::string& program_dir) {
  std::vector<std::string> candidates;
  if (!env_exe.empty()) candidates.push_back(env_exe);
  if (!program_dir.empty()) {
    const fs::path dir(program_dir);
    const std::string exe = kRealEsrganExeName;
    candidates.push_back((dir / exe).string());
    candidates.push_back((dir / "upscaler" / exe).string());
    // Windows names: kept so a folder copied from there is still searched the same way.
    candidates.push_back((dir / (exe + ".exe")).string());
    candidates.push_back((dir / "upscaler" / (exe + ".exe")).string());
  }
  for (const std::string& candidate : candidates) {
    RealEsrganRuntime runtime = locate_realesrgan_files(candidate);
    if (runtime.found) return runtime;
  }
  RealEsrganRuntime none;
  none.error =
      "RealESRGAN runtime not found. Set QOR_RIP_REALESRGAN_EXE or place realesrgan-ncnn-vulkan next to ZELVO.";
  return none;
}

RealEsrganRuntime find_realesrgan_runtime() {
  std::string program_dir;
  try {
    const std::string self = current_executable_path_utf8();
    if (!self.empty()) program_dir = fs::path(self).parent_path().string();
  } catch (...) {
    program_dir.clear();  // an unknown program folder only drops its candidates
  }
  std::string env_exe;
  try {
    env_exe = get_environment_utf8(kRealEsrganExeEnv);
  } catch (...) {
    env_exe.clear();
  }
  return find_realesrgan_runtime_in(env_exe, program_dir);
}

namespace {

// The program starts in its own folder, where a path relative to ours names
// another file: every path it is given is whole. An absolute path stays as
// it is ("/" is the separator here); nothing on the disk is read.
std::string whole_path(const std::string& path) {
  if (path.empty()) return path;
  std::error_code ec;
  const fs::path whole = fs::absolute(fs::path(path), ec);
  return ec ? path : whole.string();
}

}  // namespace

ProcessRunRequest build_realesrgan_command(const AiUpscaleRequest& request) {
  const ImageProcessingSettings settings = normalize_image_processing_settings(request.settings);
  ProcessRunRequest command;
  command.executable = whole_path(request.runtime.exe_path);
  command.working_directory = fs::path(command.executable).parent_path().string();
  command.timeout_seconds = settings.ai_upscale_timeout_seconds;
  command.hide_window = true;
  command.capture_output = false;
  command.max_output_bytes = 131'072;
  command.cancel_requested = request.cancel_requested;
  std::vector<std::string>& args = command.arguments;
  args = {"-i", whole_path(request.input_path), "-o", whole_path(request.output_path), "-n",
          request.model.empty() ? std::string(kDefaultAiUpscaleModel) : request.model,
          "-s", std::to_string(request.scale >= 2 ? request.scale : 1), "-f", "png"};
  if (!request.runtime.model_dir.empty()) {
    args.emplace_back("-m");
    args.push_back(whole_path(request.runtime.model_dir));
  }
  if (request.gpu_id >= 0) {
    args.emplace_back("-g");
    args.push_back(std::to_string(request.gpu_id));
  }
  return command;
}

std::string realesrgan_exit_code_text(std::int32_t code) {
  const auto value = static_cast<std::uint32_t>(code);
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(value));
  std::string text = hex;
  // 139: the runner's report of a child killed by SIGSEGV (128 + 11).
  if (value == 0xC0000005U || value == 139U) {
    text += " (access violation)";
  } else if (value == 0xC0000135U || value == 127U) {
    // 127: the program or one of its shared libraries could not be loaded.
    text += value == 127U ? " (Vulkan runtime or another required library was not found; AI upscale cannot run "
                            "because this GPU/driver does not provide Vulkan)"
                          : " (Vulkan runtime or another required DLL was not found; AI upscale cannot run "
                            "because this GPU/driver does not provide Vulkan)";
  }
  return text + " / decimal " + std::to_string(value);
}

}  // namespace qor
