#include "ai/upscale/ai_upscale_device_attempts.h"

#include "ai/upscale/realesrgan_runtime.h"
#include "ai_upscale/stand_in.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace qor {
namespace {
namespace fs = std::filesystem;

const char* const kFallbackWarning =
    "AI upscale Auto could not detect Vulkan GPUs; falling back to RealESRGAN unpinned auto device.";

std::vector<std::string> texts_of(const std::vector<AiUpscaleDeviceAttempt>& attempts) {
  std::vector<std::string> texts;
  for (const auto& a : attempts) texts.push_back(device_attempt_text(a));
  return texts;
}

TEST(AiUpscaleGpuIdsFromEnv, PiecesReadLikeStoi) {
  struct Case {
    std::optional<std::string> value;
    std::vector<std::int32_t> ids;
  };
  // In the first case x is no number, -2 is negative and the second 1 is a duplicate, which leaves
  // 1 and 3. Leading blanks and a plus sign are accepted, and text after the digits is ignored, so
  // 2abc gives 2. 2147483648 is one past the int32 range and is dropped without affecting its
  // neighbours.
  const Case cases[] = {
      {"1,x,-2,1,3", {1, 3}},
      {" 2abc,+4,\t5 ", {2, 4, 5}},
      {"-0", {0}},
      {"2147483647,2147483648,99999999999", {2147483647}},
      {",,", {}},
      {"", {}},
      {std::nullopt, {}},
  };
  for (const Case& c : cases) {
    test::ScopedEnv env;
    env.set("ZELVO_AI_UPSCALE_GPU_ID", c.value);
    EXPECT_EQ(ai_upscale_gpu_ids_from_env(), c.ids) << c.value.value_or("(unset)");
  }
}

TEST(AiUpscaleDeviceAttempts, PinsAndTexts) {
  std::vector<AiUpscaleDeviceAttempt> attempts;
  add_pinned_device_attempt(attempts, 1, "NVIDIA GeForce RTX 3060");
  // The id decides what is a duplicate, so the first label stays. A negative id adds nothing, and
  // an empty label leaves out the brackets.
  add_pinned_device_attempt(attempts, 1, "again");
  add_pinned_device_attempt(attempts, -1, "negative");
  add_pinned_device_attempt(attempts, 0, "");
  EXPECT_EQ(texts_of(attempts), (std::vector<std::string>{"gpu1 (NVIDIA GeForce RTX 3060)", "gpu0"}));
  EXPECT_EQ(device_attempt_text(AiUpscaleDeviceAttempt{}), "auto");
}

// Sets up one request with its settings and clears the variables that could leak in from the
// caller's environment. The attempts are worked out anew on each texts() call, so a test may
// change fields or env in between.
struct AttemptsFixture {
  fs::path dir = test::make_temp_dir("attempts");
  test::ScopedEnv env;
  AiUpscaleRequest request;
  ImageProcessingSettings settings;

  // devices: what the stand-in lists; nullptr: no upscaler at all.
  explicit AttemptsFixture(const char* devices) {
    env.set("ZELVO_AI_UPSCALE_GPU_ID", std::nullopt)
        .set("ZELVO_TEST_UPSCALER_FAIL", std::nullopt)
        .set("ZELVO_TEST_UPSCALER_LOG", std::nullopt)
        .set("ZELVO_TEST_UPSCALER_DEVICES", devices ? std::optional<std::string>(devices) : std::nullopt);
    if (devices) {
      request.runtime = locate_realesrgan_files(test::copy_stand_in(dir / "prog", true).string());
    } else {
      request.runtime.exe_path = (dir / "missing" / "realesrgan-ncnn-vulkan").string();
    }
  }
  std::vector<std::string> texts() { return texts_of(ai_upscale_device_attempts(request, settings)); }
};

TEST(AiUpscaleDeviceAttempts, RequestPinWins) {
  AttemptsFixture f("[0 NVIDIA GeForce RTX 3060]");
  f.request.gpu_id = 2;
  f.settings.ai_upscale_device = AiUpscaleDevice::gpu;
  f.settings.ai_upscale_gpu_id = 1;
  f.env.set("ZELVO_AI_UPSCALE_GPU_ID", "3");
  EXPECT_EQ(f.texts(), (std::vector<std::string>{"gpu2"}));
}

TEST(AiUpscaleDeviceAttempts, SettingsThenEnvironmentThenProbe) {
  AttemptsFixture f("[0 NVIDIA GeForce RTX 3060]\n[1 Intel(R) UHD Graphics 770]\n[2 AMD Radeon RX 6600]");
  f.settings.ai_upscale_device = AiUpscaleDevice::gpu;
  f.settings.ai_upscale_gpu_id = 1;
  f.env.set("ZELVO_AI_UPSCALE_GPU_ID", "0");
  // 1 and 0 were added before the probe, so they carry no names.
  EXPECT_EQ(f.texts(), (std::vector<std::string>{"gpu1", "gpu0", "gpu2 (AMD Radeon RX 6600)"}));

  f.settings.ai_upscale_device = AiUpscaleDevice::auto_select;  // the settings pin is for gpu only
  f.env.set("ZELVO_AI_UPSCALE_GPU_ID", std::nullopt);
  // With no pins left the probe supplies all three, but not in listed order: the Intel device 1
  // moves behind the AMD device 2.
  EXPECT_EQ(f.texts(), (std::vector<std::string>{"gpu0 (NVIDIA GeForce RTX 3060)", "gpu2 (AMD Radeon RX 6600)",
                                                 "gpu1 (Intel(R) UHD Graphics 770)"}));
}

TEST(AiUpscaleDeviceAttempts, NothingDetected) {
  struct Case {
    AiUpscaleDevice device;
    bool auto_probe;
    const char* text;
    bool warning;
  };
  // Without a GPU to find, auto and cpu end in one unpinned attempt and log the warning. The gpu
  // setting tries gpu0 while probing is on and the unpinned device while it is off, both without
  // the warning.
  const Case cases[] = {
      {AiUpscaleDevice::auto_select, true, "auto", true},
      {AiUpscaleDevice::cpu, true, "auto", true},
      {AiUpscaleDevice::gpu, true, "gpu0", false},
      {AiUpscaleDevice::gpu, false, "auto", false},
  };
  for (const Case& c : cases) {
    AttemptsFixture f(nullptr);
    f.settings.ai_upscale_device = c.device;
    f.request.auto_probe_gpus = c.auto_probe;
    // Must exist before texts() runs, since that call logs the warning.
    test::LogCapture log;
    EXPECT_EQ(f.texts(), (std::vector<std::string>{c.text})) << static_cast<int>(c.device);
    EXPECT_EQ(log.count(kFallbackWarning), c.warning ? 1U : 0U) << static_cast<int>(c.device);
  }
}

}  // namespace
}  // namespace qor
