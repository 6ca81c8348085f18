/*
 * Keeps the state of the updater's progress window and computes its layout, while a view object
 * does the drawing. Phase and download reports create the window on demand, store new texts and
 * numbers, and then repaint; download reports are throttled so that fast transfers do not repaint
 * each time. The force-close flags go through update_force_close_button, which derives the
 * button's look from them. Without a view the texts and percentages are still kept.
 */
#include "update/updater_progress.h"

#include "update/update_helpers.h"

#include <algorithm>
#include <chrono>

namespace qor::update {

namespace {

// These sizes are for 96 DPI and go through scale_dip before use: the width of 600 becomes 900 at
// 144 DPI.
constexpr int kClientWidth = 600;
constexpr int kClientHeight = 236;
constexpr int kMargin = 28;
constexpr int kButtonWidth = 170;
constexpr int kButtonHeight = 32;
constexpr int kButtonTop = 194;
constexpr int kStatusButtonGap = 184;
// A quarter of a second, in the nanoseconds the clock returns.
constexpr std::int64_t kRepaintIntervalNs = 250'000'000;

int effective_dpi(int dpi) { return dpi > 0 ? dpi : 96; }

// value * numerator / denominator, rounded half away from zero.
int mul_div(int value, int numerator, int denominator) {
  // The product is formed in 64 bits, so two large int values cannot overflow it. Half the
  // denominator is added before dividing because integer division cuts towards zero: 26 at 120 DPI
  // is 3120 / 96 = 32.5 and becomes 33.
  const long long product = static_cast<long long>(value) * numerator;
  const long long half = denominator / 2;
  return static_cast<int>(product >= 0 ? (product + half) / denominator : (product - half) / denominator);
}

// A steady clock keeps the repaint interval right when the system time is changed.
std::int64_t steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

int scale_dip(int value, int dpi) { return mul_div(value, effective_dpi(dpi), 96); }

UpdaterProgressLayout updater_progress_layout(int dpi, bool force_close_offered) {
  const int d = effective_dpi(dpi);
  const auto s = [d](int v) { return scale_dip(v, d); };
  UpdaterProgressLayout l;
  l.client_width = s(kClientWidth);
  l.client_height = s(kClientHeight);
  const int left = s(kMargin);
  const int right = l.client_width - s(kMargin);
  l.headline = {left, s(26), right, s(54)};
  l.detail = {left, s(66), right, s(118)};
  l.bar = {left, s(146), right, s(184)};
  // The status line gives way to the button when one is offered. At 96 DPI the right edge is 572,
  // so the text ends at 388 and the button starts at 402.
  l.status = {left, s(198), right - (force_close_offered ? s(kStatusButtonGap) : 0), s(224)};
  l.force_close_button = {right - s(kButtonWidth), s(kButtonTop), right, s(kButtonTop) + s(kButtonHeight)};
  // A point is 1/72 inch, so 10 points at 96 DPI give -13. In the Windows font convention a
  // negative height means the character height without internal leading.
  const auto font = [d](int points) { return -mul_div(points, d, 72); };
  l.body_font_height = font(10);
  l.headline_font_height = font(10);
  l.percent_font_height = font(12);
  l.status_font_height = font(9);
  return l;
}

UpdaterProgressWindow::UpdaterProgressWindow(UpdaterProgressView* view, MonotonicNanosecondClock clock)
    : view_(view), clock_(clock ? std::move(clock) : MonotonicNanosecondClock(&steady_ns)) {}

void UpdaterProgressWindow::pump_pending_messages() {
  if (view_ != nullptr) view_->pump_pending_messages();
}

void UpdaterProgressWindow::show() {
  // Creation counts only if the view also set window. After a failure window is still 0, and the
  // next report tries again.
  if (window == 0 && view_ != nullptr && view_->create(*this) && window != 0) {
    // Changes to the button made before the window existed were skipped, so its state is derived
    // now.
    update_force_close_button();
    view_->repaint(*this);
  }
  pump_pending_messages();
}

void UpdaterProgressWindow::repaint_now() {
  if (window != 0 && view_ != nullptr) view_->repaint(*this);
  pump_pending_messages();
}

void UpdaterProgressWindow::set_phase(const std::string& headline_utf8, const std::string& detail_utf8,
                                      int new_percent) {
  show();
  headline = utf8_to_wide(headline_utf8);
  detail = utf8_to_wide(detail_utf8);
  status_line.clear();
  bytes_received = 0;
  bytes_total = 0;
  percent = new_percent;
  last_repaint_time = 0;
  last_repaint_bytes = 0;
  // Download reports store -1 to 100 here, so -2 marks that none has been painted since the phase
  // began and lets the next one through at once.
  last_repaint_percent = -2;
  if (window != 0) repaint_now();
}

void UpdaterProgressWindow::set_download_progress(const std::string& origin_role, std::uint64_t received,
                                                  std::uint64_t total, std::uint64_t bytes_per_second) {
  show();
  if (origin_role == "rf_fallback") {
    headline = u"Downloading update from RF mirror...";
    detail = u"Primary server was unavailable. Using RF fallback.";
  } else {
    headline = u"Downloading update...";
    detail = u"Please wait while the update package is downloaded.";
  }
  bytes_received = received;
  bytes_total = total;
  if (total > 0) {
    // Rounds down, so 199 of 200 shows 99 and 100 appears only when everything has arrived. A
    // count beyond the total also gives 100.
    percent = received >= total ? 100 : static_cast<int>(received * 100 / total);
    status_line = format_byte_size(received) + u" of " + format_byte_size(total);
  } else {
    // An unknown total is shown as -1, which gives the text "Working..." and an empty bar.
    percent = -1;
    status_line = format_byte_size(received) + u" downloaded";
  }
  if (bytes_per_second > 0) status_line += u"  (" + format_byte_size(bytes_per_second) + u"/s)";

  const std::int64_t now = clock_();
  const bool first = last_repaint_percent == -2;
  const bool reached = total > 0 && received >= total;
  const bool changed = percent != last_repaint_percent || bytes_received != last_repaint_bytes;
  // The first report and a completed one paint regardless of the interval; without the second
  // exception the window could stay at 99 percent. Others need both the elapsed interval and a
  // change. Skipped reports have already updated the fields, so the next paint shows the newest
  // values.
  if (first || reached || (now - last_repaint_time >= kRepaintIntervalNs && changed)) {
    last_repaint_time = now;
    last_repaint_bytes = bytes_received;
    last_repaint_percent = percent;
    repaint_now();
  } else {
    // Messages are handled even when nothing is painted, so the window keeps responding between
    // repaints.
    pump_pending_messages();
  }
}

void UpdaterProgressWindow::update_force_close_button() {
  if (window == 0) return;
  force_close_button_text = force_close_requested ? u"Closing..." : u"Force close ZELVO";
  // After a press the button stays visible but disabled, with the text "Closing...".
  force_close_button_enabled = force_close_offered && !force_close_requested;
  force_close_button_visible = force_close_offered;
  if (view_ != nullptr) view_->update_force_close_button(*this);
}

void UpdaterProgressWindow::press_force_close() {
  // Covers a second press as well as a press while nothing is offered.
  if (!force_close_button_enabled) return;
  force_close_requested = true;
  update_force_close_button();
}

void UpdaterProgressWindow::set_force_close_offered(bool offered) {
  force_close_offered = offered;
  // Withdrawing the offer forgets the press, so a later offer starts with an enabled button.
  if (!offered) force_close_requested = false;
  update_force_close_button();
}

std::u16string UpdaterProgressWindow::percent_text() const {
  if (percent < 0) return u"Working...";
  return format_wide_int64(std::min(percent, 100)) + u"%";
}

std::u16string UpdaterProgressWindow::shown_headline() const {
  return headline.empty() ? std::u16string(u"Preparing update...") : headline;
}

int UpdaterProgressWindow::bar_fill_width(const ProgressRect& bar) const {
  if (percent < 0) return 0;
  // Multiplying before dividing keeps the precision: 25 percent of a 544 pixel bar is 136. The
  // outer max turns a negative bar width into 0.
  return std::max(0, std::min(percent, 100) * bar.width() / 100);
}

}  // namespace qor::update
