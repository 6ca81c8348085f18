#pragma once

// The updater's progress window as the main flow uses it: the model of the
// update client with a view chosen at its first use. On a display that can be
// opened the view is the X11 window; otherwise phase lines go to standard
// error.

#include "apps/updater/internal/updater_wait.h"
#include "update/updater_progress.h"

#include <functional>
#include <memory>
#include <string>

namespace qor::updater {

// A view the updater can also close and wait on.
class ProgressView : public update::UpdaterProgressView {
 public:
  // The connection a wait watches beside the process; -1 for none.
  virtual int connection_fd() const { return -1; }
  // Destroys the window (the model's handle becomes 0), handles what is
  // pending and releases the fonts.
  virtual void destroy(update::UpdaterProgressWindow& window) { window.window = 0; }
};

// One line per shown state, "<headline> — <detail> (<n>%)", at most every
// 250 ms while the texts stay the same; a new headline or detail is always
// written.
class ConsoleProgressView : public ProgressView {
 public:
  using LineSink = std::function<void(const std::string& line)>;
  // Empty arguments: standard error and the steady clock.
  explicit ConsoleProgressView(LineSink sink = {}, update::MonotonicNanosecondClock clock = {});
  bool create(update::UpdaterProgressWindow& window) override;
  void repaint(const update::UpdaterProgressWindow& window) override;
  void update_force_close_button(const update::UpdaterProgressWindow&) override {}
  void pump_pending_messages() override {}

 private:
  LineSink sink_;
  update::MonotonicNanosecondClock clock_;
  std::string last_texts_;
  std::string last_line_;
  std::int64_t last_time_ = 0;
  bool printed_ = false;
};

// Makes the view when the progress window is first needed: the X11 one when
// DISPLAY names a display that opens, else the console one.
std::unique_ptr<ProgressView> make_progress_view();

class UpdaterProgress {
 public:
  UpdaterProgress() = default;
  // A given view and clock (tests); a null view means make_progress_view at
  // first use, an empty clock the steady one.
  explicit UpdaterProgress(std::unique_ptr<ProgressView> view, update::MonotonicNanosecondClock clock = {});
  ~UpdaterProgress();
  UpdaterProgress(const UpdaterProgress&) = delete;
  UpdaterProgress& operator=(const UpdaterProgress&) = delete;

  // The model; creates the view (not yet the window) on first use.
  update::UpdaterProgressWindow& window();
  void set_phase(const std::string& headline, const std::string& detail, int percent);
  // What a long wait keeps alive: the view's connection and its pump.
  WaitPump wait_pump();
  // Destroys the window, handles what is still pending and lets the fonts
  // go; the next phase would make a new window.
  void close();
  bool exists() const { return model_ != nullptr; }

 private:
  std::unique_ptr<ProgressView> view_;
  update::MonotonicNanosecondClock clock_;
  std::unique_ptr<update::UpdaterProgressWindow> model_;
};

}  // namespace qor::updater
