#pragma once

// Whether PrintExp captured the file just sent: the capture folder is
// searched in passes with a wait between them, the best capture compared
// byte for byte and the sizes cross-checked with the receive log. Blocks
// for its passes; never throws for file-system problems and changes nothing
// on disk.

#include "gui/runtime/rip_jobs/delivery/printexp_records.h"

#include <chrono>
#include <functional>
#include <string>

namespace qor::gui::runtime {

// How the passes wait; the program waits on the steady clock, tests count.
using PrintExpWait = std::function<void(std::chrono::milliseconds)>;

PrintExpCaptureVerification verify_printexp_capture(const std::string& sent_path,
                                                    const PrintExpCaptureOptions& options);
PrintExpCaptureVerification verify_printexp_capture(const std::string& sent_path,
                                                    const PrintExpCaptureOptions& options, const PrintExpWait& wait);

}  // namespace qor::gui::runtime
