#pragma once

// ONNX Runtime sessions of background removal models, created once per model
// and device request and shared from one process-wide cache. A request picks
// the execution provider: a GPU through the DirectML append entry (which the
// CPU runtime of this platform does not offer, so "auto" runs on the CPU and
// "gpu" fails) or the CPU. Creation checks that the model takes the float RGB
// image tensor the inference feeds it.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ai/background/ai_model_descriptor.h"

struct OrtSession;

namespace qor {

inline constexpr const char* kWindowsMlExecutionProvider = "WindowsMLExecutionProvider";
inline constexpr const char* kCpuExecutionProvider = "CPUExecutionProvider";
// Larger inputs would make every pass allocate more than a removal can use.
inline constexpr std::uint32_t kMaxAiModelInputSide = 8192;

// One session and what it was made for. Owned through shared handles; the
// runtime session is released with the last handle.
struct CachedOnnxSession {
  CachedOnnxSession() = default;
  CachedOnnxSession(const CachedOnnxSession&) = delete;
  CachedOnnxSession& operator=(const CachedOnnxSession&) = delete;
  ~CachedOnnxSession();

  OrtSession* session = nullptr;
  std::string input_name;
  std::string output_name;
  std::string requested_device;    // "auto", "cpu", "gpu" or "gpu<n>"
  std::string execution_provider;  // kWindowsMlExecutionProvider or kCpuExecutionProvider
  std::string execution_device;    // the adapter label, "gpu<n>", or "cpu"
  std::int32_t gpu_device_id = -1;
  std::string available_providers;  // joined with ",", or "none"
  std::vector<std::int64_t> input_shape;  // {1, 3, input_height, input_width}
  std::uint32_t input_width = 0;
  std::uint32_t input_height = 0;
};

using CachedOnnxSessionHandle = std::shared_ptr<CachedOnnxSession>;

// The cached session for the model and request (empty: the descriptor's
// device), or a new one. Null always comes with an error text; never throws.
CachedOnnxSessionHandle get_cached_onnx_session(const AiModelDescriptor& descriptor, const std::string& device_request,
                                                std::string* error = nullptr);

// Drops every cached session ("manual" when the reason is empty). Sessions in
// use live on until their last handle goes.
void clear_onnx_session_cache(const std::string& reason);

// Drops the keys that hold `session` and the key it was requested under.
void clear_onnx_session_cache_entry(const std::string& model_path, const CachedOnnxSessionHandle& session,
                                    const std::string& reason);

// The AI pack whose runtime serves `model_path`: the pack folder that holds the
// model when that folder is one of the pack locations, else the installed
// pack. Empty when there is none. A model elsewhere never chooses the runtime:
// a library planted beside it is not loaded.
std::string ai_pack_runtime_root_for_model(const std::string& model_path);

}  // namespace qor
