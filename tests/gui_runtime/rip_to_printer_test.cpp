// One design from the preparation list to the printer with every real part:
// "Send to RIP" on an imported PNG, the pre-RIP guard, the RIP queue and
// worker with the engine, then the operator's send of the finished output
// through the send task and the program's own sender to a fake controller
// on 127.0.0.1.

#include "rip_road.h"
#include "runtime_service_fixture.h"

#include "platform/crypto.h"
#include "support/fake_printer_controller.h"
#include "support/text_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace qor::test {
namespace {

namespace fs = std::filesystem;
namespace rt = gui::runtime;

class RipToPrinterTest : public RuntimeServiceTest {};

TEST_F(RipToPrinterTest, ARippedDesignReachesTheControllerByteForByteAndReadsSent) {
  const fs::path designs = make_temp_dir("designs");
  write_design(designs / "logo.png", 200, 40, 90, 150);
  rt::ProductQtRuntimeService service;
  FakePrinterController controller;  // ends first: a send stuck on it ends too
  service.rip_settings.output_target = "tcp";
  service.rip_settings.output_tcp_host = "127.0.0.1";
  service.rip_settings.output_tcp_port = controller.port();
  service.rip_settings.output_tcp_auto_send = false;
  service.rip_settings.sheet_width_in = 1.0f;  // a small print file

  ASSERT_EQ(service.import_paths({(designs / "logo.png").string()}, {}).status, 0);
  ASSERT_EQ(service.preparation_rows.size(), 1u);
  const qtui::PreparationRow row = service.preparation_rows[0];
  ASSERT_TRUE(poll_snapshots_until(service, [&] {
    const auto* meta = service.find_row_file_meta(row);
    return meta != nullptr && meta->valid;
  }));

  const auto started = service.start_rip_for_selection({row.id}, {});
  ASSERT_EQ(started.status, 0) << started.message;
  ASSERT_TRUE(poll_snapshots_until(service, [&] {
    return !service.pre_rip_guard.result.valid() && service.pre_rip_guard.requests.empty() &&
           service.rip_queue.empty() && service.active_rip_jobs.empty();
  }));
  ASSERT_EQ(service.rip_outputs.size(), 1u) << service.runtime_state.status_text();
  const std::string output_id = service.rip_outputs.begin()->first;
  const std::vector<std::string> files = service.rip_outputs.begin()->second.output_paths;
  ASSERT_EQ(files.size(), 1u);
  const std::string print_file = read_text(files[0]);
  ASSERT_FALSE(print_file.empty());
  EXPECT_EQ(controller.connection_count(), 0u);  // nothing goes out before the operator sends

  service.enqueue_rip_output_for_print({output_id}, 0);
  ASSERT_TRUE(poll_snapshots_until(service, [&] {
    return !service.tcp_send.completion.valid() && service.tcp_send_queue.empty();
  }));

  ASSERT_EQ(controller.connection_count(), 1u);
  EXPECT_EQ(sha256_hex(controller.connection_bytes()[0]), sha256_hex(print_file));
  const qtui::QueueRow* sent = service.find_rip_output_record(output_id);
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(sent->status, "Sent");
  EXPECT_EQ(sent->progress_percent, 100);
  EXPECT_EQ(service.runtime_state.status_text(), "RIP output sent to printer.");
  const auto messages = service.runtime_state.messages();
  EXPECT_NE(std::find(messages.begin(), messages.end(), "[OK] RIP output sent to printer: " + controller.endpoint_text()),
            messages.end());
}

}  // namespace
}  // namespace qor::test
