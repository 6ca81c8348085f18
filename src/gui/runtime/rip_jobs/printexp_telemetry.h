#pragma once

// The telemetry line of one capture verification after a printer send.

#include "gui/runtime/rip_jobs/rip_job_records.h"

#include <cstdint>
#include <string>

namespace qor::gui::runtime {

// "event=printexp_capture_verify result=… reason=… … endpoint=… source=…
// session=…", then " receive_total=" and " saved_total=" only when the
// verification has them. `file_index` counts from 0 and is written from 1.
// Safe from the send worker: the line is one append.
void log_printexp_capture_verify_event(const PrintExpCaptureVerification& verification, std::uint64_t file_index,
                                       std::uint64_t file_count, const std::string& endpoint);

}  // namespace qor::gui::runtime
