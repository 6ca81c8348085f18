#include "ai/upscale/vulkan_gpu_probe.h"

#include "ai/upscale/realesrgan_runtime.h"
#include "ai_upscale/stand_in.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <stdexcept>
#include <thread>

namespace qor {
namespace {
namespace fs = std::filesystem;

std::vector<std::int32_t> ids_of(const std::vector<VulkanGpuEntry>& devices) {
  std::vector<std::int32_t> ids;
  for (const VulkanGpuEntry& d : devices) ids.push_back(d.device_id);
  return ids;
}

// A program folder of its own, so the process-wide probe cache never answers
// for another test.
struct ProbeFixture {
  // Members initialise in declaration order, and both the log path and the runtime are built from
  // this folder, so it has to stay first.
  fs::path dir = test::make_temp_dir("probe");
  fs::path log = dir / "log.txt";
  RealEsrganRuntime runtime = locate_realesrgan_files(test::copy_stand_in(dir / "prog", true).string());
  test::ScopedEnv env;

  explicit ProbeFixture(const char* devices) {
    env.set("ZELVO_TEST_UPSCALER_LOG", log.string())
        .set("ZELVO_TEST_UPSCALER_DEVICES", devices ? std::optional<std::string>(devices) : std::nullopt)
        .set("ZELVO_TEST_UPSCALER_FAIL", std::nullopt)
        .set("ZELVO_TEST_UPSCALER_FAIL_GPUS", std::nullopt)
        .set("ZELVO_TEST_UPSCALER_FAIL_MODELS", std::nullopt);
  }
  std::size_t starts() const { return test::read_stand_in_log(log).size(); }
};

// Matches on the name prefix alone, so a file left in the shared cache folder by another process
// counts as well.
bool probe_files_left() {
  for (const auto& e : fs::directory_iterator(ai_upscale_cache_dir())) {
    if (e.path().filename().string().rfind("gpu_probe_", 0) == 0) return true;
  }
  return false;
}

TEST(VulkanGpuLines, DeviceLineRule) {
  struct Case {
    const char* text;
    std::vector<std::int32_t> ids;
    std::vector<std::string> names;
  };
  // After the index one white space character is the separator and the rest is the name: "[6  ]"
  // has a second space left to be the name, while "[8 ]" has nothing left and is dropped. A
  // bracket that does not fit, as in "[x 1]", does not end the search of its line.
  const Case cases[] = {
      {"[0 NVIDIA GeForce RTX 3060]\n[1 Intel(R) UHD Graphics 770]", {0, 1},
       {"NVIDIA GeForce RTX 3060", "Intel(R) UHD Graphics 770"}},
      {"[0 first]\n[0 second]", {0}, {"first"}},              // an index once, first name
      {"[2 left] [3 right]", {2}, {"left"}},                  // a line gives its first match only
      {"[0a] [7x name]", {}, {}},                             // no white space after the digits
      {"[x 1] then [4 AMD Radeon RX 6600]", {4}, {"AMD Radeon RX 6600"}},
      {"[5\tname]\r", {5}, {"name"}},
      {"[6  ]", {6}, {" "}},                                  // the spaces give one back
      {"[8 ]", {}, {}},
      {"[9 unclosed", {}, {}},
      {"", {}, {}},
  };
  for (const Case& c : cases) {
    const auto devices = parse_vulkan_gpu_lines(c.text);
    EXPECT_EQ(ids_of(devices), c.ids) << c.text;
    std::vector<std::string> names;
    for (const auto& d : devices) names.push_back(d.name);
    EXPECT_EQ(names, c.names) << c.text;
  }
  // The index exceeds the 32-bit maximum of 2147483647; the error reaches the caller instead of
  // the line being skipped.
  EXPECT_THROW(parse_vulkan_gpu_lines("[99999999999 too big]"), std::out_of_range);
}

TEST(VulkanGpuLines, NameScores) {
  struct Case {
    const char* name;
    std::int32_t score;
  };
  // A lower score ranks earlier. An empty name gets 1000, so 500 or 650 puts a card ahead of an
  // unnamed one and 1500 behind it.
  const Case cases[] = {
      {"NVIDIA GeForce RTX 3060", 500},    {"AMD Radeon RX 6800 XT", 650},      {"llvmpipe (LLVM 15.0.6)", 1000},
      {"Intel(R) UHD Graphics 770", 1500}, {"Intel(R) Arc(TM) A770 Graphics", 650},
      {"AMD Radeon(TM) Graphics", 1500},   {"Radeon Pro Vega 20", 1150},          {"", 1000},
  };
  for (const Case& c : cases) EXPECT_EQ(gpu_name_preference_score(c.name), c.score) << c.name;
}

TEST(VulkanGpuProbe, RanksDevicesAndAnswersFromTheCache) {
  ProbeFixture f("[0 NVIDIA GeForce RTX 3060]\n[1 Intel(R) UHD Graphics 770]");
  const auto devices = probe_vulkan_gpus(f.runtime);
  // Fatal on purpose: the lines below index both entries.
  ASSERT_EQ(ids_of(devices), (std::vector<std::int32_t>{0, 1}));
  EXPECT_EQ(devices[0].preference_score, 500);
  EXPECT_EQ(devices[1].preference_score, 1500);
  EXPECT_EQ(devices[1].name, "Intel(R) UHD Graphics 770");
  EXPECT_FALSE(probe_files_left());

  // The probe's own command: the 2 x 2 image in the upscale folder, named with
  // this process's id so another program's probe cannot touch it.
  const auto starts = test::read_stand_in_log(f.log);
  ASSERT_EQ(starts.size(), 1U);
  const auto& args = starts[0].args;
  ASSERT_GE(args.size(), 4U);
  EXPECT_EQ(args.back(), "-v");
  const std::string prefix = (fs::path(ai_upscale_cache_dir()) / "gpu_probe_").string() + std::to_string(::getpid()) + "_";
  EXPECT_EQ(args[1].rfind(prefix, 0), 0U) << args[1];
  // "_input.png" is 10 characters long, so cutting 10 off leaves the stem that the output name
  // must share.
  EXPECT_EQ(args[1].substr(args[1].size() - 10), "_input.png");
  EXPECT_EQ(args[3], args[1].substr(0, args[1].size() - 10) + "_output.png");

  // Without the cache, the second probe would return {5} and the log would show two starts.
  f.env.set("ZELVO_TEST_UPSCALER_DEVICES", "[5 other]");
  EXPECT_EQ(ids_of(probe_vulkan_gpus(f.runtime)), (std::vector<std::int32_t>{0, 1}));
  EXPECT_EQ(f.starts(), 1U);
}

TEST(VulkanGpuProbe, OrderByScoreThenIndex) {
  {
    // The block destroys this fixture, with its environment changes, before the next one is built.
    ProbeFixture f("[0 Intel(R) UHD Graphics 630]\n[1 NVIDIA GeForce GTX 1650]");
    EXPECT_EQ(ids_of(probe_vulkan_gpus(f.runtime)), (std::vector<std::int32_t>{1, 0}));
  }
  // Listed as 3, 1, 2 but expected as 1, 2, 3: equal scores fall back to the index, not to the
  // order of the output.
  ProbeFixture f("[3 Card C]\n[1 Card A]\n[2 Card B]");
  EXPECT_EQ(ids_of(probe_vulkan_gpus(f.runtime)), (std::vector<std::int32_t>{1, 2, 3}));
}

TEST(VulkanGpuProbe, EmptyAnswersAreProbedAgainWithOneWarning) {
  ProbeFixture f("no devices listed here");
  {
    // A new capture in each block limits the count to that block's probe.
    test::LogCapture log;
    EXPECT_TRUE(probe_vulkan_gpus(f.runtime).empty());
    EXPECT_EQ(log.count("AI upscale GPU probe could not parse RealESRGAN GPU list."), 1U);
  }
  {
    test::LogCapture log;
    f.env.set("ZELVO_TEST_UPSCALER_DEVICES", std::nullopt).set("ZELVO_TEST_UPSCALER_FAIL", "exit:3");
    EXPECT_TRUE(probe_vulkan_gpus(f.runtime).empty());
    EXPECT_EQ(log.count("AI upscale GPU probe exited with code 0x00000003 / decimal 3."), 1U);
  }
  {
    test::LogCapture log;
    f.env.set("ZELVO_TEST_UPSCALER_FAIL", std::nullopt);
    EXPECT_TRUE(probe_vulkan_gpus(f.runtime).empty());
    EXPECT_EQ(log.count("AI upscale GPU probe"), 0U);  // ran cleanly and listed nothing
  }
  f.env.set("ZELVO_TEST_UPSCALER_DEVICES", "[0 Late Device]");
  EXPECT_EQ(probe_vulkan_gpus(f.runtime).size(), 1U);
  // Three empty answers and the final one with a device make four starts, so no empty answer was
  // served from the cache.
  EXPECT_EQ(f.starts(), 4U);
  EXPECT_FALSE(probe_files_left());
}

TEST(VulkanGpuProbe, RuntimeNotFoundStartsNothing) {
  ProbeFixture f("[0 Device]");
  RealEsrganRuntime missing;
  missing.exe_path = f.runtime.exe_path;  // named but not found: no search
  EXPECT_TRUE(probe_vulkan_gpus(missing).empty());
  // Nothing named: the search runs and finds nothing here.
  f.env.set("QOR_RIP_REALESRGAN_EXE", std::nullopt);
  EXPECT_TRUE(probe_vulkan_gpus(RealEsrganRuntime{}).empty());
  EXPECT_EQ(f.starts(), 0U);
}

TEST(VulkanGpuProbe, SimultaneousProbesUseTheirOwnFiles) {
  ProbeFixture f("[0 NVIDIA GeForce RTX 3060]\n[1 AMD Radeon RX 6600]");
  // Sized before the threads start, so the references they hold stay valid, and each thread writes
  // only its own element without a lock.
  std::vector<std::vector<VulkanGpuEntry>> results(4);
  {
    // The jthreads join when this block ends, so the results are complete before they are read.
    std::vector<std::jthread> threads;
    for (auto& r : results) threads.emplace_back([&r, &f] { r = probe_vulkan_gpus(f.runtime); });
  }
  for (const auto& r : results) EXPECT_EQ(ids_of(r), (std::vector<std::int32_t>{0, 1}));
  std::set<std::string> inputs;
  for (const auto& start : test::read_stand_in_log(f.log)) inputs.insert(start.args.at(1));
  // Compares against the number of starts, not 4, because a late thread may be answered from the
  // cache: three starts need three distinct input paths.
  EXPECT_EQ(inputs.size(), test::read_stand_in_log(f.log).size());
  EXPECT_FALSE(probe_files_left());
}

}  // namespace
}  // namespace qor
