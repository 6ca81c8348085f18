/*
 * Builds complete sets of the three delivery operations, because calling an empty std::function
 * throws. A caller may fill some, none or all of the members, and the gaps get the real sender and
 * capture check.
 */
#include "gui/runtime/rip_jobs/tcp_send/tcp_delivery_seam.h"

#include "gui/runtime/rip_jobs/delivery/printexp_capture.h"
#include "gui/runtime/rip_jobs/delivery/printexp_verify.h"
#include "gui/runtime/rip_jobs/delivery/tcp_output.h"

#include <utility>

namespace qor::gui::runtime {

TcpDeliveryOperations default_tcp_delivery_operations() {
  TcpDeliveryOperations ops;
  ops.send_file = [](const std::string& path, const TcpOutputEndpoint& endpoint,
                     const TcpOutputProgressCallback& progress, const TcpOutputCancelCheck& cancelled,
                     const TcpOutputDiagnosticSink& diagnostics) {
    tcp_output_send_file(path, endpoint, progress, cancelled, diagnostics);
  };
  ops.snapshot_capture = [](const PrintExpCaptureOptions& options) { return snapshot_printexp_capture(options); };
  ops.verify_capture = [](const std::string& sent_path, const PrintExpCaptureOptions& options) {
    return verify_printexp_capture(sent_path, options);
  };
  return ops;
}

// Each member is tested separately, so a test can script the sender alone and keep both capture
// operations real.
TcpDeliveryOperations completed_tcp_delivery_operations(TcpDeliveryOperations ops) {
  TcpDeliveryOperations defaults = default_tcp_delivery_operations();
  if (!ops.send_file) ops.send_file = std::move(defaults.send_file);
  if (!ops.snapshot_capture) ops.snapshot_capture = std::move(defaults.snapshot_capture);
  if (!ops.verify_capture) ops.verify_capture = std::move(defaults.verify_capture);
  return ops;
}

// Builds a new record and leaves the one passed in unchanged, so other holders of that pointer see
// no difference. A null pointer counts as a record with three empty members.
std::shared_ptr<const TcpDeliveryOperations> completed_tcp_delivery(
    const std::shared_ptr<const TcpDeliveryOperations>& ops) {
  return std::make_shared<const TcpDeliveryOperations>(
      completed_tcp_delivery_operations(ops ? *ops : TcpDeliveryOperations{}));
}

}  // namespace qor::gui::runtime
