// The lock probe and the close loop: texts and reasons, the main program's
// process tree, a real process holding a program file, and the loop's
// requests, attempts and forced close over a stand-in process table.
#include "apps/updater/internal/updater_close.h"
#include "apps/updater/internal/updater_lock_probe.h"
#include "platform/process_handle.h"

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/text_file.h"
#include "support/update_trace_lines.h"
#include "updater_program_support.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <thread>

#include <unistd.h>

namespace qor::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::updater_program::wait_until;

// A non-empty service name is what marks the owner as a service, so the flag and the name cannot
// disagree.
LockOwner owner(std::uint32_t pid, const std::string& name, bool main_tree = false, const std::string& service = {}) {
  LockOwner o;
  o.pid = pid;
  o.name = name;
  o.in_main_process_tree = main_tree;
  o.service = !service.empty();
  o.service_name = service;
  return o;
}

TEST(LockProbeTexts, ReasonsFollowTheCodeAndTheOwners) {
  struct Case {
    bool unlocked;
    int code;
    std::vector<LockOwner> owners;
    const char* reason;
  };
  // The error code decides first: ENOENT stays missing_path although an owner from the main tree
  // is listed. Owners count only for codes that mean busy, and there one owner from the main tree
  // outweighs the others wherever it stands in the list. A busy code without owners remains
  // unknown.
  const std::vector<Case> cases = {
      {true, 0, {}, "ok"},
      {false, ENOENT, {owner(5, "x", true)}, "missing_path"},
      {false, ENOTDIR, {}, "missing_path"},
      {false, EACCES, {}, "permission_issue"},
      {false, EPERM, {}, "permission_issue"},
      {false, EROFS, {}, "permission_issue"},
      {false, EIO, {}, "filesystem_error"},
      {false, EBUSY, {}, "unknown_lock_owner"},
      {false, ETXTBSY, {}, "unknown_lock_owner"},
      {false, EAGAIN, {}, "unknown_lock_owner"},
      {false, EBUSY, {owner(5, "a"), owner(6, "b", true)}, "main_process_tree_still_alive"},
      {false, ETXTBSY, {owner(5, "a")}, "external_process_lock"},
  };
  for (const Case& c : cases) {
    LockProbeResult r;
    r.unlocked = c.unlocked;
    r.code = static_cast<std::uint32_t>(c.code);
    r.owners = c.owners;
    EXPECT_EQ(classify_lock_reason(r), c.reason) << "code " << c.code;
  }
}

TEST(LockProbeTexts, OwnerListsAndTheFailureText) {
  EXPECT_EQ(describe_lock_owner({}), "none");
  EXPECT_EQ(describe_lock_owner({owner(1200, "A"), owner(1300, "B")}), "pid=1200,name='A'; pid=1300,name='B'");
  // An empty name is left out, and main_tree is printed only when it is true. Commas separate the
  // fields of one owner and semicolons separate owners.
  EXPECT_EQ(describe_lock_owner({owner(7, "", false, "clamav-daemon.service"), owner(8, "zelvo_gui", true)}),
            "pid=7,service='clamav-daemon.service'; pid=8,name='zelvo_gui',main_tree=true");

  LockProbeResult r;
  r.unlocked = false;
  r.reason = "external_process_lock";
  r.code = EBUSY;
  r.message = "Device or resource busy";
  r.owner_query_succeeded = true;
  r.owners = {owner(42, "sleep")};
  EXPECT_EQ(describe_lock_probe_failure("/opt/z/zelvo_gui", r, 12),
            "pre-apply lock probe failed: target='/opt/z/zelvo_gui', reason=external_process_lock, code=16, "
            "message='Device or resource busy', attempts=12, owners=[pid=42,name='sleep']");
  // When the owner query fails, the text carries the query's error in place of the owners list, so
  // an unanswered question does not read like "none".
  r.owner_query_succeeded = false;
  r.owner_query_error = "/proc scan failed, code=13";
  r.owners.clear();
  r.reason = "unknown_lock_owner";
  EXPECT_EQ(describe_lock_probe_failure("/t", r, 1),
            "pre-apply lock probe failed: target='/t', reason=unknown_lock_owner, code=16, "
            "message='Device or resource busy', owner_query='/proc scan failed, code=13'");
}

TEST(LockProbeTree, DescendantsOfTheMainProgramUpTo127Ancestors) {
  // Each entry maps a process to its parent. 12 reaches 10 by way of 11, 20 hangs directly below
  // 1, and 30 and 31 are each other's parent, so a walk without a limit would never end there.
  ProcessParentMap parents = {{10, 1}, {11, 10}, {12, 11}, {20, 1}, {30, 31}, {31, 30}};
  EXPECT_TRUE(is_in_main_process_tree(10, 10, parents));
  EXPECT_TRUE(is_in_main_process_tree(12, 10, parents));
  EXPECT_FALSE(is_in_main_process_tree(20, 10, parents));
  EXPECT_FALSE(is_in_main_process_tree(30, 10, parents)) << "a loop in the map ends the walk";
  // Pid 0 means "no process" on either side and never matches.
  EXPECT_FALSE(is_in_main_process_tree(0, 10, parents));
  EXPECT_FALSE(is_in_main_process_tree(12, 0, parents));
  // A chain 1000 <- 1001 <- ... : the owner and 127 ancestors are compared.
  ProcessParentMap chain;
  // Every pid has its predecessor as parent, so 1127 is exactly 127 steps from 1000 and is still
  // found, while 1128 would need a 128th step.
  for (std::uint32_t pid = 1001; pid <= 1200; ++pid) chain[pid] = pid - 1;
  EXPECT_TRUE(is_in_main_process_tree(1127, 1000, chain));
  EXPECT_FALSE(is_in_main_process_tree(1128, 1000, chain));
}

// --- a stand-in process table --------------------------------------------

struct FakeProcess {
  std::uint32_t parent = 1;
  std::string exe;
  // A holder is reported as holding each file that the scan asks about.
  bool holds = true;
  FileHoldKind kind = FileHoldKind::executable;
  // When set, SIGTERM is recorded but the process stays in the table; only SIGKILL removes it.
  bool ignores_term = true;
};

// Answers scans from a map that the tests edit directly and that FakeControl shrinks when a signal
// ends a process. The next scan therefore sees the effect of a signal at once.
class FakeTable final : public ProcessTable {
 public:
  ProcessScan scan(const std::vector<FileIdentity>& files) override {
    // Counted before the error check, so failed scans count as well.
    ++scans;
    ProcessScan scan;
    if (scan_error != 0) {
      scan.error = scan_error;
      return scan;
    }
    scan.ok = true;
    for (const auto& [pid, p] : processes) {
      ProcessRecord record;
      record.pid = pid;
      record.parent_pid = p.parent;
      record.exe_path = p.exe;
      // The name is taken from the path, so a process with an empty path gets an empty name.
      record.comm = fs::path(p.exe).filename().string();
      if (p.holds) {
        // A hold refers to its file by position in `files`, not by path.
        for (std::size_t i = 0; i < files.size(); ++i) record.holds.push_back({i, p.kind});
      }
      scan.processes.push_back(record);
    }
    return scan;
  }
  // Being ordered by pid, the map yields records in a fixed order, which the expected pid lists
  // rely on.
  std::map<std::uint32_t, FakeProcess> processes;
  int scans = 0;
  int scan_error = 0;  // the errno of a /proc that cannot be read
};

// An owner scan that cannot read /proc says so, in the form of the other
// owner-query failures, and the probe still answers from its own open.
TEST(LockProbeTexts, AnUnreadableProcessTableIsNamedInTheOwnerQueryError) {
  const fs::path dir = test::make_temp_dir("scan");
  const std::string target = (dir / "zelvo_gui").string();
  // The file has to exist, or the probe's own open would fail with a missing path before the owner
  // query matters.
  test::write_text(target, "program");
  FakeTable table;
  table.scan_error = EACCES;
  std::vector<LockOwner> owners;
  std::string error;
  EXPECT_FALSE(query_restart_manager_owners(target, 1, owners, &error, &table));
  EXPECT_EQ(error, "/proc scan failed, code=13");
  const LockProbeResult r = probe_targets_locks({target}, 1, &table).front();
  EXPECT_FALSE(r.owner_query_succeeded);
  EXPECT_EQ(r.owner_query_error, "/proc scan failed, code=13");
  EXPECT_TRUE(r.owners.empty());
}

// A handle on one entry of the table. It looks the pid up again on each call, so it notices when
// the process has gone or its entry has been changed.
class FakeControl final : public ProcessControl {
 public:
  FakeControl(FakeTable& table, std::uint32_t pid, std::vector<std::pair<std::uint32_t, int>>& signals)
      : table_(table), pid_(pid), signals_(signals) {}
  bool image_path(std::string& path) override {
    const auto it = table_.processes.find(pid_);
    if (it == table_.processes.end()) return false;
    path = it->second.exe;
    return true;
  }
  int send_signal(int signal) override {
    const auto it = table_.processes.find(pid_);
    // A signal to a process that has gone is not recorded, so signals_ holds only those that were
    // delivered.
    if (it == table_.processes.end()) return ESRCH;
    signals_.emplace_back(pid_, signal);
    // Erasing the entry makes the iterator invalid, so everything that reads it comes before this
    // point.
    if (signal == SIGKILL || (signal == SIGTERM && !it->second.ignores_term)) table_.processes.erase(it);
    return 0;
  }
  // Does not wait: in this table a process ends at the moment of the signal, so its state is
  // already final.
  bool wait_exit(std::uint32_t) override { return table_.processes.count(pid_) == 0; }

 private:
  // Table and signal list belong to the fixture and must outlive the handle.
  FakeTable& table_;
  std::uint32_t pid_;
  std::vector<std::pair<std::uint32_t, int>>& signals_;
};

// Runs the close loop without real processes or real time: the seam replaces the process table,
// the opening of processes and the sleep, and records signals and waits for the tests to compare.
class CloseLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    // The trace is a file shared between tests, and they count its events, so each one starts
    // without it.
    fs::remove(update::update_trace_log_path());
    dir_ = test::make_temp_dir("close");
    target_ = (dir_ / "zelvo_gui").string();
    test::write_text(target_, "program");
    seam_.table = &table_;
    // An invented id for the updater itself, so that a test can put "itself" into the table.
    seam_.own_pid = 777;
    seam_.open_process = [this](std::uint32_t pid, int& error) -> std::unique_ptr<ProcessControl> {
      if (table_.processes.count(pid) == 0) {
        error = ESRCH;
        return nullptr;
      }
      return std::make_unique<FakeControl>(table_, pid, signals_);
    };
    seam_.sleep = [this](std::chrono::milliseconds ms) {
      // The wait is recorded before the callback runs, so a callback can read the current one from
      // sleeps_.back().
      sleeps_.push_back(ms);
      if (on_sleep_) on_sleep_();
    };
  }
  fs::path dir_;
  std::string target_;
  FakeTable table_;
  CloseLoopSeam seam_;
  std::vector<std::pair<std::uint32_t, int>> signals_;
  std::vector<std::chrono::milliseconds> sleeps_;
  std::function<void()> on_sleep_;
};

TEST_F(CloseLoop, AMainProgramThatNeverClosesIsAsked25TimesThenTried12Times) {
  table_.processes[4242] = {1, target_, true, FileHoldKind::executable, true};
  std::string error;
  ApplyCloseContext context;
  EXPECT_FALSE(close_main_program_for_apply(target_, dir_.string(), 4242, &context, &error, seam_));

  const auto requests = test::update_trace_events("apply_request_close_locking_qor_process");
  // One request in cycle 1 and one in each tenth cycle from 10 to 240: 1 + 24 = 25.
  ASSERT_EQ(requests.size(), 25u);
  ASSERT_EQ(signals_.size(), 25u);
  for (const auto& [pid, signal] : signals_) {
    EXPECT_EQ(pid, 4242u);
    EXPECT_EQ(signal, SIGTERM);
  }
  EXPECT_EQ(requests.front().value("wm_close_messages", ""), "1");
  EXPECT_EQ(requests.front().value("pids", ""), "4242");
  EXPECT_EQ(requests.front().value("owners", ""), "pid=4242,name='zelvo_gui',main_tree=true");

  // First come 240 cycles of 500 ms, two minutes of waiting for the program to close. Then follow
  // the 12 final attempts with 11 waits of 250 ms between them.
  std::vector<std::chrono::milliseconds> expected(240, 500ms);
  expected.insert(expected.end(), 11, 250ms);
  EXPECT_EQ(sleeps_, expected);
  EXPECT_NE(error.find("reason=main_process_tree_still_alive"), std::string::npos) << error;
  EXPECT_NE(error.find(", attempts=12"), std::string::npos) << error;
  EXPECT_EQ(error.rfind("pre-apply lock probe failed: target='" + target_ + "', reason=", 0), 0u) << error;
  // Without force close switched on or clicked, the loop gives up rather than kill the program.
  EXPECT_TRUE(test::update_trace_events("apply_force_close_locking_qor_process").empty());
}

TEST_F(CloseLoop, RequestsGoOutAtCycles1And10And20) {
  table_.processes[4242] = {1, target_, true, FileHoldKind::executable, true};
  int cycle = 0;
  std::vector<int> at;
  std::size_t seen = 0;
  on_sleep_ = [&] {
    // Waits of 250 ms belong to the final attempts and are not cycles.
    if (sleeps_.back() != 500ms) return;
    ++cycle;
    // The wait ends a cycle, so a signal that is new at this point was sent in the cycle just
    // counted.
    if (signals_.size() > seen) at.push_back(cycle);
    seen = signals_.size();
  };
  ApplyCloseContext context;
  close_main_program_for_apply(target_, dir_.string(), 4242, &context, nullptr, seam_);
  std::vector<int> expected = {1};
  for (int c = 10; c <= 240; c += 10) expected.push_back(c);
  EXPECT_EQ(at, expected);
}

TEST_F(CloseLoop, ForceCloseKillsTheMainProgramAndTheFileIsFree) {
  table_.processes[4242] = {1, target_, true, FileHoldKind::executable, true};
  std::string error;
  // No window, and force close requested from the start. The main pid passed below is 0, so the
  // process is recognised by its program file in the target folder and not by its place in a
  // process tree.
  ApplyCloseContext context{nullptr, true};
  EXPECT_TRUE(close_main_program_for_apply(target_, dir_.string(), 0, &context, &error, seam_)) << error;
  // The single signal is the kill: no polite request goes out before it.
  ASSERT_EQ(signals_.size(), 1u);
  EXPECT_EQ(signals_[0], std::make_pair(4242u, SIGKILL));
  const auto forced = test::update_trace_events("apply_force_close_locking_qor_process");
  ASSERT_EQ(forced.size(), 1u);
  EXPECT_EQ(forced[0].value("terminated", ""), "1");
  EXPECT_EQ(forced[0].value("pids", ""), "4242");
  // The default "-" tells an absent field from one that is present and empty; only the latter
  // passes.
  EXPECT_EQ(forced[0].value("error", "-"), "");
  EXPECT_EQ(forced[0].value("target", ""), target_);
}

// Draws nothing. The tests read the button's state from the window object, so the view only has to
// report that a window was created.
class ButtonView final : public update::UpdaterProgressView {
 public:
  bool create(update::UpdaterProgressWindow& window) override {
    window.window = 1;
    return true;
  }
  void repaint(const update::UpdaterProgressWindow&) override {}
  void update_force_close_button(const update::UpdaterProgressWindow&) override {}
  void pump_pending_messages() override {}
};

TEST_F(CloseLoop, TheOperatorsClickKillsInTheNextCycleAndTheButtonReadsClosing) {
  table_.processes[4242] = {1, target_, true, FileHoldKind::executable, true};
  ButtonView view;
  update::UpdaterProgressWindow window(&view);
  std::vector<std::u16string> texts;
  std::vector<bool> enabled;
  on_sleep_ = [&] {
    texts.push_back(window.force_close_button_text);
    enabled.push_back(window.force_close_button_enabled);
    // The click comes during the third wait, after that cycle's text was recorded. The fourth
    // cycle acts on it, so texts[3] is the first entry to show the change, and the loop ends after
    // four waits.
    if (sleeps_.size() == 3) window.press_force_close();
  };
  ApplyCloseContext context{&window, false};
  std::string error;
  EXPECT_TRUE(close_main_program_for_apply(target_, dir_.string(), 4242, &context, &error, seam_)) << error;
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[0], u"Force close ZELVO");
  EXPECT_TRUE(enabled[0]);
  EXPECT_EQ(texts[3], u"Closing...") << "the click turned the button";
  EXPECT_FALSE(enabled[3]);
  // The last signal is the kill; the request of cycle 1 has gone out before it.
  EXPECT_EQ(signals_.back(), std::make_pair(4242u, SIGKILL));
  EXPECT_EQ(window.shown_headline(), u"Waiting for ZELVO to close...");
  // Freed: the button is hidden and the request cleared for the next file.
  EXPECT_FALSE(window.force_close_offered);
  EXPECT_FALSE(window.force_close_requested);
  EXPECT_FALSE(window.force_close_button_visible);
}

TEST_F(CloseLoop, OnlyMainProgramsOfTheTargetFolderAreAskedOrKilled) {
  const fs::path other = test::make_temp_dir("other_install");
  table_.processes[501] = {1, (other / "zelvo_gui").string(), true, FileHoldKind::mapping, false};  // other folder
  table_.processes[502] = {1, (dir_ / "QOR_RIP_GUI").string(), true, FileHoldKind::descriptor, false};  // legacy
  table_.processes[503] = {1, "", true, FileHoldKind::descriptor, false};  // unreadable image: the name decides
  table_.processes[504] = {1, "/usr/bin/vim", true, FileHoldKind::descriptor, false};
  LockProbeResult probe;
  ASSERT_FALSE(probe_target_locks(target_, 0, probe, nullptr, &table_));
  // Process 503 has an empty path and so an empty name in this table. It is given a name here to
  // exercise the choice by name alone.
  for (LockOwner& o : probe.owners) {
    if (o.pid == 503) o.name = "zelvo";
  }
  // 501 has the right file name but runs from another folder, and 504 is another program, so
  // neither may be chosen although both hold the file.
  EXPECT_EQ(collect_main_program_pids(probe, dir_.string()), (std::vector<std::uint32_t>{502, 503}));
  EXPECT_EQ(probe.code, static_cast<std::uint32_t>(ETXTBSY)) << "a mapping counts as running";

  // A reused id: the handle's program is checked again before the signal.
  table_.processes[600] = {1, "/usr/bin/other", true, FileHoldKind::descriptor, false};
  // This is the case of an id that passed to another program after the probe: the path read
  // through the handle no longer matches, and no signal is sent.
  EXPECT_FALSE(request_main_program_close(600, dir_.string(), seam_));
  std::string error;
  // Success here means that the main program is no longer running under this id, which is also
  // true when the id now belongs to someone else.
  EXPECT_TRUE(force_close_main_program(600, &error, dir_.string(), seam_)) << "not ours any more";
  EXPECT_TRUE(signals_.empty());

  // Never the updater itself, never pid 0.
  table_.processes[777] = {1, target_, true, FileHoldKind::executable, false};
  EXPECT_FALSE(request_main_program_close(777, dir_.string(), seam_));
  for (std::uint32_t pid : {0u, 777u}) {
    EXPECT_FALSE(force_close_main_program(pid, &error, dir_.string(), seam_));
    EXPECT_EQ(error, "Refusing to terminate invalid updater process id.");
  }
  EXPECT_TRUE(signals_.empty());
  // The process cannot be opened because it does not exist, and that counts as closed.
  EXPECT_TRUE(force_close_main_program(999, &error, dir_.string(), seam_)) << "already gone";
}

TEST_F(CloseLoop, ALockOfAnotherProgramIsRetried12TimesWithoutAnySignal) {
  table_.processes[900] = {1, "/usr/bin/vim", true, FileHoldKind::descriptor, false};
  std::string error;
  ApplyCloseContext context;
  EXPECT_FALSE(close_main_program_for_apply(target_, dir_.string(), 0, &context, &error, seam_));
  // Code 16 is EBUSY: the file is merely held open through a descriptor. A running or mapped
  // program gives ETXTBSY instead.
  EXPECT_EQ(error, "pre-apply lock probe failed: target='" + target_ +
                       "', reason=external_process_lock, code=16, message='Device or resource busy', attempts=12, "
                       "owners=[pid=900,name='vim']");
  // With no main program among the owners the 500 ms cycles are skipped, leaving only the waits
  // between the 12 attempts.
  EXPECT_EQ(sleeps_, std::vector<std::chrono::milliseconds>(11, 250ms));
  EXPECT_TRUE(signals_.empty());
  // Each attempt scans the table again, so an owner that lets go in between would be noticed.
  EXPECT_EQ(table_.scans, 12);
}

// --- real processes ---------------------------------------------------------

TEST(CloseLoopReal, AProcessHoldingAProgramFileOpenIsReportedAndNeverSignalled) {
  const fs::path dir = test::make_temp_dir("holder");
  const std::string target = (dir / "zelvo_gui").string();
  test::write_text(target, "program");
  // The shell opens the file as descriptor 3 and then replaces itself with sleep. The pid stays
  // the same and the descriptor stays open across the exec.
  test::ChildProcess holder({"/bin/sh", "-c", "exec 3<'" + target + "'; exec sleep 60"}, {});
  // The shell performs the redirection before its exec, so once the image is sleep the file is
  // certain to be held. Probing sooner could find it free or see the shell as the owner.
  ASSERT_TRUE(wait_until(
      [&] {
        std::string image;
        return process_image_path(static_cast<std::uint32_t>(holder.pid()), image) && image == "/usr/bin/sleep";
      },
      10s));
  CloseLoopSeam seam;
  int pauses = 0;
  // Pauses are only counted, so the 11 waits take no time.
  seam.sleep = [&](std::chrono::milliseconds) { ++pauses; };
  std::string error;
  ApplyCloseContext context;
  EXPECT_FALSE(close_main_program_for_apply(target, dir.string(), 0, &context, &error, seam));
  EXPECT_EQ(error, "pre-apply lock probe failed: target='" + target +
                       "', reason=external_process_lock, code=16, message='Device or resource busy', attempts=12, "
                       "owners=[pid=" + std::to_string(holder.pid()) + ",name='sleep']");
  EXPECT_EQ(pauses, 11);
  EXPECT_TRUE(holder.running_after(0ms)) << "the holder was never signalled";
}

TEST(CloseLoopReal, AStandInMainProgramClosesOnTheRequest) {
  fs::remove(update::update_trace_log_path());
  const fs::path dir = test::make_temp_dir("standin");
  const std::string program = (dir / "zelvo_gui").string();
  // A private copy makes the program's path lie in the target folder, which is what marks the
  // process as a main program.
  fs::copy_file("/bin/sleep", program);
  test::ChildProcess gui({program, "60"}, {});
  // Before the exec the child still shows the test's own image, and the probe would not find the
  // program running.
  ASSERT_TRUE(wait_until(
      [&] {
        std::string image;
        return process_image_path(static_cast<std::uint32_t>(gui.pid()), image) && image == program;
      },
      10s));
  LockProbeResult probe;
  // This first probe uses the real process table and shows that the file is really locked, so the
  // success further down cannot come from a file that was free all along.
  ASSERT_FALSE(probe_target_locks(program, static_cast<std::uint32_t>(gui.pid()), probe));
  EXPECT_EQ(probe.code, static_cast<std::uint32_t>(ETXTBSY));
  EXPECT_EQ(probe.reason, "main_process_tree_still_alive");

  CloseLoopSeam seam;
  // The wait of a cycle ends early once the program has gone.
  seam.sleep = [&](std::chrono::milliseconds) { gui.wait_exit(5s); };
  std::string error;
  ApplyCloseContext context;
  EXPECT_TRUE(close_main_program_for_apply(program, dir.string(), static_cast<std::uint32_t>(gui.pid()), &context,
                                           &error, seam))
      << error;
  EXPECT_EQ(gui.wait_exit(0ms), 128 + SIGTERM);
  const auto requests = test::update_trace_events("apply_request_close_locking_qor_process");
  // The program ends during the first wait, long before the next request would be due in cycle 10.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].value("wm_close_messages", ""), "1");
  // The kernel gives the file up with the process, so the same probe now succeeds.
  EXPECT_TRUE(probe_target_locks(program, 0, probe)) << probe.reason;
}

}  // namespace
}  // namespace qor::updater
