#pragma once

// How the printer send reaches the TCP sender and the check of what the
// printer's receiving software saved. One function object per operation,
// installed once at program start with the other runtime seams; the defaults
// are the real sender and check, and tests replace them with scripted ones.

#include "gui/runtime/rip_jobs/rip_job_records.h"

#include <functional>
#include <memory>
#include <string>

namespace qor::gui::runtime {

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

// tcp_output_send_file, snapshot_printexp_capture and verify_printexp_capture.
TcpDeliveryOperations default_tcp_delivery_operations();

// Each empty operation of `ops` replaced by its default.
TcpDeliveryOperations completed_tcp_delivery_operations(TcpDeliveryOperations ops);
// The same for the delivery of the installed seams (null: every default),
// which the service fills so when it takes its copy of them.
std::shared_ptr<const TcpDeliveryOperations> completed_tcp_delivery(
    const std::shared_ptr<const TcpDeliveryOperations>& ops);

}  // namespace qor::gui::runtime
