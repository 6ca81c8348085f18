#pragma once

// How the preview work of the workspace starts its background tasks. Every
// start goes through one launcher, so that tests can put in one that runs a
// task when the test says. Results come back through the typed future of the
// task; what the launcher returns is kept with the task and waited for when
// the task's slot goes, as the futures of std::async are.

#include <functional>
#include <future>
#include <utility>

namespace qor::gui::runtime {

using PreviewTask = std::packaged_task<void()>;
using PreviewTaskLauncher = std::function<std::future<void>(PreviewTask)>;

// Runs every task on a thread of its own: std::async(std::launch::async).
PreviewTaskLauncher async_preview_task_launcher();

// Starts `body` through the launcher; `runner` receives what the launcher
// returned and the result comes back through the returned future.
template <typename Result, typename Body>
std::future<Result> launch_preview_task(const PreviewTaskLauncher& launcher, Body body, std::future<void>& runner) {
  std::packaged_task<Result()> task(std::move(body));
  std::future<Result> result = task.get_future();
  runner = launcher(PreviewTask([task = std::move(task)]() mutable { task(); }));
  return result;
}

}  // namespace qor::gui::runtime
