// The BEN2 provider's answers that need no runtime, and the promise that a
// removal the classical way never loads one.

#include "ai/background/background_removal_provider.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "ai/background/background_removal.h"
#include "support/rgba_canvas.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace qor {
namespace {

// Hides AI packs installed on the machine: the pack override is unset and the data home points at
// a new temporary directory. Tests create it before the provider or the removal call, because a
// model found there would turn the expected failures into successes.
struct NoAiPack {
  test::ScopedEnv env;
  NoAiPack() {
    env.set("ZELVO_BG_AI_PACK_DIR", std::nullopt).set("XDG_DATA_HOME", test::make_temp_dir("data").string());
  }
};

TEST(Ben2ProviderTest, WithoutAModelItSaysSo) {
  NoAiPack clean;
  Ben2Provider provider("");
  EXPECT_FALSE(provider.is_ready());
  const AiProviderAvailability a = provider.availability();
  EXPECT_EQ(a.id, "ben2");
  EXPECT_EQ(a.name, "BEN2 Base FP16");
  EXPECT_EQ(a.licence, "MIT");
  EXPECT_FALSE(a.available);
  EXPECT_EQ(a.reason, "AI background removal model file is missing.");
  const AiModelDescriptor d = provider.descriptor();
  EXPECT_EQ(d.id, "ben2");
  EXPECT_EQ(d.licence, "MIT");
  EXPECT_EQ(d.device, "auto");

  std::string error;
  EXPECT_FALSE(provider.configure("", "", error));
  EXPECT_EQ(error, "AI background removal model file is missing.");
  EXPECT_EQ(provider.descriptor().device, "auto");  // an empty request keeps it
  // The call fails for want of a model, yet the device request is still stored, trimmed and
  // lower-cased: " GPU1 " becomes "gpu1". A false return therefore does not mean that the
  // descriptor is unchanged.
  EXPECT_FALSE(provider.configure("", " GPU1 ", error));
  EXPECT_EQ(provider.descriptor().device, "gpu1");

  const std::string absent = (test::make_temp_dir("none") / "mine.onnx").string();
  Ben2Provider absolute(absent);
  EXPECT_EQ(absolute.descriptor().model_path, absent);  // unchanged, not replaced by a pack model
  EXPECT_FALSE(absolute.descriptor().model_file_present);
}

TEST(Ben2ProviderTest, AutoOnAPlainBorderNeverLoadsTheRuntime) {
  NoAiPack clean;
  auto logo = test::rgba_canvas(40, 40, {255, 255, 255});
  logo.fill(12, 12, 28, 28, {200, 0, 0});
  BackgroundRemovalSettings s;
  s.enabled = true;
  s.mode = BackgroundRemovalMode::automatic;
  const auto r = remove_background(logo.rgba, 40, 40, s);
  ASSERT_TRUE(r.success);
  EXPECT_EQ(r.provider, "classical_flat_background");
  // The maps file lists what is mapped into the whole process, so the check also needs that no
  // earlier test in the same run has loaded the runtime.
  std::ifstream maps("/proc/self/maps");
  const std::string mapped((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
  EXPECT_EQ(mapped.find("libonnxruntime"), std::string::npos);
}

}  // namespace
}  // namespace qor
