#pragma once

// The path imports in flight, oldest first: each prepares its pages on a task
// started through the workspace's preview task launcher, and the snapshot
// poll then adds its rows a bounded batch at a time (path_import.cpp). A later
// import waits behind the ones before it, so rows keep the order in which
// they were asked for.
//
// UI thread only: the service's thread builds it, calls it and destroys it.
// A preparing task gets its groups by value and touches files only; its slot
// waits for it when the import goes, as the futures of std::async do, so the
// launcher that started it must outlive this area.

#include "gui/runtime/workspace/path_import_jobs.h"
#include "gui/runtime/workspace/previews/preview_task_launcher.h"

#include <deque>
#include <string>
#include <vector>

namespace qor::gui::runtime {

class PathImports {
 public:
  PathImports() = default;
  PathImports(const PathImports&) = delete;
  PathImports& operator=(const PathImports&) = delete;
  ~PathImports() = default;

  // Imports still preparing pages or adding rows.
  bool pending() const { return !jobs_.empty(); }
  // Queues an import of the groups behind the ones in flight and starts the
  // preparation of its pages through `launcher`.
  void start(std::vector<PathImportGroup> groups, bool pdf_auto_nest_pages, std::string accepted_message,
             const PreviewTaskLauncher& launcher);
  // The oldest import once its pages are prepared, for the poll to add its
  // rows and move its cursor; null while it prepares or when none is in
  // flight. A preparation that failed (it threw, or its task was dropped)
  // leaves the import with no groups and the failure said.
  PathImportJob* ready_front();
  // The oldest import, its rows all added (or failed), leaves; its task has
  // ended, so this waits for nothing.
  void finish_front();

 private:
  std::deque<PathImportJob> jobs_;
};

}  // namespace qor::gui::runtime
