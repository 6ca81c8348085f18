#pragma once

// The plain values the runtime's background work shares across its areas:
// the clock of due times, the cancel flag of a task, the hook every nest
// build of a row passes and the AI-pack download plan. Each area keeps its
// own tasks' records beside its code (workspace/workspace_task_records.h,
// rip_jobs/rip_job_records.h) and includes this one.

#include "nesting/vector/nest_build.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace qor::gui::runtime {

using SteadyTime = std::chrono::steady_clock::time_point;
using SharedFlag = std::shared_ptr<std::atomic<bool>>;

// A nest build of one preparation row (workspace/workspace_task_records.h).
struct RowNestBuildRequest;

// Sees each nest build of a row on the thread that ran it: the request, and
// the result before the runtime uses it. Empty in the program; tests count,
// hold or reshape builds through it.
using NestBuildHook = std::function<void(const RowNestBuildRequest&, NestBuildResult&)>;

// The AI-pack download plan of the install worker.
struct AiPackDownloadPlan {
  std::string download_url;
  std::string fallback_url;
  std::string destination_path;
  std::string source_label = "primary";  // "rf_fallback" when retried from the mirror
  std::string fallback_label = "rf_fallback";
  std::function<void(const std::string&, std::uint64_t, std::uint64_t, double)> progress;
  std::function<bool()> cancel;
};

}  // namespace qor::gui::runtime
