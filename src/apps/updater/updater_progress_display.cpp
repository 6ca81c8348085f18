/*
 * Shows update progress in an X11 window when a display can be opened, otherwise as lines on
 * standard error. UpdaterProgress builds view and model on first use, passes phases to the model
 * and takes the window down in close(). The console view turns repaints into text lines and limits
 * how often they appear.
 */
#include "apps/updater/internal/updater_progress_display.h"

#include "apps/updater/internal/updater_x11.h"
#include "update/update_helpers.h"

#include <chrono>
#include <cstdio>

namespace qor::updater {

namespace {

constexpr std::int64_t kConsoleLineIntervalNs = 250'000'000;

std::int64_t steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void write_to_stderr(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

}  // namespace

// An empty sink or clock selects the default: standard error and the steady clock.
ConsoleProgressView::ConsoleProgressView(LineSink sink, update::MonotonicNanosecondClock clock)
    : sink_(sink ? std::move(sink) : LineSink(&write_to_stderr)),
      clock_(clock ? std::move(clock) : update::MonotonicNanosecondClock(&steady_ns)) {}

bool ConsoleProgressView::create(update::UpdaterProgressWindow& window) {
  // No real window exists; a nonzero handle makes UpdaterProgress::close() call destroy() on this
  // view.
  window.window = 1;
  return true;
}

void ConsoleProgressView::repaint(const update::UpdaterProgressWindow& window) {
  // The first paint of a new window comes before its first phase.
  if (window.headline.empty() && window.detail.empty()) return;
  const std::string headline = update::wide_to_utf8(window.shown_headline());
  const std::string detail = update::wide_to_utf8(window.detail);
  std::string line = headline;
  if (!detail.empty()) line += " \xE2\x80\x94 " + detail;
  line += " (" + update::wide_to_utf8(window.percent_text()) + ")";
  if (!window.status_line.empty()) line += " " + update::wide_to_utf8(window.status_line);
  // The newline keeps headline and detail apart, so "ab" with "c" differs from "a" with "bc".
  const std::string texts = headline + '\n' + detail;
  const std::int64_t now = clock_();
  const bool new_texts = !printed_ || texts != last_texts_;
  if (line == last_line_ && printed_) return;
  // New headline or detail text prints at once; percent and status changes wait. After 10% at 0
  // ms, 11% at 100 ms is dropped and 12% at 300 ms prints.
  if (!new_texts && now - last_time_ < kConsoleLineIntervalNs) return;
  sink_(line);
  printed_ = true;
  last_texts_ = texts;
  last_line_ = line;
  last_time_ = now;
}

std::unique_ptr<ProgressView> make_progress_view() {
  if (std::unique_ptr<ProgressView> view = make_x11_progress_view()) return view;
  return std::make_unique<ConsoleProgressView>();
}

UpdaterProgress::UpdaterProgress(std::unique_ptr<ProgressView> view, update::MonotonicNanosecondClock clock)
    : view_(std::move(view)), clock_(std::move(clock)) {}

UpdaterProgress::~UpdaterProgress() { close(); }

update::UpdaterProgressWindow& UpdaterProgress::window() {
  if (!model_) {
    if (!view_) view_ = make_progress_view();
    model_ = std::make_unique<update::UpdaterProgressWindow>(view_.get(), clock_);
  }
  return *model_;
}

void UpdaterProgress::set_phase(const std::string& headline, const std::string& detail, int percent) {
  window().set_phase(headline, detail, percent);
}

WaitPump UpdaterProgress::wait_pump() {
  WaitPump pump;
  if (!model_ || !view_) return pump;
  pump.fd = view_->connection_fd();
  // The lambda holds a raw model pointer, so the pump must not run after close().
  update::UpdaterProgressWindow* model = model_.get();
  pump.pump = [model] { model->pump_pending_messages(); };
  return pump;
}

void UpdaterProgress::close() {
  if (!model_) return;
  // destroy() needs the model, so it runs before the reset; the view itself is kept.
  if (view_ && model_->window != 0) view_->destroy(*model_);
  model_.reset();
}

}  // namespace qor::updater
