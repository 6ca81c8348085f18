#pragma once

// The AI pack these tests load the real runtime from. The runtime root is
// fixed once per process, so every test of this executable shares one pack:
// its "winml_runtime" links to the library of the npm package, and the test
// models are copied into its "background_removal_models" folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ai/background/ai_inference.h"
#include "ai/background/gpu_adapters.h"
#include "ai/background/onnx_session_cache.h"
#include "ai/background/onnx_runtime_api.h"
#include "ai/background/onnx_runtime_loader.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/setup_parts.h"
#include "support/temp_dir.h"

namespace qor::test {

inline const std::filesystem::path& onnxruntime_library() {
  static const std::filesystem::path path = ZELVO_ONNXRUNTIME_LIBRARY;
  return path;
}

// A missing library fails the test in a run that went through the setup and
// skips it elsewhere (see support/setup_parts.h).
#define ZELVO_REQUIRE_ONNXRUNTIME()                                                          \
  ZELVO_REQUIRE_SETUP_PART(std::filesystem::is_regular_file(::qor::test::onnxruntime_library()), \
                           "ONNX Runtime is not installed at " + ::qor::test::onnxruntime_library().string())

inline std::string test_model(const char* name) {
  return (std::filesystem::path(ZELVO_TEST_MODELS_DIR) / name).string();
}

inline const std::filesystem::path& session_pack() {
  static const std::filesystem::path root = [] {
    const std::filesystem::path dir = make_temp_dir("ai_pack");
    std::filesystem::create_directories(dir / "winml_runtime");
    std::filesystem::create_directories(dir / "background_removal_models");
    std::filesystem::create_symlink(onnxruntime_library(), dir / "winml_runtime" / "libonnxruntime.so.1");
    // The pack's own model makes it the installed pack.
    std::filesystem::copy_file(test_model("red_32.onnx"), dir / "background_removal_models" / "ben2_base_fp16.onnx");
    return dir;
  }();
  return root;
}

// The test model `fixture` in the pack, as `name` (by default its own name).
inline std::string pack_model(const char* fixture, const char* name = nullptr) {
  const std::filesystem::path target = session_pack() / "background_removal_models" / (name ? name : fixture);
  std::filesystem::copy_file(test_model(fixture), target, std::filesystem::copy_options::overwrite_existing);
  return target.string();
}

// The stand-in DirectML export: records the adapters it was asked for and
// rejects the ones listed.
struct FakeDirectml {
  std::mutex mutex;
  std::vector<int> appended;
  std::set<int> rejected;
};
inline FakeDirectml& fake_directml() {
  static FakeDirectml f;
  return f;
}
inline OrtStatus* fake_append(OrtSessionOptions*, int device_id) {
  FakeDirectml& f = fake_directml();
  std::lock_guard<std::mutex> lock(f.mutex);
  f.appended.push_back(device_id);
  return f.rejected.count(device_id) ? bound_onnx_runtime_api()->CreateStatus(ORT_EP_FAIL, "adapter lost") : nullptr;
}

inline GpuAdapterDescription adapter(std::int32_t index, std::uint64_t vram_mb, const char* description = "Test GPU") {
  GpuAdapterDescription d;
  d.index = index;
  d.vendor_id = 0x10DE;
  d.dedicated_video_memory = vram_mb << 20;
  d.description = description;
  return d;
}

inline void use_adapters(std::vector<GpuAdapterDescription> adapters, std::int32_t preferred) {
  set_gpu_adapter_source([adapters, preferred] { return GpuAdapterListing{adapters, preferred}; });
}

// A test on the session pack: the pack is the installed one, the cache starts
// and ends empty, the log is captured, and every test seam is reset after.
class PackSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZELVO_REQUIRE_ONNXRUNTIME();
    env_.set("ZELVO_BG_AI_PACK_DIR", session_pack().string()).set("XDG_DATA_HOME", make_temp_dir("data").string());
    clear_onnx_session_cache("test start");
    log_ = std::make_unique<LogCapture>();
  }
  void TearDown() override {
    log_.reset();
    set_inference_failure_for_testing({});
    set_directml_provider_append_for_testing(nullptr);
    set_gpu_adapter_source({});
    clear_onnx_session_cache("test end");
  }

  // Messages that start with `prefix`, each tagged with its level.
  std::vector<std::string> logged(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& e : log_->entries()) {
      if (e.message.rfind(prefix, 0) == 0) out.push_back(std::string(log_level_tag(e.level)) + " " + e.message);
    }
    return out;
  }

  // How many keys the cache holds, read from the clearing line (empties it).
  static std::size_t cached_keys_then_clear() {
    LogCapture capture;
    clear_onnx_session_cache("count");
    for (const auto& e : capture.entries()) {
      const auto at = e.message.find("count=");
      if (at != std::string::npos) return std::stoul(e.message.substr(at + 6));
    }
    return 0;
  }

  ScopedEnv env_;
  std::unique_ptr<LogCapture> log_;
};

}  // namespace qor::test
