#pragma once

// ONNX Runtime is never linked: it is loaded once per process from the AI
// pack's runtime folder (dlopen by absolute path) and reached through the C
// API table of version 24 that its "OrtGetApiBase" export hands out. A second
// pack folder cannot replace the loaded runtime until the process restarts.

#include <cstdint>
#include <string>

struct OrtApi;
struct OrtStatus;
struct OrtSessionOptions;

namespace qor {

inline constexpr std::uint32_t kOrtApiVersion = 24;

// The export that adds the DirectML provider: session options and an adapter
// index in, a status out (null on success).
using AppendDirectmlProviderFn = OrtStatus* (*)(OrtSessionOptions* options, int device_id);

// What the process has loaded. On Linux there is no Windows ML or DirectML
// library: those handles stay empty and a runtime counts as loaded with its
// ONNX Runtime handle alone; the DirectML entry is empty when the runtime
// does not export it.
struct AiPackRuntimeState {
  std::string root;
  void* onnxruntime_module = nullptr;
  void* windows_ml_module = nullptr;
  void* directml_module = nullptr;
  AppendDirectmlProviderFn append_directml_provider = nullptr;
};

// Loads the runtime of the pack at `root` unless it is already loaded from
// there. False with a message on every failure; never throws.
bool load_ai_pack_onnx_runtime(const std::string& root, std::string* error = nullptr);

// The bound API table; null until a load succeeded. A table set for testing
// takes its place while it is set.
const OrtApi* bound_onnx_runtime_api();
// Lets tests stand in for the runtime's table (a copy of it with some slots
// replaced, to record what the program asks); null restores the loaded one.
// The table must outlive its use.
void set_onnx_runtime_api_for_testing(const OrtApi* api);
// The DirectML append entry the session cache uses: the test stand-in when one
// is set, else the loaded runtime's export (null when it has none).
AppendDirectmlProviderFn directml_provider_append();
// Lets tests stand in for the DirectML export, so the GPU branch of the
// session cache runs on this platform; null restores the runtime's entry.
void set_directml_provider_append_for_testing(AppendDirectmlProviderFn append);

// A copy of the process-wide state.
AiPackRuntimeState ai_pack_runtime_state();

}  // namespace qor
