#pragma once

// A main-window link that counts what the runtime asks of the window.

#include "gui/runtime/main_window_link.h"

#include <mutex>
#include <vector>

namespace qor::test {

class RecordingLink : public qtui::MainWindowLink {
 public:
  void notify_changed() override {
    const std::lock_guard<std::mutex> lock(mutex);
    ++notified;
  }
  bool request_refresh(int delay_ms) override {
    const std::lock_guard<std::mutex> lock(mutex);
    delays.push_back(delay_ms);
    return true;
  }
  bool close() override {
    ++closed;
    return true;
  }

  std::mutex mutex;
  int notified = 0;
  int closed = 0;
  std::vector<int> delays;
};

}  // namespace qor::test
