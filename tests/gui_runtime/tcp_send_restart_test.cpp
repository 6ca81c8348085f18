// A restart after the program was killed while an automatic send was on its
// way: the state file as the kill left it at each point of the road (after
// the RIP, queued, the send begun, the last byte in but not recorded, the
// result recorded), and what the next start does with it. A kill is stood for
// by the state file on disk at that moment: the first run goes on to the end,
// then the file of the point is put back and a second service starts on it.

#include "tcp_send_fixture.h"

#include "gui/runtime/runtime_folders.h"
#include "platform/crypto.h"
#include "platform/file_ops.h"
#include "support/text_file.h"
#include "core/logger.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <mutex>

#include <nlohmann/json.hpp>

namespace qor::test {
namespace {

namespace fs = std::filesystem;
namespace rt = gui::runtime;
using nlohmann::json;

fs::path state_file() { return rt::ready_rip_outputs_dir() / "state.json"; }

// Every version of "state.json" made durable, in order: the file's text as
// the rename that commits it is about to run.
class StateVersions {
 public:
  StateVersions()
      : seam_(FileOpsSeam{[this](const std::string& from, const std::string& to) {
                            if (fs::path(to).filename() == "state.json") {
                              const std::lock_guard lock(mutex_);
                              versions_.push_back(read_text(from));
                            }
                            return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
                          },
                          {}}) {}
  std::vector<std::string> versions() const {
    const std::lock_guard lock(mutex_);
    return versions_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> versions_;
  ScopedFileOpsSeam seam_;
};

// The state of the output `id` in a version of the file; empty when absent.
std::string state_of(const std::string& text, const std::string& id) {
  const json doc = json::parse(text);
  for (const auto& output : doc.value("outputs", json::array())) {
    if (output.value("id", std::string()) == id) return output.value("state", std::string());
  }
  return {};
}

class TcpSendRestartTest : public TcpSendTest {
 protected:
  // The completion of an automatic RIP to the printer of one print file,
  // handed to the service as its worker hands it.
  void finish_rip(rt::ProductQtRuntimeService& service, const std::string& title, const std::string& file) {
    rt::RuntimeRipJobCompletion completion;
    completion.job_number = 1;
    completion.title = title;
    completion.ok = true;
    completion.sendable = true;
    completion.auto_send = true;
    completion.message = title;
    completion.output_paths = {file};
    std::promise<rt::RuntimeRipJobCompletion> done;
    done.set_value(std::move(completion));
    rt::ActiveRipJob job;
    job.job_number = 1;
    job.title = title;
    job.result = done.get_future();
    service.active_rip_jobs.emplace("job:1", std::move(job));
    service.apply_rip_completion();
  }
};

// Kill points and what the next start must do: an output whose send never
// began is sent by the automatic send; one whose send may have put bytes on
// the wire is never sent again by itself but reads "Send interrupted" with
// its reason, for the operator to decide; one whose result was recorded
// reads "Sent". Every file reaches the printer at least once.
TEST_F(TcpSendRestartTest, EachKillPointOfAnAutomaticSendComesBackHonest) {
  install_quick_sender();
  const std::string file = write_print_file("job.prt", 40000);
  const std::string bytes = read_text(file);

  struct Point {
    std::string name;
    std::string state;  // the file as the kill left it
    bool sent_before;   // bytes may have reached the printer before the kill
  };
  std::vector<Point> points;
  std::string id;
  {
    FakePrinterController first;
    const auto service = make_service(first.port());
    StateVersions versions;
    finish_rip(*service, "Job", file);
    ASSERT_EQ(service->runtime_state.ready_output_rows.size(), 1u);
    id = service->runtime_state.ready_output_rows.front().id;
    ASSERT_TRUE(first.wait_for_connections(1, std::chrono::seconds(10)));
    const std::string begun = read_text(state_file());
    ASSERT_TRUE(service->rip_outputs().wait_for_send(std::chrono::steady_clock::now() + std::chrono::seconds(20)));
    ASSERT_TRUE(first.wait_for_finished(0, std::chrono::seconds(10)));
    const std::string last_byte_in = read_text(state_file());
    ASSERT_TRUE(drive_until_idle(*service));
    ASSERT_EQ(first.connection_bytes().size(), 1u);
    EXPECT_EQ(sha256_hex(first.connection_bytes()[0]), sha256_hex(bytes));
    EXPECT_EQ(row(*service, id).status, "Sent");

    const auto written = versions.versions();
    ASSERT_FALSE(written.empty());
    // The first version that lists the output: right after the RIP.
    for (const auto& v : written) {
      if (!state_of(v, id).empty()) {
        points.push_back({"after the RIP", v, false});
        break;
      }
    }
    for (const auto& v : written) {
      if (state_of(v, id) == "Queued") points.push_back({"queued", v, false});
    }
    points.push_back({"send begun", begun, true});
    points.push_back({"last byte in, result not recorded", last_byte_in, true});
    points.push_back({"result recorded", read_text(state_file()), true});
  }
  ASSERT_GE(points.size(), 4u);

  for (const auto& point : points) {
    SCOPED_TRACE(point.name);
    write_text(state_file(), point.state);
    FakePrinterController second;
    const auto service = make_service(second.port());
    (void)service->build_main_window_snapshot();
    EXPECT_TRUE(drive_until_idle(*service));
    const auto again = second.connection_bytes();
    const auto* restored = service->find_rip_output_record(id);
    EXPECT_NE(restored, nullptr);
    if (restored == nullptr) continue;
    if (!point.sent_before) {
      // Sent now, whole, once.
      EXPECT_EQ(again.size(), 1u);
      if (again.size() == 1) {
        EXPECT_EQ(sha256_hex(again[0]), sha256_hex(bytes));
      }
      EXPECT_EQ(restored->status, "Sent");
    } else {
      EXPECT_TRUE(again.empty()) << "sent again after it may have printed";
      const bool recorded = point.name == "result recorded";
      EXPECT_EQ(restored->status, recorded ? "Sent" : "Send interrupted");
      EXPECT_EQ(restored->status_reason.empty(), recorded) << restored->status_reason;
      EXPECT_TRUE(restored->sendable);
      EXPECT_FALSE(restored->in_progress);
    }
  }
}

// The state of an interrupted send stays across further restarts, with its
// reason, until the operator sends the output again.
TEST_F(TcpSendRestartTest, AnInterruptedSendStaysInterruptedUntilTheOperatorSendsIt) {
  install_quick_sender();
  FakePrinterController controller;
  std::string id;
  {
    const auto service = make_service(controller.port());
    const auto out = add_output(*service, "T", {{"t.prt", 5000}});
    id = out.id;
    service->save_rip_outputs_state();
  }
  json doc = json::parse(read_text(state_file()));
  doc["outputs"][0]["state"] = "Waiting printer";
  write_text(state_file(), doc.dump(2));
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    const auto service = make_service(controller.port());
    (void)service->build_main_window_snapshot();
    EXPECT_EQ(row(*service, id).status, "Send interrupted");
    EXPECT_FALSE(row(*service, id).status_reason.empty());
    service->save_rip_outputs_state();
  }
  EXPECT_EQ(controller.connection_count(), 0u);
  const auto service = make_service(controller.port());
  service->enqueue_rip_output_for_print({id}, 0);
  ASSERT_TRUE(drive_until_idle(*service));
  EXPECT_EQ(controller.connection_count(), 1u);
  EXPECT_EQ(row(*service, id).status, "Sent");
  EXPECT_TRUE(row(*service, id).status_reason.empty());
}

// A send's result is in the state file before any line tells of it: a kill
// right after the line still finds the row "Sent" (or "Send failed") after
// the restart.
TEST_F(TcpSendRestartTest, AResultIsInTheStateFileBeforeItIsReported) {
  install_quick_sender();
  struct Case {
    std::string name;
    ControllerScript script;
    std::string line;   // the report of the result
    std::string state;  // the row's result
  };
  ControllerScript dropping;
  dropping.ending = ControllerEnding::drop;
  dropping.after_bytes = 1000;
  const std::vector<Case> cases = {{"sent", ControllerScript{}, "[OK] RIP output sent to printer", "Sent"},
                                   {"failed", dropping, "[ERROR] RIP output send failed for", "Send failed"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePrinterController controller({c.script});
    const auto service = make_service(controller.port());
    const auto out = add_output(*service, "T" + c.name, {{c.name + ".prt", 200000}});
    service->save_rip_outputs_state();
    std::mutex mutex;
    std::vector<std::string> on_disk;  // the row's state in the file as each report was logged
    const auto sink = Logger::instance().add_sink([&](LogLevel, const std::string& line) {
      if (line.find(c.line) == std::string::npos) return;
      const std::string state = state_of(read_text(state_file()), out.id);
      const std::lock_guard lock(mutex);
      on_disk.push_back(state);
    });
    service->enqueue_rip_output_for_print({out.id}, 0);
    EXPECT_TRUE(drive_until_idle(*service));
    Logger::instance().remove_sink(sink);
    EXPECT_EQ(row(*service, out.id).status, c.state);
    EXPECT_EQ(on_disk, std::vector<std::string>{c.state});
  }
}

}  // namespace
}  // namespace qor::test
