#pragma once

// The model of the updater's progress window: its texts, percentage, byte
// counts, the force-close button's state, the repaint throttle and the
// geometry at a given dpi. Drawing belongs to a view that the updater program
// supplies; without one (or while no window can be made) every operation only
// updates the model.

#include <cstdint>
#include <functional>
#include <string>

namespace qor::update {

struct ProgressRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
};

// Every block of the window in pixels at one dpi (0 or less counts as 96).
struct UpdaterProgressLayout {
  int client_width = 0;
  int client_height = 0;
  ProgressRect headline;
  ProgressRect detail;
  ProgressRect bar;
  ProgressRect status;  // narrower while the force-close button is offered
  ProgressRect force_close_button;
  int body_font_height = 0;  // negative: character height, as fonts are asked for
  int headline_font_height = 0;
  int percent_font_height = 0;
  int status_font_height = 0;
};

// Rounded value * dpi / 96.
int scale_dip(int value, int dpi);
UpdaterProgressLayout updater_progress_layout(int dpi, bool force_close_offered);

class UpdaterProgressWindow;

// What draws the window. `create` makes it (false: no window this time, the
// next operation tries again) and reports its handle and dpi.
class UpdaterProgressView {
 public:
  virtual ~UpdaterProgressView() = default;
  virtual bool create(UpdaterProgressWindow& window) = 0;
  virtual void repaint(const UpdaterProgressWindow& window) = 0;
  virtual void update_force_close_button(const UpdaterProgressWindow& window) = 0;
  virtual void pump_pending_messages() = 0;
};

// Nanoseconds on a monotonic scale.
using MonotonicNanosecondClock = std::function<std::int64_t()>;

class UpdaterProgressWindow {
 public:
  // Both may be empty: no window, the steady clock.
  explicit UpdaterProgressWindow(UpdaterProgressView* view = nullptr, MonotonicNanosecondClock clock = {});

  std::uintptr_t window = 0;  // the view's handle; 0 while none exists
  int dpi = 96;
  int percent = -1;  // 0..100, or -1 for none
  std::uint64_t bytes_received = 0;
  std::uint64_t bytes_total = 0;  // 0: not announced
  bool force_close_offered = false;
  bool force_close_requested = false;
  std::u16string headline;  // "Preparing update..." is shown while empty
  std::u16string detail;
  std::u16string status_line;  // not drawn when empty
  std::int64_t last_repaint_time = 0;
  std::uint64_t last_repaint_bytes = 0;
  int last_repaint_percent = -2;  // -2: no repaint since the phase began
  // The button as update_force_close_button left it.
  std::u16string force_close_button_text;
  bool force_close_button_enabled = false;
  bool force_close_button_visible = false;

  void show();
  void set_phase(const std::string& headline_utf8, const std::string& detail_utf8, int new_percent);
  void set_download_progress(const std::string& origin_role, std::uint64_t received, std::uint64_t total,
                             std::uint64_t bytes_per_second);
  void update_force_close_button();
  // The user pressed the button.
  void press_force_close();
  // The owner offers or withdraws the button; withdrawing clears a request.
  void set_force_close_offered(bool offered);
  void pump_pending_messages();

  // "Working..." for -1, else the percentage (at most 100) and "%".
  std::u16string percent_text() const;
  // The headline as drawn.
  std::u16string shown_headline() const;
  // Width in pixels of the bar's fill.
  int bar_fill_width(const ProgressRect& bar) const;
  UpdaterProgressLayout layout() const { return updater_progress_layout(dpi, force_close_offered); }

 private:
  void repaint_now();

  UpdaterProgressView* view_;
  MonotonicNanosecondClock clock_;
};

}  // namespace qor::update
