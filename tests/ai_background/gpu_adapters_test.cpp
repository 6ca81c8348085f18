/*
 * Checks how GPU adapters are listed, labelled and chosen for background removal. FakeAdapters
 * replaces the process-wide adapter source with a fixed list plus the index the system prefers,
 * and the listing, candidate and selection functions then answer from it. The first test runs
 * without a fake and expects the platform's own source to offer no adapter. Since the source is
 * shared, only one fake may be alive at a time, which is why the cases sit in their own blocks.
 */
#include "ai/background/gpu_adapters.h"

#include <gtest/gtest.h>

namespace qor {
namespace {

constexpr std::uint64_t kMb = 1ull << 20;

// Injects a fake adapter list for one test.
class FakeAdapters {
 public:
  explicit FakeAdapters(GpuAdapterListing listing) {
    // The listing is captured by value because the source outlives this constructor and is called
    // again for each query.
    set_gpu_adapter_source([listing] { return listing; });
  }
  // An empty source ends the override; otherwise the fake list would leak into later tests.
  ~FakeAdapters() { set_gpu_adapter_source({}); }
};

// Takes the memory in MB and stores bytes, so 512 becomes 512 << 20. The default vendor 0x8086 is
// Intel's PCI id.
GpuAdapterDescription adapter(std::int32_t index, std::uint64_t mb, const char* name, std::uint32_t vendor = 0x8086) {
  GpuAdapterDescription d;
  d.index = index;
  d.vendor_id = vendor;
  d.dedicated_video_memory = mb * kMb;
  d.description = name;
  return d;
}

TEST(GpuAdapterTest, PlatformSourceListsNone) {
  EXPECT_TRUE(list_gpu_adapters().empty());
  EXPECT_EQ(describe_gpu_adapters({}), "none");
  EXPECT_TRUE(gpu_candidate_indices("gpu").empty());
  std::string error;
  EXPECT_FALSE(select_background_removal_gpu("gpu", &error));
  // No adapter of this platform can run the model, whatever its memory: the
  // refusal says so instead of naming a memory size the operator cannot fix.
  EXPECT_EQ(error, std::string(kNoGpuOnThisPlatform));
  EXPECT_EQ(error, "No GPU is supported for background removal on this platform.");
  // Unlike "gpu", "auto" is accepted without any adapter, and success clears the error left by the
  // refusal above.
  EXPECT_TRUE(select_background_removal_gpu("auto", &error));
  EXPECT_EQ(error, "");
  EXPECT_TRUE(select_background_removal_gpu("CPU"));
}

TEST(GpuAdapterTest, VramRulePreferenceAndLabels) {
  // The number after the adapter list is the index the system prefers, here the RTX.
  FakeAdapters fake({{adapter(0, 512, "Intel UHD"), adapter(1, 8192, "RTX", 0x10DE)}, 1});
  const auto list = list_gpu_adapters();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_FALSE(list[0].compatible);
  EXPECT_EQ(list[0].unavailable_reason,
            "BEN2 Base FP16 GPU mode requires at least 2048 MB dedicated VRAM; detected dedicated_vram_mb=512");
  EXPECT_EQ(gpu_adapter_label(list[0]),
            "gpu0 Intel UHD (512 MB VRAM) - unavailable: BEN2 Base FP16 GPU mode requires at least 2048 MB dedicated "
            "VRAM; detected dedicated_vram_mb=512");
  EXPECT_TRUE(list[1].compatible && list[1].high_performance);
  EXPECT_EQ(list[1].vendor, "NVIDIA");
  EXPECT_EQ(gpu_adapter_label(list[1]), "gpu1 RTX (8192 MB VRAM, high performance)");
  EXPECT_EQ(describe_gpu_adapters(list), gpu_adapter_label(list[0]) + "; " + gpu_adapter_label(list[1]));
  EXPECT_EQ(gpu_candidate_indices("auto"), std::vector<std::int32_t>{1});
  EXPECT_EQ(gpu_candidate_indices("gpu"), std::vector<std::int32_t>{1});
  // Adapter 0 is listed but falls short of 2048 MB, so naming it outright yields no candidate
  // either.
  EXPECT_TRUE(gpu_candidate_indices("gpu0").empty());
  std::string error;
  EXPECT_FALSE(select_background_removal_gpu("gpu:0", &error));
  EXPECT_EQ(error, list[0].unavailable_reason);
  EXPECT_TRUE(select_background_removal_gpu("gpu1", &error));
  // Not listed: offered by its index all the same.
  EXPECT_EQ(gpu_candidate_indices("gpu 7"), std::vector<std::int32_t>{7});
}

TEST(GpuAdapterTest, CandidateOrderAndAPreferenceThatDoesNotQualify) {
  {
    FakeAdapters fake({{adapter(0, 4096, "A"), adapter(1, 6144, "B")}, 1});
    // Both adapters have at least 2048 MB, so both are candidates, with the preferred one ahead of
    // index 0.
    EXPECT_EQ(gpu_candidate_indices("gpu"), (std::vector<std::int32_t>{1, 0}));
  }
  {
    // The preferred 1 GB adapter does not qualify: nobody is marked.
    FakeAdapters fake({{adapter(0, 1024, "small"), adapter(1, 4096, "big")}, 0});
    const auto list = list_gpu_adapters();
    EXPECT_FALSE(list[0].high_performance || list[1].high_performance);
    EXPECT_EQ(gpu_candidate_indices("auto"), std::vector<std::int32_t>{1});
  }
  {
    // No preference from the system: the compatible adapter with most memory.
    FakeAdapters fake({{adapter(0, 4096, "A"), adapter(1, 6144, "B"), adapter(2, 6144, "C")}, -1});
    const auto list = list_gpu_adapters();
    // B and C tie at 6144 MB, and the one listed first gets the mark.
    EXPECT_TRUE(list[1].high_performance);
    EXPECT_FALSE(list[2].high_performance);
  }
  {
    auto software = adapter(0, 0, "Basic Render Driver", 0x1414);
    software.software = true;
    auto unnamed = adapter(1, 0, "", 0x10DE);
    FakeAdapters fake({{software, unnamed, adapter(2, 0, "", 0xABCD)}, -1});
    const auto list = list_gpu_adapters();
    // The software adapter is dropped from the list, so positions no longer equal indices: list[0]
    // is adapter 1 and list[1] is adapter 2.
    ASSERT_EQ(list.size(), 2u);
    // An adapter without a description is named from its vendor and index; a vendor id that is not
    // known appears in hex.
    EXPECT_EQ(list[0].name, "NVIDIA GPU 1");
    EXPECT_EQ(list[1].vendor, "vendor 0xABCD");
    // rfind with position 0 tests for a prefix. With no dedicated memory the label leaves out the
    // VRAM part.
    EXPECT_EQ(gpu_adapter_label(list[0]).rfind("gpu1 NVIDIA GPU 1 - unavailable: ", 0), 0u);
    std::string error;
    // The number in "gpu2" is the adapter's index, not its place in the list, so the reason comes
    // from list[1].
    EXPECT_FALSE(select_background_removal_gpu("gpu2", &error));
    EXPECT_EQ(error, list[1].unavailable_reason);
  }
  {
    auto nvidia = adapter(0, 8192, "", 0x10DE);
    FakeAdapters fake({{nvidia}, 0});
    EXPECT_EQ(list_gpu_adapters()[0].name, "NVIDIA GPU 0");
    EXPECT_EQ(gpu_adapter_label(list_gpu_adapters()[0]), "gpu0 NVIDIA GPU 0 (8192 MB VRAM, high performance)");
  }
}

}  // namespace
}  // namespace qor
