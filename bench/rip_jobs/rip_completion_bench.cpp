// The completion poll with 8 running jobs and 200 waiting requests: every
// poll relays each job's progress (which moves on every poll, so rows change
// and progress lines are logged) and applies nothing, since no worker ends.
// Prints the time per poll (aim: under 1 ms), the longest single poll and
// how many polls took over 1 ms; a poll never waits for a worker.
#include "gui/runtime/product_runtime_service.h"
#include "gui/runtime/rip_jobs/rip_job_operations.h"
#include "gui/runtime/update/runtime_update_client.h"

#include "../support/metric_line.h"
#include "../support/temp_folder.h"
#include "core/logger.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

int main() {
  qor::gui::runtime::install_runtime_update_client();  // as the program does at start
  using namespace qor::gui::runtime;
  qor::Logger::instance().add_sink([](qor::LogLevel, const std::string&) {});
  const std::string folder = qor::bench::make_bench_folder("zelvo_rip_completion_bench");
  ::setenv("ZELVO_CONFIG_HOME", folder.c_str(), 1);
  ::setenv("ZELVO_CACHE_HOME", folder.c_str(), 1);
  {
    ProductQtRuntimeService service;
    std::vector<std::promise<RuntimeRipJobCompletion>> workers(8);  // never fulfilled while measured
    for (std::size_t i = 0; i < workers.size(); ++i) {
      ActiveRipJob job;
      job.queue_row_id = "queue:" + std::to_string(2 * i + 2);
      job.title = "Running " + std::to_string(i);
      job.cancel = std::make_shared<std::atomic<bool>>(false);
      job.progress = std::make_shared<std::atomic<int>>(0);
      job.status_mutex = std::make_shared<std::mutex>();
      job.status = std::make_shared<std::string>("Starting RIP...");
      job.result = workers[i].get_future();
      qor::qtui::QueueRow row;
      row.id = job.queue_row_id;
      row.title = job.title;
      row.status = "running";
      service.runtime_state().queue_rows.push_back(row);
      service.rip_jobs().add_running(std::move(job));
    }
    for (int i = 0; i < 200; ++i) {
      RuntimeRipJobRequest request;
      request.queue_row_id = "queue:" + std::to_string(1000 + i);
      request.title = "Waiting " + std::to_string(i);
      service.rip_jobs().enqueue(request);
      qor::qtui::QueueRow row;
      row.id = request.queue_row_id;
      row.title = request.title;
      row.status = "queued";
      service.runtime_state().queue_rows.push_back(row);
    }

    constexpr int kPolls = 20000;
    double longest = 0.0;
    double total = 0.0;
    int over_ms = 0;
    for (int poll = 0; poll < kPolls; ++poll) {
      for (const auto& [key, job] : service.rip_jobs().running()) {
        job.progress->store(poll % 101);
        std::lock_guard lock(*job.status_mutex);
        *job.status = "Sheet 1/1 step " + std::to_string(poll / 7);
      }
      const auto p0 = std::chrono::steady_clock::now();
      apply_rip_completion(service);
      const double one = std::chrono::duration<double>(std::chrono::steady_clock::now() - p0).count();
      total += one;
      longest = std::max(longest, one);
      if (one > 1e-3) ++over_ms;
    }
    qor::bench::print_metric("rip_completion_poll_8_running_200_waiting_us", total / kPolls * 1e6, "us");
    qor::bench::print_metric("rip_completion_longest_poll_us", longest * 1e6, "us");
    // A machine shared with other work preempts a poll now and then.
    qor::bench::print_metric("rip_completion_polls_over_1ms", over_ms, "polls");
    for (auto& worker : workers) worker.set_value(RuntimeRipJobCompletion{});
    service.rip_jobs().drop_all_running();
    (void)service.rip_jobs().take_all_waiting();
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return 0;
}
