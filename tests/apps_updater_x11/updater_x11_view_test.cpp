// The progress window and the boxes drawn by the updater itself, on a
// private X server, driven from this process.

#include "apps/updater/internal/updater_progress_display.h"
#include "apps/updater/internal/updater_x11.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/x11_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <poll.h>

// Last: Xlib defines macros such as None that clash with other headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace qor::updater {
namespace {

using namespace std::chrono_literals;
using test::RgbImage;
using test::XvfbSession;

// The shots of the progress window and of the boxes must be at least half this colour.
constexpr std::uint32_t kBackground = 0x1f2328;
constexpr std::uint32_t kBarFill = 0x5b9ef5;

// The tools take the id as text and Xlib takes a number. The text is read as hexadecimal, and
// stoul also accepts a leading 0x.
unsigned long window_id(const test::X11Window& w) { return std::stoul(w.id, nullptr, 16); }

// Pumps the progress window until the condition holds or `limit` passes.
template <typename Condition>
bool pump_until(UpdaterProgress& progress, Condition condition, std::chrono::milliseconds limit) {
  // A steady clock keeps the limit right when the system time is changed during the run.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the deadline, so a condition that already holds succeeds even
  // with a zero limit, and the result of the last pump is still looked at.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    const WaitPump pump = progress.wait_pump();
    pollfd p{pump.fd, POLLIN, 0};
    ::poll(&p, 1, 20);
    // Pumped even when the poll timed out: events already read from the socket would not make the
    // descriptor readable again. The 20 ms timeout also bounds how late the condition and the
    // deadline are rechecked.
    pump.pump();
  }
  return true;
}

// What a window manager sends when the user closes a window.
void send_close_request(const std::string& display_name, unsigned long window) {
  // A connection of its own makes the message arrive through the server, as it would from another
  // client.
  Display* d = XOpenDisplay(display_name.c_str());
  // A fatal assertion leaves only this helper. The caller goes on and fails later, when the effect
  // of the message does not appear.
  ASSERT_NE(d, nullptr);
  XEvent close{};
  close.xclient.type = ClientMessage;
  close.xclient.window = window;
  close.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  // Format 32 selects the data.l array, whose elements are longs even where a long has 64 bits.
  close.xclient.format = 32;
  close.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  // With an empty event mask the server delivers the event to the client that created the window,
  // whatever events that client has selected.
  XSendEvent(d, window, False, NoEventMask, &close);
  // Closing the connection also flushes it, so the queued message is sent without a separate
  // XFlush.
  XCloseDisplay(d);
}

// Gives each test its own X server. The code under test finds it through DISPLAY in this process,
// while the command line tools get the session's environment passed to them.
class UpdaterX11 : public ::testing::Test {
 protected:
  void SetUp() override { env_.set("DISPLAY", x_.display()); }
  test::ToolResult tool(const std::vector<std::string>& argv) const { return test::run_tool(argv, x_.environment()); }

  // Declared before env_, so it is destroyed after it: members go in reverse order.
  XvfbSession x_;
  test::ScopedEnv env_;
};

TEST_F(UpdaterX11, ProgressWindowLooksAndBehavesAsAFixedTopWindow) {
  std::unique_ptr<ProgressView> view = make_x11_progress_view();
  ASSERT_NE(view, nullptr);
  UpdaterProgress progress(std::move(view));
  progress.set_phase("Waiting for application to close...", "The updater will continue automatically.", 40);
  const auto window = x_.wait_for_own_window("ZELVO Updater", 10s);
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ(window->width, 600);  // Xft.dpi unset: 96
  EXPECT_EQ(window->height, 236);
  // The id found from outside must be the one the model holds, or the later checks would look at
  // another window.
  EXPECT_EQ(window_id(*window), progress.window().window);

  const std::string props = tool({"xprop", "-id", window->id}).out;
  EXPECT_NE(props.find("\"zelvo_updater\", \"QORRipUpdaterProgressWindow\""), std::string::npos) << props;
  EXPECT_NE(props.find("_NET_WM_STATE_ABOVE"), std::string::npos) << props;
  // Equal minimum and maximum sizes are how a client tells the window manager that its window
  // cannot be resized.
  EXPECT_NE(props.find("program specified minimum size: 600 by 236"), std::string::npos) << props;
  EXPECT_NE(props.find("program specified maximum size: 600 by 236"), std::string::npos) << props;

  RgbImage shot = x_.grab(*window);
  test::save_png(shot, (test::private_temp_root() / "updater_progress_40.png").string());
  EXPECT_GE(test::colour_fraction(shot, kBackground), 0.5);
  // 40 % of the 544-pixel bar, 38 pixels high, less what the text covers.
  const double fill = test::colour_fraction(shot, kBarFill);
  // 40 % of 544 is 217.6, cut to 217. The filled part is 217 * 38 = 8246 of 141600 pixels, about
  // 0.058, so the accepted range runs from about 0.029 to 0.059 and leaves room for text over the
  // bar.
  EXPECT_GT(fill, 0.5 * 217 * 38 / (600.0 * 236));
  EXPECT_LT(fill, 217 * 38 / (600.0 * 236) + 0.001);

  // The close request only iconifies: the window stays and the request
  // goes to the window manager's root.
  Display* d = XOpenDisplay(x_.display().c_str());
  ASSERT_NE(d, nullptr);
  // Iconify requests are client messages sent to the root window, and this mask lets an ordinary
  // client see them there without being the window manager.
  XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
  // The selection must be in force at the server before the close request leaves on another
  // connection. Otherwise the iconify message could pass unseen.
  XSync(d, False);
  send_close_request(x_.display(), window_id(*window));
  bool iconify_asked = false;
  ASSERT_TRUE(pump_until(
      progress,
      [&] {
        // Takes whatever has arrived without blocking. XNextEvent on an empty queue would wait and
        // stop the pumping of the progress window.
        while (XPending(d) > 0) {
          XEvent e;
          XNextEvent(d, &e);
          // The flag is only ever set, so later unrelated events cannot clear it. The type is
          // tested first because xclient is valid only for a ClientMessage.
          iconify_asked |= e.type == ClientMessage && e.xclient.message_type == XInternAtom(d, "WM_CHANGE_STATE", False) &&
                           e.xclient.data.l[0] == IconicState;
        }
        return iconify_asked;
      },
      5s));
  XCloseDisplay(d);
  EXPECT_NE(progress.window().window, 0u);

  // The force-close button: offered, clicked, "Closing..." and disabled.
  update::UpdaterProgressWindow& model = progress.window();
  model.set_force_close_offered(true);
  // Read after the offer, so the rectangle belongs to the layout with the button in it. It is used
  // as window coordinates, which is what mousemove --window expects.
  const update::ProgressRect button = model.layout().force_close_button;
  EXPECT_EQ(model.force_close_button_text, u"Force close ZELVO");
  ASSERT_EQ(tool({"xdotool", "mousemove", "--window", window->id, std::to_string((button.left + button.right) / 2),
                  std::to_string((button.top + button.bottom) / 2), "click", "1"})
                .exit_code,
            0);
  // The window is driven by this thread, so the click has no effect until the events are pumped
  // here.
  ASSERT_TRUE(pump_until(progress, [&] { return model.force_close_requested; }, 5s));
  EXPECT_EQ(model.force_close_button_text, u"Closing...");
  EXPECT_FALSE(model.force_close_button_enabled);
  EXPECT_TRUE(model.force_close_button_visible);
  shot = x_.grab(*window);
  test::save_png(shot, (test::private_temp_root() / "updater_progress_closing.png").string());
  // Withdrawing the offer must also clear the request, or the next offer would start out as
  // already clicked.
  model.set_force_close_offered(false);
  EXPECT_FALSE(model.force_close_requested);
  EXPECT_FALSE(model.force_close_button_visible);

  progress.close();
  EXPECT_TRUE(x_.wait_for_own_window("ZELVO Updater", 200ms) == std::nullopt ||
              x_.wait_for_own_window("ZELVO Updater", 0ms)->id != window->id);
}

TEST_F(UpdaterX11, BoxesAnswerByKeyAndByTheCloseBox) {
  struct Case {
    BoxButtons buttons;
    // Key names separated by blanks, or the word close, which sends the window manager's message
    // instead of typing.
    const char* key;
    BoxAnswer answer;
  };
  const Case cases[] = {
      {BoxButtons::yes_no_cancel, "Return", BoxAnswer::yes},
      {BoxButtons::yes_no_cancel, "Escape", BoxAnswer::cancel},
      {BoxButtons::yes_no_cancel, "Tab Return", BoxAnswer::no},
      {BoxButtons::ok, "Escape", BoxAnswer::ok},
      {BoxButtons::yes_no_cancel, "close", BoxAnswer::cancel},
      {BoxButtons::ok, "close", BoxAnswer::ok},
  };
  // Each case runs in a lambda called on the spot, so a failed ASSERT or the early return ends
  // that case and the loop goes on with the next.
  for (const Case& c : cases) [&] {
    SCOPED_TRACE(c.key);
    // A detached thread, so a box nobody answers cannot hold the test up;
    // an answered box has closed its window before the answer is ready.
    std::packaged_task<std::optional<BoxAnswer>()> task([buttons = c.buttons] {
      return show_x11_message_box("ZELVO Updater", "Automatic update failed during apply stage.\n\nDetails.",
                                  BoxKind::error, buttons);
    });
    // Taken before the task is moved into the thread. Unlike a future from std::async, this one
    // does not wait in its destructor.
    std::future<std::optional<BoxAnswer>> answer = task.get_future();
    std::thread(std::move(task)).detach();
    const auto window = x_.wait_for_own_window("ZELVO Updater", 10s);
    ASSERT_TRUE(window.has_value());
    const RgbImage shot = x_.grab(*window);
    test::save_png(shot, (test::private_temp_root() / "updater_box.png").string());
    EXPECT_GE(test::colour_fraction(shot, kBackground), 0.5);
    EXPECT_FALSE(test::is_single_colour(shot));
    if (std::string(c.key) == "close") {
      send_close_request(x_.display(), window_id(*window));
      ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
      EXPECT_EQ(answer.get(), c.answer);
      return;
    }
    // The key command names no window and types into the focused one, so the focus is set first
    // and --sync waits until it has arrived.
    std::vector<std::string> argv = {"xdotool", "windowfocus", "--sync", window->id, "key"};
    // Splits at blanks: for "Tab Return" the first blank is at 3, so Tab is added and at becomes
    // 4. No further blank is found, so Return is added and at becomes npos, which ends the loop.
    for (std::size_t at = 0; at != std::string::npos;) {
      const std::size_t space = std::string(c.key).find(' ', at);
      argv.push_back(std::string(c.key).substr(at, space == std::string::npos ? space : space - at));
      at = space == std::string::npos ? space : space + 1;
    }
    ASSERT_EQ(tool(argv).exit_code, 0);
    // The bounded wait comes before get(), which would block for good on a box that never answers.
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(answer.get(), c.answer);
  }();
  // Without a display the caller falls back to the console.
  env_.set("DISPLAY", std::nullopt);
  // An empty result means that no box could be shown, which is distinct from every answer a user
  // can give.
  EXPECT_EQ(show_x11_message_box("ZELVO Updater", "x", BoxKind::error, BoxButtons::ok), std::nullopt);
  EXPECT_EQ(make_x11_progress_view(), nullptr);
}

}  // namespace
}  // namespace qor::updater
