/*
 * Checks the progress window's geometry, texts, repaint throttle and force-close button without a
 * real window. The tests drive set_phase and set_download_progress, then read the model's fields
 * or the calls logged by a fake view. Where time matters, the window's clock and the view read one
 * local variable, so throttling is exact and nothing sleeps. The window asks its view for a handle
 * while it has none, and the button stays hidden until one exists.
 */
#include "update/updater_progress.h"

#include "update/update_helpers.h"

#include <gtest/gtest.h>

#include <vector>

namespace qor::update {
namespace {

// Records what the window asked of its view, at the injected time.
class RecordingView : public UpdaterProgressView {
 public:
  explicit RecordingView(const std::int64_t* now) : now_(now) {}
  // A failed create leaves w.window at 0, which the model treats as having no window. Success must
  // set a nonzero handle and the dpi, which layout() uses later.
  bool create(UpdaterProgressWindow& w) override {
    ++creates;
    if (!can_create) return false;
    w.window = 1;
    w.dpi = dpi;
    return true;
  }
  void repaint(const UpdaterProgressWindow& w) override {
    repaints.push_back(*now_);
    headlines.push_back(wide_to_utf8(w.shown_headline()));
  }
  void update_force_close_button(const UpdaterProgressWindow&) override { ++button_updates; }
  void pump_pending_messages() override { ++pumps; }

  bool can_create = true;
  int dpi = 96;
  int creates = 0;
  int button_updates = 0;
  int pumps = 0;
  std::vector<std::int64_t> repaints;
  std::vector<std::string> headlines;

 private:
  const std::int64_t* now_;
};

constexpr std::int64_t kMs = 1'000'000;

TEST(UpdaterProgressLayout, ScalesEveryBlockWithTheDpi) {
  // At 96 dpi one unit is one pixel. The button spans 402 to 572, and offering it moves the right
  // edge of the status text to 388, which leaves a gap of 14.
  const UpdaterProgressLayout at96 = updater_progress_layout(96, false);
  EXPECT_EQ(at96.client_width, 600);
  EXPECT_EQ(at96.client_height, 236);
  EXPECT_EQ(at96.force_close_button.left, 600 - 28 - 170);
  EXPECT_EQ(at96.force_close_button.top, 194);
  EXPECT_EQ(at96.force_close_button.height(), 32);
  EXPECT_EQ(at96.status.right, 572);
  EXPECT_EQ(updater_progress_layout(96, true).status.right, 572 - 184);
  EXPECT_EQ(at96.body_font_height, -13);
  EXPECT_EQ(updater_progress_layout(0, false).client_width, 600) << "0 counts as 96";
  EXPECT_EQ(updater_progress_layout(-5, false).client_width, 600);

  const UpdaterProgressLayout at144 = updater_progress_layout(144, true);
  EXPECT_EQ(at144.client_width, 900);
  EXPECT_EQ(at144.client_height, 354);
  EXPECT_EQ(at144.force_close_button.width(), 255);
  EXPECT_EQ(at144.force_close_button.height(), 48);
  EXPECT_EQ(at144.force_close_button.right, 900 - 42);
  EXPECT_EQ(at144.force_close_button.top, 291);
  EXPECT_EQ(at144.status.right, 900 - 42 - 276);
  EXPECT_EQ(at144.percent_font_height, -24);
  EXPECT_EQ(scale_dip(1, 120), 1);  // 1.25 rounds down
  EXPECT_EQ(scale_dip(2, 120), 3);  // 2.5 rounds up
}

TEST(UpdaterProgressWindowModel, DownloadTextsAndPercent) {
  UpdaterProgressWindow w;  // no view: the model alone
  w.show();
  EXPECT_EQ(w.window, 0u);
  EXPECT_EQ(w.shown_headline(), u"Preparing update...");
  struct Row {
    const char* role;
    std::uint64_t received, total, speed;
    int percent;
    std::u16string status;
    std::u16string shown;
    std::u16string headline;
  };
  // The rows share one window, so each must replace what the row before it left. A total of 0
  // gives percent -1, 5000 of 4000 is 125% held at 100, and the last row shows that the role must
  // match exactly and that the mirror headline goes away again.
  const Row rows[] = {
      {"primary", 512, 2048, 0, 25, u"512 B of 2.0 KB", u"25%", u"Downloading update..."},
      {"primary", 3 << 20, 0, 1 << 20, -1, u"3.0 MB downloaded  (1.0 MB/s)", u"Working...",
       u"Downloading update..."},
      {"rf_fallback", 5000, 4000, 0, 100, u"4.9 KB of 3.9 KB", u"100%", u"Downloading update from RF mirror..."},
      {"rf_fallbackx", 0, 10, 0, 0, u"0 B of 10 B", u"0%", u"Downloading update..."},
  };
  for (const Row& row : rows) {
    w.set_download_progress(row.role, row.received, row.total, row.speed);
    EXPECT_EQ(w.percent, row.percent) << row.role;
    EXPECT_EQ(w.status_line, row.status);
    EXPECT_EQ(w.percent_text(), row.shown);
    EXPECT_EQ(w.headline, row.headline);
  }
  EXPECT_EQ(w.detail, u"Please wait while the update package is downloaded.");
  w.set_download_progress("rf_fallback", 1, 2, 0);
  EXPECT_EQ(w.detail, u"Primary server was unavailable. Using RF fallback.");

  const ProgressRect bar{10, 0, 210, 10};
  // The last call was 1 of 2, so percent is 50 and half of the 200 pixel bar is filled. Values set
  // out of range are limited when read: -1 fills nothing and 250 fills 200.
  EXPECT_EQ(w.bar_fill_width(bar), 100);
  w.percent = -1;
  EXPECT_EQ(w.bar_fill_width(bar), 0);
  w.percent = 250;
  EXPECT_EQ(w.bar_fill_width(bar), 200);
  EXPECT_EQ(w.percent_text(), u"100%");

  w.set_phase("Checking package...", "Verifying the checksum.", 40);
  EXPECT_EQ(w.headline, u"Checking package...");
  EXPECT_TRUE(w.status_line.empty());
  EXPECT_EQ(w.bytes_received, 0u);
  EXPECT_EQ(w.percent, 40);
  // -2 matches neither a percentage nor the -1 of an unknown total, so it cannot be mistaken for a
  // value already painted.
  EXPECT_EQ(w.last_repaint_percent, -2);
}

TEST(UpdaterProgressWindowModel, RepaintsAtMostEvery250MsApartFromPhaseStartAndTheEnd) {
  std::int64_t now = 1000 * kMs;
  RecordingView view(&now);
  UpdaterProgressWindow w(&view, [&] { return now; });
  w.set_phase("Connecting to update server...", "Preparing download...", -1);
  ASSERT_EQ(w.window, 1u);
  view.repaints.clear();

  const std::uint64_t total = 100 << 20;
  std::uint64_t received = 0;
  // 400 steps of 7 ms last 2800 ms and bring 80,000,000 of 104,857,600 bytes, so the total is not
  // reached inside the loop. One repaint per 250 ms gives about a dozen, well under the limit of
  // 20.
  for (int i = 0; i < 400; ++i) {
    now += 7 * kMs;
    received += 200000;
    w.set_download_progress("primary", std::min(received, total), total, 0);
  }
  w.set_download_progress("primary", total, total, 0);  // the end, right after another
  ASSERT_GE(view.repaints.size(), 3u);
  // The first of the phase and the last (reaching the total) are free; every
  // other pair of repaints is at least 250 ms apart.
  for (std::size_t i = 2; i + 1 < view.repaints.size(); ++i) {
    EXPECT_GE(view.repaints[i] - view.repaints[i - 1], 250 * kMs) << i;
  }
  EXPECT_LT(view.repaints.size(), 20u);

  // Nothing changed: no repaint even after the interval.
  now += 1000 * kMs;
  const std::size_t before = view.repaints.size();
  w.set_download_progress("primary", 5, 0, 0);
  w.set_download_progress("primary", 5, 0, 0);
  now += 300 * kMs;
  w.set_download_progress("primary", 5, 0, 0);
  // The first call changes the text to 5 bytes of an unknown total and repaints. The two repeats
  // add nothing, the last one although 300 ms have passed.
  EXPECT_EQ(view.repaints.size(), before + 1);

  // A new phase with the same texts repaints at once and resets the throttle.
  w.set_phase("Same", "Same", 1);
  w.set_phase("Same", "Same", 1);
  w.set_download_progress("primary", 6, 0, 0);
  // Two phase starts and the first progress call after them add three repaints to before + 1, all
  // at the same clock value.
  EXPECT_EQ(view.repaints.size(), before + 4);
}

TEST(UpdaterProgressWindowModel, WindowCreationRetriesAndForceCloseButton) {
  std::int64_t now = 0;
  RecordingView view(&now);
  view.can_create = false;
  UpdaterProgressWindow w(&view, [&] { return now; });
  w.set_phase("A", "B", 3);
  EXPECT_EQ(w.window, 0u);
  EXPECT_EQ(w.headline, u"A") << "fields move on without a window";
  w.force_close_offered = true;
  w.update_force_close_button();
  EXPECT_FALSE(w.force_close_button_visible) << "nothing to do without a window";

  view.can_create = true;
  view.dpi = 144;
  w.set_download_progress("primary", 1, 2, 0);
  // One attempt came from set_phase and one from this progress call; update_force_close_button
  // made none. Getting a window also applies the offer stored earlier.
  EXPECT_EQ(view.creates, 2);
  EXPECT_EQ(w.window, 1u);
  EXPECT_EQ(w.dpi, 144);
  EXPECT_EQ(w.layout().client_width, 900);
  EXPECT_TRUE(w.force_close_button_visible);
  EXPECT_TRUE(w.force_close_button_enabled);
  EXPECT_EQ(w.force_close_button_text, u"Force close ZELVO");

  w.press_force_close();
  EXPECT_TRUE(w.force_close_requested);
  EXPECT_EQ(w.force_close_button_text, u"Closing...");
  EXPECT_FALSE(w.force_close_button_enabled);
  EXPECT_TRUE(w.force_close_button_visible);

  // Withdrawing the offer also drops the pending request, so a later offer starts again with the
  // first label and an enabled button.
  w.set_force_close_offered(false);
  EXPECT_FALSE(w.force_close_requested);
  EXPECT_FALSE(w.force_close_button_visible);
  w.set_force_close_offered(true);
  EXPECT_EQ(w.force_close_button_text, u"Force close ZELVO");
  EXPECT_TRUE(w.force_close_button_enabled);
  EXPECT_GT(view.button_updates, 0);
  EXPECT_GT(view.pumps, 0);
}

}  // namespace
}  // namespace qor::update
