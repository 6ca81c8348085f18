// The session cache's answers that come before any runtime is loaded: which
// pack's runtime a model may use, and the refusals on the way there. Sessions
// themselves are tested on the real runtime in ai_background_session_tests.

#include "ai/background/onnx_session_cache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "ai/background/ai_model_descriptor.h"
#include "ai/background/onnx_runtime_loader.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace qor {
namespace {

namespace fs = std::filesystem;

fs::path copy_model(const fs::path& folder, const char* name = "ben2_base_fp16.onnx") {
  fs::create_directories(folder);
  fs::copy_file(fs::path(ZELVO_TEST_MODELS_DIR) / "red_32.onnx", folder / name, fs::copy_options::overwrite_existing);
  return folder / name;
}

// A folder that looks like a pack, with a loadable library planted as its
// runtime: the stand-in exports OrtGetApiBase, so loading it would succeed.
fs::path planted_pack(const char* hint) {
  const fs::path root = test::make_temp_dir(hint);
  copy_model(root / "background_removal_models", "m.onnx");
  fs::create_directories(root / "winml_runtime");
  fs::copy_file(ZELVO_FAKE_ONNXRUNTIME, root / "winml_runtime" / "libonnxruntime.so.1");
  return root;
}

bool mapped_into_process(const fs::path& folder) {
  std::ifstream maps("/proc/self/maps");
  const std::string text((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
  return text.find(folder.string()) != std::string::npos;
}

struct NoInstalledPack {
  test::ScopedEnv env;
  NoInstalledPack() {
    env.set("ZELVO_BG_AI_PACK_DIR", std::nullopt).set("XDG_DATA_HOME", test::make_temp_dir("data").string());
  }
};

TEST(OnnxSessionCacheTest, RuntimeRootComesOnlyFromPackLocations) {
  NoInstalledPack clean;
  const fs::path pack = test::make_temp_dir("pack");
  const fs::path pack_model = copy_model(pack / "background_removal_models");
  const fs::path elsewhere = planted_pack("elsewhere");
  const fs::path loose = copy_model(test::make_temp_dir("loose") / "models");

  // Nothing installed: no model chooses a runtime, wherever it lies.
  EXPECT_EQ(ai_pack_runtime_root_for_model(pack_model.string()), "");
  EXPECT_EQ(ai_pack_runtime_root_for_model((elsewhere / "background_removal_models" / "m.onnx").string()), "");

  clean.env.set("ZELVO_BG_AI_PACK_DIR", pack.string());
  struct Case {
    fs::path model;
    fs::path root;
  };
  const Case cases[] = {
      {pack_model, pack},
      {pack / "background_removal_models" / "other.onnx", pack},
      {pack.string() + "/./background_removal_models/other.onnx", pack.string() + "/."},  // the same folder spelled otherwise
      {elsewhere / "background_removal_models" / "m.onnx", pack},  // the installed pack's runtime, not the planted one
      {loose, pack},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fs::path(ai_pack_runtime_root_for_model(c.model.string())), c.root) << c.model;
  }
}

TEST(OnnxSessionCacheTest, RefusesBeforeLoadingAnything) {
  NoInstalledPack clean;
  std::string error = "stale";
  AiModelDescriptor missing = ben2_model_descriptor((test::make_temp_dir("none") / "absent.onnx").string(), "cpu");
  EXPECT_EQ(get_cached_onnx_session(missing, "", &error), nullptr);
  EXPECT_EQ(error, "AI background removal model file is missing.");

  // A folder is no model file.
  const fs::path folder_model = test::make_temp_dir("folder") / "ben2_base_fp16.onnx";
  fs::create_directories(folder_model);
  EXPECT_EQ(get_cached_onnx_session(ben2_model_descriptor(folder_model.string(), "cpu"), "", &error), nullptr);
  EXPECT_EQ(error, "AI background removal model file is missing.");

  // A model beside a planted library, with no pack installed: the library is
  // never opened.
  const fs::path elsewhere = planted_pack("planted");
  const AiModelDescriptor planted =
      ben2_model_descriptor((elsewhere / "background_removal_models" / "m.onnx").string(), "auto");
  for (const char* device : {"", "cpu", "gpu"}) {
    EXPECT_EQ(get_cached_onnx_session(planted, device, &error), nullptr) << device;
    EXPECT_EQ(error, "AI pack Windows ML runtime is not installed.") << device;
  }
  EXPECT_FALSE(mapped_into_process(elsewhere));
  EXPECT_EQ(bound_onnx_runtime_api(), nullptr);

  // A pack without its runtime reports the loader's refusal.
  const fs::path pack = test::make_temp_dir("pack_without_runtime");
  const fs::path model = copy_model(pack / "background_removal_models");
  clean.env.set("ZELVO_BG_AI_PACK_DIR", pack.string());
  EXPECT_EQ(get_cached_onnx_session(ben2_model_descriptor(model.string(), "cpu"), "", &error), nullptr);
  EXPECT_EQ(error, "AI pack Windows ML runtime files are missing. Reinstall the AI pack.");

  // Nothing to clear, nothing to log; a null handle is ignored.
  test::LogCapture log;
  clear_onnx_session_cache("");
  clear_onnx_session_cache_entry(model.string(), nullptr, "GPU failure");
  EXPECT_TRUE(log.starting_with("Background removal ONNX session cache").empty());
}

}  // namespace
}  // namespace qor
