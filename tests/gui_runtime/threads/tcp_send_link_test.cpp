// What the printer link tells, against printer controllers on 127.0.0.1 that
// record how each connection ended: a program killed during a send (a child
// run of this program, killed at forced points of the send), a printer that
// goes away and comes back, a whole job whose end the printer never
// acknowledged, and the close of the program during a send.

#include "gui/runtime/rip_jobs/rip_output_operations.h"
#include "gui/runtime/rip_jobs/rip_outputs.h"
#include "gui/runtime/runtime_folders.h"
#include "gui/runtime/runtime_snapshot_operations.h"
#include "gui/runtime/runtime_state.h"
#include "platform/crypto.h"
#include "rip_delivery/recording_socket_ops.h"
#include "support/child_process.h"
#include "support/hotfolder_fixtures.h"
#include "support/text_file.h"
#include "tcp_send_fixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <regex>

#include <nlohmann/json.hpp>

namespace qor::test {
namespace {

namespace fs = std::filesystem;
namespace rt = gui::runtime;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr char kLinkKillConfig[] = "ZELVO_LINK_KILL_CONFIG";
constexpr char kLinkKillPort[] = "ZELVO_LINK_KILL_PORT";
constexpr char kLinkKillPoint[] = "ZELVO_LINK_KILL_POINT";
constexpr char kLinkKillFiles[] = "ZELVO_LINK_KILL_FILES";

std::string link_env_text(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// The entry of the output `id` in the state file on disk; null when absent.
json link_state_entry(const std::string& id) {
  const fs::path path = rt::ready_rip_outputs_dir() / "state.json";
  std::error_code ec;
  if (!fs::exists(path, ec)) return nullptr;
  const json doc = json::parse(read_text(path), nullptr, false);
  if (!doc.is_object()) return nullptr;
  for (const auto& output : doc.value("outputs", json::array())) {
    if (output.value("id", std::string()) == id) return output;
  }
  return nullptr;
}

class TcpSendLinkTest : public TcpSendTest {
 protected:
  std::vector<std::pair<std::string, std::size_t>> files_of(const std::string& layout) {
    if (layout == "group") return {{"G_S1.prt", 300000}, {"G_S2.prt", 300000}, {"G_S3.prt", 300000}};
    return {{"J.prt", 8u << 20}};
  }
};

class TcpSendLinkKillChild : public TcpSendLinkTest {};

// The child: one output (a file, or a group of three) sent to the parent's
// controller, the program killed at the forced point:
// "before_connect": the rows read "Sending" in the state file, nothing connected;
// "mid_body": half the file handed over, what the printer took recorded;
// "second_file": half of the group's second file, its first file recorded sent.
TEST_F(TcpSendLinkKillChild, DISABLED_Run) {
  const std::string config = link_env_text(kLinkKillConfig);
  if (config.empty()) GTEST_SKIP() << "a child of the kill cases only";
  env_.set("ZELVO_CONFIG_HOME", config);
  const std::string point = link_env_text(kLinkKillPoint);
  const auto inner = quick_sender(20s);
  rt::TcpDeliveryOperations ops;
  std::string id;
  ops.send_file = [&, inner](const std::string& path, const rt::TcpOutputEndpoint& endpoint,
                             const rt::TcpOutputProgressCallback& progress, const rt::TcpOutputCancelCheck& cancelled,
                             const rt::TcpOutputDiagnosticSink& diagnostics) {
    if (point == "before_connect") std::raise(SIGKILL);
    const bool second = fs::path(path).filename() == "G_S2.prt";
    inner(path, endpoint,
          [&](const rt::TcpOutputProgress& p) {
            progress(p);
            // Mid-body: half of it handed over, the rest still to go.
            if (p.bytes < p.total / 2 || p.bytes >= p.total || (point == "second_file" && !second)) return;
            // The state file catches up in the next poll of the main thread;
            // this file's bytes wait for it, so a loaded machine cannot carry
            // the send past the point before the record shows it.
            const bool recorded = wait_until([&] {
              const json entry = link_state_entry(id);
              if (entry.is_null() || entry.value("send_taken_bytes", std::uint64_t{0}) == 0) return false;
              return point != "second_file" || entry.value("sent_files", json::array()).size() == 1;
            });
            if (recorded) std::raise(SIGKILL);
          },
          cancelled, diagnostics);
  };
  install_delivery(std::move(ops));
  const auto service = make_service(static_cast<std::uint16_t>(std::atoi(link_env_text(kLinkKillPort).c_str())));
  service->rip_outputs().set_progress_save_interval(0ms);
  id = add_output(*service, "Job", files_of(link_env_text(kLinkKillFiles))).id;
  rt::save_rip_outputs_state(*service);
  rt::enqueue_rip_output_for_print(*service, {id}, 0);
  ASSERT_TRUE(drive_until_idle(*service, 30s));
}

// A send the program's death cut short comes back as what it was: not sent
// at all (sent now by the automatic send), or interrupted after the bytes the
// printer had taken, the sheets of a group it had whole read "Sent", and a
// resend sends only the rest. The controller saw every cut-off connection
// end with a reset.
TEST_F(TcpSendLinkTest, AKilledSendComesBackAsFarAsItGot) {
  struct Case {
    const char* point;
    const char* layout;
  };
  const Case cases[] = {{"before_connect", "single"}, {"mid_body", "single"}, {"second_file", "group"}};
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  for (const Case& c : cases) [&] {
    SCOPED_TRACE(c.point);
    fs::remove_all(rt::ready_rip_outputs_dir());
    // Slow enough that the kill comes while the body is on its way.
    ControllerScript trickle;
    trickle.ending = ControllerEnding::trickle;
    trickle.after_bytes = 64 * 1024;
    trickle.talk_interval = 2ms;
    FakePrinterController controller({}, trickle);
    ChildProcess child({self, "--gtest_filter=TcpSendLinkKillChild.DISABLED_Run", "--gtest_also_run_disabled_tests"},
                       {{kLinkKillConfig, config_home_.string()},
                        {kLinkKillPort, std::to_string(controller.port())},
                        {kLinkKillPoint, c.point},
                        {kLinkKillFiles, c.layout}});
    const auto code = child.wait_exit(60s);
    ASSERT_TRUE(code.has_value()) << "the child did not end";
    ASSERT_EQ(*code, 128 + SIGKILL) << child.out() << child.err();

    const auto service = make_service(controller.port());
    service->settings().update_rip_settings([&](RipSettings& s) { s.output_tcp_auto_send = true; });
    const auto& rows = service->rip_outputs().rows();
    ASSERT_FALSE(rows.empty());
    const qtui::QueueRow group = rows.front();
    const std::string point = c.point;
    if (point == "before_connect") {
      EXPECT_EQ(controller.connection_count(), 0u);
      EXPECT_EQ(group.status, "Ready");
      (void)build_main_window_snapshot(*service);
      ASSERT_TRUE(drive_until_idle(*service));
      EXPECT_EQ(row(*service, group.id).status, "Sent");
      ASSERT_EQ(controller.connection_count(), 1u);
      EXPECT_EQ(controller.wait_for_end(0, 10s), ConnectionEnd::eof);
      return;
    }
    const std::size_t cut = point == "mid_body" ? 0 : 1;
    if (cut == 1) {
      EXPECT_EQ(controller.wait_for_end(0, 10s), ConnectionEnd::eof);
    }
    EXPECT_EQ(controller.wait_for_end(cut, 10s), ConnectionEnd::reset);
    const std::uint64_t received = controller.bytes_received(cut);
    EXPECT_EQ(group.status, "Send interrupted");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(group.status_reason, m,
                                  std::regex(R"(^Send interrupted after (\d+) of (\d+) bytes: )")))
        << group.status_reason;
    EXPECT_GT(std::stoull(m[1]), 0u);
    EXPECT_LT(std::stoull(m[1]), std::stoull(m[2]));
    EXPECT_EQ(std::stoull(m[2]), point == "mid_body" ? (8u << 20) : 900000u);
    if (point == "mid_body") {
      EXPECT_LT(received, 8u << 20);
      EXPECT_GT(received, 0u);
      (void)build_main_window_snapshot(*service);
      ASSERT_TRUE(drive_until_idle(*service));
      EXPECT_EQ(controller.connection_count(), 1u) << "sent again by itself after it may have printed";
      return;
    }
    // The group: sheet 1 had reached the printer whole, sheet 2 was cut.
    EXPECT_LT(received, 300000u);
    EXPECT_NE(group.status_reason.find("1 of 3 file(s) had reached it whole before"), std::string::npos)
        << group.status_reason;
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[1].status, "Sent");
    EXPECT_EQ(rows[2].status, "Send interrupted");
    EXPECT_EQ(rows[3].status, "Send interrupted");
    const auto paths = service->rip_outputs().records().at(group.id).output_paths;
    rt::enqueue_rip_output_for_print(*service, {group.id}, 0);
    ASSERT_TRUE(drive_until_idle(*service));
    const auto got = controller.connection_bytes();
    ASSERT_EQ(got.size(), 4u) << "the resend sends sheets 2 and 3 only";
    EXPECT_EQ(sha256_hex(got[2]), sha256_hex(read_text(paths[1])));
    EXPECT_EQ(sha256_hex(got[3]), sha256_hex(read_text(paths[2])));
    EXPECT_EQ(row(*service, group.id).status, "Sent");
  }();
}

// Restored rows: every in-flight state comes back interrupted, whatever
// follows its words, and a state file of an earlier version (no connection
// recorded either way) is taken as interrupted; each interrupted output is
// told once at the start.
TEST_F(TcpSendLinkTest, EveryInFlightStateComesBackInterruptedWhateverItsSuffix) {
  struct Case {
    std::string state;
    bool connection_key;  // the file records whether the send connected
    std::string connected_at;
    std::string restored;
  };
  const Case cases[] = {
      {"Sending 2/3", true, "2026-12-28T00:10:00", "Send interrupted"},
      {"Waiting printer 3/3", true, "2026-12-28T00:10:00", "Send interrupted"},
      {"Cancelling send 1/2", false, "", "Send interrupted"},
      {"Waiting", false, "", "Send interrupted"},
      {"Sending", true, "", "Ready"},
      {"Queued", false, "", "Ready"},
      {"Send interrupted", false, "", "Send interrupted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    const std::string file = write_print_file("S.prt", 1000);
    json entry{{"id", "ripout:5"}, {"title", "S"}, {"state", c.state}, {"output_paths", {file}}};
    if (c.connection_key) {
      entry["send_connected_at"] = c.connected_at;
      entry["send_taken_bytes"] = 400;
      entry["send_total_bytes"] = 1000;
    }
    fs::create_directories(rt::ready_rip_outputs_dir());
    write_text(rt::ready_rip_outputs_dir() / "state.json", json{{"outputs", {entry}}}.dump());
    const auto service = make_service(closed_loopback_port());
    const auto& restored = row(*service, "ripout:5");
    EXPECT_EQ(restored.status, c.restored);
    EXPECT_EQ(restored.status_reason.empty(), c.restored == "Ready") << restored.status_reason;
    if (!c.connected_at.empty()) {
      EXPECT_EQ(restored.status_reason.rfind("Send interrupted after 400 of 1000 bytes: ", 0), 0u)
          << restored.status_reason;
    }
    // An interrupted output gets one line at the start, saying why.
    const auto messages = service->runtime_state().messages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "[WARN] RIP output S: " + restored.status_reason),
              c.restored == "Ready" ? 0 : 1);
  }
}

// A printer that is away fails the one send that found it so; the outputs
// behind it wait in the queue, tried again at the interval, said once; when
// the printer is back on its port they go in their order. A waiting output
// can be cancelled.
TEST_F(TcpSendLinkTest, APrinterThatIsAwayMakesTheQueueWaitAndGoOnWhenItIsBack) {
  install_quick_sender();
  std::uint16_t port = 0;
  std::unique_ptr<FakePrinterController> controller = std::make_unique<FakePrinterController>();
  port = controller->port();
  const auto service = make_service(port);
  service->rip_outputs().set_printer_retry_interval(100ms);
  std::vector<SendableOutput> outputs;
  for (int i = 0; i < 5; ++i) outputs.push_back(add_output(*service, "O" + std::to_string(i), {{"O" + std::to_string(i) + ".prt", 3000 + 100 * i}}));
  rt::enqueue_rip_output_for_print(*service, {outputs[0].id}, 0);
  ASSERT_TRUE(drive_until_idle(*service));
  ASSERT_EQ(row(*service, outputs[0].id).status, "Sent");
  controller.reset();  // the printer goes away

  rt::enqueue_rip_output_for_print(*service, {outputs[1].id}, 0);
  for (int i = 2; i < 5; ++i) rt::queue_rip_output_send(*service, {outputs[i].id}, true);
  ASSERT_TRUE(poll_until(*service, [&] { return !service->rip_outputs().send_in_slot(); }));
  EXPECT_EQ(row(*service, outputs[1].id).status, "Send failed");
  const std::string endpoint = "127.0.0.1:" + std::to_string(port);
  const auto away_lines = [&] {
    std::size_t n = 0;
    for (const auto& m : service->runtime_state().messages()) {
      if (m.rfind("[WARN] The printer at " + endpoint + " cannot be reached. 3 RIP output(s) wait in the queue; the next try is at ", 0) == 0) ++n;
    }
    return n;
  };
  EXPECT_EQ(away_lines(), 1u);
  EXPECT_EQ(service->runtime_state().notice.title, "Printer cannot be reached");
  // Several tries while it is away: nothing more fails and nothing more is said.
  const auto until = std::chrono::steady_clock::now() + 450ms;
  while (std::chrono::steady_clock::now() < until) {
    (void)build_main_window_snapshot(*service);
    (void)service->rip_outputs().wait_for_send(std::chrono::steady_clock::now() + 5ms);
  }
  ASSERT_TRUE(poll_until(*service, [&] { return !service->rip_outputs().send_in_slot(); }));
  for (int i = 2; i < 5; ++i) EXPECT_EQ(row(*service, outputs[i].id).status, "Queued") << i;
  EXPECT_EQ(away_lines(), 1u);
  std::uint64_t count = 0;
  ASSERT_TRUE(rt::cancel_queued_output_send(*service, {outputs[3].id}, count));
  EXPECT_EQ(row(*service, outputs[3].id).status, "Ready");

  controller = std::make_unique<FakePrinterController>(std::vector<ControllerScript>{}, ControllerScript{}, true, port);
  const auto all_sent = [&] {
    return row(*service, outputs[2].id).status == "Sent" && row(*service, outputs[4].id).status == "Sent";
  };
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!all_sent() && std::chrono::steady_clock::now() < deadline) {
    (void)build_main_window_snapshot(*service);
    (void)service->rip_outputs().wait_for_send(std::chrono::steady_clock::now() + 5ms);
  }
  ASSERT_TRUE(all_sent());
  const auto got = controller->connection_bytes();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(sha256_hex(got[0]), sha256_hex(read_text(outputs[2].paths[0])));
  EXPECT_EQ(sha256_hex(got[1]), sha256_hex(read_text(outputs[4].paths[0])));
  EXPECT_TRUE(has_message(*service, "[INFO] The printer at " + endpoint +
                                        " answers again; the waiting outputs are sent in their order."));
}

// A whole job whose last bytes the printer never acknowledged before the
// connection ended: the program cannot know whether it has them, and says
// so in the words of an interrupted send, not of a failure.
TEST_F(TcpSendLinkTest, AWholeJobThePrinterMayHaveReadsInterruptedNotFailed) {
  RecordingSocketOps sockets;
  sockets.unacknowledged = 101;  // 100 file bytes and the FIN
  rt::TcpDeliveryOperations ops;
  ops.send_file = [&sockets](const std::string& path, const rt::TcpOutputEndpoint& endpoint,
                             const rt::TcpOutputProgressCallback& progress, const rt::TcpOutputCancelCheck& cancelled,
                             const rt::TcpOutputDiagnosticSink& diagnostics) {
    rt::TcpOutputSendSeams seams;
    seams.sockets = &sockets;
    seams.timing.response_wait = 10ms;
    rt::tcp_output_send_file(path, endpoint, progress, cancelled, diagnostics, seams);
  };
  install_delivery(std::move(ops));
  FakePrinterController controller({}, {ControllerEnding::reset_after_reading});
  const auto service = make_service(controller.port());
  const auto job = add_output(*service, "J", {{"J.prt", 50000}});
  rt::enqueue_rip_output_for_print(*service, {job.id}, 0);
  ASSERT_TRUE(drive_until_idle(*service));
  const auto& r = row(*service, job.id);
  EXPECT_EQ(r.status, "Send interrupted");
  EXPECT_EQ(r.status_reason.rfind("Send interrupted after 49900 of 50000 bytes: ", 0), 0u) << r.status_reason;
  EXPECT_NE(service->runtime_state().notice.title, "Cannot send RIP output");
  EXPECT_EQ(service->runtime_state().status_text(), "RIP output send interrupted.");
  for (const auto& m : service->runtime_state().messages()) EXPECT_EQ(m.find("send failed"), std::string::npos) << m;
}

// The close during a send: a body cut off by it ends with a reset, and the
// line on it says what became of the row; a file already written whole
// (the printer's answer awaited) reads "Sent", and the line says so.
TEST_F(TcpSendLinkTest, TheCloseDuringASendSaysWhatBecameOfTheRow) {
  install_quick_sender(600s);
  struct Case {
    const char* name;
    ControllerScript script;
    std::size_t size;
    std::string state;
    std::string line;
  };
  ControllerScript trickle;
  trickle.ending = ControllerEnding::trickle;
  trickle.after_bytes = 16 * 1024;
  trickle.talk_interval = 10ms;
  const Case cases[] = {
      {"mid-body", trickle, 4u << 20, "Ready",
       "[INFO] RIP output send cancelled for the close; the output stays in RIP Output for a resend."},
      {"waiting for the printer", {ControllerEnding::stay_silent}, 5000, "Sent",
       "[INFO] 1 RIP output(s) had reached the printer whole before the close could stop the send; they read Sent."},
  };
  for (const Case& c : cases) [&] {
    SCOPED_TRACE(c.name);
    FakePrinterController controller({}, c.script);
    auto service = make_service(controller.port());
    const auto out = add_output(*service, "C", {{"C.prt", c.size}});
    rt::enqueue_rip_output_for_print(*service, {out.id}, 0);
    ASSERT_TRUE(poll_until(*service, [&] {
      return c.state == "Sent" ? row(*service, out.id).status == "Waiting printer"
                               : controller.bytes_received(0) >= 64 * 1024;
    }));
    ASSERT_TRUE(rt::cancel_output_sends_for_close(*service));
    ASSERT_TRUE(drive_until_idle(*service));
    EXPECT_EQ(row(*service, out.id).status, c.state);
    EXPECT_TRUE(has_message(*service, c.line));
    // One line, on what became of the row.
    const auto messages = service->runtime_state().messages();
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [](const std::string& m) { return m.find("the close") != std::string::npos; }),
              1);
    if (c.state == "Ready") {
      EXPECT_EQ(controller.wait_for_end(0, 10s), ConnectionEnd::reset);
    }
  }();
}

}  // namespace
}  // namespace qor::test
