#pragma once

// One zelvo_gui per settings folder. An ordinary start takes an exclusive
// lock on "zelvo_gui.lock" in the settings folder before it touches anything
// there (diagnostics, migration, the runtime's files); the kernel drops the
// lock when the program ends in any way. The holder also listens on a local
// socket named after the lock file, through which a later start asks it to
// bring its window forward, until its close begins: a later start that
// finds the lock held and nobody listening waits for the closing program to
// end. Report and probe runs take no lock and run beside a running program.

#include "platform/exclusive_file_lock.h"

#include <memory>
#include <optional>
#include <string>

class QSocketNotifier;

namespace qor::app_gui {

inline constexpr char kSettingsFolderLockName[] = "zelvo_gui.lock";

class SettingsFolderClaim {
 public:
  enum class Outcome {
    claimed,          // this run is the settings folder's program
    already_running,  // another running program holds the folder
    unguarded,        // no lock could be had (no folder, no lock support): the run goes on alone
  };

  // Claims the settings folder of product_display_name() ("ZELVO"), as
  // ZELVO_CONFIG_HOME or the default names it. Never throws.
  static SettingsFolderClaim claim();

  Outcome outcome() const { return outcome_; }
  const std::string& settings_folder() const { return settings_folder_; }
  const std::string& lock_path() const { return lock_path_; }
  // For an unguarded run: what failed, as "cannot lock <path> (<reason>)".
  const std::string& unguarded_reason() const { return unguarded_reason_; }

  SettingsFolderClaim(SettingsFolderClaim&&) noexcept;
  SettingsFolderClaim& operator=(SettingsFolderClaim&&) noexcept;
  ~SettingsFolderClaim();

 private:
  SettingsFolderClaim() = default;

  Outcome outcome_ = Outcome::unguarded;
  std::string settings_folder_;
  std::string lock_path_;
  std::string unguarded_reason_;
  ExclusiveFileLock lock_;
  int listen_fd_ = -1;
};

// The listening socket of the claim that this process holds; -1 without one.
int forward_request_fd();

enum class ForwardAnswer {
  forwarded,      // the running program took the request
  not_listening,  // it holds the folder but takes no request: it is closing
  unreachable,    // anything else; `why_not` says what
};

// Asks the program that holds the lock file at `lock_path` to bring its
// window forward; the failed step and the system's reason in `why_not`
// unless it was forwarded.
ForwardAnswer ask_running_program_to_come_forward(const std::string& lock_path, std::string* why_not = nullptr);

// How long a start waits for a program that is closing on its settings
// folder: its close ends within seconds.
inline constexpr int kClosingProgramWaitMs = 30000;

// The second start's answer, on standard error. A running program that
// takes the request brings its window forward: 0. One that is closing is
// waited for, at most `closing_wait_ms`: once it has ended, `claim` is this
// run's own and the answer is empty (the start goes on); still closing
// after that, or unreachable, the message is shown in a box too (standard
// error only without a display): 1.
std::optional<int> answer_already_running(SettingsFolderClaim& claim, int closing_wait_ms = kClosingProgramWaitMs);

// While the main shell runs: the forward requests of later starts, watched
// by a QSocketNotifier; each brings the main window (and an open modal
// dialog) forward. From stop() on (the window's close is decided, or the
// event loop quits) no request is taken any more, so that a later start
// sees that this program is closing. Needs the QApplication; inert without
// a claim.
class ForwardRequestListener {
 public:
  ForwardRequestListener();
  ~ForwardRequestListener();
  ForwardRequestListener(const ForwardRequestListener&) = delete;
  ForwardRequestListener& operator=(const ForwardRequestListener&) = delete;

  void stop();

 private:
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace qor::app_gui
