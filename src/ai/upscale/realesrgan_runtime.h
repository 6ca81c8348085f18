#pragma once

// Finding the outside upscaler program and its model folder, its command line
// for the process runner, and the texts of its exit codes. Nothing here throws.

#include "ai/upscale/ai_upscale_request.h"
#include "platform/process_runner.h"

#include <cstdint>
#include <string>

namespace qor {

inline constexpr const char* kRealEsrganExeEnv = "QOR_RIP_REALESRGAN_EXE";
inline constexpr const char* kRealEsrganExeName = "realesrgan-ncnn-vulkan";

// Looks at the environment and the disk on every call.
RealEsrganRuntime find_realesrgan_runtime();
// The same search with the environment value and the program folder given
// (empty program folder: only the environment candidate).
RealEsrganRuntime find_realesrgan_runtime_in(const std::string& env_exe, const std::string& program_dir);

// One candidate: a regular file (links followed) with a "models" folder beside it.
RealEsrganRuntime locate_realesrgan_files(const std::string& candidate);

// Argument vector, run in the executable's folder; the program, its model
// folder and the image paths are made absolute against the current folder.
// Does not touch the disk.
ProcessRunRequest build_realesrgan_command(const AiUpscaleRequest& request);

// "0x0000007F (...) / decimal 127".
std::string realesrgan_exit_code_text(std::int32_t code);

}  // namespace qor
