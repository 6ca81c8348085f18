// The update area of the runtime service on its own: the manager reached only
// under its lock from several threads, the one claim of the updater's launch,
// and the two tasks' doors. No runtime service is built here.

#include "gui/runtime/update_runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace qor::test {
namespace {

namespace rt = gui::runtime;

std::unique_ptr<UpdateManager> manager_answering(const std::string& version) {
  // An injected check keeps the mandatory latch off, so nothing is written.
  return std::make_unique<UpdateManager>([version](const update::UpdateCheckRequest&) {
    update::UpdateCheckResult check;
    check.check_ok = true;
    check.latest_version = version;
    return check;
  });
}

TEST(UpdateRuntimeArea, WithoutAManagerNothingIsCalledAndNoCheckRuns) {
  rt::UpdateRuntime area;
  bool called = false;
  EXPECT_FALSE(area.has_update_manager());
  EXPECT_FALSE(area.with_update_manager([&](UpdateManager&) { called = true; }));
  EXPECT_FALSE(called);
  EXPECT_FALSE(area.run_update_check().has_value());

  area.install_update_manager(manager_answering("3.1.0"));
  ASSERT_TRUE(area.has_update_manager());
  const auto check = area.run_update_check();
  ASSERT_TRUE(check.has_value());
  EXPECT_EQ(check->latest_version, "3.1.0");
  // The check alone changes nothing: only its application under the lock does.
  bool kept = true;
  EXPECT_TRUE(area.with_update_manager([&](UpdateManager& manager) { kept = manager.has_last_check(); }));
  EXPECT_FALSE(kept);
}

// Workers check and apply while the UI thread reads the kept check; a count
// that is no atomic shows every use ran alone (the thread sanitizer sees any
// use that did not).
TEST(UpdateRuntimeArea, ThreadsThroughWithManagerNeverOverlap) {
  rt::UpdateRuntime area;
  area.install_update_manager(manager_answering("3.1.0"));
  constexpr int kWorkers = 4;
  constexpr int kRounds = 200;
  int inside = 0;
  int uses = 0;
  std::atomic<bool> overlapped{false};
  const auto use = [&](const std::function<void(UpdateManager&)>& body) {
    ASSERT_TRUE(area.with_update_manager([&](UpdateManager& manager) {
      if (++inside != 1) overlapped = true;
      body(manager);
      ++uses;
      --inside;
    }));
  };
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        const auto check = area.run_update_check();  // outside the lock
        use([&](UpdateManager& manager) { (void)manager.apply_check(*check); });
      }
    });
  }
  std::string seen;
  for (int i = 0; i < kRounds; ++i) {
    use([&](UpdateManager& manager) {
      if (manager.has_last_check()) seen = manager.last_check().latest_version;
      (void)manager.status_text();
    });
  }
  for (auto& worker : workers) worker.join();
  EXPECT_FALSE(overlapped.load());
  EXPECT_EQ(uses, (kWorkers + 1) * kRounds);
  bool kept = false;
  area.with_update_manager([&](UpdateManager& manager) { kept = manager.has_last_check(); });
  EXPECT_TRUE(kept);
  EXPECT_TRUE(seen.empty() || seen == "3.1.0");
}

TEST(UpdateRuntimeArea, OneOfManyRacingClaimsOfTheLaunchWinsUntilItIsReleased) {
  rt::UpdateRuntime area;
  constexpr int kThreads = 8;
  std::atomic<int> wins{0};
  std::promise<void> go;
  std::shared_future<void> start = go.get_future().share();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      start.wait();
      if (area.claim_update_launch()) ++wins;
    });
  }
  go.set_value();
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wins.load(), 1);
  EXPECT_TRUE(area.update_launch_in_progress());
  EXPECT_FALSE(area.claim_update_launch());
  area.release_update_launch();
  EXPECT_FALSE(area.update_launch_in_progress());
  EXPECT_TRUE(area.claim_update_launch());
}

TEST(UpdateRuntimeArea, AStartupCheckIsTakenOnceWithItsWindowWhenItHasFinished) {
  rt::UpdateRuntime area;
  EXPECT_FALSE(area.take_finished_startup_update_check().has_value());
  std::promise<UpdateGuardResult> answer;
  area.start_startup_update_check(answer.get_future(), 0x55);
  EXPECT_TRUE(area.startup_update_check_pending());
  EXPECT_TRUE(area.startup_update_check_running());
  EXPECT_FALSE(area.startup_update_check_finished());
  EXPECT_FALSE(area.take_finished_startup_update_check().has_value()) << "a running check is not taken";

  UpdateGuardResult guard;
  guard.state = UpdateGuardState::mandatory_update_required;
  answer.set_value(guard);
  EXPECT_FALSE(area.startup_update_check_running());
  EXPECT_TRUE(area.startup_update_check_finished());
  auto finished = area.take_finished_startup_update_check();
  ASSERT_TRUE(finished.has_value());
  EXPECT_EQ(finished->window, 0x55u);
  EXPECT_EQ(finished->result.get().state, UpdateGuardState::mandatory_update_required);
  EXPECT_FALSE(area.startup_update_check_pending());
  EXPECT_FALSE(area.take_finished_startup_update_check().has_value());
}

// The worker sees only its channel: the status line it writes is what the UI
// thread reads, and stopping the install raises the flag it watches and waits.
TEST(UpdateRuntimeArea, TheInstallWorkerTalksThroughItsChannelAndIsStoppedAndWaitedFor) {
  rt::UpdateRuntime area;
  EXPECT_EQ(area.ai_pack_install_status(), "");
  EXPECT_EQ(area.ai_pack_install_cancel_flag(), nullptr);
  std::promise<void> wrote;
  auto saw_cancel = std::make_shared<std::atomic<bool>>(false);
  area.start_ai_pack_install("Checking...", [&](const rt::AiPackInstallChannel& channel) {
    return std::async(std::launch::async, [channel, saw_cancel, &wrote] {
      {
        std::lock_guard lock(*channel.status_mutex);
        *channel.status = "Downloading...";
      }
      wrote.set_value();
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!channel.cancel->load() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
      saw_cancel->store(channel.cancel->load());
      rt::RuntimeAiPackInstallCompletion completion;
      completion.cancelled = true;
      return completion;
    });
  });
  ASSERT_TRUE(area.ai_pack_install_pending());
  const auto flag = area.ai_pack_install_cancel_flag();
  ASSERT_NE(flag, nullptr);
  ASSERT_EQ(wrote.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(area.ai_pack_install_status(), "Downloading...");
  EXPECT_FALSE(area.ai_pack_install_finished());
  EXPECT_FALSE(area.take_finished_ai_pack_install().has_value());

  area.stop_ai_pack_install();
  EXPECT_TRUE(flag->load());
  EXPECT_TRUE(saw_cancel->load()) << "the stop returned before the worker ended";
  EXPECT_FALSE(area.ai_pack_install_pending());
  EXPECT_EQ(area.ai_pack_install_status(), "");
}

}  // namespace
}  // namespace qor::test
