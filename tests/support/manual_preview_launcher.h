#pragma once

// A preview task launcher that keeps every task it is given and runs one only
// when the caller says, so that a test (or a benchmark) decides when preview
// work starts and finishes. Tasks never run are dropped with the launcher;
// their futures then report a broken promise, as a lost task would.

#include "gui/runtime/workspace/previews/preview_task_launcher.h"

#include <cstddef>
#include <future>
#include <vector>

namespace qor::test {

class ManualPreviewLauncher {
 public:
  // The launcher to install; it refers to this object, which must outlive it.
  gui::runtime::PreviewTaskLauncher launcher() {
    return [this](gui::runtime::PreviewTask task) {
      tasks.push_back(std::move(task));
      return std::future<void>{};
    };
  }
  void run(std::size_t i) { tasks.at(i)(); }
  // Runs every task not run by run_all before.
  void run_all() {
    for (std::size_t i = ran_; i < tasks.size(); ++i) tasks[i]();
    ran_ = tasks.size();
  }
  void clear() {
    tasks.clear();
    ran_ = 0;
  }

  std::vector<gui::runtime::PreviewTask> tasks;

 private:
  std::size_t ran_ = 0;
};

}  // namespace qor::test
