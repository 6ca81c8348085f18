/*
 * Walks one process through loading the AI pack's runtime. The first GPU query loads the library
 * from the pack named in the environment; later calls either meet the bound library again or ask
 * for another folder and are refused. That state is shared by the whole process, so the steps run
 * in one test and in this order.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ai/background/ai_pack.h"
#include "ai/background/gpu_adapters.h"
#include "ai/background/onnx_runtime_loader.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace qor {
namespace {

namespace fs = std::filesystem;

// The model file holds plain text, as this test makes no session from it.
fs::path complete_pack(const char* hint) {
  const fs::path root = test::make_temp_dir(hint);
  fs::create_directories(root / "winml_runtime");
  fs::create_directories(root / "background_removal_models");
  std::ofstream(root / "background_removal_models" / "ben2_base_fp16.onnx") << "model";
  fs::copy_file(ZELVO_FAKE_ONNXRUNTIME, root / "winml_runtime" / "libonnxruntime.so.1");
  return root;
}

// One process, one runtime: the whole life of the loader in order.
TEST(OnnxRuntimeLoadOnceTest, LoadsOnceAndRefusesAnotherPack) {
  const fs::path pack = complete_pack("pack");
  test::ScopedEnv env;
  env.set("ZELVO_BG_AI_PACK_DIR", pack.string()).set("ZELVO_TEST_FAKE_ORT", std::nullopt);
  test::LogCapture log;

  // No adapters on this platform: the GPU is unavailable, and says why once.
  EXPECT_FALSE(background_removal_gpu_available());
  EXPECT_FALSE(background_removal_gpu_available());
  EXPECT_EQ(log.starting_with("Background removal GPU devices"),
            std::vector<std::string>{"Background removal GPU devices: none"});
  // The GPU query alone has loaded the runtime; no load was asked for yet.
  EXPECT_EQ(log.starting_with("Background removal Windows ML runtime loaded"),
            std::vector<std::string>{"Background removal Windows ML runtime loaded from AI pack: root=" + pack.string()});

  // The preset text shows that a successful call clears the error.
  std::string error = "stale";
  EXPECT_TRUE(load_ai_pack_onnx_runtime(pack.string() + "/", &error));  // the same folder, spelled otherwise
  EXPECT_EQ(error, "");
  EXPECT_EQ(log.starting_with("Background removal Windows ML runtime loaded").size(), 1u);
  EXPECT_NE(bound_onnx_runtime_api(), nullptr);
  const auto state = ai_pack_runtime_state();
  EXPECT_NE(state.onnxruntime_module, nullptr);
  EXPECT_EQ(state.append_directml_provider, nullptr);  // the CPU runtime has no DirectML export
  EXPECT_EQ(state.root, pack.string());

  // A full pack, so the refusal comes from the folder being another one and not from a missing
  // file.
  const fs::path other = complete_pack("other");
  EXPECT_FALSE(load_ai_pack_onnx_runtime(other.string(), &error));
  EXPECT_EQ(error, "A different AI pack Windows ML runtime is already loaded.");
}

}  // namespace
}  // namespace qor
