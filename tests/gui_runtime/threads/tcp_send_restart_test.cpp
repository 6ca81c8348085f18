// A restart after the program was killed while an automatic send was on its
// way: the state file as the kill left it at each point of the road (after
// the RIP, queued, the send begun, the last byte in but not recorded, the
// result recorded), and what the next start does with it. A kill is stood for
// by the state file on disk at that moment: the first run goes on to the end,
// then the file of the point is put back and a second service starts on it.

#include "gui/runtime/rip_jobs/rip_jobs.h"
#include "gui/runtime/rip_jobs/rip_outputs.h"
#include "gui/runtime/hotfolder/hotfolder_runtime.h"
#include "gui/runtime/workspace/source_identity_records.h"
#include "hotfolder/hotfolder_policy.h"
#include "hotfolder/hotfolder_settings.h"
#include "hotfolder/hotfolder_state.h"
#include "rip_road.h"
#include "settings/rip_settings_file.h"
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
#include <map>
#include <set>
#include <mutex>
#include <optional>
#include <thread>
#include <random>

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
  void run_kill_loop(bool keep, int designs, std::vector<std::string> kills);
  // The completion of an automatic RIP to the printer of one print file,
  // handed to the service as its worker hands it.
  void finish_rip(gui::runtime::RuntimeAreas& areas, const std::string& title, const std::string& file) {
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
    areas.rip_jobs().add_running(std::move(job));
    apply_rip_completion(areas);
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
    ASSERT_EQ(service->rip_outputs().rows().size(), 1u);
    id = service->rip_outputs().rows().front().id;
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
    const auto* restored = service->rip_outputs().find_row(id);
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

// The program killed again and again: a child run of the real program's
// runtime on a real watched folder (automatic RIP with the engine, the
// automatic send to one listener), killed with SIGKILL at a point forced
// through its own write path, then started again on the same folders until
// a run ends by itself.
constexpr char kChildConfig[] = "ZELVO_KILL_LOOP_CONFIG";
constexpr char kChildPort[] = "ZELVO_KILL_LOOP_PORT";
constexpr char kChildFolder[] = "ZELVO_KILL_LOOP_FOLDER";
constexpr char kChildKill[] = "ZELVO_KILL_LOOP_KILL";
constexpr char kChildKeep[] = "ZELVO_KILL_LOOP_KEEP";

std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

std::vector<fs::path> designs_in(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == ".png") found.push_back(entry.path());
  }
  std::sort(found.begin(), found.end());
  return found;
}

// The settings of an unattended shop, saved where the program reads them:
// the watched folder with automatic RIP, each file kept and marked or
// deleted, and the automatic send of small print files to `port`.
bool save_unattended_settings(const fs::path& folder, std::uint16_t port, bool keep) {
  HotFolderSettings hot;
  hot.enabled = true;
  hot.folder_path = folder.string();
  hot.incoming_file_mode = HotFolderIncomingFileMode::auto_rip;
  hot.success_source_handling =
      keep ? HotFolderSuccessSourceHandling::keep_and_mark_processed : HotFolderSuccessSourceHandling::delete_source;
  hot.scan_interval_seconds = 1;
  hot.settle_seconds = 0;
  RipSettings rip;
  rip.output_target = "tcp";
  rip.output_tcp_host = "127.0.0.1";
  rip.output_tcp_port = port;
  rip.output_tcp_auto_send = true;
  rip.sheet_width_in = 1.0f;
  return save_hotfolder_settings(hot) && save_rip_settings(rip);
}

// The runtime's poll with a scan asked for each round, until `done` holds.
template <typename Done>
bool scan_and_poll_until(RuntimeUnderTest& service, Done done) {
  return poll_snapshots_until(service, [&] {
    if (service.hotfolder().service()) service.hotfolder().service()->request_scan_now();
    return done();
  });
}

class TcpSendKillChild : public TcpSendRestartTest {};

// The child run; started only by the loop below, with its folders and the
// kill point: "state:<k>" after the k-th write of the RIP output list lands;
// "journal:<k>" just before the k-th write of the processed-source journal
// lands; "unlink:<k>" just before the k-th removal of a source; "bytes:<n>"
// the n-th file send once bytes went out; "last_byte:<n>" the n-th file send
// after its last byte; "none".
TEST_F(TcpSendKillChild, DISABLED_Run) {
  const std::string config = env_or_empty(kChildConfig);
  if (config.empty()) GTEST_SKIP() << "a child of the kill loop only";
  env_.set("ZELVO_CONFIG_HOME", config);
  const fs::path folder = env_or_empty(kChildFolder);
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
  std::atomic<int> states{0};
  std::atomic<int> journals{0};
  const ScopedFileOpsSeam seam(FileOpsSeam{[&](const std::string& from, const std::string& to) {
                                             const std::string name = fs::path(to).filename().string();
                                             if (name == "hotfolder_state.json" && point == "journal" &&
                                                 ++journals == at) {
                                               std::raise(SIGKILL);
                                             }
                                             const int error = std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
                                             if (name == "state.json" && point == "state" && ++states == at) {
                                               std::raise(SIGKILL);
                                             }
                                             return error;
                                           },
                                           {}});

  const bool keep = env_or_empty(kChildKeep) == "1";
  ASSERT_TRUE(save_unattended_settings(folder, static_cast<std::uint16_t>(std::atoi(env_or_empty(kChildPort).c_str())),
                                       keep));
  RuntimeUnderTest service;
  if (point == "unlink") {
    auto removals = std::make_shared<int>(0);
    service.hotfolder().set_source_deleter([removals, at](const HotFolderReadyFile& file, std::string* error) {
      if (++*removals == at) std::raise(SIGKILL);
      return delete_hotfolder_source_version(file, error);
    });
  }
  const auto handled = [&] {
    if (!keep) return designs_in(folder).empty();
    if (!service.hotfolder().service()) return false;
    const HotFolderProcessedJournal journal = service.hotfolder().service()->processed_entries();
    for (const auto& design : designs_in(folder)) {
      const auto id = rt::source_identity_for_path(design.string());
      if (!journal.contains(id.normalized_path, id.size_bytes, id.last_write_unix_seconds, id.content_signature)) {
        return false;
      }
    }
    return true;
  };
  ASSERT_TRUE(scan_and_poll_until(service, [&] {
    return handled() && service.preparation().empty() && service.rip_jobs().idle() &&
           !service.rip_jobs().guard_held() && !service.rip_outputs().send_in_slot() &&
           service.rip_outputs().send_queue().empty() && service.hotfolder().store().pending_intents.empty();
  })) << ::testing::PrintToString(service.runtime_state().messages());
}

// Runs the children on a fresh watched folder of `designs` designs, each
// killed at its point of `kills`, then one to the end; then every design
// must have been ripped once and reached the listener whole once, or read
// "Send interrupted" where the listener shows the send began; none twice.
// A point written "other/<point>" is run by another program, with a
// settings folder of its own, on the same watched folder.
void TcpSendRestartTest::run_kill_loop(bool keep, int designs, std::vector<std::string> kills) {
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const fs::path config = make_temp_dir("kill_loop_config");
  const fs::path other_config = make_temp_dir("kill_loop_other_config");
  const fs::path folder = make_temp_dir("kill_loop_watched");
  env_.set("ZELVO_CONFIG_HOME", config.string());  // where the children keep their files
  std::vector<std::string> paths;
  for (int i = 0; i < designs; ++i) {
    const fs::path design = folder / ("d" + std::to_string(i) + ".png");
    write_design(design, static_cast<std::uint8_t>(7 * i), 90, static_cast<std::uint8_t>(250 - 5 * i), 60);
    paths.push_back(rt::source_identity_for_path(design.string()).normalized_path);
  }
  FakePrinterController controller;
  kills.push_back("none");
  std::string runs;
  for (const auto& point : kills) {
    SCOPED_TRACE(point);
    const bool other = point.starts_with("other/");
    const std::string kill = other ? point.substr(6) : point;
    ChildProcess child({self, "--gtest_filter=TcpSendKillChild.DISABLED_Run", "--gtest_also_run_disabled_tests"},
                       {{kChildConfig, (other ? other_config : config).string()},
                        {kChildPort, std::to_string(controller.port())},
                        {kChildFolder, folder.string()},
                        {kChildKill, kill},
                        {kChildKeep, keep ? "1" : "0"}});
    const auto code = child.wait_exit(std::chrono::seconds(120));
    ASSERT_TRUE(code.has_value()) << "the child did not end";
    runs += point + "=" + std::to_string(*code) + " ";
    // A kill point that was never reached proves nothing.
    EXPECT_EQ(*code, kill == "none" ? 0 : 128 + SIGKILL) << child.out() << child.err();
  }

  const auto received = controller.connection_bytes();
  SCOPED_TRACE("runs: " + runs + "connections: " + std::to_string(received.size()));
  json outputs = json::parse(read_text(state_file()))["outputs"];
  env_.set("ZELVO_CONFIG_HOME", other_config.string());
  const fs::path other_state = state_file();
  env_.set("ZELVO_CONFIG_HOME", config.string());
  if (fs::exists(other_state)) {
    json other = json::parse(read_text(other_state));
    for (auto& output : other["outputs"]) outputs.push_back(std::move(output));
  }
  std::map<std::string, int> ripped;  // design -> outputs made from it
  // The print files share their first bytes (header, blank rows), so a
  // cut connection cannot be told apart by its bytes: each whole one is a
  // file's, and every connection is one output's send, begun once.
  std::vector<std::string> files;
  int interrupted = 0;
  int interrupted_whole = 0;
  for (const auto& output : outputs) {
    if (!output.value("parent_id", std::string()).empty()) continue;
    const std::string title = output.value("title", std::string());
    SCOPED_TRACE(title);
    for (const auto& source : output.value("hotfolder_sources", json::array())) {
      ++ripped[source.value("source_path_norm", std::string())];
    }
    ASSERT_EQ(output["output_paths"].size(), 1u);
    const std::string bytes = read_text(output["output_paths"][0].get<std::string>());
    files.push_back(bytes);
    const auto whole = std::count(received.begin(), received.end(), bytes);
    const std::string state = output.value("state", std::string());
    if (state == "Sent") {
      EXPECT_EQ(whole, 1);
    } else {
      EXPECT_EQ(state, "Send interrupted");
      EXPECT_LE(whole, 1);
      ++interrupted;
      interrupted_whole += static_cast<int>(whole);
    }
  }
  int cut = 0;
  for (const auto& got : received) {
    const bool whole = std::find(files.begin(), files.end(), got) != files.end();
    const bool part = std::any_of(files.begin(), files.end(), [&](const std::string& f) {
      return !got.empty() && got.size() < f.size() && f.compare(0, got.size(), got) == 0;
    });
    EXPECT_TRUE(whole || part) << "a connection that is no output's";
    if (!whole) ++cut;
  }
  EXPECT_EQ(received.size(), files.size()) << "an output's send began twice, or never";
  EXPECT_EQ(cut + interrupted_whole, interrupted) << "an interrupted row the listener never saw begin";
  for (const auto& path : paths) EXPECT_EQ(ripped[path], 1) << path;
  if (!keep) {
    EXPECT_TRUE(designs_in(folder).empty());
  }
}

// Every design of the watched folder is ripped once and reaches the listener
// whole once, or its row says "Send interrupted" where the listener shows
// the send began; none is ripped or sent twice, in either source handling.
TEST_F(TcpSendRestartTest, KilledAtForcedPointsAndRestartedNoFileIsLostOrSentTwice) {
  // The output listed but its source not finished (the journal's write or
  // the source's removal about to land); bytes on the wire; the last byte in.
  {
    SCOPED_TRACE("keep and mark");
    run_kill_loop(true, 4, {"state:1", "journal:1", "bytes:1", "last_byte:1"});
  }
  {
    SCOPED_TRACE("delete");
    run_kill_loop(false, 4, {"unlink:1", "state:1", "bytes:1", "unlink:1"});
  }
  {
    // Another program takes the folder over while a printed source's
    // removal is still to be done; the first comes back after it.
    SCOPED_TRACE("delete, taken over");
    run_kill_loop(false, 2, {"unlink:1", "other/none"});
  }
}

// The same over 30 designs, killed at points drawn at random (a fixed seed)
// among those above and later writes and sends of a run. Not under the
// thread sanitizer: some thirty real RIPs.
class TcpSendKillSoak : public TcpSendRestartTest {};

TEST_F(TcpSendKillSoak, KilledAtRandomPointsOverThirtyFilesNoneIsLostOrPrintedTwice) {
  std::mt19937 draw(142);
  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "keep and mark" : "delete");
    const std::vector<std::string> kinds = {"state", keep ? "journal" : "unlink", "bytes", "last_byte"};
    std::vector<std::string> kills;
    for (int k = 0; k < 8; ++k) {
      kills.push_back(kinds[draw() % kinds.size()] + ":" + std::to_string(1 + draw() % 2));
    }
    run_kill_loop(keep, 30, kills);
  }
}

// The settings disk is full: the RIP that ran when it filled keeps its
// output unsent, nothing automatic starts while its records cannot be
// written, the window says so once, and the work goes on once a write
// succeeds; a restart then prints nothing again.
TEST_F(TcpSendRestartTest, WhileTheRecordsCannotBeWrittenNothingAutomaticStartsAndItResumesAfter) {
  install_quick_sender();
  FakePrinterController controller;
  const fs::path folder = make_temp_dir("full_disk_watched");
  ASSERT_TRUE(save_unattended_settings(folder, controller.port(), true));
  std::atomic<bool> full{false};
  const ScopedFileOpsSeam seam(FileOpsSeam{[&](const std::string& from, const std::string& to) {
                                             const std::string name = fs::path(to).filename().string();
                                             if (full && (name == "state.json" || name == "hotfolder_state.json")) {
                                               return ENOSPC;
                                             }
                                             return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
                                           },
                                           {}});
  auto service = std::make_unique<RuntimeUnderTest>();
  const auto idle = [&] {
    return service->preparation().empty() && service->rip_jobs().idle() && !service->rip_jobs().guard_held() &&
           !service->rip_outputs().send_in_slot() && service->rip_outputs().send_queue().empty();
  };
  write_design(folder / "first.png", 200, 40, 90, 60);
  ASSERT_TRUE(scan_and_poll_until(*service, [&] { return controller.connection_count() == 1 && idle(); }))
      << ::testing::PrintToString(service->runtime_state().messages());

  full = true;
  write_design(folder / "second.png", 20, 140, 90, 60);
  ASSERT_TRUE(scan_and_poll_until(*service, [&] { return service->rip_outputs().records().size() == 2 && idle(); }))
      << ::testing::PrintToString(service->runtime_state().messages());
  write_design(folder / "third.png", 90, 40, 190, 60);
  const std::uint64_t passes = service->hotfolder().service()->status().scan_pass_count;
  ASSERT_TRUE(scan_and_poll_until(*service, [&] {
    return service->hotfolder().service()->status().scan_pass_count >= passes + 3 &&
           !service->hotfolder().store().pending_intents.empty();
  }));
  EXPECT_EQ(controller.connection_count(), 1u) << "sent what could not be recorded";
  EXPECT_EQ(service->rip_outputs().records().size(), 2u) << "ripped while nothing could be recorded";
  const auto messages = service->runtime_state().messages();
  EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const std::string& m) {
    return m.rfind("[WARN] The automatic send of second.png waits: ", 0) == 0;
  })) << ::testing::PrintToString(messages);
  EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                          [](const std::string& m) {
                            return m.rfind("[WARN] Hot Folder automatic RIP and automatic send are held: ", 0) == 0;
                          }),
            1)
      << ::testing::PrintToString(messages);

  full = false;
  ASSERT_TRUE(scan_and_poll_until(*service, [&] {
    return controller.connection_count() == 3 && service->hotfolder().store().pending_intents.empty() && idle();
  })) << ::testing::PrintToString(service->runtime_state().messages());
  service.reset();
  service = std::make_unique<RuntimeUnderTest>();
  const std::uint64_t again = service->hotfolder().service()->status().scan_pass_count;
  ASSERT_TRUE(scan_and_poll_until(*service, [&] {
    return service->hotfolder().service()->status().scan_pass_count >= again + 3 && idle();
  }));
  EXPECT_EQ(controller.connection_count(), 3u);
  std::set<std::string> sent;
  for (const auto& bytes : controller.connection_bytes()) sent.insert(sha256_hex(bytes));
  EXPECT_EQ(sent.size(), 3u);
}

// An automatic send queued before the settings disk filled: its "Sending"
// cannot be written, so it does not start (a kill after it would leave the
// next start to send it again); it stays queued, the window says so once,
// and it goes once a write succeeds.
TEST_F(TcpSendRestartTest, AQueuedAutomaticSendWaitsWhileItsStartCannotBeWritten) {
  std::promise<void> open;
  const std::shared_future<void> gate = open.get_future().share();
  const auto inner = quick_sender(std::chrono::seconds(20));
  auto sends = std::make_shared<std::atomic<int>>(0);
  rt::TcpDeliveryOperations ops;
  ops.send_file = [inner, gate, sends](const std::string& path, const rt::TcpOutputEndpoint& endpoint,
                                       const rt::TcpOutputProgressCallback& progress,
                                       const rt::TcpOutputCancelCheck& cancelled,
                                       const rt::TcpOutputDiagnosticSink& diagnostics) {
    if (++*sends == 1) gate.wait();  // the first send holds the slot until the disk is full
    inner(path, endpoint, progress, cancelled, diagnostics);
  };
  install_delivery(std::move(ops));
  FakePrinterController controller;
  std::atomic<bool> full{false};
  const ScopedFileOpsSeam seam(FileOpsSeam{[&](const std::string& from, const std::string& to) {
                                             if (full && fs::path(to).filename() == "state.json") return ENOSPC;
                                             return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
                                           },
                                           {}});
  const auto service = make_service(controller.port());
  finish_rip(*service, "First", write_print_file("first.prt", 30000));
  ASSERT_TRUE(service->rip_outputs().send_in_slot());
  finish_rip(*service, "Second", write_print_file("second.prt", 40000));
  ASSERT_EQ(service->rip_outputs().send_queue().size(), 1u);
  const std::string second = service->rip_outputs().rows().back().id;

  full = true;
  open.set_value();
  ASSERT_TRUE(poll_until(*service, [&] { return !service->rip_outputs().send_in_slot(); }))
      << ::testing::PrintToString(service->runtime_state().messages());
  EXPECT_EQ(service->rip_outputs().send_queue().size(), 1u) << "started what could not be recorded";
  EXPECT_EQ(row(*service, second).status, "Queued");
  // Polls while the disk stays full start nothing and say nothing more.
  ASSERT_FALSE(poll_snapshots_until(
      *service, [&] { return service->rip_outputs().send_in_slot(); }, std::chrono::milliseconds(300)));
  EXPECT_EQ(controller.connection_count(), 1u);
  const auto messages = service->runtime_state().messages();
  EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                          [](const std::string& m) {
                            return m.rfind("[WARN] The automatic send of Second waits: ", 0) == 0;
                          }),
            1)
      << ::testing::PrintToString(messages);

  full = false;
  ASSERT_TRUE(poll_snapshots_until(*service, [&] {
    return controller.connection_count() == 2 && !service->rip_outputs().send_in_slot() &&
           service->rip_outputs().send_queue().empty();
  })) << ::testing::PrintToString(service->runtime_state().messages());
  EXPECT_EQ(row(*service, second).status, "Sent");
  EXPECT_EQ(state_of(read_text(state_file()), second), "Sent");
}

}  // namespace
}  // namespace qor::test
