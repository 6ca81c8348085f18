#pragma once

// How the runtime service reaches the RIP jobs, the RIP output list and the
// printer send. DefaultRipJobsSeam is the RIP-jobs code's own implementation;
// tests install others. Each operation carries the RIP-jobs code's own name
// and arguments, with the service passed in.

#include "gui/runtime/command_result.h"
#include "gui/runtime/main_window_snapshot.h"
#include "gui/runtime/rip_jobs/rip_job_records.h"
#include "gui/runtime/runtime_task_records.h"
#include "gui/runtime/ui_window_context.h"
#include "settings/job_settings.h"
#include "settings/rip_settings.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qor::gui::runtime {

class ProductQtRuntimeService;

class RipJobsSeam {
 public:
  virtual ~RipJobsSeam() = default;
  // The file a laid-out row is ripped from: its processed source when its
  // effects call for one, else the plain source; `error` set when it cannot be had.
  virtual ResolvedRipSource prepare_processed_rip_source(ProductQtRuntimeService& service,
                                                         const qtui::PreparationRow& row,
                                                         const RuntimeFilePreviewMeta& meta) = 0;
};

// The real RIP source preparation; tests put in one that fails.
class DefaultRipJobsSeam : public RipJobsSeam {
 public:
  // The service's own (rip_jobs/processed_rip_source.cpp).
  ResolvedRipSource prepare_processed_rip_source(ProductQtRuntimeService& service, const qtui::PreparationRow& row,
                                                 const RuntimeFilePreviewMeta& meta) override;
};

}  // namespace qor::gui::runtime
