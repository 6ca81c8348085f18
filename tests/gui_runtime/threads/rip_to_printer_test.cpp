// One design from the preparation list to the printer with every real part:
// "Send to RIP" on an imported PNG, the pre-RIP guard, the RIP queue and
// worker with the engine, then the operator's send of the finished output
// through the send task and the program's own sender to a fake controller
// on 127.0.0.1.

#include "gui/runtime/rip_jobs/rip_outputs.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/settings_in_force.h"
#include "rip_jobs_fixture.h"
#include "rip_road.h"
#include "runtime_service_fixture.h"

#include "core/file_paths.h"
#include "gui/runtime/rip_jobs/rip_job_operations.h"
#include "gui/runtime/rip_jobs/rip_output_files.h"
#include "gui/runtime/rip_jobs/rip_output_operations.h"
#include "gui/runtime/rip_jobs/tcp_send/printer_send_operations.h"
#include "gui/runtime/runtime_folders.h"
#include "platform/crypto.h"
#include "platform/file_ops.h"
#include "support/fake_printer_controller.h"
#include "support/scoped_env.h"
#include "support/text_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <cstdint>
#include <string>
#include <vector>
#include <filesystem>

namespace qor::test {
namespace {

namespace fs = std::filesystem;
namespace rt = gui::runtime;

class RipToPrinterTest : public RuntimeServiceTest {
 protected:
  // A RIP of one small design to the printer on `service`, without sending.
  static void rip_one_design(RuntimeUnderTest& service, std::uint16_t port) {
    const fs::path designs = make_temp_dir("designs");
    write_design(designs / "logo.png", 200, 40, 90, 150);
    service.settings().update_rip_settings([&](RipSettings& s) {
      s.output_target = "tcp";
      s.output_tcp_host = "127.0.0.1";
      s.output_tcp_port = port;
      s.output_tcp_auto_send = false;
      s.sheet_width_in = 1.0f;  // a small print file
    });
    ASSERT_NO_FATAL_FAILURE(import_and_rip_one_design(service, designs / "logo.png"));
  }
  static std::vector<std::string> temporary_print_files() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(rt::tcp_output_temp_dir())) {
      const std::string name = entry.path().filename().string();
      if (name != rt::TcpOutputFolderUse::kLockFileName) names.push_back(name);
    }
    return names;
  }
};

TEST_F(RipToPrinterTest, ARippedDesignReachesTheControllerByteForByteAndReadsSent) {
  const fs::path designs = make_temp_dir("designs");
  write_design(designs / "logo.png", 200, 40, 90, 150);
  RuntimeUnderTest service;
  FakePrinterController controller;  // ends first: a send stuck on it ends too
  service.settings().update_rip_settings([&](RipSettings& s) {
    s.output_target = "tcp";
    s.output_tcp_host = "127.0.0.1";
    s.output_tcp_port = controller.port();
    s.output_tcp_auto_send = false;
    s.sheet_width_in = 1.0f;  // a small print file
  });

  ASSERT_NO_FATAL_FAILURE(import_and_rip_one_design(service, designs / "logo.png"));
  ASSERT_EQ(service.rip_outputs().records().size(), 1u) << service.runtime_state().status_text();
  const std::string output_id = service.rip_outputs().records().begin()->first;
  const std::vector<std::string> files = service.rip_outputs().records().begin()->second.output_paths;
  ASSERT_EQ(files.size(), 1u);
  const std::string print_file = read_text(files[0]);
  ASSERT_FALSE(print_file.empty());
  // One durable copy in the output's folder, none left in the temporary folder.
  EXPECT_EQ(fs::path(files[0]).parent_path(), rt::rip_output_preview_store_path(output_id));
  EXPECT_EQ(temporary_print_files(), std::vector<std::string>{});
  // The log names the print file where it is kept, not the temporary one it left.
  const auto ripped = service.runtime_state().messages();
  EXPECT_NE(std::find(ripped.begin(), ripped.end(), "[OK] RIP completed: " + normalize_path_text(files[0])),
            ripped.end());
  EXPECT_EQ(controller.connection_count(), 0u);  // nothing goes out before the operator sends
  // The output's preview shows the design, not an empty sheet, though the
  // list had drawn no preview of it before the RIP.
  const auto& sheets = service.rip_outputs().records().begin()->second.preview_sheets;
  ASSERT_EQ(sheets.size(), 1u);
  ASSERT_EQ(sheets[0].items.size(), 1u);
  EXPECT_TRUE(qtui::preview_image_is_valid(sheets[0].items[0].thumbnail_image));

  enqueue_rip_output_for_print(service, {output_id}, 0);
  ASSERT_TRUE(poll_snapshots_until(service, [&] {
    return !service.rip_outputs().send_in_slot() && service.rip_outputs().send_queue().empty();
  }));

  ASSERT_EQ(controller.connection_count(), 1u);
  EXPECT_EQ(sha256_hex(controller.connection_bytes()[0]), sha256_hex(print_file));
  const qtui::QueueRow* sent = service.rip_outputs().find_row(output_id);
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(sent->status, "Sent");
  EXPECT_EQ(sent->progress_percent, 100);
  EXPECT_EQ(service.runtime_state().status_text(), "RIP output sent to printer.");
  const auto messages = service.runtime_state().messages();
  EXPECT_NE(std::find(messages.begin(), messages.end(),
                      "[OK] RIP output sent to printer: " + controller.endpoint_text() + " (" + sent->title + ")"),
            messages.end());
}

// The disk under the settings folder fills up while the finished print file
// is copied there: the RIP does not read "RIP completed.", the window says
// that the output was not kept and why, no partial copy stays, and the
// output keeps the temporary print file, which is sent whole.
TEST_F(RipToPrinterTest, AnOutputThatCannotBeKeptIsReportedAndStillSendsWhole) {
  RuntimeUnderTest service;
  FakePrinterController controller;
  ScopedFileCopySeam full(FileCopySeam{[](int, const void*, std::size_t) { return -long{ENOSPC}; }});
  rip_one_design(service, controller.port());
  ASSERT_EQ(service.rip_outputs().records().size(), 1u) << service.runtime_state().status_text();
  const auto& [output_id, record] = *service.rip_outputs().records().begin();
  ASSERT_EQ(record.output_paths.size(), 1u);
  const std::string temporary = record.output_paths[0];
  EXPECT_EQ(fs::path(temporary).parent_path(), rt::tcp_output_temp_dir());
  EXPECT_EQ(service.runtime_state().status_text(), "RIP output not kept: logo.png.");
  const auto messages = service.runtime_state().messages();
  EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const std::string& m) {
    return m.rfind("[WARN] RIP output logo.png was not kept for the printer: ", 0) == 0 &&
           m.find("No space left on device") != std::string::npos;
  }));
  EXPECT_EQ(service.runtime_state().notice.code, "product_gui_runtime.rip_output_not_kept");
  for (const auto& entry : fs::directory_iterator(rt::rip_output_preview_store_path(output_id))) {
    EXPECT_NE(entry.path().extension(), ".prt") << entry.path();
  }

  const std::string print_file = read_text(temporary);
  enqueue_rip_output_for_print(service, {output_id}, 0);
  ASSERT_TRUE(poll_snapshots_until(service, [&] {
    return !service.rip_outputs().send_in_slot() && service.rip_outputs().send_queue().empty();
  }));
  ASSERT_EQ(controller.connection_count(), 1u);
  EXPECT_EQ(sha256_hex(controller.connection_bytes()[0]), sha256_hex(print_file));
}

// A printer-bound job of four sheets whose sheets 2 and 4 fail: sheets 1
// and 3 become an output like any other, named by their sheet numbers and
// saying which sheets were written. Automatic sending is on, but a job that
// ended early waits for the operator; the output survives a restart and its
// send delivers exactly the two finished sheets.
TEST_F(RipToPrinterTest, AFailedJobKeepsItsFinishedSheetsAsAnOutputTheOperatorSends) {
  ScopedEnv env;
  env.set("QOR_RIP_PARALLEL_SHEETS", "1");  // every sheet is tried, so 3 runs after 2 fails
  env.set("QOR_RIP_SHEET_THREADS", "2");
  FakePrinterController controller;
  const std::string account = "sheets written: 1, 3 of 4; not written: 2, 4";
  rt::RipJobRunners runners;
  runners.sheet = [](const std::vector<NestingSheet>& sheets, const std::string& output_base,
                     const RipSettings& settings, const IccSettings& icc, const RipJobCallbacks& callbacks,
                     const std::optional<JobSettings>& job) {
    return run_sheet_rip_job_with(sheets, output_base, settings, icc, callbacks, job,
                                  [](StreamRip&, const NestingSheet& sheet, const std::string& path,
                                     const StreamRipOptions&, const RipSettings&) {
                                    if (sheet.sheet_number % 2 == 1) {
                                      throw std::runtime_error("StreamRip: sheet failed");
                                    }
                                    write_text(path, "sheet " + std::to_string(sheet.sheet_number + 1));
                                    return StreamRipOutcome::written;
                                  });
  };
  rt::install_rip_job_runners(runners);
  const auto rows_of = [](const gui::runtime::RuntimeAreas& areas) {
    std::vector<std::string> rows;
    for (const auto& row : areas.rip_outputs().rows()) rows.push_back(row.title + " [" + row.kind + "]");
    return rows;
  };
  const std::vector<std::string> expected_rows = {"T [rip_output_group]", "T sheet 1 [rip_output_child]",
                                                  "T sheet 3 [rip_output_child]"};
  std::string output_id;
  {
    RuntimeUnderTest service;
    service.settings().update_rip_settings([&](RipSettings& s) {
      s.output_target = "tcp";
      s.output_tcp_host = "127.0.0.1";
      s.output_tcp_port = controller.port();
      s.output_tcp_auto_send = true;
    });
    fs::create_directories(rt::tcp_output_temp_dir());
    auto request = sheet_request(service, "nest:1", "T", (rt::tcp_output_temp_dir() / "T").string(), 4);
    request.send_to_printer = true;
    hand_to_guard(service, {request});
    collect_pre_rip_guard_completion(service);
    ASSERT_TRUE(run_until_idle(service));

    ASSERT_EQ(service.runtime_state().queue_rows.size(), 1u);
    EXPECT_EQ(service.runtime_state().queue_rows[0].status, "failed");
    EXPECT_EQ(service.runtime_state().queue_rows[0].detail, "StreamRip: sheet failed (" + account + ")");
    EXPECT_EQ(service.runtime_state().status_text(), "RIP failed: " + account);
    ASSERT_EQ(rows_of(service), expected_rows);
    output_id = service.rip_outputs().rows()[0].id;
    EXPECT_EQ(service.rip_outputs().rows()[0].detail, account);
    EXPECT_TRUE(service.rip_outputs().rows()[0].sendable);
    const auto& record = service.rip_outputs().records().at(output_id);
    ASSERT_EQ(record.output_paths.size(), 2u);
    EXPECT_EQ(read_text(record.output_paths[0]), "sheet 1");
    EXPECT_EQ(read_text(record.output_paths[1]), "sheet 3");
    const auto messages = service.runtime_state().messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "[INFO] RIP of T kept its finished sheets: " + account + " (" +
                            normalize_path_text(record.output_paths[0]) + ", " +
                            normalize_path_text(record.output_paths[1]) +
                            "); they are in RIP Output and are not sent to the printer until you send them"),
              messages.end());
    for (const auto& path : record.output_paths) {
      EXPECT_EQ(fs::path(path).parent_path(), rt::rip_output_preview_store_path(output_id));
    }
    for (const std::string& name : temporary_print_files()) EXPECT_NE(fs::path(name).extension(), ".prt") << name;
    EXPECT_TRUE(service.rip_outputs().send_queue().empty());
    EXPECT_FALSE(service.rip_outputs().send_in_slot());
  }
  EXPECT_EQ(controller.connection_count(), 0u);

  RuntimeUnderTest service;  // the next start reads the list back
  service.settings().update_rip_settings([&](RipSettings& s) {
    s.output_target = "tcp";
    s.output_tcp_host = "127.0.0.1";
    s.output_tcp_port = controller.port();
  });
  (void)refresh_rip_output_send_flags(service, true);
  ASSERT_EQ(rows_of(service), expected_rows);
  EXPECT_EQ(service.rip_outputs().rows()[0].detail, account);
  enqueue_rip_output_for_print(service, {output_id}, 0);
  ASSERT_TRUE(poll_snapshots_until(service, [&] {
    return !service.rip_outputs().send_in_slot() && service.rip_outputs().send_queue().empty();
  }));
  EXPECT_EQ(controller.connection_bytes(), (std::vector<std::string>{"sheet 1", "sheet 3"}));
}

}  // namespace
}  // namespace qor::test
