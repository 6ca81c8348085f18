/*
 * Runs whole upscales against a small program that takes the place of the real upscaler and logs
 * its starts. A fixture gives each run its own folder, source image, program copy and request, and
 * environment variables tell the program which devices to list and how to fail. Tests then compare
 * the result fields with the log, which shows how often the program was started and with what
 * arguments. The later tests cover the work done on the finished image: restoring the source's
 * alpha, and refusing outputs too large for it. The environment must be set before the run,
 * because the started program reads it.
 */
#include "ai/upscale/ai_upscale_run.h"

#include "ai/upscale/realesrgan_runtime.h"
#include "ai_upscale/stand_in.h"
#include "support/log_capture.h"
#include "imaging/image_front.h"
#include "platform/process_runner.h"
#include "rip/screening/transparency_effect.h"
#include "support/png_fixtures.h"
#include "support/scoped_current_path.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace qor {
namespace {
namespace fs = std::filesystem;

// Shared opening of the final message when the attempts on every device have failed.
const char* const kAllFailed = "AI upscale failed on all attempted Vulkan devices. Last error: ";

// A file that cannot be opened gives an empty vector, so two missing files would compare equal.
// Callers assert that both writes succeeded first.
std::vector<char> bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// An 8 x 8 source (opaque, or with a 2-pixel transparent border), a private
// copy of the stand-in listing three devices, and a request for them.
struct RunFixture {
  // Members are built in the order they are declared, and the log path is made from this folder,
  // so the folder has to stay first.
  fs::path dir = test::make_temp_dir("run");
  fs::path log = dir / "log.txt";
  test::ScopedEnv env;
  AiUpscaleRequest request;

  explicit RunFixture(bool transparent_border = false) {
    // The reset clears the device list as well, so it has to come before the list is set.
    test::reset_stand_in_env(env, log);
    env.set("ZELVO_TEST_UPSCALER_DEVICES",
            "[0 NVIDIA GeForce RTX 3060]\n[1 AMD Radeon RX 6600]\n[2 Intel(R) UHD Graphics 770]");
    request.runtime = locate_realesrgan_files(test::copy_stand_in(dir / "prog", true).string());
    request.input_path = (dir / "in.png").string();
    request.output_path = (dir / "out.png").string();
    request.item_effects = apply_transparency_effect;
    // An opaque source is an RGB file: an RGBA file counts as having alpha.
    test::PngFixture png;
    png.width = png.height = 8;
    png.color = transparent_border ? test::PngColor::rgba : test::PngColor::rgb;
    // Must agree with the colour type chosen above, as it decides whether a fourth byte is written
    // for each pixel.
    const std::size_t channels = transparent_border ? 4 : 3;
    for (std::uint32_t y = 0; y < 8; ++y) {
      for (std::uint32_t x = 0; x < 8; ++x) {
        png.data.push_back(200);
        // The largest value is 20 x 7 = 140, so the ramps fit in a byte without wrapping.
        png.data.push_back(static_cast<std::uint8_t>(20 * x));
        png.data.push_back(static_cast<std::uint8_t>(20 * y));
        // Columns and rows 2 to 5 are inside, which leaves a 4 x 4 opaque centre.
        const bool border = x < 2 || y < 2 || x > 5 || y > 5;
        if (channels == 4) png.data.push_back(border ? 0 : 255);
      }
    }
    test::write_png_fixture(request.input_path, png);
  }
  std::vector<test::StandInStart> starts() const { return test::read_stand_in_log(log); }
  // The probe's own start is not an upscale.
  std::size_t upscale_starts() const {
    std::size_t n = 0;
    // The device probe is recognised by its last argument, "-v". A start without arguments is
    // counted as an upscale, and the empty test must come first because back() needs an element.
    for (const auto& s : starts()) n += s.args.empty() || s.args.back() != "-v" ? 1 : 0;
    return n;
  }
};

// Each case spoils one part of a request that would otherwise work, so the message can only come
// from that part. The size case uses 8 x 4 = 32 px per side against a limit of 16; its 1024 pixels
// print as 0.0 MP.
TEST(AiUpscaleRun, EarlyFailuresStartNoProgram) {
  struct Case {
    const char* name;
    void (*change)(AiUpscaleRequest&);
    const char* message;
    bool cancelled;
  };
  const Case cases[] = {
      {"no output", [](AiUpscaleRequest& r) { r.output_path.clear(); }, "AI upscale input or output path is empty.",
       false},
      {"no input", [](AiUpscaleRequest& r) { r.input_path.clear(); }, "AI upscale input or output path is empty.",
       false},
      {"no runtime", [](AiUpscaleRequest& r) { r.runtime = RealEsrganRuntime{}; },
       "RealESRGAN runtime is not available.", false},
      {"runtime error", [](AiUpscaleRequest& r) { r.runtime = RealEsrganRuntime{false, "", "", "not here"}; },
       "not here", false},
      {"cancelled", [](AiUpscaleRequest& r) { r.cancel_requested = [] { return true; }; }, "AI upscale cancelled.",
       true},
      {"too large", [](AiUpscaleRequest& r) { r.max_output_side_px = 16; },
       "AI upscale output would be too large: 32x32 (0.0 MP) exceeds the safe limit of 16 px per side and 1024.0 MP.",
       false},
      {"unreadable source", [](AiUpscaleRequest& r) { r.input_path += ".missing"; }, nullptr, false},
  };
  for (const Case& c : cases) {
    // Built anew for each case, so neither a changed request nor an old log carries over.
    RunFixture f;
    c.change(f.request);
    const AiUpscaleRunResult r = run_ai_upscale(f.request);
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_EQ(r.cancelled, c.cancelled) << c.name;
    // A null message marks the case whose text goes on after a fixed opening; only that opening is
    // compared.
    if (c.message) {
      EXPECT_EQ(r.message, c.message) << c.name;
    } else {
      EXPECT_EQ(r.message.rfind("AI upscale cannot read source dimensions", 0), 0U) << r.message;
    }
    // The model is filled in even when the run stops before an attempt.
    EXPECT_EQ(r.model, "realesrgan-x4plus-anime");
    // The whole log is checked here, not just the upscales, so the device probe must not have run
    // either.
    EXPECT_TRUE(f.starts().empty()) << c.name;
  }
}

TEST(AiUpscaleRun, NextDeviceAfterAFailedAttempt) {
  RunFixture f;
  // Only device 0 fails, so the run has to move on to device 1 and succeed there.
  f.env.set("ZELVO_TEST_UPSCALER_FAIL", "exit:127").set("ZELVO_TEST_UPSCALER_FAIL_GPUS", "0");
  test::LogCapture log;
  const AiUpscaleRunResult r = run_ai_upscale(f.request);
  ASSERT_TRUE(r.ok) << r.message;
  // The first attempt's error goes to the log only; a run that succeeds in the end carries no
  // message.
  EXPECT_TRUE(r.message.empty());
  EXPECT_EQ(r.gpu_id, 1);
  EXPECT_TRUE(r.gpu_pinned);
  EXPECT_NE(r.command_line.find("-g 1"), std::string::npos) << r.command_line;
  EXPECT_EQ(log.count("AI upscale attempt failed: model=realesrgan-x4plus-anime, scale=4, device=gpu0 (NVIDIA "
                      "GeForce RTX 3060), error=RealESRGAN exited with code 0x0000007F"),
            1U);
  EXPECT_EQ(log.count("AI upscale attempt failed"), 1U);
  EXPECT_EQ(probe_image_info(f.request.output_path).width, 32U);
  // One failed start and one good one. Device 2 is not tried once device 1 has succeeded.
  EXPECT_EQ(f.upscale_starts(), 2U);
}

// The program runs in its own folder: paths relative to ours (a folder named
// on the command line) must reach it whole, the program's own path too.
TEST(AiUpscaleRun, RelativePathsReachTheProgramInItsOwnFolderWhole) {
  RunFixture f;
  // The full paths are kept before the request is given relative ones, to compare with what the
  // program receives.
  const fs::path input = f.request.input_path;
  const fs::path output = f.request.output_path;
  const test::ScopedCurrentPath here(f.dir);
  f.request.input_path = "in.png";
  f.request.output_path = "out.png";
  f.request.runtime.exe_path = "prog/realesrgan-ncnn-vulkan";
  f.request.runtime.model_dir = "prog/models";
  const AiUpscaleRunResult r = run_ai_upscale(f.request);
  ASSERT_TRUE(r.ok) << r.message;
  // Probed by its full path, so a file written to the program's folder by mistake would not pass.
  EXPECT_EQ(probe_image_info(output.string()).width, 32U);
  const auto starts = f.starts();
  ASSERT_FALSE(starts.empty());
  // The last start is the upscale, as the device probe comes before it.
  const std::vector<std::string>& args = starts.back().args;
  // From this folder a bare "in.png" would mean prog/in.png, which is why the paths must be made
  // full before the start.
  EXPECT_EQ(starts.back().cwd, (f.dir / "prog").string());
  // Gives the argument that follows a flag, or an empty string when the flag is absent or stands
  // last, so a missing flag shows up as a plain mismatch.
  const auto after = [&](const char* flag) {
    const auto at = std::find(args.begin(), args.end(), flag);
    return at == args.end() || at + 1 == args.end() ? std::string() : *(at + 1);
  };
  EXPECT_EQ(after("-i"), input.string());
  EXPECT_EQ(after("-o"), output.string());
  EXPECT_EQ(after("-m"), (f.dir / "prog" / "models").string());
}

TEST(AiUpscaleRun, AllAttemptsFailed) {
  RunFixture f;
  // No device list goes with the failure, so it applies to all three devices.
  f.env.set("ZELVO_TEST_UPSCALER_FAIL", "exit:1");
  AiUpscaleRunResult r = run_ai_upscale(f.request);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message,
            std::string(kAllFailed) +
                "RealESRGAN exited with code 0x00000001 / decimal 1. Attempts: [gpu0 (NVIDIA GeForce RTX 3060): "
                "RealESRGAN exited with code 0x00000001 / decimal 1.] [gpu1 (AMD Radeon RX 6600): RealESRGAN exited "
                "with code 0x00000001 / decimal 1.] [gpu2 (Intel(R) UHD Graphics 770): RealESRGAN exited with code "
                "0x00000001 / decimal 1.]");
  EXPECT_EQ(r.gpu_id, 2);  // the last attempt's fields
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_FALSE(fs::exists(f.request.output_path));

  // A second model doubles the attempts to six; four are listed.
  f.request.model = "realesrgan-x4plus";
  r = run_ai_upscale(f.request);
  EXPECT_EQ(r.message.rfind(kAllFailed, 0), 0U);
  // The requested model is tried on the devices first and the default model after it, so the last
  // attempt belongs to the default.
  EXPECT_EQ(r.model, "realesrgan-x4plus-anime");
  EXPECT_EQ(occurrences(r.message, " [gpu"), 4U) << r.message;
  // The log grows over both runs: three starts from the first and six from the second.
  EXPECT_EQ(f.upscale_starts(), 9U);
}

TEST(AiUpscaleRun, UnusableOutputsFailTheirAttempt) {
  struct Case {
    const char* fail;
    const char* message;
  };
  // Only the start of each message is given, as some go on with details. The check below looks for
  // it inside the log line.
  const Case cases[] = {
      {"transparent", "RealESRGAN output PNG is fully transparent; Vulkan upscale failed."},
      {"no-file", "RealESRGAN did not create a non-empty output file."},
      {"empty", "RealESRGAN did not create a non-empty output file."},
      {"garbage", "RealESRGAN output is not a readable PNG: "},
      {"size:40x20", "RealESRGAN output PNG exceeds the safe size limit: AI upscale output would be too large: 40x20"},
  };
  for (const Case& c : cases) {
    RunFixture f;
    // A good output is 8 x 4 = 32 px per side and just fits, while the 40 x 20 file is refused for
    // its width.
    f.request.max_output_side_px = 32;
    f.env.set("ZELVO_TEST_UPSCALER_FAIL", c.fail).set("ZELVO_TEST_UPSCALER_FAIL_GPUS", "0");
    test::LogCapture log;
    const AiUpscaleRunResult r = run_ai_upscale(f.request);
    EXPECT_TRUE(r.ok) << c.fail << ": " << r.message;  // the next device writes a good file
    EXPECT_EQ(r.gpu_id, 1) << c.fail;
    EXPECT_EQ(log.count(std::string("device=gpu0 (NVIDIA GeForce RTX 3060), error=") + c.message), 1U) << c.fail;
  }
}

TEST(AiUpscaleRun, TimeoutStopsTheProgram) {
  RunFixture f;
  // Naming a device leaves a single attempt, so the one second timeout is waited for only once.
  f.request.gpu_id = 0;
  f.request.settings.ai_upscale_timeout_seconds = 1;
  f.env.set("ZELVO_TEST_UPSCALER_FAIL", "sleep:60");
  const AiUpscaleRunResult r = run_ai_upscale(f.request);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.timed_out);
  // Searched for inside the message, because the text for failed attempts is wrapped around it.
  EXPECT_NE(r.message.find("AI upscale timed out after 1 seconds."), std::string::npos) << r.message;
  const auto starts = f.starts();
  // This count includes probe starts, so a run with a named device must not probe at all.
  ASSERT_EQ(starts.size(), 1U);
  errno = 0;
  // Signal 0 sends nothing and only asks whether the process exists. ESRCH means it is gone and
  // also reaped, since a dead child that nobody waited for would still be found.
  EXPECT_EQ(::kill(static_cast<pid_t>(std::stol(starts[0].pid)), 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST(AiUpscaleRun, CancelBetweenAttempts) {
  RunFixture f;
  f.env.set("ZELVO_TEST_UPSCALER_FAIL", "exit:1");
  // Counts the calls of the callback. The increment stands left of the &&, so it happens on each
  // call, while the log is read only from the third call on.
  int checks = 0;
  // Untouched at the start and before the first attempt; true before the second.
  f.request.cancel_requested = [&checks, &f] { return ++checks > 2 && f.upscale_starts() >= 1; };
  const AiUpscaleRunResult r = run_ai_upscale(f.request);
  EXPECT_TRUE(r.cancelled);
  EXPECT_EQ(r.message, "AI upscale cancelled.");
  // Three devices are listed, but the cancel stops the run before the second one is started.
  EXPECT_EQ(f.upscale_starts(), 1U);
}

TEST(AiUpscalePostProcess, OpaqueSourceWithoutEffectsKeepsTheProgramsFile) {
  RunFixture f;
  f.request.gpu_id = 0;
  // With an opaque source and the cleanup off, nothing is left to do to the image, so the file
  // must stay as the program wrote it.
  f.request.settings.post_upscale_alpha_cleanup_enabled = false;
  ASSERT_TRUE(run_ai_upscale(f.request).ok);
  AiUpscaleRequest direct = f.request;
  direct.output_path = (f.dir / "direct.png").string();
  // Running the same command directly gives the bytes to compare with, untouched by any later
  // step.
  ASSERT_TRUE(ProcessRunner().run(build_realesrgan_command(direct)).ok);
  EXPECT_EQ(bytes_of(f.request.output_path), bytes_of(direct.output_path));
}

TEST(AiUpscalePostProcess, AnOutputThatNeedsItsEffectsIsRefusedWithoutThem) {
  // The effects come from the caller; a run given none must not keep an
  // output that lacks the transparency its source asks for.
  RunFixture f(true);
  f.request.gpu_id = 0;
  f.request.item_effects = nullptr;
  const AiUpscaleRunResult r = run_ai_upscale(f.request);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.message.find("no item effects were given"), std::string::npos) << r.message;
  // The refusal must also leave no file at the output path, or a caller could take it for a
  // finished image.
  EXPECT_FALSE(fs::exists(f.request.output_path));
}

// The 2 px border becomes 8 px at scale 4. The three points checked lie inside it, while (16, 16)
// comes from source pixel (4, 4) in the opaque centre.
TEST(AiUpscalePostProcess, SourceAlphaComesBack) {
  RunFixture f(true);
  f.request.gpu_id = 0;
  ASSERT_TRUE(run_ai_upscale(f.request).ok);
  const DecodedRgbaImage out = decode_image_rgba(f.request.output_path);
  ASSERT_EQ(out.width, 32U);
  // Four bytes per pixel, row by row. The pointer reaches into the decoded image and is valid only
  // while that image lives.
  const auto px = [&out](std::uint32_t x, std::uint32_t y) { return &out.pixels[(y * out.width + x) * 4]; };
  for (const auto& [x, y] : {std::pair{0U, 0U}, std::pair{31U, 3U}, std::pair{4U, 30U}}) {
    EXPECT_EQ(px(x, y)[3], 0) << x << "," << y;
    // The OR is zero only if all three colour bytes are zero, so no colour may remain under full
    // transparency.
    EXPECT_EQ(px(x, y)[0] | px(x, y)[1] | px(x, y)[2], 0) << x << "," << y;
  }
  EXPECT_EQ(px(16, 16)[3], 255);
  // Red is 200 in every source pixel, so scaling must not change it.
  EXPECT_EQ(px(16, 16)[0], 200);

  // The counters of the same work on the upscaler's own file.
  AiUpscaleRequest direct = f.request;
  direct.output_path = (f.dir / "direct.png").string();
  // The run above has already processed its own file, so a fresh one is made for the counters.
  ASSERT_TRUE(ProcessRunner().run(build_realesrgan_command(direct)).ok);
  const AiUpscalePostProcessResult post = post_process_ai_upscale_output(
      direct.input_path, direct.output_path, normalize_image_processing_settings(direct.settings),
      direct.item_effects);
  EXPECT_TRUE(post.message.empty()) << post.message;
  EXPECT_TRUE(post.changed);
  EXPECT_TRUE(post.restore.applied);
  EXPECT_GT(post.restore.alpha_limited, 0U);
  EXPECT_GT(post.restore.rgb_cleared, 0U);
}

TEST(AiUpscalePostProcess, SourceAlphaSamples) {
  DecodedRgbaImage one;
  one.width = one.height = 1;
  one.has_alpha = true;
  one.pixels = {9, 9, 9, 77};
  // A single source pixel has no neighbours to blend with, so each output position must return its
  // alpha unchanged.
  for (std::uint32_t y = 0; y < 3; ++y) {
    for (std::uint32_t x = 0; x < 5; ++x) EXPECT_EQ(sample_source_alpha(x, y, 5, 3, one), 77);
  }
  DecodedRgbaImage ramp;
  ramp.width = 2;
  ramp.height = 1;
  ramp.has_alpha = true;
  ramp.pixels = {0, 0, 0, 0, 0, 0, 0, 255};
  // Pixel centres are mapped back: x = 1 lands at 1.5 x 2 / 4 - 0.5 = 0.25, and 0.25 x 255 rounds
  // to 64. x = 2 lands at 0.75 and gives 191; the outer two fall outside and are clamped.
  const std::uint8_t expected[] = {0, 64, 191, 255};  // bilinear, edges clamped
  for (std::uint32_t x = 0; x < 4; ++x) EXPECT_EQ(sample_source_alpha(x, 0, 4, 1, ramp), expected[x]) << x;
  // An output width of zero gives an opaque answer instead of a division by zero.
  EXPECT_EQ(sample_source_alpha(0, 0, 0, 1, ramp), 255);

  // An opaque source or one of the wrong size changes nothing.
  std::vector<std::uint8_t> rgba(4 * 4, 255);
  // The alpha flag stays set, so a source is judged opaque by its pixels and not by the flag
  // alone.
  one.pixels[3] = 255;
  EXPECT_FALSE(restore_source_alpha(rgba, 2, 2, one).applied);
  // Leaves 7 bytes where 2 x 1 pixels need 8.
  ramp.pixels.pop_back();
  EXPECT_FALSE(restore_source_alpha(rgba, 2, 2, ramp).applied);
  EXPECT_EQ(rgba, std::vector<std::uint8_t>(16, 255));
}

TEST(AiUpscalePostProcess, LargeOutputsNeedingItAreRefusedBeforeTheProgram) {
  EXPECT_TRUE(ai_upscale_post_process_fits(512'000'000));
  EXPECT_FALSE(ai_upscale_post_process_fits(512'000'001));
  struct Case {
    std::uint32_t height;  // 5000 x height at x4
    bool cleanup;
    bool refused;
  };
  // 5000 x 6400 x 16 is exactly 512,000,000 pixels.
  for (const Case c : {Case{6401, true, true}, Case{6400, true, false}, Case{6401, false, false}}) {
    RunFixture f;
    f.request.gpu_id = 0;
    // The size comes from the request, so the 8 x 8 file on disk stays small while the limit sees
    // 20000 px across.
    f.request.source_width_px = 5000;
    f.request.source_height_px = c.height;
    f.request.settings.post_upscale_alpha_cleanup_enabled = c.cleanup;
    f.env.set("ZELVO_TEST_UPSCALER_FAIL", "exit:1");  // the program need not make the image
    const AiUpscaleRunResult r = run_ai_upscale(f.request);
    // False in each case: the refused one stops early, the others fail through the program's exit
    // code. The number of starts tells them apart.
    EXPECT_FALSE(r.ok);
    if (c.refused) {
      EXPECT_EQ(r.message, "AI upscale post-process skipped for large output 20000x25604: output exceeds in-memory "
                           "post-process limit.");
    }
    // 6401 rows give 20000 x 25604 = 512,080,000 pixels, past the limit, but that matters only
    // when the cleanup needs the image in memory.
    EXPECT_EQ(f.upscale_starts(), c.refused ? 0U : 1U) << c.height << " " << c.cleanup;
  }
}

}  // namespace
}  // namespace qor
