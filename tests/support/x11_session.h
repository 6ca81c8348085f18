#pragma once

// A private X server for tests of the real GUI program: Xvfb on a display it
// picks itself (-displayfd), programs run with DISPLAY set to it, windows
// found by name (xwininfo), screenshots taken with xwd and decoded here, and
// keys and clicks sent with xdotool. It ends only the processes it started.

#include "support/child_process.h"
#include "support/rgb_image.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qor::test {

struct X11Window {
  // "0x..." as xwininfo prints it. A program may make a top-level window anew
  // after it was found (Qt does so while a window settles); the session's
  // calls then find it again by its name and keep its new id here.
  mutable std::string id;
  std::string name;
  int width = 0;
  int height = 0;
  int x = 0;  // position of the window's corner on the root window
  int y = 0;
};

class XvfbSession {
 public:
  // Starts the server and waits (at most 10 s) until it names its display;
  // throws std::runtime_error otherwise. `screen` is Xvfb's "WxHxD".
  explicit XvfbSession(const std::string& screen = "1024x768x24");
  ~XvfbSession();
  XvfbSession(const XvfbSession&) = delete;
  XvfbSession& operator=(const XvfbSession&) = delete;

  const std::string& display() const { return display_; }

  // The environment of a program on this display: DISPLAY set, no other
  // platform, desktop theme or session bus.
  EnvChanges environment() const;

  std::unique_ptr<ChildProcess> start(const std::vector<std::string>& argv) const;

  // A mapped window whose name contains `name_part`, waited for at most
  // `limit`; nullopt when none appears, or when `owner` (the program that is
  // to show it) exits first.
  // `except_id` skips one window, for example one that is going away.
  std::optional<X11Window> wait_for_window(const std::string& name_part, std::chrono::milliseconds limit,
                                           ChildProcess& owner, const std::string& except_id = {}) const;
  // The same for a window of the test process itself (no owner to watch).
  std::optional<X11Window> wait_for_own_window(const std::string& name_part, std::chrono::milliseconds limit,
                                               const std::string& except_id = {}) const;

  // The window's picture (xwd), decoded.
  RgbImage grab(const X11Window& window) const;
  // The picture once the program has drawn the window (it is no longer a
  // single colour), or the last one taken when `limit` passes or `owner` ends.
  // A window the program replaced after it was found (a starting program may
  // make its top-level window anew) is found again by its name and `window`
  // becomes the new one.
  RgbImage grab_drawn(X11Window& window, std::chrono::milliseconds limit, ChildProcess& owner) const;

  // Gives the window the keyboard focus and types the key (an X key name).
  void send_key(const X11Window& window, const std::string& key) const;
  // Types the key wherever the keyboard goes now (an open pop-up menu holds it).
  void press_key(const std::string& key) const;
  // Types the text into the window's focus widget, key by key.
  void type_text(const X11Window& window, const std::string& text) const;
  // Moves the pointer to (x, y) inside the window and clicks `button` (1 left, 3 right).
  void click(const X11Window& window, int x, int y, int button = 1) const;
  // The window's property as xprop prints it ("NAME(TYPE) = value"), or
  // xprop's answer when it has none.
  std::string property(const X11Window& window, const std::string& name) const;
  // Moves the window's corner to (x, y) and gives it that size.
  void place(const X11Window& window, int x, int y, int width, int height) const;

 private:
  // Runs the tool made by `args` for the window's id; while the window is gone
  // (BadWindow) and one of the same name is mapped again, within 5 s, again on
  // that one.
  ToolResult run_on_window(const X11Window& window,
                           const std::function<std::vector<std::string>(const std::string& id)>& args) const;

  std::unique_ptr<ChildProcess> server_;
  std::string display_;
};

// Windows of `xwininfo -root -tree` output whose name contains `name_part`.
std::vector<X11Window> parse_window_tree(const std::string& text, const std::string& name_part);

// Decodes an XWD file of a 24- or 32-bit TrueColor ZPixmap; throws
// std::runtime_error for anything else.
RgbImage decode_xwd(const std::string& bytes);

}  // namespace qor::test
