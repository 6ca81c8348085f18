// Mask prediction and the BEN2 provider on the real CPU runtime with the
// build-time test models: the red-channel model makes masks computable by
// hand. The GPU branch runs through the fake adapters and DirectML stand-in.

#include "ai/background/mask_prediction.h"

#include <gtest/gtest.h>

#include <atomic>

#include "ai/background/ai_inference.h"
#include "ai/background/background_removal.h"
#include "ai/background/background_removal_provider.h"
#include "ai/background/onnx_session_cache.h"
#include "ai_background_session/session_fixtures.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"

namespace qor {
namespace {

// An opaque image whose red channel is 255 left of `edge_x` and 0 from there.
std::vector<std::uint8_t> red_step(std::uint32_t w, std::uint32_t h, std::uint32_t edge_x) {
  // Widened before multiplying, so a large image does not overflow 32 bits. With edge_x 0 no
  // column is red.
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(w) * h * 4, 0);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * w + x) * 4];
      p[0] = x < edge_x ? 255 : 0;
      p[1] = 40;
      p[2] = 90;
      p[3] = 255;
    }
  }
  return rgba;
}

class MaskPredictionTest : public test::PackSessionTest {
 protected:
  static BackgroundRemovalSettings settings(const char* device) {
    BackgroundRemovalSettings s;
    s.enabled = true;
    s.mode = BackgroundRemovalMode::ai_ben2_base;
    s.device = device;
    return s;
  }

  // Predicts with the pack's BEN2 model, or with a test model as BEN2.
  static bool predict(const std::vector<std::uint8_t>& rgba, std::uint32_t w, std::uint32_t h,
                      const BackgroundRemovalSettings& s, std::vector<float>& mask, std::string& error,
                      const char* fixture = nullptr) {
    Ben2Provider provider(fixture ? test::pack_model(fixture) : "");
    return provider.predict_mask(rgba, w, h, s, mask, &error);
  }
};

TEST_F(MaskPredictionTest, GlobalPassThenTilesAlongTheEdge) {
  // One vertical edge at column 50 gives the global mask a border to refine, which is what sends
  // the provider on to the tiles.
  const auto rgba = red_step(100, 80, 50);
  std::vector<float> mask;
  std::string error;
  ASSERT_TRUE(predict(rgba, 100, 80, settings("cpu"), mask, error)) << error;
  ASSERT_EQ(mask.size(), 8000u);

  // The global pass on its own, and the zone it leads to (radius 16 here).
  const AiModelDescriptor model = ben2_model_descriptor(test::session_pack().string() +
                                                            "/background_removal_models/ben2_base_fp16.onnx",
                                                        "cpu");
  const CachedOnnxSessionHandle session = get_cached_onnx_session(model, "cpu");
  ASSERT_NE(session, nullptr);
  std::vector<float> global;
  // The same model over the whole image in one pass repeats the global step, for comparison with
  // the refined mask.
  ASSERT_TRUE(run_ben2_tiled_inference(model, *session, rgba, 100, 80, settings("cpu"), std::nullopt, 1, 1, 0, 0,
                                       global, &error));
  // Nonzero entries mark pixels that tiles may rewrite; the rest must come through untouched, bit
  // for bit.
  const auto zone = build_refinement_zone(global, 100, 80, normalize_background_removal_settings(settings("cpu")), 16);
  std::size_t outside = 0;
  for (std::size_t p = 0; p < mask.size(); ++p) {
    if (zone[p] == 0) {
      ++outside;
      EXPECT_EQ(mask[p], global[p]) << p;  // exactly the global value
    }
  }
  // Without this, a zone covering the whole image would let the loop above pass with nothing
  // compared.
  EXPECT_GT(outside, 0u);
  // Index 40 * 100 + 10 = 4010 is row 40, column 10. Both samples lie far from the edge at 50,
  // where the value is settled.
  EXPECT_NEAR(mask[40 * 100 + 10], 1.0f, 1e-6f);  // red: foreground
  EXPECT_NEAR(mask[40 * 100 + 90], 0.0f, 1e-6f);

  EXPECT_EQ(logged("Background removal AI global pass started"),
            std::vector<std::string>{"INFO  Background removal AI global pass started: device=cpu source=100x80 input=32x32"});
  const auto started = logged("Background removal AI tiled pass started");
  ASSERT_EQ(started.size(), 1u);
  const std::string head = "INFO  Background removal AI tiled pass started: tiles=";
  ASSERT_EQ(started[0].rfind(head, 0), 0u) << started[0];
  // How many of the 12 tiles run is not fixed here, so the number is cut out of the line, between
  // the head and the slash. The other log lines are then held to it.
  const std::string tiles = started[0].substr(head.size(), started[0].find('/') - head.size());
  EXPECT_EQ(started[0].substr(head.size() + tiles.size()), "/12 source=100x80 tile=32x32");
  EXPECT_EQ(logged("Background removal AI tiled pass done"),
            std::vector<std::string>{"INFO  Background removal AI tiled pass done: tiles=" + tiles});
  // The space after "tile" keeps the "tiled pass" lines out of the count, which leaves one line
  // for each tile run.
  EXPECT_EQ(logged("Background removal AI tile ").size(), std::stoul(tiles));
  EXPECT_TRUE(logged("Background removal AI tile ")[0].find(" done: ") != std::string::npos);
  // The single pass made for the comparison logs as "single".
  EXPECT_EQ(logged("Background removal AI single pass started").size(), 1u);
}

TEST_F(MaskPredictionTest, AUniformGlobalMaskSkipsTheTiles) {
  std::vector<float> mask;
  std::string error;
  // With the step at column 0, red is 0 everywhere. A flat mask has no edge, so there is no zone
  // to refine, and the global result is returned as a success with a warning.
  ASSERT_TRUE(predict(red_step(100, 80, 0), 100, 80, settings("cpu"), mask, error)) << error;
  EXPECT_EQ(mask, std::vector<float>(8000, 0.0f));  // a constant BEN2 output is all 0
  EXPECT_EQ(logged("Background removal ONNX tiled inference skipped"),
            std::vector<std::string>{"WARN  Background removal ONNX tiled inference skipped: global mask has no stable "
                                     "edge refinement zone."});
  EXPECT_TRUE(logged("Background removal AI tiled pass").empty());
}

TEST_F(MaskPredictionTest, ModelOutputsAreCheckedAndConverted) {
  // 32 x 32: red 255 in columns 0..9, 51 in 10..19, 0 from 20 on.
  std::vector<std::uint8_t> rgba = red_step(32, 32, 10);
  for (std::uint32_t y = 0; y < 32; ++y)
    for (std::uint32_t x = 10; x < 20; ++x) rgba[(y * 32 + x) * 4] = 51;
  // Samples row 16; columns 5, 15 and 25 are near the middles of the three bands.
  const auto at = [](const std::vector<float>& m, int x) { return m[16 * 32 + x]; };
  std::vector<float> mask;
  std::string error;

  ASSERT_TRUE(predict(rgba, 32, 32, settings("cpu"), mask, error, "red_32.onnx")) << error;
  EXPECT_FLOAT_EQ(at(mask, 5), 1.0f);
  EXPECT_NEAR(at(mask, 15), 0.2f, 1e-6f);
  EXPECT_FLOAT_EQ(at(mask, 25), 0.0f);
  // Kept as the reference: the rank 1 model must give the same mask though its output has no
  // height and width of its own.
  const std::vector<float> red = mask;

  ASSERT_TRUE(predict(rgba, 32, 32, settings("cpu"), mask, error, "rank1_output.onnx")) << error;
  EXPECT_EQ(mask, red);  // read as the 32 x 32 grid of the input
  ASSERT_TRUE(predict(rgba, 32, 32, settings("cpu"), mask, error, "half_size_output.onnx")) << error;
  ASSERT_EQ(mask.size(), 1024u);  // 16 x 16 resized
  // Columns 2 and 29 lie well away from the band limits, where resizing from 16 x 16 would mix
  // neighbours.
  EXPECT_FLOAT_EQ(at(mask, 2), 1.0f);
  EXPECT_FLOAT_EQ(at(mask, 29), 0.0f);

  // Red above one half overflows to +infinity: those count as non-finite and become 0.
  ASSERT_TRUE(predict(rgba, 32, 32, settings("cpu"), mask, error, "float16_infinity.onnx")) << error;
  EXPECT_FLOAT_EQ(at(mask, 5), 0.0f);
  // The band of 0.2 stays finite and ends at full strength, while the brighter one is lost.
  EXPECT_FLOAT_EQ(at(mask, 15), 1.0f);
  EXPECT_FLOAT_EQ(at(mask, 25), 0.0f);

  // A wrong element type is refused without a rejection line in the log: the count of 1 below
  // belongs to the all-NaN model.
  EXPECT_FALSE(predict(rgba, 32, 32, settings("cpu"), mask, error, "integer_output.onnx"));
  EXPECT_EQ(error, "AI model output must be a float or float16 mask.");
  EXPECT_FALSE(predict(rgba, 32, 32, settings("cpu"), mask, error, "all_nan.onnx"));
  EXPECT_EQ(error, "AI model output mask has no finite values; model/runtime output is invalid.");
  const auto rejected = logged("Background removal ONNX inference rejected invalid output");
  ASSERT_EQ(rejected.size(), 1u);
  // A prefix test: rfind with position 0 looks at the start of the line alone, so the text after
  // the count may vary. All 32 * 32 = 1024 values are non-finite.
  EXPECT_EQ(rejected[0].rfind("WARN  Background removal ONNX inference rejected invalid output: model=BEN2 Base FP16 "
                              "provider=ben2 execution_provider=CPUExecutionProvider execution_device=cpu pass=global "
                              "tile=1/1 nonfinite=1024",
                              0),
            0u)
      << rejected[0];

  // 32 x 32 needs 4096 bytes, so three are refused.
  EXPECT_FALSE(predict({1, 2, 3}, 32, 32, settings("cpu"), mask, error));
  EXPECT_EQ(error, "RGBA buffer size does not match image dimensions.");
}

class MaskPredictionGpuTest : public MaskPredictionTest {
 protected:
  void SetUp() override {
    MaskPredictionTest::SetUp();
    // A skip inside the parent's SetUp returns from that function alone, so it has to be asked for
    // here before the fakes are installed.
    if (IsSkipped()) return;
    test::use_adapters({test::adapter(0, 8192)}, 0);
    set_directml_provider_append_for_testing(&test::fake_append);
  }
};

TEST_F(MaskPredictionGpuTest, AutoRetriesOnTheCpuAfterAGpuFailure) {
  std::atomic<int> runs{0};
  set_inference_failure_for_testing([&](const std::string&, std::uint64_t) -> std::optional<std::string> {
    // Just the first inference fails, which is the one on the GPU. The retry on the CPU asks the
    // same hook again and gets no failure.
    if (runs++ == 0) return std::string("DirectML device removed");
    return std::nullopt;
  });
  std::vector<float> mask;
  std::string error;
  ASSERT_TRUE(predict(red_step(32, 32, 16), 32, 32, settings("auto"), mask, error)) << error;
  EXPECT_EQ(logged("Background removal ONNX accelerated"),
            std::vector<std::string>{"WARN  Background removal ONNX accelerated inference failed in auto mode; retrying "
                                     "on CPU: ONNX Runtime error: DirectML device removed"});
  EXPECT_EQ(logged("Background removal ONNX session cache cleared: key=").size(), 3u);  // auto, gpu0 and gpu
  // The failed GPU session left no key behind; the retry's session is the one that remains.
  EXPECT_EQ(cached_keys_then_clear(), 1u);  // the CPU session under "cpu"

  // Arms the failure again. An explicit "gpu" request reports it without a CPU retry, so the count
  // of retry warnings stays at 1.
  runs = 0;
  EXPECT_FALSE(predict(red_step(32, 32, 16), 32, 32, settings("gpu"), mask, error));
  EXPECT_EQ(error, "ONNX Runtime error: DirectML device removed");
  EXPECT_EQ(logged("Background removal ONNX accelerated").size(), 1u);

  // A failure that does not look like the GPU is reported, not retried.
  runs = 0;
  set_inference_failure_for_testing([](const std::string&, std::uint64_t) -> std::optional<std::string> {
    return std::string("invalid input");
  });
  EXPECT_FALSE(predict(red_step(32, 32, 16), 32, 32, settings("auto"), mask, error));
  EXPECT_EQ(error, "ONNX Runtime error: invalid input");
}

TEST_F(MaskPredictionGpuTest, ACancelDuringATileIsNeverRetried) {
  std::atomic<bool> cancel{false};
  set_inference_failure_for_testing([&](const std::string& pass, std::uint64_t) -> std::optional<std::string> {
    // The global pass goes through. The tile then fails with the same text that brought a CPU
    // retry in the test above, but with the cancel flag already set, and the cancel has to win.
    if (pass != "tile") return std::nullopt;
    cancel = true;
    return std::string("DirectML device removed");
  });
  BackgroundRemovalSettings s = settings("auto");
  s.cancel_check = [&] { return cancel.load(); };
  std::vector<float> mask;
  std::string error;
  EXPECT_FALSE(predict(red_step(100, 80, 50), 100, 80, s, mask, error));
  EXPECT_EQ(error, "AI background removal cancelled.");
  EXPECT_TRUE(logged("Background removal ONNX accelerated").empty());
}

TEST_F(MaskPredictionTest, RemovalRunsTheModel) {
  BackgroundRemovalSettings s = settings("cpu");
  s.alpha_mode = BackgroundEdgeMode::hard_binary;
  const auto rgba = red_step(100, 80, 50);
  const BackgroundRemovalResult ai = remove_background(rgba, 100, 80, s);
  ASSERT_TRUE(ai.success) << ai.error;
  EXPECT_EQ(ai.provider, "ben2");
  EXPECT_EQ(ai.model, "BEN2 Base FP16");
  EXPECT_EQ(ai.method, BackgroundRemovalMode::ai_ben2_base);
  EXPECT_EQ(ai.rgba[(40 * 100 + 10) * 4 + 3], 255);  // red kept
  EXPECT_EQ(ai.rgba[(40 * 100 + 90) * 4 + 3], 0);    // no red removed

  // The provider step alone returns the probability plane and leaves the pixels as they came;
  // cutting the alpha is done by remove_background.
  const BackgroundRemovalResult raw = run_ben2_provider(rgba, 100, 80, s);
  ASSERT_TRUE(raw.success) << raw.error;
  EXPECT_EQ(raw.probability.size(), 8000u);
  EXPECT_EQ(raw.rgba, rgba);

  // Auto on a busy border asks the model too.
  s.mode = BackgroundRemovalMode::automatic;
  std::vector<std::uint8_t> busy = rgba;
  // Every second pixel of the right edge gets a green of 250 instead of 40. That makes the border
  // uneven and lowers its confidence, while red, the channel the model reads, is unchanged.
  for (std::uint32_t y = 0; y < 80; y += 2) busy[(y * 100 + 99) * 4 + 1] = 250;
  const BackgroundRemovalResult automatic = remove_background(busy, 100, 80, s);
  ASSERT_TRUE(automatic.success) << automatic.error;
  EXPECT_EQ(automatic.provider, "ben2");
  EXPECT_LT(automatic.border_confidence, 0.55f);
}

}  // namespace
}  // namespace qor
