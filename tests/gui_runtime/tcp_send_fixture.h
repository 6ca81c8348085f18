#pragma once

// The printer send over real sockets: a runtime service whose output
// endpoint is a fake controller on 127.0.0.1, the program's sender bound to
// the delivery seam with short waits, a diagnostics link that records
// reports, and RIP outputs written into the records and rows directly.

#include "gui/runtime/rip_jobs/rip_outputs.h"
#include "gui/runtime/row_numbers.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/settings_in_force.h"
#include "runtime_service_fixture.h"

#include "gui/runtime/rip_jobs/delivery/tcp_output.h"
#include "gui/runtime/rip_jobs/rip_output_operations.h"
#include "gui/runtime/rip_jobs/tcp_send/printer_send_operations.h"
#include "gui/runtime/rip_jobs/tcp_send/tcp_delivery_seam.h"
#include "gui/runtime/runtime_telemetry.h"
#include "support/fake_printer_controller.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qor::test {

class RecordingDiagnosticsLink : public gui::runtime::DiagnosticsLink {
 public:
  void set_ui_state_snapshot(gui::runtime::UiStatePairs) override {}
  void clear_ui_state_snapshot() override {}
  void queue_diagnostics_report(const DiagnosticsReportRequest& report) override {
    const std::lock_guard lock(mutex);
    reports.push_back(report);
  }
  std::mutex mutex;
  std::vector<DiagnosticsReportRequest> reports;
};

// A group record with one child per file, or a standalone output for one file.
struct SendableOutput {
  std::string id;
  std::vector<std::string> child_ids;
  std::vector<std::string> paths;
};

class TcpSendTest : public RuntimeServiceTest {
 protected:
  void SetUp() override {
    RuntimeServiceTest::SetUp();
    std::filesystem::remove(gui::runtime::runtime_perf_telemetry_log_path());
    files_ = make_temp_dir("print_files");
  }

  // Installs the seams; an empty sender keeps the program's own.
  void install_delivery(gui::runtime::TcpDeliveryOperations ops) {
    gui::runtime::RuntimeSeams seams;
    seams.diagnostics = diagnostics_;
    seams.tcp_delivery = std::make_shared<const gui::runtime::TcpDeliveryOperations>(std::move(ops));
    gui::runtime::install_runtime_seams(std::move(seams));
  }
  // The program's sender with waits short enough for a test: each wait on
  // the socket lasts 10 ms, so a cancel is seen at once, and a controller
  // that stays silent after the file ends the wait after `silence_limit`, as
  // one that stops taking bytes of the file fails the send after it.
  static gui::runtime::TcpOutputSendFile quick_sender(std::chrono::milliseconds silence_limit) {
    constexpr std::chrono::milliseconds step{10};
    gui::runtime::TcpOutputSendSeams seams;
    seams.timing.send_timeout = step;
    seams.timing.response_wait = step;
    seams.timing.silent_waits = static_cast<std::uint32_t>(std::max<std::int64_t>(1, silence_limit / step));
    seams.timing.stall_limit = silence_limit;
    return [seams](const std::string& path, const gui::runtime::TcpOutputEndpoint& endpoint,
                   const gui::runtime::TcpOutputProgressCallback& progress,
                   const gui::runtime::TcpOutputCancelCheck& cancelled,
                   const gui::runtime::TcpOutputDiagnosticSink& diagnostics) {
      gui::runtime::tcp_output_send_file(path, endpoint, progress, cancelled, diagnostics, seams);
    };
  }
  void install_quick_sender(std::chrono::milliseconds silence_limit = std::chrono::seconds(20)) {
    gui::runtime::TcpDeliveryOperations ops;
    ops.send_file = quick_sender(silence_limit);
    install_delivery(std::move(ops));
  }

  std::unique_ptr<RuntimeUnderTest> make_service(std::uint16_t port) {
    auto service = std::make_unique<RuntimeUnderTest>();
    service->settings().update_rip_settings([&](RipSettings& s) {
      s.output_target = "tcp";
      s.output_tcp_host = "127.0.0.1";
      s.output_tcp_port = port;
    });
    // Cases that wait on the controller without polling lose no more than
    // this per file to the wait for the connection's record.
    service->rip_outputs().set_connection_record_wait(std::chrono::milliseconds(100));
    return service;
  }

  // Deterministic bytes that differ from file to file.
  std::string write_print_file(const std::string& name, std::size_t size) {
    std::string bytes(size, '\0');
    std::uint32_t x = 0x9e3779b9u ^ static_cast<std::uint32_t>(name.size() * 131 + size);
    for (char c : name) x = x * 33u + static_cast<unsigned char>(c);
    for (auto& b : bytes) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      b = static_cast<char>(x & 0xff);
    }
    const auto path = files_ / name;
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path.string();
  }

  static qtui::QueueRow output_row(const std::string& id, const std::string& title, const std::string& kind,
                                   const std::string& parent) {
    qtui::QueueRow row;
    row.id = id;
    row.title = title;
    row.status = "ready";
    row.kind = kind;
    row.parent_id = parent;
    row.progress_percent = 100;
    row.sendable = true;
    return row;
  }

  // "ripout:<n>" titled `title`: with one file a standalone output, with
  // more a group whose children "<id>:sheet:<k>" hold one file each.
  SendableOutput add_output(gui::runtime::RuntimeAreas& areas, const std::string& title,
                            const std::vector<std::pair<std::string, std::size_t>>& files) {
    SendableOutput out;
    out.id = "ripout:" + std::to_string(areas.row_numbers().take());
    for (const auto& [name, size] : files) out.paths.push_back(write_print_file(name, size));
    gui::runtime::RuntimeRipOutputRecord record;
    record.output_paths = out.paths;
    record.prepared_for_tcp = true;
    record.preview_title = title;
    if (files.size() == 1) {
      areas.rip_outputs().put_record(out.id, record);
      areas.rip_outputs().add_row(output_row(out.id, title, "", ""));
      return out;
    }
    record.record_kind = "rip_output_group";
    for (std::size_t k = 0; k < files.size(); ++k) out.child_ids.push_back(out.id + ":sheet:" + std::to_string(k + 1));
    record.child_ids = out.child_ids;
    areas.rip_outputs().put_record(out.id, record);
    auto group_row = output_row(out.id, title, "rip_output_group", "");
    group_row.file_count = static_cast<std::int32_t>(files.size());
    areas.rip_outputs().add_row(group_row);
    for (std::size_t k = 0; k < files.size(); ++k) {
      gui::runtime::RuntimeRipOutputRecord child;
      child.output_paths = {out.paths[k]};
      child.record_kind = "rip_output_child";
      child.record_parent_id = out.id;
      child.prepared_for_tcp = true;
      areas.rip_outputs().put_record(out.child_ids[k], child);
      areas.rip_outputs().add_row(output_row(
          out.child_ids[k], title + " sheet " + std::to_string(k + 1), "rip_output_child", out.id));
    }
    return out;
  }

  static const qtui::QueueRow& row(gui::runtime::RuntimeAreas& areas, const std::string& id) {
    const qtui::QueueRow* found = areas.rip_outputs().find_row(id);
    if (found == nullptr) throw std::runtime_error("no output row " + id);
    return *found;
  }

  // Polls as the snapshot does until no send runs and none is queued.
  static bool drive_until_idle(gui::runtime::RuntimeAreas& areas,
                               std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      apply_tcp_send_completion(areas);
      if (!areas.rip_outputs().send_in_slot() && areas.rip_outputs().send_queue().empty()) return true;
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return false;
      // In short waits with a poll between, as the window polls: the send
      // waits for its connection to be recorded before its first byte.
      if (areas.rip_outputs().send_in_slot()) {
        (void)areas.rip_outputs().wait_for_send(std::min(deadline, now + std::chrono::milliseconds(5)));
      }
    }
  }

  // Polls until `condition` holds after a poll.
  template <typename Condition>
  static bool poll_until(gui::runtime::RuntimeAreas& areas, Condition condition,
                         std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      apply_tcp_send_completion(areas);
      if (condition()) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      if (areas.rip_outputs().send_in_slot()) {
        (void)areas.rip_outputs().wait_for_send(std::chrono::steady_clock::now() + std::chrono::milliseconds(5));
      }
    }
  }

  static bool has_message(const gui::runtime::RuntimeAreas& areas, const std::string& text) {
    const auto messages = areas.runtime_state().messages();
    return std::find(messages.begin(), messages.end(), text) != messages.end();
  }

  static std::vector<std::string> trace_lines(const std::string& event) {
    std::ifstream in(gui::runtime::runtime_perf_telemetry_log_path());
    std::vector<std::string> found;
    std::string line;
    const std::string marker = "source=runtime event=" + event + " ";
    while (std::getline(in, line)) {
      const auto at = line.find(marker);
      if (at != std::string::npos) found.push_back(line.substr(at + std::string("source=runtime ").size()));
    }
    return found;
  }

  std::shared_ptr<RecordingDiagnosticsLink> diagnostics_ = std::make_shared<RecordingDiagnosticsLink>();
  std::filesystem::path files_;
};

}  // namespace qor::test
