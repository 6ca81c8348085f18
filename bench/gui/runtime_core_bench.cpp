// Runtime core costs beside plain baselines measured in the same run:
//  - telemetry lines through append_runtime_trace_line (resolve, open, one
//    write, close per line) against write() of the same lines to one
//    descriptor kept open with O_APPEND;
//  - push_message with its event publish from four threads against a plain
//    mutex-and-deque push of the same messages.
// Prints "name value unit" lines.
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/runtime_telemetry.h"

#include "../support/best_seconds.h"
#include "../support/temp_folder.h"

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Enough lines to spread the baseline's single open and close thinly: each run writes 2000 lines
// per descriptor.
constexpr int kLines = 2000;
constexpr int kThreads = 4;
constexpr int kMessagesPerThread = 20000;

std::string event_text(int i) {
  return "event=preview_task_done row=file:" + std::to_string(i) + " ms=12 decode_ms=7 queue_depth=3";
}

// Each thread gets its own copy of body and its index t. All are joined before the return, so a
// timing covers the finished work and whatever body captures by reference outlives the threads.
void run_threads(const std::function<void(int)>& body) {
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(body, t);
  for (auto& thread : threads) thread.join();
}

}  // namespace

int main() {
  const std::string dir = qor::bench::make_bench_folder("zelvo_runtime_bench");
  ::setenv("ZELVO_CONFIG_HOME", dir.c_str(), 1);

  std::vector<std::string> texts;
  for (int i = 0; i < kLines; ++i) texts.push_back(event_text(i));

  const double trace = qor::bench::best_seconds(3, [&] {
    for (const auto& text : texts) qor::gui::runtime::append_runtime_trace_line(text);
  });
  const std::string raw_path = dir + "/raw.log";
  const double raw = qor::bench::best_seconds(3, [&] {
    // Without O_TRUNC the file keeps growing over the three runs, to 6000 lines, so each run
    // appends as a log does.
    const int fd = ::open(raw_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) std::abort();
    for (const auto& text : texts) {
      // The newline is part of the string, so each line costs one write call. The fixed time stamp
      // keeps clock reads out of the baseline.
      const std::string line = "ts_ms=1700000000000 source=runtime " + text + "\n";
      if (::write(fd, line.data(), line.size()) < 0) std::abort();
    }
    ::close(fd);
  });

  const double hub = qor::bench::best_seconds(3, [&] {
    // A fresh state for each run, so no run starts with the messages of the one before.
    qor::gui::runtime::ProductGuiRuntimeState state;
    run_threads([&](int t) {
      for (int i = 0; i < kMessagesPerThread; ++i) state.push_message("[INFO] worker " + std::to_string(t));
    });
  });
  const double plain = qor::bench::best_seconds(3, [&] {
    std::mutex mutex;
    std::deque<std::string> ring;
    run_threads([&](int t) {
      for (int i = 0; i < kMessagesPerThread; ++i) {
        // Built before the lock is taken, so the threads contend just for the push and the trim.
        // The trim holds the ring at 800 entries: of the 80000 messages in a run, 79200 are popped
        // again.
        std::string message = "[INFO] worker " + std::to_string(t);
        const std::lock_guard<std::mutex> lock(mutex);
        ring.push_back(std::move(message));
        while (ring.size() > 800) ring.pop_front();
      }
    });
  });

  const double messages = static_cast<double>(kThreads) * kMessagesPerThread;
  // Rates divide work by seconds, but the ratios divide times, so above 1 means the runtime is
  // slower: 0.02 s against 0.002 s prints 100000 and 1000000 lines/s and a ratio of 10.0.
  std::printf("runtime_trace_line %.0f lines/s\n", kLines / trace);
  std::printf("open_fd_append_write %.0f lines/s\n", kLines / raw);
  std::printf("runtime_trace_line_ratio %.1f x\n", trace / raw);
  std::printf("state_push_message_4_threads %.0f messages/s\n", messages / hub);
  std::printf("mutex_deque_push_4_threads %.0f messages/s\n", messages / plain);
  std::printf("state_push_message_ratio %.1f x\n", hub / plain);

  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
