// A restart after the program was killed while an automatic send was on its
// way: the state file as the kill left it at each point of the road (after
// the RIP, queued, the send begun, the last byte in but not recorded, the
// result recorded), and what the next start does with it. A kill is stood for
// by the state file on disk at that moment: the first run goes on to the end,
// then the file of the point is put back and a second service starts on it.

#include "gui/runtime/rip_jobs/rip_jobs.h"
#include "gui/runtime/rip_jobs/rip_outputs.h"
#include "gui/runtime/runtime_snapshot_operations.h"
#include "gui/runtime/runtime_state.h"
#include "tcp_send_fixture.h"

#include "gui/runtime/rip_jobs/rip_job_operations.h"
#include "gui/runtime/rip_jobs/rip_output_operations.h"
#include "gui/runtime/runtime_folders.h"
#include "platform/crypto.h"
#include "platform/file_ops.h"
#include "support/child_process.h"
#include "support/text_file.h"
#include "core/logger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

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

// When the send of the output `id` connected, in a version of the file.
std::string connected_at(const std::string& text, const std::string& id) {
  const json doc = json::parse(text);
  for (const auto& output : doc.value("outputs", json::array())) {
    if (output.value("id", std::string()) == id) return output.value("send_connected_at", std::string());
  }
  return {};
}

class TcpSendRestartTest : public TcpSendTest {
 protected:
  // The completion of an automatic RIP to the printer of one print file,
  // handed to the service as its worker hands it.
  void finish_rip(gui::runtime::RuntimeAreas& service, const std::string& title, const std::string& file) {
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
    job.queue_row_id = "job:1";
    job.title = title;
    job.result = done.get_future();
    service.rip_jobs().add_running(std::move(job));
    apply_rip_completion(service);
  }
};

// Kill points and what the next start must do: an output whose send never
// connected (queued, or "Sending" with no connection recorded) is sent by the
// automatic send; one whose send may have put bytes on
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
    ASSERT_EQ(service->runtime_state().ready_output_rows.size(), 1u);
    id = service->runtime_state().ready_output_rows.front().id;
    ASSERT_TRUE(first.wait_for_connections(1, std::chrono::seconds(10)));
    // The connection is in the file before the first byte goes.
    std::string begun;
    ASSERT_TRUE(poll_until(*service, [&] {
      begun = read_text(state_file());
      return !connected_at(begun, id).empty();
    }));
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
    // "Sending", but its connection not recorded: no byte had gone out.
    for (const auto& v : written) {
      if (state_of(v, id) == "Sending" && connected_at(v, id).empty()) {
        points.push_back({"sending, not connected", v, false});
        break;
      }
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
    (void)build_main_window_snapshot(*service);
    EXPECT_TRUE(drive_until_idle(*service));
    const auto again = second.connection_bytes();
    const auto* restored = find_rip_output_record(*service, id);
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
// reason on the group and on the children made again from its files, until
// the operator sends the output again.
TEST_F(TcpSendRestartTest, AnInterruptedSendStaysInterruptedUntilTheOperatorSendsIt) {
  install_quick_sender();
  FakePrinterController controller;
  SendableOutput out;
  {
    const auto service = make_service(controller.port());
    out = add_output(*service, "T", {{"t1.prt", 5000}, {"t2.prt", 7000}});
    save_rip_outputs_state(*service);
  }
  json doc = json::parse(read_text(state_file()));
  ASSERT_EQ(doc["outputs"].size(), 1u);
  doc["outputs"][0]["state"] = "Waiting printer";
  write_text(state_file(), doc.dump(2));
  const std::vector<std::string> ids = {out.id, out.id + ":sheet:1", out.id + ":sheet:2"};
  for (int start = 0; start < 2; ++start) {
    const auto service = make_service(controller.port());
    (void)build_main_window_snapshot(*service);
    for (const auto& id : ids) {
      SCOPED_TRACE(std::to_string(start) + " " + id);
      EXPECT_EQ(row(*service, id).status, "Send interrupted");
      EXPECT_FALSE(row(*service, id).status_reason.empty());
    }
    save_rip_outputs_state(*service);
  }
  EXPECT_EQ(controller.connection_count(), 0u);
  const auto service = make_service(controller.port());
  enqueue_rip_output_for_print(*service, {out.id}, 0);
  ASSERT_TRUE(drive_until_idle(*service));
  EXPECT_EQ(controller.connection_count(), 2u);
  for (const auto& id : ids) {
    SCOPED_TRACE(id);
    EXPECT_EQ(row(*service, id).status, "Sent");
    EXPECT_TRUE(row(*service, id).status_reason.empty());
  }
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
    save_rip_outputs_state(*service);
    std::mutex mutex;
    std::vector<std::string> on_disk;  // the row's state in the file as each report was logged
    const auto sink = Logger::instance().add_sink([&](LogLevel, const std::string& line) {
      if (line.find(c.line) == std::string::npos) return;
      const std::string state = state_of(read_text(state_file()), out.id);
      const std::lock_guard lock(mutex);
      on_disk.push_back(state);
    });
    enqueue_rip_output_for_print(*service, {out.id}, 0);
    EXPECT_TRUE(drive_until_idle(*service));
    Logger::instance().remove_sink(sink);
    EXPECT_EQ(row(*service, out.id).status, c.state);
    EXPECT_EQ(on_disk, std::vector<std::string>{c.state});
  }
}

// A send's rows read "Sending" in the state file before the send starts: a
// kill anywhere after the start finds them so, and the next start leaves
// them to the operator instead of sending them again. The first version of
// the file that says "Sending" is committed while no send holds the slot (its
// start has not run) and the printer has seen no connection.
TEST_F(TcpSendRestartTest, ASendIsInTheStateFileBeforeItStarts) {
  install_quick_sender();
  FakePrinterController controller;
  const auto service = make_service(controller.port());
  const auto out = add_output(*service, "T", {{"one.prt", 20000}});
  save_rip_outputs_state(*service);
  struct Commit {
    bool on_this_thread = false;
    bool slot_held = false;
    std::size_t connections = 0;
  };
  std::optional<Commit> first_sending;
  const std::thread::id ui_thread = std::this_thread::get_id();
  const ScopedFileOpsSeam seam(FileOpsSeam{[&](const std::string& from, const std::string& to) {
                                             if (fs::path(to).filename() == "state.json" && !first_sending &&
                                                 state_of(read_text(from), out.id) == "Sending") {
                                               Commit commit;
                                               commit.on_this_thread = std::this_thread::get_id() == ui_thread;
                                               if (commit.on_this_thread) {
                                                 commit.slot_held = service->rip_outputs().send_in_slot();
                                               }
                                               commit.connections = controller.connection_count();
                                               first_sending = commit;
                                             }
                                             return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
                                           },
                                           {}});
  enqueue_rip_output_for_print(*service, {out.id}, 0);
  ASSERT_TRUE(drive_until_idle(*service));
  EXPECT_EQ(row(*service, out.id).status, "Sent");
  ASSERT_TRUE(first_sending.has_value()) << "no version of the state file said \"Sending\"";
  EXPECT_TRUE(first_sending->on_this_thread);
  EXPECT_FALSE(first_sending->slot_held) << "the send had started before its rows read \"Sending\" on disk";
  EXPECT_EQ(first_sending->connections, 0u);
}

// The program killed again and again: a child run of the service, killed
// with SIGKILL at a point forced by a hook (a write of the state file, a send
// with bytes on the wire, a send whose last byte is in), then started again
// on the same folders, until a run ends by itself. Each run "rips" the print
// files that no output lists yet, as the hot folder rips the files it has
// not processed, and the automatic send sends them to one listener.
constexpr char kChildConfig[] = "ZELVO_KILL_LOOP_CONFIG";
constexpr char kChildPort[] = "ZELVO_KILL_LOOP_PORT";
constexpr char kChildFiles[] = "ZELVO_KILL_LOOP_FILES";
constexpr char kChildKill[] = "ZELVO_KILL_LOOP_KILL";

std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

class TcpSendKillChild : public TcpSendRestartTest {};

// The child run; started only by the loop below, with its folders and the
// kill point ("state:<k>": after the k-th write of the state file;
// "bytes:<n>": the n-th file send once bytes went out; "last_byte:<n>": the
// n-th file send after its last byte; "none").
TEST_F(TcpSendKillChild, DISABLED_Run) {
  const std::string config = env_or_empty(kChildConfig);
  if (config.empty()) GTEST_SKIP() << "a child of the kill loop only";
  env_.set("ZELVO_CONFIG_HOME", config);
  const std::string kill = env_or_empty(kChildKill);
  const auto colon = kill.find(':');
  const std::string point = kill.substr(0, colon);
  const int at = colon == std::string::npos ? 0 : std::atoi(kill.c_str() + colon + 1);

  const auto inner = quick_sender(std::chrono::seconds(20));
  auto sends = std::make_shared<std::atomic<int>>(0);
  rt::TcpDeliveryOperations ops;
  ops.send_file = [inner, sends, point, at](const std::string& path, const rt::TcpOutputEndpoint& endpoint,
                                            const rt::TcpOutputProgressCallback& progress,
                                            const rt::TcpOutputCancelCheck& cancelled,
                                            const rt::TcpOutputDiagnosticSink& diagnostics) {
    const int n = ++*sends;
    const bool kill_mid = point == "bytes" && n == at;
    inner(path, endpoint,
          [&](const rt::TcpOutputProgress& p) {
            if (kill_mid && p.bytes > 0 && p.bytes < p.total) std::raise(SIGKILL);
            progress(p);
          },
          cancelled, diagnostics);
    if (point == "last_byte" && n == at) std::raise(SIGKILL);
  };
  install_delivery(std::move(ops));
  int writes = 0;
  const ScopedFileOpsSeam seam(FileOpsSeam{[&](const std::string& from, const std::string& to) {
                                             const int error = std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
                                             if (fs::path(to).filename() == "state.json" && point == "state" &&
                                                 ++writes == at) {
                                               std::raise(SIGKILL);
                                             }
                                             return error;
                                           },
                                           {}});

  const auto service = make_service(static_cast<std::uint16_t>(std::atoi(env_or_empty(kChildPort).c_str())));
  (void)build_main_window_snapshot(*service);
  ASSERT_TRUE(drive_until_idle(*service));
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(env_or_empty(kChildFiles))) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    const std::string title = file.filename().string();
    const auto& rows = service->runtime_state().ready_output_rows;
    if (std::any_of(rows.begin(), rows.end(), [&](const qtui::QueueRow& r) { return r.title == title; })) continue;
    finish_rip(*service, title, file.string());
    ASSERT_TRUE(drive_until_idle(*service));
  }
}

// Every file reaches the listener whole at least once unless its row tells
// the operator that its send was interrupted; none is sent again by itself
// once bytes of it went out; every row at the end reads what happened.
TEST_F(TcpSendRestartTest, KilledAtForcedPointsAndRestartedNoFileIsLostOrSentTwice) {
  constexpr int kFiles = 6;
  const fs::path jobs = make_temp_dir("kill_loop_jobs");
  std::vector<std::string> bytes;
  for (int i = 0; i < kFiles; ++i) {
    const std::string path = write_print_file("job" + std::to_string(i) + ".prt", 60000 + 7000 * i);
    fs::rename(path, jobs / fs::path(path).filename());
    bytes.push_back(read_text(jobs / fs::path(path).filename()));
  }
  FakePrinterController controller;
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  // After the RIP; after the queueing of the resumed send; with bytes on
  // the wire; after the last byte; after the record; after the "Sending"
  // write; then a run to the end.
  const std::vector<std::string> kills = {"state:1", "state:1", "bytes:1", "last_byte:1", "state:4", "state:3", "none"};
  std::vector<std::string> codes;
  for (const auto& kill : kills) {
    SCOPED_TRACE(kill);
    ChildProcess child({self, "--gtest_filter=TcpSendKillChild.DISABLED_Run", "--gtest_also_run_disabled_tests"},
                       {{kChildConfig, config_home_.string()},
                        {kChildPort, std::to_string(controller.port())},
                        {kChildFiles, jobs.string()},
                        {kChildKill, kill}});
    const auto code = child.wait_exit(std::chrono::seconds(60));
    ASSERT_TRUE(code.has_value()) << "the child did not end";
    codes.push_back(kill + "=" + std::to_string(*code));
    if (kill == "none") {
      EXPECT_EQ(*code, 0) << child.out() << child.err();
    } else {
      EXPECT_TRUE(*code == 0 || *code == 128 + SIGKILL) << *code << child.err();
    }
  }

  const auto received = controller.connection_bytes();
  std::string runs;  // each kill point and how its run ended
  for (const auto& c : codes) runs += c + " ";
  SCOPED_TRACE("runs: " + runs + "connections: " + std::to_string(received.size()));
  // The rows as the next start shows them.
  const auto service = make_service(controller.port());
  const auto& rows = service->runtime_state().ready_output_rows;
  for (int i = 0; i < kFiles; ++i) {
    const std::string title = "job" + std::to_string(i) + ".prt";
    SCOPED_TRACE(title);
    int whole = 0;
    int begun = 0;  // connections that carried bytes of it (whole or cut)
    for (const auto& got : received) {
      if (got.empty() || got.size() > bytes[i].size() || bytes[i].compare(0, got.size(), got) != 0) continue;
      ++begun;
      if (got.size() == bytes[i].size()) ++whole;
    }
    std::string state;
    int listed = 0;
    for (const auto& r : rows) {
      if (r.title != title) continue;
      ++listed;
      state = r.status;
    }
    EXPECT_EQ(listed, 1);
    EXPECT_LE(begun, 1) << "sent again after bytes of it went out";
    if (state == "Sent") {
      EXPECT_EQ(whole, 1);
    } else {
      EXPECT_EQ(state, "Send interrupted");
    }
  }
}

}  // namespace
}  // namespace qor::test
