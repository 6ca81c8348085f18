#include "gui/runtime/rip_jobs/tcp_send/tcp_delivery_seam.h"

#include <stdexcept>
#include <utility>

namespace qor::gui::runtime {

TcpDeliveryOperations default_tcp_delivery_operations() {
  TcpDeliveryOperations ops;
  ops.send_file = [](const std::string&, const TcpOutputEndpoint&, const TcpOutputProgressCallback&,
                     const TcpOutputCancelCheck&, const TcpOutputDiagnosticSink&) {
    throw std::runtime_error(kTcpDeliveryUnavailable);
  };
  ops.snapshot_capture = [](const PrintExpCaptureOptions& options) {
    PrintExpCaptureSnapshot snapshot;
    snapshot.enabled = options.enabled;
    snapshot.reason = kPrintExpCheckUnavailable;
    snapshot.location = options.capture_folder;
    return snapshot;
  };
  ops.verify_capture = [](const std::string&, const PrintExpCaptureOptions&) {
    PrintExpCaptureVerification verification;
    verification.enabled = true;
    verification.result = kPrintExpCheckUnavailable;
    return verification;
  };
  return ops;
}

TcpDeliveryOperations completed_tcp_delivery_operations(TcpDeliveryOperations ops) {
  TcpDeliveryOperations defaults = default_tcp_delivery_operations();
  if (!ops.send_file) ops.send_file = std::move(defaults.send_file);
  if (!ops.snapshot_capture) ops.snapshot_capture = std::move(defaults.snapshot_capture);
  if (!ops.verify_capture) ops.verify_capture = std::move(defaults.verify_capture);
  return ops;
}

}  // namespace qor::gui::runtime
