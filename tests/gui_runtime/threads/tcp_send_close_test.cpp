// The runtime's teardown while a send runs to a printer on 127.0.0.1 that
// has stopped reading, with a second send queued behind it: both are
// cancelled, the running one stops, and the next start lists both outputs
// "Ready" for a resend.
#include "gui/runtime/rip_jobs/rip_outputs.h"
#include "tcp_send_fixture.h"

#include <gtest/gtest.h>

#include <future>

namespace qor::test {
namespace {

using namespace std::chrono_literals;

TEST_F(TcpSendTest, TheTeardownCancelsTheRunningAndTheQueuedSendAndKeepsTheirOutputs) {
  // A printer that stays silent fails the send only after ten minutes.
  install_quick_sender(600s);
  // Made before the controller, so that a teardown still waiting when the
  // case fails is ended by the controller closing its connections.
  std::future<void> teardown;
  ControllerScript stall;
  stall.ending = ControllerEnding::stall;
  stall.after_bytes = 4096;
  FakePrinterController controller({}, stall, false);
  auto service = make_service(controller.port());
  const auto a = add_output(*service, "A", {{"A.prt", 8u << 20}});
  const auto b = add_output(*service, "B", {{"B.prt", 5000}});
  enqueue_rip_output_for_print(*service, {a.id}, 0);
  enqueue_rip_output_for_print(*service, {b.id}, 0);
  ASSERT_TRUE(controller.wait_for_bytes(0, 4096, 10s));
  ASSERT_EQ(row(*service, b.id).status, "Queued");

  teardown = std::async(std::launch::async, [&service] { service.reset(); });
  ASSERT_EQ(teardown.wait_for(15s), std::future_status::ready) << "the teardown waits for the printer";
  // The send ended with the service, not with the controller.
  EXPECT_TRUE(controller.peer_closed(0, 5s)) << "the sender still holds the connection";
  EXPECT_EQ(controller.connection_count(), 1u) << "the queued send went out at the close";

  const auto restored = make_service(controller.port());
  for (const auto* output : {&a, &b}) {
    SCOPED_TRACE(output->id);
    const auto& kept = row(*restored, output->id);
    EXPECT_EQ(kept.status, "Ready");
    EXPECT_TRUE(kept.sendable);
    EXPECT_EQ(restored->rip_outputs().records().at(output->id).output_paths, output->paths);
  }
}

}  // namespace
}  // namespace qor::test
