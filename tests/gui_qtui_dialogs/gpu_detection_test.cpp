// The device list of the image processing dialog: a detection on a thread of
// its own, polled every 100 ms, that starts once per dialog unless it came
// back empty, keeps the operator's choice and never outlives its state.

#include "gui_qtui_dialogs/dialog_fixture.h"

#include "ai/upscale/realesrgan_runtime.h"
#include "ai_upscale/stand_in.h"
#include "gui/qtui/dialogs/image_processing_dialog.h"

#include <QAbstractItemView>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace qor::test {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A probe held until released; shared, so a detection may outlive the test's hold on it.
struct HeldProbe {
  // Guards released and answer, which the test writes while a detection thread may be waiting on
  // them. The call counter is atomic instead, because tests read it without the lock.
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  std::atomic<int> calls{0};
  std::vector<VulkanGpuEntry> answer;

  // The probe holds its own shared reference, so the mutex and the answer stay alive for a thread
  // that is still waiting after the test has let go.
  static qtui::GpuProbe of(const std::shared_ptr<HeldProbe>& held) {
    return [held] {
      // Counted before the wait, so a test can see that a detection has started while it is still
      // being held.
      ++held->calls;
      std::unique_lock<std::mutex> lock(held->mutex);
      // The predicate lets a release that came before the wait go straight through, so tests may
      // call release() without knowing whether the thread has got this far.
      held->changed.wait(lock, [&] { return held->released; });
      return held->answer;
    };
  }
  void release(std::vector<VulkanGpuEntry> gpus) {
    std::lock_guard<std::mutex> lock(mutex);
    answer = std::move(gpus);
    released = true;
    changed.notify_all();
  }
  // Without this, released would still be true and the next detection would return at once with
  // the previous answer.
  void hold_again() {
    std::lock_guard<std::mutex> lock(mutex);
    released = false;
  }
};

VulkanGpuEntry gpu(int id, const char* name) {
  VulkanGpuEntry e;
  e.device_id = id;
  e.name = name;
  return e;
}

TEST(GpuDetection, TheFirstPopupDetectsOnceAndTheListReplacesTheStatusLineWithThePopupReopened) {
  auto held = std::make_shared<HeldProbe>();
  ImageProcessingSettings stored;
  stored.ai_upscale_enabled = true;  // the device list is usable
  qtui::ImageProcessingDialog dialog(stored, qtui::UiLanguage::english, nullptr, HeldProbe::of(held));
  dialog.show();
  // The test later checks that the popup is visible on screen, so the window has to be exposed
  // before the list is opened.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  auto* combo = dialog.device_combo();
  combo->showPopup();
  // Checked straight after the opening, with no wait, so the status line has to be put in within
  // showPopup itself.
  EXPECT_EQ(combo_items(combo), (QStringList{"Auto", "Detecting GPUs..."}));
  EXPECT_EQ(combo->currentText(), "Auto");
  ASSERT_NE(dialog.gpu_poll_timer(), nullptr);
  EXPECT_EQ(dialog.gpu_poll_timer()->interval(), 100);
  combo->hidePopup();
  combo->showPopup();  // while probing: nothing new starts
  ASSERT_TRUE(wait_for([&] { return held->calls.load() == 1; }));

  held->release({gpu(0, "Alpha"), gpu(1, "Beta")});
  // Waits for the poll to stop and not for the probe to return: the answer arrives on another
  // thread and reaches the list when the timer picks it up.
  ASSERT_TRUE(wait_for([&] { return !dialog.gpu_poll_timer()->isActive(); }));
  EXPECT_EQ(combo_items(combo), (QStringList{"Auto", "GPU 0: Alpha", "GPU 1: Beta"}));
  EXPECT_EQ(combo->currentText(), "Auto");
  EXPECT_TRUE(wait_for([&] { return combo->view()->isVisible(); }));  // closed and opened again
  // Once the list is filled, neither the dialog nor the finished thread may still hold the
  // detection's state.
  EXPECT_TRUE(dialog.pending_gpu_probe().expired());

  combo->hidePopup();
  combo->showPopup();
  // A detection starts within the opening itself, so its traces would be
  // here already: a pending probe and a running poll.
  EXPECT_TRUE(dialog.pending_gpu_probe().expired());
  EXPECT_FALSE(dialog.gpu_poll_timer()->isActive());
  EXPECT_EQ(held->calls.load(), 1);
  EXPECT_EQ(combo_items(combo).size(), 3);
  combo->hidePopup();
}

TEST(GpuDetection, AnEmptyAnswerSaysSoAndTheNextOpeningDetectsAgainKeepingTheStoredGpu) {
  auto held = std::make_shared<HeldProbe>();
  ImageProcessingSettings stored;
  stored.ai_upscale_enabled = true;
  stored.ai_upscale_device = AiUpscaleDevice::gpu;
  stored.ai_upscale_gpu_id = 1;
  qtui::ImageProcessingDialog dialog(stored, qtui::UiLanguage::english, nullptr, HeldProbe::of(held));
  auto* combo = dialog.device_combo();
  // Before any detection the stored device is shown by its number alone, so the choice is visible
  // and selected even though no name is known yet.
  EXPECT_EQ(combo_items(combo), (QStringList{"Auto", "GPU 1"}));
  EXPECT_EQ(combo->currentText(), "GPU 1");

  dialog.start_gpu_detection();
  held->release({});
  ASSERT_TRUE(wait_for([&] { return !dialog.gpu_poll_timer()->isActive(); }));
  EXPECT_EQ(combo_items(combo), (QStringList{"Auto", "GPU 1", "No GPUs detected. Open again to retry."}));
  EXPECT_EQ(combo->currentText(), "GPU 1");

  held->hold_again();
  // The earlier empty answer does not count as a finished detection, so a second one starts. The
  // status line takes the place of the retry text instead of being added below it.
  dialog.start_gpu_detection();
  EXPECT_EQ(combo_items(combo), (QStringList{"Auto", "GPU 1", "Detecting GPUs..."}));
  ASSERT_TRUE(wait_for([&] { return held->calls.load() == 2; }));
  held->release({gpu(0, "Alpha"), gpu(1, "Beta")});
  ASSERT_TRUE(wait_for([&] { return !dialog.gpu_poll_timer()->isActive(); }));
  EXPECT_EQ(combo_items(combo), (QStringList{"Auto", "GPU 0: Alpha", "GPU 1: Beta"}));
  // The choice is kept by device id and not by row: "GPU 1" was row 1, and that row now holds "GPU
  // 0: Alpha", while id 1 has moved to row 2.
  EXPECT_EQ(combo->currentText(), "GPU 1: Beta");
  const ImageProcessingSettings read = dialog.apply();
  EXPECT_EQ(read.ai_upscale_device, AiUpscaleDevice::gpu);
  EXPECT_EQ(read.ai_upscale_gpu_id, 1);
}

TEST(GpuDetection, ClosingDuringADetectionLeavesNoTimerAndTheThreadFreesTheStateWhenItEnds) {
  auto held = std::make_shared<HeldProbe>();
  auto dialog = std::make_unique<qtui::ImageProcessingDialog>(ImageProcessingSettings{}, qtui::UiLanguage::english,
                                                              nullptr, HeldProbe::of(held));
  dialog->start_gpu_detection();
  // A weak reference watches the state without keeping it alive, and the QPointer below turns null
  // when the timer is deleted, so both can be checked after the dialog has gone.
  const std::weak_ptr<qtui::GpuProbeState> state = dialog->pending_gpu_probe();
  const QPointer<QTimer> timer = dialog->gpu_poll_timer();
  // Makes sure the thread is inside the probe before the dialog is destroyed; otherwise the test
  // might not cover a close during a running detection.
  ASSERT_TRUE(wait_for([&] { return held->calls.load() == 1; }));
  dialog.reset();
  EXPECT_TRUE(timer.isNull());
  EXPECT_FALSE(state.expired());  // the thread's own reference
  held->release({gpu(0, "Alpha")});
  EXPECT_TRUE(wait_for([&] { return state.expired(); }));
}

// These tests leave out the injected probe, so the dialog runs its default one against a small
// test program. env_ restores the variables when the fixture is destroyed.
class StandInGpuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir("upscaler");
    reset_stand_in_env(env_, dir_ / "starts.log");
  }
  fs::path dir_;
  ScopedEnv env_;
};

TEST_F(StandInGpuTest, TheLocatedUpscalerListsItsDevicesAndWithoutOneTheListIsEmpty) {
  env_.set(kRealEsrganExeEnv, copy_stand_in(dir_ / "prog", true).string())
      .set("ZELVO_TEST_UPSCALER_DEVICES", "[0 Stand-in Graphics]\n[1 Second Stand-in]");
  qtui::ImageProcessingDialog dialog(ImageProcessingSettings{}, qtui::UiLanguage::english);
  auto* combo = dialog.device_combo();
  combo->showPopup();
  EXPECT_EQ(combo_items(combo).value(1), "Detecting GPUs...");
  ASSERT_TRUE(wait_for([&] { return !dialog.gpu_poll_timer()->isActive(); }));
  EXPECT_EQ(combo_items(combo), (QStringList{"Auto", "GPU 0: Stand-in Graphics", "GPU 1: Second Stand-in"}));
  combo->hidePopup();
  // One entry in the log means that filling the list took a single start of the program.
  EXPECT_EQ(read_stand_in_log(dir_ / "starts.log").size(), 1u);

  // The path now names a file that does not exist. The second dialog has to report no devices and
  // not repeat the two found through the earlier path.
  env_.set(kRealEsrganExeEnv, (dir_ / "nowhere" / "realesrgan-ncnn-vulkan").string());
  qtui::ImageProcessingDialog absent(ImageProcessingSettings{}, qtui::UiLanguage::english);
  absent.start_gpu_detection();
  ASSERT_TRUE(wait_for([&] { return !absent.gpu_poll_timer()->isActive(); }));
  EXPECT_EQ(combo_items(absent.device_combo()), (QStringList{"Auto", "No GPUs detected. Open again to retry."}));
}

// Detections may still run while the program exits: the probe's process-wide
// answer must outlive the static destructors (the sanitizer build reports a
// use of a destroyed one).
TEST_F(StandInGpuTest, ExitingWhileDetectionsRunIsClean) {
  env_.set(kRealEsrganExeEnv, copy_stand_in(dir_ / "prog", true).string())
      .set("ZELVO_TEST_UPSCALER_DEVICES", "[0 Stand-in Graphics]");
  // The block runs in a child process, since it ends the process. Exit code 3 means the first
  // probe found nothing, so the setup failed; 0 is the expected end. std::exit runs the static
  // destructors, which std::_Exit would skip.
  EXPECT_EXIT(
      {
        if (qtui::probe_gpus_of_located_upscaler().empty()) std::_Exit(3);
        for (int t = 0; t < 3; ++t) {
          // The threads loop without end and are detached, so they are still probing while the
          // destructors run. Each pass uses a fresh state, so what they share is the probe's
          // process-wide answer.
          std::thread([] {
            for (;;) qtui::run_gpu_probe_thread(std::make_shared<qtui::GpuProbeState>(),
                                                qtui::probe_gpus_of_located_upscaler);
          }).detach();
        }
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace qor::test
