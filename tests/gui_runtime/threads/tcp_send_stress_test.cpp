// Many RIP jobs of a hot folder finish close together, each sending its new
// output to the printer automatically, while the window redraws from a new
// snapshot whenever the runtime tells it of a change (as the real window does
// on its own thread, inside whatever runtime code told it). Round after
// round the jobs' completions arrive at every point the hooks offer, and
// every row must end in the state of its own send, as the listener saw it.
// Two faults stood here: a send started by the poll inside the redraw of
// another send's start took that send's slot (the replaced send's rows stayed
// "Sending" though the listener had every byte), and a queued send whose
// completion that inner poll applied was then marked "Ready" by the start
// that had queued it.

#include "gui/runtime/rip_jobs/rip_jobs.h"
#include "gui/runtime/rip_jobs/rip_outputs.h"
#include "gui/runtime/row_numbers.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/settings_in_force.h"
#include "tcp_send_fixture.h"

#include "gui/runtime/main_window_link.h"
#include "gui/runtime/rip_jobs/rip_output_operations.h"
#include "support/text_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include <stdlib.h>

namespace qor::test {
namespace {

using namespace std::chrono_literals;

// Redraws at once on the thread that built it, like the window on the UI
// thread; from other threads it only asks for a later refresh.
class RedrawingLink : public qtui::MainWindowLink {
 public:
  explicit RedrawingLink(RuntimeUnderTest& service)
      : service_(service), ui_thread_(std::this_thread::get_id()) {}
  void notify_changed() override {
    if (std::this_thread::get_id() != ui_thread_) return;
    if (before_redraw) before_redraw();
    (void)service_.snapshot();
  }
  bool request_refresh(int) override { return true; }
  bool close() override { return false; }

  std::function<void()> before_redraw;

 private:
  RuntimeUnderTest& service_;
  std::thread::id ui_thread_;
};

// Where a job's completion is let arrive.
enum class Arrival {
  poll,          // between two snapshot polls
  redraw,        // inside a redraw the runtime asked for (a poll inside a poll)
  send_ending,   // on the send task, right after its file went out, before its result is ready
  send_running,  // on the send task, before its file goes out
};
constexpr int kArrivals = 4;

// The RIP jobs of one round: worker results the test completes at the
// points it chose, in job order.
class HeldJobs {
 public:
  void add(gui::runtime::RuntimeRipJobCompletion completion, Arrival arrival) {
    jobs_.push_back({std::move(completion), arrival, {}});
  }
  std::future<gui::runtime::RuntimeRipJobCompletion> future(std::size_t k) { return jobs_[k].promise.get_future(); }
  std::size_t size() const { return jobs_.size(); }
  // Completes the next job when it is to arrive at `at` (or at any point
  // with `any`); true when one was completed.
  bool release(Arrival at, bool any = false) {
    const std::lock_guard lock(mutex_);
    if (next_ >= jobs_.size() || (!any && jobs_[next_].arrival != at)) return false;
    Job& job = jobs_[next_++];
    job.promise.set_value(job.completion);
    return true;
  }
  bool all_released() const {
    const std::lock_guard lock(mutex_);
    return next_ == jobs_.size();
  }

 private:
  struct Job {
    gui::runtime::RuntimeRipJobCompletion completion;
    Arrival arrival;
    std::promise<gui::runtime::RuntimeRipJobCompletion> promise;
  };
  mutable std::mutex mutex_;
  std::vector<Job> jobs_;
  std::size_t next_ = 0;
};

// The runtime's folders in memory where the system has a memory file
// system: every send rewrites the outputs' state file, flushed to the disk
// each time, and a round of thousands of sends should cost the sends.
class TcpSendStressTest : public TcpSendTest {
 protected:
  void SetUp() override {
    TcpSendTest::SetUp();
    std::error_code error;
    if (!std::filesystem::is_directory("/dev/shm", error)) return;
    std::string name = "/dev/shm/zelvo_send_stress_XXXXXX";
    if (::mkdtemp(name.data()) == nullptr) return;
    memory_home_ = name;
    env_.set("ZELVO_CONFIG_HOME", memory_home_.string());
  }
  void TearDown() override {
    TcpSendTest::TearDown();
    std::error_code error;
    if (!memory_home_.empty()) std::filesystem::remove_all(memory_home_, error);
  }
  std::filesystem::path memory_home_;
};

TEST_F(TcpSendStressTest, EveryRowEndsInTheStateOfItsOwnSendWhereverTheCompletionsArrive) {
  // The sanitizers see a race in any round whose accesses it takes, not only
  // in the one that ends wrong; under them each send costs some fifty times
  // its plain time, so they run a quarter of the rounds (all four arrival
  // points first, then mixed ones, as in the plain build).
#ifdef ZELVO_SANITIZED
  constexpr int kRounds = 50;
#else
  constexpr int kRounds = 200;
#endif
  constexpr int kJobs = 10;
  // The current round's jobs, reached by the sender's hooks on the send task.
  std::mutex round_mutex;
  std::shared_ptr<HeldJobs> held;
  const auto current = [&] {
    const std::lock_guard lock(round_mutex);
    return held;
  };
  gui::runtime::TcpDeliveryOperations ops;
  ops.send_file = [&current, real = quick_sender(20s)](const std::string& path,
                                                        const gui::runtime::TcpOutputEndpoint& endpoint,
                                                        const gui::runtime::TcpOutputProgressCallback& progress,
                                                        const gui::runtime::TcpOutputCancelCheck& cancelled,
                                                        const gui::runtime::TcpOutputDiagnosticSink& diagnostics) {
    const auto jobs = current();
    if (jobs) jobs->release(Arrival::send_running);
    real(path, endpoint, progress, cancelled, diagnostics);
    if (jobs) jobs->release(Arrival::send_ending);
  };
  install_delivery(std::move(ops));
  const auto service = make_service(0);
  service->settings().update_rip_settings([&](RipSettings& s) { s.output_tcp_auto_send = true; });
  const auto link = std::make_shared<RedrawingLink>(*service);
  qtui::install_main_window_link(link);
  struct Unlink {
    const qtui::MainWindowLink* link;
    ~Unlink() { qtui::remove_main_window_link(link); }
  } unlink{link.get()};

  std::mt19937 random(129);
  std::map<Arrival, int> arrivals_seen;
  for (int round = 0; round < kRounds && !HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    FakePrinterController controller;
    service->settings().update_rip_settings([&](RipSettings& s) { s.output_tcp_port = controller.port(); });
    auto jobs = std::make_shared<HeldJobs>();
    std::map<std::string, std::string> bytes_of;  // job title -> file bytes
    for (int k = 0; k < kJobs; ++k) {
      const std::string title = "R" + std::to_string(round) + "J" + std::to_string(k);
      // The first rounds put every job at one point; later ones mix them.
      const auto arrival = static_cast<Arrival>(round < kArrivals ? round : static_cast<int>(random() % kArrivals));
      ++arrivals_seen[arrival];
      const std::string path = write_print_file(title + ".prt", 1200 + static_cast<std::size_t>(k) * 97);
      bytes_of[title] = read_text(path);
      gui::runtime::RuntimeRipJobCompletion done;
      done.job_number = service->row_numbers().take();
      done.queue_row_id = "queue:held:" + std::to_string(k);
      done.title = title;
      done.ok = true;
      done.sendable = true;
      done.auto_send = true;
      done.output_paths = {path};
      jobs->add(std::move(done), arrival);
    }
    for (std::size_t k = 0; k < jobs->size(); ++k) {
      gui::runtime::ActiveRipJob job;
      job.job_number = service->row_numbers().take();
      job.queue_row_id = "queue:held:" + std::to_string(k);
      job.title = "R" + std::to_string(round) + "J" + std::to_string(k);
      job.cancel = std::make_shared<std::atomic<bool>>(false);
      job.progress = std::make_shared<std::atomic<int>>(50);
      job.result = jobs->future(k);
      service->rip_jobs().add_running(std::move(job));
    }
    {
      const std::lock_guard lock(round_mutex);
      held = jobs;
    }
    link->before_redraw = [jobs] { jobs->release(Arrival::redraw); };

    const auto deadline = std::chrono::steady_clock::now() + 20s;
    bool idle = false;
    while (std::chrono::steady_clock::now() < deadline) {
      jobs->release(Arrival::poll);
      (void)service->snapshot();
      const bool sending = service->rip_outputs().send_in_slot();
      const bool queued = !service->rip_outputs().send_queue().empty();
      if (jobs->all_released() && service->rip_jobs().running().empty() && !sending && !queued) {
        idle = true;
        break;
      }
      // Nothing will let the next job arrive: it arrives now.
      if (!sending && !queued) jobs->release(Arrival::poll, true);
      if (sending) (void)service->rip_outputs().wait_for_send(std::chrono::steady_clock::now() + 2ms);
    }
    link->before_redraw = nullptr;
    {
      const std::lock_guard lock(round_mutex);
      held.reset();
    }
    ASSERT_TRUE(idle) << "the round's sends did not end";

    // Each output's row against what the listener received.
    const std::vector<std::string> received = controller.connection_bytes();
    std::vector<std::string> ids;
    for (const auto& output : service->rip_outputs().rows()) {
      SCOPED_TRACE(output.title);
      ids.push_back(output.id);
      EXPECT_EQ(output.status, "Sent");
      EXPECT_EQ(output.progress_percent, 100);
      EXPECT_FALSE(output.in_progress);
      const auto expected = bytes_of.find(output.title);
      ASSERT_NE(expected, bytes_of.end());
      EXPECT_EQ(std::count(received.begin(), received.end(), expected->second), 1);
    }
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(kJobs));
    EXPECT_EQ(received.size(), static_cast<std::size_t>(kJobs));
    remove_rip_outputs(*service, ids);
    std::filesystem::remove_all(files_);
    std::filesystem::create_directories(files_);
  }
  for (int a = 0; a < kArrivals; ++a) EXPECT_GT(arrivals_seen[static_cast<Arrival>(a)], 0) << a;
}

}  // namespace
}  // namespace qor::test
