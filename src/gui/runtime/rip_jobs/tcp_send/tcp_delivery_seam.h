#pragma once

// How the printer send reaches the TCP sender and the check of what the
// printer's receiving software saved. One function object per operation,
// installed once at program start with the other runtime seams; the defaults
// stand in until the sender and the check are built in, and they never
// report a success they did not have.

#include "gui/runtime/rip_jobs/rip_job_records.h"
#include "gui/runtime/runtime_task_records.h"

#include <functional>
#include <string>

namespace qor::gui::runtime {

using TcpOutputProgressCallback = std::function<void(const TcpOutputProgress&)>;
using TcpOutputCancelCheck = std::function<bool()>;
using TcpOutputDiagnosticSink = std::function<void(const TcpOutputDiagnostic&)>;

// Sends one print file over one connection and returns once the controller
// closed or reset it, or stayed silent too long. Throws RipCancelledError
// "TCP output cancelled" when the cancel check answers true, and an exception
// whose text begins "TCP output" on any failure.
using TcpOutputSendFile =
    std::function<void(const std::string& path, const TcpOutputEndpoint& endpoint,
                       const TcpOutputProgressCallback& progress, const TcpOutputCancelCheck& cancelled,
                       const TcpOutputDiagnosticSink& diagnostics)>;
// Never throws for a missing or invalid folder.
using PrintExpSnapshotCapture = std::function<PrintExpCaptureSnapshot(const PrintExpCaptureOptions& options)>;
using PrintExpVerifyCapture =
    std::function<PrintExpCaptureVerification(const std::string& sent_path, const PrintExpCaptureOptions& options)>;

struct TcpDeliveryOperations {
  TcpOutputSendFile send_file;
  PrintExpSnapshotCapture snapshot_capture;
  PrintExpVerifyCapture verify_capture;
};

inline constexpr const char* kTcpDeliveryUnavailable = "TCP output: printer delivery is not available in this build";
inline constexpr const char* kPrintExpCheckUnavailable = "printexp_check_unavailable";

// Every operation set: the sender throws std::runtime_error
// kTcpDeliveryUnavailable; a snapshot answers {options' enabled flag, ok
// false, kPrintExpCheckUnavailable}; a verification {enabled, not ok,
// result kPrintExpCheckUnavailable}.
TcpDeliveryOperations default_tcp_delivery_operations();

// Each empty operation of `ops` replaced by its default.
TcpDeliveryOperations completed_tcp_delivery_operations(TcpDeliveryOperations ops);

}  // namespace qor::gui::runtime
