/*
 * Runs a private Xvfb server as a child process and drives programs on it with command-line X
 * tools. The constructor learns the display number through a pipe, and environment() passes it on
 * to the started programs and to the tools. Windows are found by parsing xwininfo text and polling
 * until one is mapped and stays as it is; pictures arrive as xwd bytes and are decoded here. Calls
 * that go through run_on_window recover from a window id that has gone stale and store the new id
 * in the caller's X11Window, while property() and place() use the id as it stands.
 */
#include "support/x11_session.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <sstream>
#include <stdexcept>

namespace qor::test {
namespace {

// The read end of a pipe, closed on every path.
struct Fd {
  // -1 means no descriptor is held. An Fd must not be copied, since both copies would close the
  // same number.
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads four bytes, most significant first, whatever the host's own order: 00 00 00 07 gives 7.
// Going through unsigned char keeps bytes from 0x80 up from being sign-extended.
std::uint32_t be32(const std::string& bytes, std::size_t at) {
  if (at + 4 > bytes.size()) throw std::runtime_error("xwd: header cut short");
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Counts the zero bits below the lowest set bit: 0x00FF0000 gives 16, 0x0000FF00 gives 8 and
// 0x000000FF gives 0. An empty mask gives 0; without that test the loop would not end.
int mask_shift(std::uint32_t mask) {
  int shift = 0;
  while (mask != 0 && (mask & 1u) == 0) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

}  // namespace

XvfbSession::XvfbSession(const std::string& screen) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("test: pipe failed");
  Fd read_end{fds[0]};
  {
    // This process's copy of the write end closes with the block. If it stayed open, the read
    // below would not see end of file when Xvfb dies early, and the failure would show only after
    // the full 10 s.
    Fd write_end{fds[1]};
    // -noreset matters because every tool run is a short-lived client: by default an X server
    // resets itself when its last client disconnects.
    server_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen,
                                 "-nolisten", "tcp", "-noreset"},
        EnvChanges{}, fds[1]);
  }
  // Xvfb writes the display number and a newline once it accepts clients.
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The newline is the end mark, because one read may deliver only part of the number: "9"
  // followed by "9\n" must become display 99, not 9.
  while (number.find('\n') == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) throw std::runtime_error("test: Xvfb named no display in 10 s: " + server_->err());
    pollfd pfd{read_end.fd, POLLIN, 0};
    const int ready = ::poll(&pfd, 1, static_cast<int>(left));
    // A poll interrupted by a signal is no failure. It goes round again like a timeout, and the
    // remaining time is worked out afresh at the top.
    if (ready < 0 && errno != EINTR) throw std::runtime_error("test: poll failed");
    if (ready <= 0) continue;
    char buffer[32];
    const ssize_t got = ::read(read_end.fd, buffer, sizeof buffer);
    // End of file means that no process holds the write end any more, so no number can follow.
    if (got <= 0) {
      server_->wait_exit(std::chrono::seconds(1));
      throw std::runtime_error("test: Xvfb ended before naming a display: " + server_->err());
    }
    number.append(buffer, static_cast<std::size_t>(got));
  }
  display_ = ":" + number.substr(0, number.find('\n'));
}

XvfbSession::~XvfbSession() = default;  // the server is killed with its ChildProcess

EnvChanges XvfbSession::environment() const {
  // Settings inherited from the desktop that runs the tests could send a Qt program to a Wayland
  // display or another platform plugin instead of this server.
  return {{"DISPLAY", display_},
          {"WAYLAND_DISPLAY", std::nullopt},
          {"QT_QPA_PLATFORM", std::nullopt},
          {"QT_QPA_PLATFORMTHEME", ""},
          // No session bus belongs to this display; without an address libdbus
          // would try to launch one through the X server (and leak doing so).
          {"DBUS_SESSION_BUS_ADDRESS", "disabled:"}};
}

std::unique_ptr<ChildProcess> XvfbSession::start(const std::vector<std::string>& argv) const {
  return std::make_unique<ChildProcess>(argv, environment());
}

namespace {

// Lists the whole window tree again and again until a matching window is mapped, larger than 1 x 1
// and unchanged 100 ms later. The deadline is checked after a scan, so even a limit of zero looks
// once. A null owner means there is no program whose exit could end the wait.
std::optional<X11Window> wait_for_mapped_window(const XvfbSession& session, const std::string& name_part,
                                                std::chrono::milliseconds limit, ChildProcess* owner,
                                                const std::string& except_id) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    const ToolResult tree = run_tool({"xwininfo", "-root", "-tree"}, session.environment());
    for (auto& w : parse_window_tree(tree.out, name_part)) {
      // The default empty except_id skips nothing, because parsed ids start with "0x".
      if (w.id == except_id) continue;
      // Only a mapped window counts, at the size it was mapped with (Qt
      // creates its windows at a default size and resizes them before).
      const ToolResult info = run_tool({"xwininfo", "-id", w.id}, session.environment());
      if (info.out.find("Map State: IsViewable") == std::string::npos) continue;
      // Reads the number after a label in xwininfo's text; atoi skips blanks and stops at the
      // first non-digit. A missing label gives 0, which the size check below turns down.
      const auto field = [&](const char* name) {
        const auto at = info.out.find(name);
        return at == std::string::npos ? 0 : std::atoi(info.out.c_str() + at + std::strlen(name));
      };
      w.width = field("Width: ");
      w.height = field("Height: ");
      if (w.width <= 1 || w.height <= 1) continue;
      // A window a program replaces while it starts (Qt may make a top-level
      // window's native window again before it settles) is mapped only for a
      // moment: the one returned is still there, the same size, a moment later.
      if (owner != nullptr ? !owner->running_after(std::chrono::milliseconds(100))
                           : ::poll(nullptr, 0, 100) < 0) {
        return std::nullopt;
      }
      const ToolResult again = run_tool({"xwininfo", "-id", w.id}, session.environment());
      if (again.exit_code != 0 || again.out.find("Map State: IsViewable") == std::string::npos) continue;
      // Comparing the full text catches a move or any other reported change as well as a new size.
      // The window is not given up: the next round of the outer loop finds it again.
      if (again.out != info.out) continue;
      return w;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    // Capped by the time left, so the last pause does not overrun the limit: with 20 ms to go it
    // lasts 20 ms, not 50.
    const auto pause = std::min(left, std::chrono::milliseconds(50));
    if (owner == nullptr) {
      // Nothing to watch: a short poll on no descriptor is the pause.
      ::poll(nullptr, 0, static_cast<int>(pause.count()));
      continue;
    }
    // Between two looks, watch the program: its exit ends the wait at once.
    if (!owner->running_after(pause)) return std::nullopt;
  }
}

}  // namespace

std::optional<X11Window> XvfbSession::wait_for_window(const std::string& name_part, std::chrono::milliseconds limit,
                                                      ChildProcess& owner, const std::string& except_id) const {
  return wait_for_mapped_window(*this, name_part, limit, &owner, except_id);
}

std::optional<X11Window> XvfbSession::wait_for_own_window(const std::string& name_part,
                                                          std::chrono::milliseconds limit,
                                                          const std::string& except_id) const {
  return wait_for_mapped_window(*this, name_part, limit, nullptr, except_id);
}

// Takes pictures until one shows more than one colour. When the time is up or the owner has ended,
// the single-colour picture is returned rather than an exception thrown, so the caller has to
// judge what it got.
RgbImage XvfbSession::grab_drawn(X11Window& window, std::chrono::milliseconds limit, ChildProcess& owner) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    const ToolResult taken = run_tool({"xwd", "-silent", "-id", window.id}, environment());
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (taken.exit_code != 0) {
      // BadWindow says that the id no longer exists, which a replaced window explains. Any other
      // xwd error is final, as is a BadWindow after the deadline.
      if (taken.err.find("BadWindow") == std::string::npos || left.count() <= 0) {
        throw std::runtime_error("test: xwd failed: " + taken.err);
      }
      // The old id is passed as the exception, so a tree that still lists the vanishing window
      // cannot hand it back.
      const auto again = wait_for_mapped_window(*this, window.name, left, &owner, window.id);
      if (!again) throw std::runtime_error("test: xwd failed and no window \"" + window.name + "\" came back: " + taken.err);
      // Replaces the whole record, so size and position are those of the new window too.
      window = *again;
      continue;
    }
    RgbImage shot = decode_xwd(taken.out);
    // Worked out again because taking and decoding the picture used up part of the limit.
    left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (!is_single_colour(shot) || left.count() <= 0) return shot;
    if (!owner.running_after(std::min(left, std::chrono::milliseconds(50)))) return shot;
  }
}

// args is a function rather than a finished command so that each attempt can be built for the
// current id. One 5 s deadline covers all attempts together. A failure is not thrown here but
// returned in the ToolResult, so callers must check exit_code.
ToolResult XvfbSession::run_on_window(const X11Window& window,
                                      const std::function<std::vector<std::string>(const std::string& id)>& args) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (true) {
    ToolResult r = run_tool(args(window.id), environment());
    if (r.exit_code == 0 || r.err.find("BadWindow") == std::string::npos) return r;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return r;
    const auto again = wait_for_mapped_window(*this, window.name, left, nullptr, window.id);
    if (!again) return r;
    // The id is mutable, so this reaches the caller's const window and later calls start with the
    // new id. Its width, height, x and y keep their old values.
    window.id = again->id;
  }
}

RgbImage XvfbSession::grab(const X11Window& window) const {
  const ToolResult shot =
      run_on_window(window, [](const std::string& id) { return std::vector<std::string>{"xwd", "-silent", "-id", id}; });
  if (shot.exit_code != 0) throw std::runtime_error("test: xwd failed: " + shot.err);
  return decode_xwd(shot.out);
}

// Focus and key travel in one xdotool command, so an attempt on a replacement window repeats both
// and the key does not go to whatever had the focus before.
void XvfbSession::send_key(const X11Window& window, const std::string& key) const {
  const ToolResult r = run_on_window(window, [&](const std::string& id) {
    return std::vector<std::string>{"xdotool", "windowfocus", "--sync", id, "key", key};
  });
  if (r.exit_code != 0) throw std::runtime_error("test: xdotool failed: " + r.err);
}

// Names no window and moves no focus, so there is no stale id to recover from and a single attempt
// is enough.
void XvfbSession::press_key(const std::string& key) const {
  const ToolResult r = run_tool({"xdotool", "key", key}, environment());
  if (r.exit_code != 0) throw std::runtime_error("test: xdotool failed: " + r.err);
}

void XvfbSession::type_text(const X11Window& window, const std::string& text) const {
  const ToolResult r =
      run_on_window(window, [&](const std::string& id) {
        return std::vector<std::string>{"xdotool", "windowfocus", "--sync", id, "type", "--delay", "20", text};
      });
  if (r.exit_code != 0) throw std::runtime_error("test: xdotool failed: " + r.err);
}

// --window makes x and y relative to the window's corner, so the same numbers still fit after the
// window moves or is replaced.
void XvfbSession::click(const X11Window& window, int x, int y, int button) const {
  const ToolResult r = run_on_window(window, [&](const std::string& id) {
    return std::vector<std::string>{"xdotool",        "mousemove", "--sync", "--window",
                                    id,               std::to_string(x), std::to_string(y),
                                    "click",          std::to_string(button)};
  });
  if (r.exit_code != 0) throw std::runtime_error("test: xdotool failed: " + r.err);
}

std::string XvfbSession::property(const X11Window& window, const std::string& name) const {
  const ToolResult r = run_tool({"xprop", "-id", window.id, name}, environment());
  if (r.exit_code != 0) throw std::runtime_error("test: xprop failed: " + r.err);
  std::string out = r.out;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// Two separate runs, the move before the resize. If the resize fails, the exception leaves the
// window moved but at its old size.
void XvfbSession::place(const X11Window& window, int x, int y, int width, int height) const {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"xdotool", "windowmove", "--sync", window.id, std::to_string(x), std::to_string(y)},
        std::vector<std::string>{"xdotool", "windowsize", "--sync", window.id, std::to_string(width),
                                 std::to_string(height)}}) {
    const ToolResult r = run_tool(args, environment());
    if (r.exit_code != 0) throw std::runtime_error("test: xdotool failed: " + r.err);
  }
}

// Keeps the lines that have an id, a quoted name containing name_part and a readable size, and
// passes over the rest in silence, unnamed windows among them. An empty name_part matches every
// named window.
std::vector<X11Window> parse_window_tree(const std::string& text, const std::string& name_part) {
  // Lines look like:   0x200006 "ZELVO": ("zelvo_gui" "ZELVO")  354x94+325+297  +325+297
  std::vector<X11Window> out;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const auto id_at = line.find("0x");
    const auto open = line.find('"');
    if (id_at == std::string::npos || open == std::string::npos || open < id_at) continue;
    // Looks for the quote together with its colon, so a title that itself contains quotes, such as
    // "a "b" c":, is kept whole.
    const auto close = line.find("\":", open + 1);
    if (close == std::string::npos) continue;
    X11Window w;
    w.id = line.substr(id_at, line.find(' ', id_at) - id_at);
    w.name = line.substr(open + 1, close - open - 1);
    if (w.name.find(name_part) == std::string::npos) continue;
    // The geometry follows the class list: the first "WxH" after the name.
    const auto rest = line.find(')', close);
    std::istringstream geometry(line.substr(rest == std::string::npos ? close + 2 : rest + 1));
    char x = 0;
    // The character between the numbers must be an x, which rejects other text that happens to
    // begin with a number. For 354x94+325+297 this leaves +325+297 in the stream.
    if (!(geometry >> w.width >> x >> w.height) || x != 'x') continue;
    char sign_x = 0;
    char sign_y = 0;
    // The sign is read apart from the digits: "-5" is read as '-' and 5, then negated, while "+-5"
    // is read as '+' and -5 and stays as it is. The position is optional; a line with only a size
    // still counts.
    if (geometry >> sign_x >> w.x >> sign_y >> w.y) {
      if (sign_x == '-') w.x = -w.x;
      if (sign_y == '-') w.y = -w.y;
    }
    out.push_back(w);
  }
  return out;
}

// The header fields are big-endian regardless of the machine, while the pixels follow the byte
// order that the header names. Everything the pixel loop relies on is checked before the first
// pixel is read.
RgbImage decode_xwd(const std::string& bytes) {
  const std::uint32_t header_size = be32(bytes, 0);
  const std::uint32_t version = be32(bytes, 4);
  const std::uint32_t format = be32(bytes, 8);
  const std::uint32_t width = be32(bytes, 16);
  const std::uint32_t height = be32(bytes, 20);
  const std::uint32_t byte_order = be32(bytes, 28);
  const std::uint32_t bits_per_pixel = be32(bytes, 44);
  const std::uint32_t bytes_per_line = be32(bytes, 48);
  const std::uint32_t visual_class = be32(bytes, 52);
  const std::uint32_t red_mask = be32(bytes, 56);
  const std::uint32_t green_mask = be32(bytes, 60);
  const std::uint32_t blue_mask = be32(bytes, 64);
  const std::uint32_t colour_count = be32(bytes, 76);
  constexpr std::uint32_t kZPixmap = 2;
  constexpr std::uint32_t kTrueColor = 4;
  if (version != 7 || format != kZPixmap || visual_class != kTrueColor ||
      (bits_per_pixel != 32 && bits_per_pixel != 24)) {
    throw std::runtime_error("xwd: not a TrueColor ZPixmap of 24 or 32 bits");
  }
  // The colour table, 12 bytes an entry, lies between the header and the pixels: a 107-byte header
  // with 256 entries puts them at 3179. The sum is done in 64 bits so that large header values
  // cannot wrap past the size check.
  const std::uint64_t data_at = std::uint64_t{header_size} + std::uint64_t{colour_count} * 12;
  const std::uint64_t pixel_bytes = bits_per_pixel / 8;
  // A row may be longer than its pixels because of padding: 5 pixels of 24 bits fill 15 bytes but
  // can occupy 16. A shorter row would make the loop read into the next one.
  if (std::uint64_t{bytes_per_line} < width * pixel_bytes ||
      data_at + std::uint64_t{bytes_per_line} * height > bytes.size()) {
    throw std::runtime_error("xwd: image data cut short");
  }
  const int rs = mask_shift(red_mask), gs = mask_shift(green_mask), bs = mask_shift(blue_mask);
  RgbImage image;
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  image.pixels.reserve(std::uint64_t{width} * height);
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data() + data_at);
  for (std::uint32_t y = 0; y < height; ++y) {
    // Steps by the stored row length, not by the width, so padding at the end of a row is skipped.
    const unsigned char* row = data + std::uint64_t{y} * bytes_per_line;
    for (std::uint32_t x = 0; x < width; ++x) {
      const unsigned char* p = row + x * pixel_bytes;
      std::uint32_t v = 0;
      // Assembles the pixel value byte by byte: 33 22 11 00 with byte_order 0 gives 0x00112233.
      // With three bytes in the other order the shifts are 16, 8 and 0.
      for (std::uint64_t i = 0; i < pixel_bytes; ++i) {
        // byte_order 0: least significant byte first.
        const std::uint64_t shift = byte_order == 0 ? 8 * i : 8 * (pixel_bytes - 1 - i);
        v |= std::uint32_t{p[i]} << shift;
      }
      // The masks pick out the channels and drop unused bits: 0xFF112233 with masks 0xFF0000,
      // 0xFF00 and 0xFF is stored as 0x112233. The packing relies on channels of at most 8 bits.
      const std::uint32_t r = (v & red_mask) >> rs, g = (v & green_mask) >> gs, b = (v & blue_mask) >> bs;
      image.pixels.push_back((r << 16) | (g << 8) | b);
    }
  }
  return image;
}

}  // namespace qor::test
