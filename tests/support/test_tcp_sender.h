#pragma once

// A stand-in for the TCP sender that the printer send tests bind to the
// delivery seam until the real sender is the seam's default. It keeps the
// sender's contract over POSIX sockets: one connection per file, the file in
// pieces of at most 256 KiB with a progress report after each, the cancel
// check before each piece and each wait, a half-close, then a wait for the
// controller to close or reset with an injectable silence limit, and the
// stages "connect_ok", "send_complete", "half_close_ok", the stage that ended
// the wait and "done". Failures throw texts that begin "TCP output";
// cancellation throws RipCancelledError "TCP output cancelled".

#include "gui/runtime/rip_jobs/tcp_send/tcp_delivery_seam.h"

#include <chrono>
#include <cstddef>
#include <string>

namespace qor::test {

struct TestTcpSenderOptions {
  std::chrono::milliseconds silence_limit{90000};
  std::size_t piece_bytes = 256 * 1024;
};

void test_tcp_output_send_file(const std::string& path, const gui::runtime::TcpOutputEndpoint& endpoint,
                               const gui::runtime::TcpOutputProgressCallback& progress,
                               const gui::runtime::TcpOutputCancelCheck& cancelled,
                               const gui::runtime::TcpOutputDiagnosticSink& diagnostics,
                               const TestTcpSenderOptions& options = {});

gui::runtime::TcpOutputSendFile make_test_tcp_sender(TestTcpSenderOptions options = {});

}  // namespace qor::test
