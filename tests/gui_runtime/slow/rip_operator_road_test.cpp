// The operator's road of one RIP job on the runtime alone, with the real
// engine and real files: a folder of designs imported as a nest, its layout
// built for the RIP on two sheets, a request built as "Send to RIP" builds
// it, and the snapshot poll run until the job has completed, into print files
// on disk or, sent automatically, to a fake printer controller on 127.0.0.1.

#include "../rip_road.h"
#include "../runtime_service_fixture.h"
#include "gui/runtime/rip_jobs/rip_jobs.h"
#include "gui/runtime/rip_jobs/rip_outputs.h"
#include "gui/runtime/row_numbers.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/settings_in_force.h"
#include "gui/runtime/workspace/preparation_list.h"

#include "core/file_paths.h"
#include "gui/runtime/rip_jobs/rip_job_operations.h"
#include "gui/runtime/rip_jobs/rip_output_operations.h"
#include "gui/runtime/runtime_folders.h"
#include "gui/runtime/workspace/import_operations.h"
#include "gui/runtime/workspace/row_operations.h"
#include "settings/output_naming.h"
#include "settings/print_modes.h"
#include "support/child_process.h"
#include "support/fake_printer_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <stdexcept>

namespace qor::test {
namespace {

namespace fs = std::filesystem;
namespace rt = gui::runtime;

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class RipOperatorRoadTest : public RuntimeServiceTest {
 protected:
  void SetUp() override {
    RuntimeServiceTest::SetUp();
    designs_ = make_temp_dir("designs");
    write_design(designs_ / "a.png", 220, 30, 30);
    write_design(designs_ / "b.png", 30, 160, 40);
    write_design(designs_ / "c.png", 20, 40, 200);
  }

  // Two one-inch designs side by side fill a row of the sheet, and a sheet
  // holds one row: three designs take two sheets.
  static void short_sheets(RuntimeUnderTest& service) {
    service.settings().update_rip_settings([&](RipSettings& s) {
      s.sheet_width_in = 2.5f;
      s.max_length_in = 1.5f;
      s.nesting_gap_in = 0.25f;
    });
  }

  // Imports the folder, waits until every design's metadata is in and
  // selects the folder's nest; returns the nest's id.
  std::string import_designs(RuntimeUnderTest& service) {
    const auto imported = import_paths(service, {designs_.string()}, {});
    EXPECT_EQ(imported.status, 0) << imported.message;
    const auto nest = std::find_if(service.preparation().rows().begin(), service.preparation().rows().end(),
                                   [](const qtui::PreparationRow& row) { return row.kind == "nest"; });
    if (nest == service.preparation().rows().end()) throw std::runtime_error("the folder gave no nest");
    const std::string nest_id = nest->id;
    const bool probed = poll_snapshots_until(service, [&] {
      std::size_t known = 0;
      for (const auto& row : service.preparation().rows()) {
        const auto* meta = row.kind == "nest_file" ? find_row_file_meta(service, row) : nullptr;
        if (meta != nullptr && meta->valid) ++known;
      }
      return known == 3;
    });
    if (!probed) throw std::runtime_error("the designs' metadata did not arrive");
    const auto selected = set_preparation_selection(service, {nest_id});
    EXPECT_EQ(selected.status, 0) << selected.message;
    return nest_id;
  }

  // The request of a nest row as "Send to RIP" makes it: the layout for the
  // RIP, the next job number, the output base beside the first design (or
  // the printer send's own file), every sheet labelled and counted.
  static rt::RuntimeRipJobRequest nest_request(RuntimeUnderTest& service, const std::string& nest_id) {
    const qtui::PreparationRow* row = find_preparation_row(service, nest_id);
    if (row == nullptr) throw std::runtime_error("no nest row");
    NestBuildResult layout = build_nest_layout_for_rip(service, *row);
    if (!layout.ok || layout.layout.sheets.empty()) throw std::runtime_error("layout: " + layout.message);

    rt::RuntimeRipJobRequest request;
    request.job_number = service.row_numbers().take_pair();
    request.queue_row_id = "queue:" + std::to_string(request.job_number + 1);
    request.row_id = row->id;
    request.title = row->title.empty() ? row->id : row->title;
    request.rip_settings = service.settings().rip_settings();
    request.job_settings = effective_job_settings_for_row(service, *row);
    request.sheet_width_in = std::max(request.job_settings.sheet_width_in, 0.01f);
    request.send_to_printer = output_target_is_tcp(service.settings().rip_settings());
    if (request.send_to_printer)
      request.endpoint = rt::tcp_output_endpoint_from_settings(service.settings().rip_settings());

    std::string reference;
    for (const auto& sheet : layout.layout.sheets) {
      for (const auto& placement : sheet.placements) {
        if (reference.empty() && !placement.source_path.empty()) reference = placement.source_path;
      }
      if (!reference.empty()) break;
    }
    if (request.send_to_printer) {
      request.output_base_path = rt::tcp_output_job_file_path(request.job_number, request.title);
    } else {
      std::string error;
      if (!resolve_job_output_location(reference, sanitize_output_base_name(row->title),
                                       service.settings().rip_settings(), request.output_base_path, &error)) {
        throw std::runtime_error("output base: " + error);
      }
    }
    const auto count = static_cast<std::int32_t>(layout.layout.sheets.size());
    for (std::int32_t i = 0; i < count; ++i) {
      auto& sheet = layout.layout.sheets[static_cast<std::size_t>(i)];
      sheet.label = request.title;
      sheet.sheet_number = i;
      sheet.sheet_count = count;
    }
    request.sheets = std::move(layout.layout.sheets);
    request.preview_sheets = std::move(layout.preview_sheets);
    return request;
  }

  // Hands the request over with a guard that allowed it, as the guard task does.
  static void hand_over(RuntimeUnderTest& service, rt::RuntimeRipJobRequest request) {
    std::promise<rt::PreRipPolicyGuardResult> allowed;
    allowed.set_value(rt::PreRipPolicyGuardResult{});
    std::vector<rt::RuntimeRipJobRequest> held = service.rip_jobs().guard_requests();
    held.push_back(std::move(request));
    service.rip_jobs().begin_guard(std::move(held), service.rip_jobs().guard_window(), allowed.get_future());
  }

  static bool job_ran(RuntimeUnderTest& service) {
    return service.rip_jobs().guard_requests().empty() && service.rip_jobs().idle();
  }

  static void expect_valid_print_file(const std::string& path) {
    const fs::path validator = fs::read_symlink("/proc/self/exe").parent_path() / "zelvo_validate_print_file";
    const ToolResult check = run_tool({validator.string(), path}, {}, std::chrono::seconds(30));
    EXPECT_EQ(check.exit_code, 0) << path << check.out << check.err;
  }

  static bool has_message(const RuntimeUnderTest& service, const std::string& text) {
    const auto messages = service.runtime_state().messages();
    return std::find(messages.begin(), messages.end(), text) != messages.end();
  }

  fs::path designs_;
};

TEST_F(RipOperatorRoadTest, ANestOfThreeDesignsBecomesTwoValidPrintFiles) {
  RuntimeUnderTest service;
  short_sheets(service);
  const std::string nest_id = import_designs(service);
  rt::RuntimeRipJobRequest request = nest_request(service, nest_id);
  ASSERT_EQ(request.sheets.size(), 2u);
  const std::string base = request.output_base_path;
  const std::string ext = print_file_extension(request.job_settings.target());
  hand_over(service, std::move(request));

  ASSERT_TRUE(poll_snapshots_until(service, [&] { return job_ran(service); }));

  const std::vector<std::string> files = {base + "_S1" + ext, base + "_S2" + ext};
  for (const auto& file : files) expect_valid_print_file(file);
  const std::string message = normalize_path_text(files[0]) + " and 1 more file(s)";
  EXPECT_TRUE(has_message(service, "[OK] RIP completed: " + message)) << message;
  EXPECT_EQ(service.runtime_state().status_text(), "RIP completed: " + message);
  EXPECT_TRUE(service.preparation().empty());  // the nest went with its three files
  EXPECT_TRUE(service.runtime_state().queue_rows.empty());
  EXPECT_TRUE(service.rip_jobs().ripping_rows().empty());
  EXPECT_TRUE(service.rip_outputs().records().empty());  // written to the folder, not kept for sending
}

TEST_F(RipOperatorRoadTest, SentToThePrinterTheJobIsOneGroupSentAutomatically) {
  FakePrinterController controller;  // reached by the program's own sender

  RuntimeUnderTest service;
  short_sheets(service);
  service.settings().update_rip_settings([&](RipSettings& s) {
    s.output_target = "tcp";
    s.output_tcp_host = "127.0.0.1";
    s.output_tcp_port = controller.port();
    s.output_tcp_auto_send = true;
  });
  const std::string nest_id = import_designs(service);
  hand_over(service, nest_request(service, nest_id));

  ASSERT_TRUE(poll_snapshots_until(service, [&] { return job_ran(service) && !service.rip_outputs().send_in_slot(); }));

  EXPECT_TRUE(service.preparation().empty());
  // One group of the two sheets' files, queued for sending once and sent.
  std::vector<std::string> groups;
  for (const auto& [id, record] : service.rip_outputs().records()) {
    if (record.record_kind == "rip_output_group") groups.push_back(id);
  }
  ASSERT_EQ(groups.size(), 1u);
  const auto& group = service.rip_outputs().records().at(groups[0]);
  ASSERT_EQ(group.child_ids.size(), 2u);
  ASSERT_EQ(group.output_paths.size(), 2u);
  const auto messages = service.runtime_state().messages();
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "[INFO] TCP/IP auto-send queued."), 1);
  EXPECT_TRUE(service.rip_outputs().send_queue().empty());

  ASSERT_TRUE(controller.wait_for_connections(2, std::chrono::seconds(10)));
  const auto received = controller.connection_bytes();
  ASSERT_EQ(received.size(), 2u);
  for (std::size_t k = 0; k < 2; ++k) {
    expect_valid_print_file(group.output_paths[k]);
    EXPECT_EQ(received[k], file_bytes(group.output_paths[k])) << k;
  }
  // The group's row (its files' rows stay hidden while it is collapsed).
  const qtui::QueueRow* row = service.rip_outputs().find_row(groups[0]);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->status, "Sent");
  EXPECT_TRUE(row->sendable);
  EXPECT_EQ(service.runtime_state().status_text(), "RIP output sent to printer.");
  EXPECT_TRUE(has_message(service, "[OK] RIP output sent to printer: " + controller.endpoint_text() + " (" +
                                       row->title + ")"));
}

}  // namespace
}  // namespace qor::test
