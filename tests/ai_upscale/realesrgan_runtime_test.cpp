/*
 * Checks how the upscaler program is found, how a request becomes its command line, and how its
 * exit code is put into words. The search tests lay out folders with copies of a small test
 * program and ask which one wins. The command tests inspect the built arguments by position, and
 * one starts the program to see that they arrive unchanged. A last test lets the program crash, so
 * the wording is tried on a real exit code as well.
 */
#include "ai/upscale/realesrgan_runtime.h"

#include "ai_upscale/stand_in.h"
#include "imaging/png/png_io.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace qor {
namespace {
namespace fs = std::filesystem;

// The one message for a search that found nothing, whatever was wrong with the places it tried.
const char* const kNotFound =
    "RealESRGAN runtime not found. Set QOR_RIP_REALESRGAN_EXE or place realesrgan-ncnn-vulkan next to ZELVO.";

// An explicit path wins, then the program's own folder, then its "upscaler" folder. A place counts
// only if it holds both the executable and "models".
TEST(RealEsrganRuntime, SearchOrder) {
  const fs::path root = test::make_temp_dir("search");
  const fs::path program = root / "program";
  const fs::path beside = test::copy_stand_in(program, true);
  const fs::path env_exe = test::copy_stand_in(root / "elsewhere", true);

  RealEsrganRuntime r = find_realesrgan_runtime_in(env_exe.string(), program.string());
  ASSERT_TRUE(r.found) << r.error;
  EXPECT_EQ(r.exe_path, env_exe.string());
  EXPECT_EQ(r.model_dir, (root / "elsewhere" / "models").string());

  // An explicit path that does not exist is passed over, not treated as an error, and the search
  // goes on beside the program.
  r = find_realesrgan_runtime_in((root / "missing").string(), program.string());
  ASSERT_TRUE(r.found);
  EXPECT_EQ(r.exe_path, beside.string());

  // Without "models" the copy beside the program is skipped for the one in "upscaler".
  fs::remove(program / "models");
  const fs::path nested = test::copy_stand_in(program / "upscaler", true);
  r = find_realesrgan_runtime_in("", program.string());
  ASSERT_TRUE(r.found);
  EXPECT_EQ(r.exe_path, nested.string());

  // A folder with the program's name is not a program.
  const fs::path folders = root / "folders";
  fs::create_directories(folders / "realesrgan-ncnn-vulkan");
  fs::create_directories(folders / "models");
  // The same folder is offered both as the explicit path and as the place to search, so neither
  // route may accept a directory as the executable.
  r = find_realesrgan_runtime_in((folders / "realesrgan-ncnn-vulkan").string(), folders.string());
  EXPECT_FALSE(r.found);
  EXPECT_EQ(r.error, kNotFound);
  // A failed search hands back no half-filled paths that a caller might use.
  EXPECT_TRUE(r.exe_path.empty());
  EXPECT_TRUE(r.model_dir.empty());

  // Looking at one given path names the exact reason, unlike the search with its general message.
  EXPECT_EQ(locate_realesrgan_files((root / "missing").string()).error, "RealESRGAN executable not found.");
  // Depends on the steps above: the executable is still there, but its "models" folder was
  // removed.
  EXPECT_EQ(locate_realesrgan_files(beside.string()).error, "RealESRGAN model directory not found.");
}

TEST(RealEsrganRuntime, EnvironmentVariableIsRead) {
  const fs::path exe = test::copy_stand_in(test::make_temp_dir("env"), true);
  test::ScopedEnv env;
  // The variable names the executable itself, not the folder that holds it.
  env.set("QOR_RIP_REALESRGAN_EXE", exe.string());
  EXPECT_EQ(find_realesrgan_runtime().exe_path, exe.string());
  // The test program's folder holds no upscaler (it lives in its own folder).
  env.set("QOR_RIP_REALESRGAN_EXE", std::nullopt);
  EXPECT_EQ(find_realesrgan_runtime().error, kNotFound);
}

TEST(RealEsrganCommand, DefaultRequestReachesTheProgramAsBuilt) {
  const fs::path dir = test::make_temp_dir("cmd");
  const fs::path program = dir / "prog";
  test::copy_stand_in(program, true);
  const fs::path log = dir / "log.txt";
  test::ScopedEnv env;
  // The failure setting is cleared so that a value left in the environment cannot spoil the run.
  env.set("ZELVO_TEST_UPSCALER_LOG", log.string()).set("ZELVO_TEST_UPSCALER_FAIL", std::nullopt);

  AiUpscaleRequest request;
  request.runtime = find_realesrgan_runtime_in("", program.string());
  ASSERT_TRUE(request.runtime.found);
  request.input_path = (dir / "in.png").string();
  request.output_path = (dir / "out.png").string();
  ASSERT_TRUE(write_png_rgba(request.input_path, 3, 2, 96.0f, std::vector<std::uint8_t>(3 * 2 * 4, 200), nullptr));

  const ProcessRunRequest command = build_realesrgan_command(request);
  EXPECT_EQ(command.timeout_seconds, 180U);
  // The output of an upscale is not captured; only the exit code and the written file count.
  EXPECT_FALSE(command.capture_output);
  EXPECT_EQ(command.max_output_bytes, 131072U);
  // A request without a cancel callback must give a command without one.
  EXPECT_FALSE(command.cancel_requested);
  const ProcessRunResult run = ProcessRunner().run(command);
  ASSERT_TRUE(run.ok) << run.error << " " << run.exit_code;

  const auto starts = test::read_stand_in_log(log);
  ASSERT_EQ(starts.size(), 1U);
  EXPECT_EQ(starts[0].cwd, program.string());
  // The request names no device, so there is no "-g" here. The model folder comes last and is a
  // full path.
  const std::vector<std::string> expected = {"-i", request.input_path, "-o", request.output_path, "-n",
                                             "realesrgan-x4plus-anime", "-s", "4", "-f", "png", "-m",
                                             (program / "models").string()};
  EXPECT_EQ(starts[0].args, expected);
  // 3 x 2 px at the default scale of 4 gives 12 x 8, so the size shows that the scale reached the
  // program.
  const ImageProbeInfo out = probe_png_info(request.output_path);
  EXPECT_EQ(out.width, 12U);
  EXPECT_EQ(out.height, 8U);
}

TEST(RealEsrganCommand, ScaleGpuTimeoutAndCancel) {
  AiUpscaleRequest request;
  request.runtime.exe_path = "/opt/up/realesrgan-ncnn-vulkan";
  struct Case {
    std::int32_t scale;
    const char* text;
  };
  // A failed ASSERT returns from the function it stands in. The lambda limits that to one case, so
  // the remaining scales are still checked.
  for (const Case c : {Case{1, "1"}, Case{0, "1"}, Case{-2, "1"}, Case{3, "3"}}) [&] {
    request.scale = c.scale;
    const auto args = build_realesrgan_command(request).arguments;
    ASSERT_GE(args.size(), 8U);
    // Index 7 is the value after "-s", behind the input, output and model pairs. Scales below 1
    // are sent as 1.
    EXPECT_EQ(args[7], c.text) << c.scale;
  }();
  request.model.clear();
  // Device 0 is a real choice and must be passed on; only a negative number leaves the flag out.
  request.gpu_id = 0;
  ProcessRunRequest command = build_realesrgan_command(request);
  EXPECT_EQ(command.arguments[5], "realesrgan-x4plus-anime");
  // Ten fixed arguments plus "-g" and its value. With a model folder the "-m" pair would take
  // index 10 and move the device along.
  ASSERT_EQ(command.arguments.size(), 12U);  // no model folder in this runtime
  EXPECT_EQ(command.arguments[10], "-g");
  EXPECT_EQ(command.arguments[11], "0");
  // The working folder is the executable's own, taken from its path; nothing needs to exist there
  // to build the command.
  EXPECT_EQ(command.working_directory, "/opt/up");

  request.gpu_id = -1;
  request.settings.ai_upscale_timeout_seconds = 99999;  // normalised into range
  request.cancel_requested = [] { return true; };
  command = build_realesrgan_command(request);
  EXPECT_EQ(command.arguments.size(), 10U);
  EXPECT_LE(command.timeout_seconds, 3600U);
  ASSERT_TRUE(command.cancel_requested);
  // Calling it shows that the request's own callback was carried over and not just some callable.
  EXPECT_TRUE(command.cancel_requested());
}

TEST(RealEsrganExitText, CodesAndSignals) {
  struct Case {
    std::int32_t code;
    const char* text;
  };
  // Codes with the top bit set are negative as signed numbers, so the text must read them as
  // unsigned: 0xC0000005 prints as 3221225477. 139 is 128 + 11, the shell's form for a
  // segmentation fault, and gets the same wording as the Windows code.
  const Case cases[] = {
      {1, "0x00000001 / decimal 1"},
      {static_cast<std::int32_t>(0xC0000005U), "0xC0000005 (access violation) / decimal 3221225477"},
      {static_cast<std::int32_t>(0xC0000135U),
       "0xC0000135 (Vulkan runtime or another required DLL was not found; AI upscale cannot run because this "
       "GPU/driver does not provide Vulkan) / decimal 3221225781"},
      {127,
       "0x0000007F (Vulkan runtime or another required library was not found; AI upscale cannot run because "
       "this GPU/driver does not provide Vulkan) / decimal 127"},
      {139, "0x0000008B (access violation) / decimal 139"},
  };
  for (const Case& c : cases) EXPECT_EQ(realesrgan_exit_code_text(c.code), c.text);
}

TEST(RealEsrganExitText, CrashedProgramIsAnAccessViolation) {
  const fs::path dir = test::make_temp_dir("crash");
  test::ScopedEnv env;
  env.set("ZELVO_TEST_UPSCALER_FAIL", "crash").set("ZELVO_TEST_UPSCALER_LOG", std::nullopt);
  AiUpscaleRequest request;
  request.runtime = locate_realesrgan_files(test::copy_stand_in(dir, true).string());
  // The image is not written first: building the command needs only the path, and the program is
  // told to crash.
  request.input_path = (dir / "in.png").string();
  request.output_path = (dir / "out.png").string();
  const ProcessRunResult run = ProcessRunner().run(build_realesrgan_command(request));
  EXPECT_FALSE(run.ok);
  // Only the wording is compared, so the test does not depend on which number the crash is
  // reported as.
  EXPECT_NE(realesrgan_exit_code_text(static_cast<std::int32_t>(run.exit_code)).find(" (access violation)"),
            std::string::npos)
      << run.exit_code;
}

}  // namespace
}  // namespace qor
