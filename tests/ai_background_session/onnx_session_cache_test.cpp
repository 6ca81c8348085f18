// The session cache on the real CPU runtime: keys, hits, the model input
// checks, clearing, and the GPU branch through fake adapters and a stand-in
// for the DirectML append export (which the CPU runtime does not have).

#include "ai/background/onnx_session_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sched.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "ai/background/ai_model_descriptor.h"
#include "ai/background/gpu_adapters.h"
#include "ai/background/onnx_runtime_api.h"
#include "ai/background/onnx_runtime_loader.h"
#include "ai_background_session/session_fixtures.h"
#include "platform/usable_cores.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"

namespace qor {
namespace {

namespace fs = std::filesystem;

using test::adapter;
using test::FakeDirectml;
using test::fake_append;
using test::fake_directml;
using test::use_adapters;

constexpr const char* kNoGpuRuntime = "AI pack ONNX Runtime has no GPU execution provider on this platform.";

class SessionCacheTest : public test::PackSessionTest {
 protected:
  // The pack's BEN2 model (the red-channel model), or another test model.
  static AiModelDescriptor ben2(const char* fixture = nullptr) {
    const std::string path = fixture ? test::pack_model(fixture) : test::pack_model("red_32.onnx", "ben2_base_fp16.onnx");
    // The descriptor's device is "auto"; that is what an empty request falls back on.
    return ben2_model_descriptor(path, "auto");
  }

  static CachedOnnxSessionHandle get(const AiModelDescriptor& model, const std::string& device) {
    std::string error;
    CachedOnnxSessionHandle session = get_cached_onnx_session(model, device, &error);
    // An EXPECT, because ASSERT needs a void function. A null handle still reaches the caller,
    // which has to check before looking into it.
    EXPECT_NE(session, nullptr) << device << ": " << error;
    return session;
  }

  static std::string refusal(const AiModelDescriptor& model, const std::string& device) {
    std::string error;
    EXPECT_EQ(get_cached_onnx_session(model, device, &error), nullptr) << device;
    return error;
  }
};

TEST_F(SessionCacheTest, CpuRequestTwiceMakesOneSession) {
  const AiModelDescriptor model = ben2();
  const CachedOnnxSessionHandle first = get(model, "cpu");
  ASSERT_NE(first, nullptr);
  // Spaces and case do not count in a device name, so "  CPU " leads to the key "cpu" and the very
  // same handle.
  EXPECT_EQ(get(model, "  CPU "), first);

  EXPECT_EQ(first->input_name, "input");
  EXPECT_EQ(first->output_name, "output");
  EXPECT_EQ(first->requested_device, "cpu");
  EXPECT_EQ(first->execution_provider, "CPUExecutionProvider");
  EXPECT_EQ(first->execution_device, "cpu");
  EXPECT_EQ(first->gpu_device_id, -1);
  EXPECT_NE(first->available_providers.find("CPUExecutionProvider"), std::string::npos);
  EXPECT_EQ(first->input_shape, (std::vector<std::int64_t>{1, 3, 32, 32}));
  EXPECT_EQ(first->input_width, 32u);
  EXPECT_EQ(first->input_height, 32u);

  const auto ready = logged("Background removal AI session ready");
  ASSERT_EQ(ready.size(), 1u);
  const std::string head =
      "INFO  Background removal AI session ready: model=BEN2 Base FP16 device=cpu provider=CPUExecutionProvider "
      "input=32x32 load_ms=";
  ASSERT_EQ(ready[0].rfind(head, 0), 0u) << ready[0];
  // The load time differs from run to run, so just its form is checked: at least one character,
  // digits throughout.
  const std::string ms = ready[0].substr(head.size());
  EXPECT_TRUE(!ms.empty() && std::all_of(ms.begin(), ms.end(), ::isdigit)) << ready[0];
  // The hit and the session details are debug lines, below the logger's floor.
  EXPECT_TRUE(logged("Background removal ONNX session").empty());
  EXPECT_EQ(cached_keys_then_clear(), 1u);
}

// The runtime's own thread pool is sized from the cores the process may use:
// under a one-core mask a session asks for one thread, not one per processor
// of the machine. A copy of the runtime's table records what the session's
// options were given.
std::vector<int>& recorded_intra_op_threads() {
  static std::vector<int> values;
  return values;
}
// The table holds plain C function pointers, which cannot capture anything. The recorder therefore
// finds the real function through this variable, which must be set before the altered table goes
// in.
const OrtApi* real_api = nullptr;
OrtStatus* recording_set_intra_op_threads(OrtSessionOptions* options, int threads) {
  recorded_intra_op_threads().push_back(threads);
  return real_api->SetIntraOpNumThreads(options, threads);
}

TEST_F(SessionCacheTest, SessionThreadsFollowTheUsableCores) {
  const AiModelDescriptor model = ben2();
  ASSERT_NE(get(model, "cpu"), nullptr);  // loads the runtime
  // The session just made would be a cache hit for the next request, and then no options would be
  // created to record.
  clear_onnx_session_cache("test");
  real_api = bound_onnx_runtime_api();
  // The whole table is copied and a single slot replaced, so other calls go straight to the
  // runtime. The copy lives on this test's stack and has to be uninstalled before the test
  // returns.
  OrtApi recording = *real_api;
  recording.SetIntraOpNumThreads = &recording_set_intra_op_threads;
  set_onnx_runtime_api_for_testing(&recording);
  recorded_intra_op_threads().clear();

  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof(all), &all), 0);
  // The first core allowed to this process is used, since core 0 may lie outside its mask.
  int first = 0;
  while (!CPU_ISSET(first, &all)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  // Pid 0 means the calling thread, and the session is requested on it. The old mask comes back
  // right after, so the second session sees the full set of cores.
  ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
  const CachedOnnxSessionHandle pinned = get(model, "cpu");
  ASSERT_EQ(sched_setaffinity(0, sizeof(all), &all), 0);
  clear_onnx_session_cache("test");
  const CachedOnnxSessionHandle free_to_run = get(model, "cpu");
  // Taken out before the results are compared, so a failed comparison cannot leave the hook in
  // place.
  set_onnx_runtime_api_for_testing(nullptr);

  EXPECT_NE(pinned, nullptr);
  EXPECT_NE(free_to_run, nullptr);
  // In order of creation: 1 under the narrowed mask, then the count of usable cores, for example
  // {1, 8} with eight of them.
  EXPECT_EQ(recorded_intra_op_threads(),
            (std::vector<int>{1, static_cast<int>(std::max<std::uint32_t>(1u, usable_core_count()))}));
}

TEST_F(SessionCacheTest, AutoTakesTheCpuSessionOrFallsBackToTheCpu) {
  const AiModelDescriptor model = ben2();
  const CachedOnnxSessionHandle cpu = get(model, "cpu");
  EXPECT_EQ(get(model, "auto"), cpu);  // a CPU session serves "auto"
  EXPECT_EQ(get(model, ""), cpu);      // the descriptor's device, "auto"
  EXPECT_EQ(logged("Background removal AI session ready").size(), 1u);
  EXPECT_EQ(cached_keys_then_clear(), 1u);  // found, not stored under "auto"

  // The cache is empty now, so "auto" tries the GPU first, finds none and makes a CPU session. The
  // earlier one is still held by cpu, so the two handles cannot share an address by chance.
  const CachedOnnxSessionHandle fallback = get(model, "auto");
  ASSERT_NE(fallback, nullptr);
  EXPECT_NE(fallback, cpu);
  EXPECT_EQ(fallback->requested_device, "auto");
  EXPECT_EQ(fallback->execution_provider, "CPUExecutionProvider");
  EXPECT_EQ(logged("Background removal ONNX Windows ML GPU unavailable"),
            std::vector<std::string>{"WARN  Background removal ONNX Windows ML GPU unavailable; falling back to CPU: " +
                                     std::string(kNoGpuRuntime)});
  EXPECT_EQ(get(model, "auto"), fallback);
  EXPECT_EQ(cached_keys_then_clear(), 1u);  // under "auto" only
}

TEST_F(SessionCacheTest, GpuRequestsFailWithoutTheGpuProvider) {
  const AiModelDescriptor model = ben2();
  // An explicit GPU request in any of these spellings fails instead of falling back to the CPU,
  // with the reason appended.
  for (const char* device : {"gpu", "gpu0", "directml"}) {
    EXPECT_EQ(refusal(model, device),
              "Windows ML GPU execution provider is not available: " + std::string(kNoGpuRuntime))
        << device;
  }
  const auto warnings = logged("Background removal ONNX Windows ML GPU requested but unavailable");
  ASSERT_EQ(warnings.size(), 3u);
  // The expected text takes its provider list from a CPU session, which also shows that the
  // refusals do not stop the CPU from being used.
  EXPECT_EQ(warnings[0], "WARN  Background removal ONNX Windows ML GPU requested but unavailable. available_providers=" +
                             get(model, "cpu")->available_providers + " error=" + kNoGpuRuntime);
}

TEST_F(SessionCacheTest, ModelInputsThatInferenceCannotFeedAreRefused) {
  struct Case {
    const char* fixture;
    const char* error;
  };
  const Case cases[] = {
      {"uint8_input.onnx", "AI model input must be a float RGB tensor."},
      {"four_channels.onnx", "AI model input must use NCHW layout with 3 RGB channels."},
      {"rank3_input.onnx", "AI model input must be a 4D NCHW RGB tensor."},
      {"no_inputs.onnx", "AI model has no input or output tensors."},
      // Each pass would allocate 3 x 9000 x 16 floats and more: refused.
      {"oversized_input.onnx", "AI model input size is not supported: 9000x16."},
  };
  // The refusal comes from the session request itself, so a model that cannot be fed is turned
  // down before any inference.
  for (const Case& c : cases) EXPECT_EQ(refusal(ben2(c.fixture), "cpu"), c.error) << c.fixture;

  const std::string damaged = refusal(ben2("random_bytes.onnx"), "cpu");
  // The wording after the prefix is the runtime's own, so the test asks just that there is some.
  EXPECT_EQ(damaged.rfind("ONNX Runtime error: ", 0), 0u) << damaged;
  EXPECT_GT(damaged.size(), std::string("ONNX Runtime error: ").size());
  EXPECT_TRUE(logged("Background removal AI session ready").empty());

  // Free height and width take the descriptor's size.
  const CachedOnnxSessionHandle free_size = get(ben2("free_size.onnx"), "cpu");
  ASSERT_NE(free_size, nullptr);
  // The stored shape carries the sizes chosen, not the open ones, so it can be used directly for
  // an input tensor.
  EXPECT_EQ(free_size->input_shape, (std::vector<std::int64_t>{1, 3, 1024, 1024}));
  EXPECT_EQ(free_size->input_width, 1024u);
  EXPECT_EQ(free_size->input_height, 1024u);
}

// The models whose outputs the inference must judge take the same RGB input:
// their sessions are made like any other.
TEST_F(SessionCacheTest, OutputVariantsMakeSessions) {
  // integer_output.onnx is accepted here although its output cannot serve as a mask; the element
  // type of the output is judged when a prediction runs.
  for (const char* fixture : {"float16_infinity.onnx", "all_nan.onnx", "rank1_output.onnx", "integer_output.onnx",
                              "half_size_output.onnx"}) {
    const CachedOnnxSessionHandle session = get(ben2(fixture), "cpu");
    ASSERT_NE(session, nullptr) << fixture;
    EXPECT_EQ(session->input_shape, (std::vector<std::int64_t>{1, 3, 32, 32})) << fixture;
    EXPECT_EQ(session->output_name, "output") << fixture;
  }
}

TEST_F(SessionCacheTest, AModelOutsideThePackUsesThePackRuntime) {
  // A copy of the stand-in runtime planted beside a model: it would load.
  const fs::path elsewhere = test::make_temp_dir("elsewhere");
  fs::create_directories(elsewhere / "background_removal_models");
  fs::create_directories(elsewhere / "winml_runtime");
  fs::copy_file(ZELVO_FAKE_ONNXRUNTIME, elsewhere / "winml_runtime" / "libonnxruntime.so.1");
  const fs::path model = elsewhere / "background_removal_models" / "ben2_base_fp16.onnx";
  fs::copy_file(test::test_model("red_32.onnx"), model);

  // The empty request takes the descriptor's device, "cpu". The model's own folder plays no part
  // in choosing the runtime.
  const CachedOnnxSessionHandle session = get(ben2_model_descriptor(model.string(), "cpu"), "");
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(fs::path(ai_pack_runtime_state().root), test::session_pack());
  // Linux lists the files mapped into the process here; a library loaded from the other folder
  // would appear with its path.
  std::ifstream maps("/proc/self/maps");
  const std::string mapped((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
  EXPECT_EQ(mapped.find(elsewhere.string()), std::string::npos);
}

TEST_F(SessionCacheTest, ConcurrentRequestsShareOneSession) {
  const AiModelDescriptor model = ben2();
  // Sized in advance: each thread writes to its own element, and no growth can move the elements
  // under them.
  std::vector<CachedOnnxSessionHandle> sessions(4);
  std::vector<std::thread> threads;
  for (auto& s : sessions) threads.emplace_back([&] { s = get_cached_onnx_session(model, "cpu"); });
  for (auto& t : threads) t.join();
  ASSERT_NE(sessions[0], nullptr);
  for (const auto& s : sessions) EXPECT_EQ(s, sessions[0]);
  // One line for four threads: the others got the session of the first instead of making their
  // own.
  EXPECT_EQ(logged("Background removal AI session ready").size(), 1u);
}

TEST_F(SessionCacheTest, ClearingDropsSessionsButNotTheirUsers) {
  const AiModelDescriptor model = ben2();
  CachedOnnxSessionHandle held = get(model, "cpu");
  // An empty reason is logged as "manual".
  clear_onnx_session_cache("");
  EXPECT_EQ(logged("Background removal ONNX session cache cleared"),
            std::vector<std::string>{"INFO  Background removal ONNX session cache cleared: count=1 reason=manual"});
  EXPECT_EQ(held->input_name, "input");  // still alive for its holder
  clear_onnx_session_cache("again");     // empty: nothing logged
  EXPECT_EQ(logged("Background removal ONNX session cache cleared").size(), 1u);
  // The old session is still alive through held, so an equal pointer could come only from a cache
  // that had kept it.
  const CachedOnnxSessionHandle fresh = get(model, "cpu");
  EXPECT_NE(fresh, held);
  // Letting go of the old session does not disturb the cached one.
  held.reset();
  EXPECT_EQ(get(model, "cpu"), fresh);
}

// Adds a fake GPU path: the append hook notes which adapters were attached and can be told to
// reject some. Its record is shared by the whole process, so SetUp clears it for each test.
class SessionCacheGpuTest : public SessionCacheTest {
 protected:
  void SetUp() override {
    PackSessionTest::SetUp();
    if (IsSkipped()) return;
    FakeDirectml& f = fake_directml();
    std::lock_guard<std::mutex> lock(f.mutex);
    f.appended.clear();
    f.rejected.clear();
    set_directml_provider_append_for_testing(&fake_append);
  }
  // Returns a copy taken under the lock, so the caller can compare it after the lock is gone.
  static std::vector<int> appended() {
    std::lock_guard<std::mutex> lock(fake_directml().mutex);
    return fake_directml().appended;
  }
  static void reject(std::set<int> adapters) {
    std::lock_guard<std::mutex> lock(fake_directml().mutex);
    fake_directml().rejected = std::move(adapters);
  }
};

TEST_F(SessionCacheGpuTest, AutoOnACompatibleGpuStandsUnderThreeKeys) {
  use_adapters({adapter(0, 8192, "NVIDIA RTX")}, 0);
  const AiModelDescriptor model = ben2();
  // The session is stored under the request, under its adapter and under the general "gpu", so
  // later requests in those terms find it.
  const CachedOnnxSessionHandle gpu = get(model, "auto");
  ASSERT_NE(gpu, nullptr);
  EXPECT_EQ(gpu->execution_provider, "WindowsMLExecutionProvider");
  EXPECT_EQ(gpu->execution_device, "gpu0 NVIDIA RTX (8192 MB VRAM, high performance)");
  EXPECT_EQ(gpu->gpu_device_id, 0);
  EXPECT_EQ(gpu->requested_device, "auto");
  EXPECT_EQ(appended(), std::vector<int>{0});
  EXPECT_EQ(logged("Background removal GPU selected"),
            std::vector<std::string>{"INFO  Background removal GPU selected: requested=auto candidates=gpu0 devices=" +
                                     gpu->execution_device});

  EXPECT_EQ(get(model, "gpu"), gpu);
  EXPECT_EQ(get(model, "gpu0"), gpu);
  EXPECT_EQ(get(model, "auto"), gpu);
  EXPECT_EQ(appended(), std::vector<int>{0});  // nothing created again
  EXPECT_EQ(logged("Background removal AI session ready").size(), 1u);
  EXPECT_EQ(cached_keys_then_clear(), 3u);  // "auto", "gpu0" and "gpu"
}

TEST_F(SessionCacheGpuTest, AnotherRequestFindsTheGpuSessionThroughAnAlias) {
  // Adapter 1 has more memory and is also the index passed as the second argument. "gpu" picks it,
  // and the session is keyed "gpu" and "gpu1".
  use_adapters({adapter(0, 4096), adapter(1, 8192)}, 1);
  const AiModelDescriptor model = ben2();
  const CachedOnnxSessionHandle gpu = get(model, "gpu");
  ASSERT_NE(gpu, nullptr);
  EXPECT_EQ(gpu->gpu_device_id, 1);
  EXPECT_EQ(get(model, "auto"), gpu);  // "auto" not asked yet: found through an alias and stored
  EXPECT_EQ(appended(), std::vector<int>{1});
  // Adapter 0 alone: the session on adapter 1 is no alias for it.
  const CachedOnnxSessionHandle on_zero = get(model, "gpu0");
  ASSERT_NE(on_zero, nullptr);
  EXPECT_NE(on_zero, gpu);
  EXPECT_EQ(on_zero->gpu_device_id, 0);
  // The list gains a 0 because a second session was made; the two then live side by side.
  EXPECT_EQ(appended(), (std::vector<int>{1, 0}));
  EXPECT_EQ(cached_keys_then_clear(), 4u);  // gpu, gpu1 and auto; gpu0
}

TEST_F(SessionCacheGpuTest, RejectedCandidatesGiveWayToTheNextOrToTheCpu) {
  use_adapters({adapter(0, 4096), adapter(1, 8192)}, 1);
  const AiModelDescriptor model = ben2();
  // Adapter 1 is tried first and refused with "adapter lost", after which adapter 0 gets its turn.
  reject({1});
  const CachedOnnxSessionHandle second_best = get(model, "gpu");
  ASSERT_NE(second_best, nullptr);
  EXPECT_EQ(second_best->gpu_device_id, 0);
  EXPECT_EQ(logged("Background removal ONNX Windows ML GPU candidate rejected"),
            std::vector<std::string>{"WARN  Background removal ONNX Windows ML GPU candidate rejected: "
                                     "requested_device=gpu gpu_device_id=1 error=adapter lost"});
  // Without this, the session on adapter 0 would answer the next "gpu" request from the cache and
  // the new rejections would not be met.
  clear_onnx_session_cache("next");

  reject({0, 1});
  // With no candidate left, "gpu" gives the reason as its error, while "auto" logs it and goes on
  // with the CPU.
  EXPECT_EQ(refusal(model, "gpu"), "Windows ML GPU execution provider is not available: adapter lost");
  const CachedOnnxSessionHandle cpu = get(model, "auto");
  ASSERT_NE(cpu, nullptr);
  EXPECT_EQ(cpu->execution_provider, "CPUExecutionProvider");
  EXPECT_EQ(logged("Background removal ONNX Windows ML GPU unavailable"),
            std::vector<std::string>{"WARN  Background removal ONNX Windows ML GPU unavailable; falling back to CPU: "
                                     "adapter lost"});
}

TEST_F(SessionCacheGpuTest, ASessionIsReplacedWhenItsAdapterStopsQualifying) {
  use_adapters({adapter(0, 8192), adapter(1, 8192)}, 0);
  const AiModelDescriptor model = ben2();
  const CachedOnnxSessionHandle on_first = get(model, "gpu");
  ASSERT_NE(on_first, nullptr);
  EXPECT_EQ(on_first->gpu_device_id, 0);

  // Adapter 0 drops from 8192 to 512 MB, under the 2048 MB that BEN2 asks for. The session cached
  // under "gpu" is checked against the current adapters, ignored with a warning, and replaced by
  // one on adapter 1.
  use_adapters({adapter(0, 512), adapter(1, 8192)}, 1);
  const CachedOnnxSessionHandle on_second = get(model, "gpu");
  ASSERT_NE(on_second, nullptr);
  EXPECT_NE(on_second, on_first);
  EXPECT_EQ(on_second->gpu_device_id, 1);
  EXPECT_EQ(logged("Background removal ONNX session cache ignored"),
            std::vector<std::string>{"WARN  Background removal ONNX session cache ignored: requested_device=gpu "
                                     "execution_device=" + on_first->execution_device +
                                     " reason=GPU is no longer compatible for this request"});
  // A CPU session stays good for every request.
  const CachedOnnxSessionHandle cpu = get(model, "cpu");
  use_adapters({}, -1);
  EXPECT_EQ(get(model, "cpu"), cpu);
}

TEST_F(SessionCacheGpuTest, RequestsNoAdapterCanServe) {
  use_adapters({adapter(0, 8192), adapter(1, 1024)}, 0);
  const AiModelDescriptor model = ben2();
  const std::string vram = "BEN2 Base FP16 GPU mode requires at least 2048 MB dedicated VRAM";
  // A request by index is not moved to another adapter: gpu1 is refused for its 1024 MB although
  // adapter 0 would do.
  EXPECT_EQ(refusal(model, "gpu1"),
            "Windows ML GPU execution provider is not available: " + vram + "; detected dedicated_vram_mb=1024");
  const auto unavailable = logged("Background removal GPU unavailable");
  ASSERT_EQ(unavailable.size(), 1u);
  // Tested as a prefix, since the rest of the device list follows.
  EXPECT_EQ(unavailable[0].rfind("WARN  Background removal GPU unavailable: " + vram +
                                     "; detected dedicated_vram_mb=1024 devices=gpu0 Test GPU (8192 MB VRAM",
                                 0),
            0u)
      << unavailable[0];

  // An adapter the list does not show is still tried by its index.
  const CachedOnnxSessionHandle unlisted = get(model, "gpu7");
  ASSERT_NE(unlisted, nullptr);
  EXPECT_EQ(unlisted->execution_device, "gpu7");
  EXPECT_EQ(unlisted->gpu_device_id, 7);

  use_adapters({adapter(0, 512)}, 0);
  // The gpu7 session is still in the cache but is not used for "auto": the listed adapter has too
  // little memory, so the request ends on the CPU.
  const CachedOnnxSessionHandle cpu = get(model, "auto");
  ASSERT_NE(cpu, nullptr);
  EXPECT_EQ(cpu->execution_provider, "CPUExecutionProvider");
  const auto warnings = logged("Background removal GPU unavailable");
  // One warning comes from gpu1 and one from "auto"; gpu7 logged none.
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[1].rfind("WARN  Background removal GPU unavailable: No compatible GPU device is available. " +
                                  vram + ". devices=",
                              0),
            0u)
      << warnings[1];
  EXPECT_EQ(logged("Background removal ONNX Windows ML GPU unavailable"),
            std::vector<std::string>{"WARN  Background removal ONNX Windows ML GPU unavailable; falling back to CPU: "
                                     "No compatible GPU device is available. " + vram + "."});
}

TEST_F(SessionCacheGpuTest, ClearingOneSessionDropsEveryKeyItStandsUnder) {
  use_adapters({adapter(0, 8192)}, 0);
  const AiModelDescriptor model = ben2();
  const CachedOnnxSessionHandle gpu = get(model, "auto");
  // "cpu" is not served by the GPU session, so this is a second one, and it must survive the
  // clearing.
  const CachedOnnxSessionHandle cpu = get(model, "cpu");
  // The handle picks the entries: the keys of this model that lead to it go together, here three.
  clear_onnx_session_cache_entry(model.model_path, gpu, "GPU inference failed");
  std::vector<std::string> cleared = logged("Background removal ONNX session cache cleared: key=");
  // Sorting frees the test from the order of removal. "gpu" comes before "gpu0" because the space
  // after it sorts below the digit.
  std::sort(cleared.begin(), cleared.end());
  const std::string head = "WARN  Background removal ONNX session cache cleared: key=" + model.model_path + "|";
  const std::string tail = " execution_provider=WindowsMLExecutionProvider reason=GPU inference failed";
  EXPECT_EQ(cleared, (std::vector<std::string>{head + "auto" + tail, head + "gpu" + tail, head + "gpu0" + tail}));
  EXPECT_EQ(get(model, "cpu"), cpu);
  EXPECT_EQ(cached_keys_then_clear(), 1u);
}

}  // namespace
}  // namespace qor
