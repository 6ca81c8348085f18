/*
 * Queues imports whose pages are prepared on a task and hands out the front one once its result is
 * in; later ones wait even if theirs is ready sooner.
 */
#include "gui/runtime/workspace/path_imports.h"

#include <chrono>
#include <exception>
#include <future>
#include <utility>

namespace qor::gui::runtime {

void PathImports::start(std::vector<PathImportGroup> groups, bool pdf_auto_nest_pages, std::string accepted_message,
                        const PreviewTaskLauncher& launcher) {
  PathImportJob job;
  job.pdf_auto_nest_pages = pdf_auto_nest_pages;
  job.accepted_message = std::move(accepted_message);
  job.prepared = launch_preview_task<std::vector<PathImportGroup>>(
      launcher, [groups = std::move(groups)]() mutable { return prepare_path_import_groups(std::move(groups)); },
      job.runner);
  jobs_.push_back(std::move(job));
}

PathImportJob* PathImports::ready_front() {
  if (jobs_.empty()) return nullptr;
  PathImportJob& job = jobs_.front();
  if (job.groups) return &job;
  // A zero wait only asks for the state, so the UI thread is not held up.
  if (job.prepared.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return nullptr;
  try {
    job.groups = job.prepared.get();
  } catch (const std::exception& error) {
    // An empty list marks the job as answered, so later calls return it without touching the spent
    // future.
    job.groups.emplace();
    job.failure = error.what();
  }
  for (const PathImportGroup& group : *job.groups) {
    for (const ImportSourceEntry& source : group.sources) job.pages_total += source.items.size();
  }
  return &job;
}

void PathImports::finish_front() {
  if (!jobs_.empty()) jobs_.pop_front();
}

}  // namespace qor::gui::runtime
