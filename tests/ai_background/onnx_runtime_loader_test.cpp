// Loader failures that leave the process without a runtime; the successful
// load fixes the runtime for the whole process, so it has its own executable.

#include "ai/background/onnx_runtime_loader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace qor {
namespace {

namespace fs = std::filesystem;

// Builds a pack whose runtime file has the expected name but any content. The copy throws if the
// source library is missing, which fails the test before the loader is called.
fs::path pack_with_library(const char* hint, const fs::path& library) {
  const fs::path root = test::make_temp_dir(hint);
  fs::create_directories(root / "winml_runtime");
  fs::copy_file(library, root / "winml_runtime" / "libonnxruntime.so.1");
  return root;
}

// Each case gets one check further than the one before: empty root, missing file, unloadable file,
// missing symbol, no API base, no API.
TEST(OnnxRuntimeLoaderTest, FailuresLeaveNothingLoaded) {
  // The stale text shows that a failure overwrites what the caller passed in.
  std::string error = "stale";
  EXPECT_FALSE(load_ai_pack_onnx_runtime("", &error));
  EXPECT_EQ(error, "AI pack runtime root is empty.");

  EXPECT_FALSE(load_ai_pack_onnx_runtime(test::make_temp_dir("empty_pack").string(), &error));
  EXPECT_EQ(error, "AI pack Windows ML runtime files are missing. Reinstall the AI pack.");

  const fs::path text_root = test::make_temp_dir("text_pack");
  fs::create_directories(text_root / "winml_runtime");
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // load.
  std::ofstream(text_root / "winml_runtime" / "libonnxruntime.so.1") << "not a library";
  EXPECT_FALSE(load_ai_pack_onnx_runtime(text_root.string(), &error));
  EXPECT_EQ(error.rfind("Cannot load ONNX Runtime from AI pack. System error=", 0), 0u) << error;
  EXPECT_NE(error.find("libonnxruntime.so.1"), std::string::npos) << error;  // the dlerror text

  // zlib is a real shared library, so it opens and fails only at the symbol lookup. The path is
  // that of Debian-style x86-64 systems.
  const fs::path zlib_root = pack_with_library("zlib_pack", "/lib/x86_64-linux-gnu/libz.so.1");
  EXPECT_FALSE(load_ai_pack_onnx_runtime(zlib_root.string(), &error));
  EXPECT_EQ(error, "AI pack ONNX Runtime is missing OrtGetApiBase.");

  const fs::path fake_root = pack_with_library("fake_pack", ZELVO_FAKE_ONNXRUNTIME);
  test::ScopedEnv env;
  env.set("ZELVO_TEST_FAKE_ORT", "no_api_base");
  EXPECT_FALSE(load_ai_pack_onnx_runtime(fake_root.string(), &error));
  EXPECT_EQ(error, "AI pack ONNX Runtime returned no API base.");
  // The same library file is tried again with another answer, so the refusal before it must not
  // block a new attempt.
  env.set("ZELVO_TEST_FAKE_ORT", "no_api");
  test::LogCapture log;
  EXPECT_FALSE(load_ai_pack_onnx_runtime(fake_root.string(), &error));
  EXPECT_EQ(error, "AI pack ONNX Runtime API version is unsupported.");
  EXPECT_TRUE(log.starting_with("Background removal Windows ML runtime loaded").empty());

  // After six refusals neither an API, a module nor a root may remain, even though some of the
  // libraries could be opened.
  EXPECT_EQ(bound_onnx_runtime_api(), nullptr);
  const auto s = ai_pack_runtime_state();
  EXPECT_EQ(s.onnxruntime_module, nullptr);
  EXPECT_TRUE(s.root.empty());
}

}  // namespace
}  // namespace qor
