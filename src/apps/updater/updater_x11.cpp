/*
 * Draws the updater's two X11 windows, a progress window and a modal message box. The progress
 * view owns its display connection and is driven by its caller: repaint() draws the state it is
 * given, and pump_pending_messages() drains the queue and turns exposes and clicks into repaints
 * and calls on the model. The message box opens a connection of its own and blocks in its own
 * event loop until it has an answer. Both share the window setup, the off-screen painting and the
 * button drawing, and both report a lacking display so that the caller can do something else.
 */
#include "apps/updater/internal/updater_x11.h"

#include "apps/updater/internal/updater_x11_draw.h"
#include "update/update_helpers.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <vector>

namespace qor::updater {

namespace {

using update::ProgressRect;
using update::scale_dip;

constexpr const char* kProgressWindowClass = "QORRipUpdaterProgressWindow";
constexpr const char* kMessageBoxClass = "QORRipUpdaterMessageBox";
constexpr std::uint32_t kBackground = 0x1f2328;       // 31, 35, 40
constexpr std::uint32_t kHeadlineText = 0xeaf2fc;     // 234, 242, 252
constexpr std::uint32_t kDetailText = 0xdde7f4;       // 221, 231, 244
constexpr std::uint32_t kStatusText = 0xbecddf;       // 190, 205, 223
constexpr std::uint32_t kBarBackground = 0x0f1216;    // 15, 18, 22
constexpr std::uint32_t kBarBorder = 0x404a58;        // 64, 74, 88
constexpr std::uint32_t kBarFill = 0x5b9ef5;          // 91, 158, 245
constexpr std::uint32_t kWhite = 0xffffff;
constexpr std::uint32_t kButtonFace = 0x2d343e;
constexpr std::uint32_t kButtonFaceDefault = 0x2f4f7a;
constexpr std::uint32_t kButtonFaceDisabled = 0x262a30;
constexpr std::uint32_t kButtonTextDisabled = 0x828c96;

Atom atom(Display* display, const char* name) { return XInternAtom(display, name, False); }

// A fixed-size top-level window, centred on the screen, above other windows
// when asked, closing through WM_DELETE_WINDOW.
Window create_top_window(Display* display, int width, int height, const char* title, const char* window_class,
                         bool above) {
  const int screen = DefaultScreen(display);
  // The lower bound of 0 keeps the top left corner visible when the window is larger than the
  // screen; a 520 pixel window on a 1920 pixel screen starts at 700.
  const int x = std::max(0, (DisplayWidth(display, screen) - width) / 2);
  const int y = std::max(0, (DisplayHeight(display, screen) - height) / 2);
  XSetWindowAttributes attributes{};
  attributes.background_pixel = x11::rgb_pixel(display, kBackground);
  attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | KeyPressMask | StructureNotifyMask;
  const Window window = XCreateWindow(display, RootWindow(display, screen), x, y, static_cast<unsigned>(width),
                                      static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                                      CWBackPixel | CWEventMask, &attributes);
  if (window == 0) return 0;
  XStoreName(display, window, title);
  const std::string utf8_title = title;
  XChangeProperty(display, window, atom(display, "_NET_WM_NAME"), atom(display, "UTF8_STRING"), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(utf8_title.data()), static_cast<int>(utf8_title.size()));
  std::string res_name = "zelvo_updater";
  std::string res_class = window_class;
  XClassHint class_hint{res_name.data(), res_class.data()};
  XSetClassHint(display, window, &class_hint);
  XSizeHints size{};
  size.flags = PPosition | PMinSize | PMaxSize;
  size.x = x;
  size.y = y;
  // Equal minimum and maximum sizes tell the window manager that the window cannot be resized,
  // which the fixed layout relies on.
  size.min_width = size.max_width = width;
  size.min_height = size.max_height = height;
  XSetWMNormalHints(display, window, &size);
  XWMHints hints{};
  hints.flags = InputHint | StateHint;
  hints.input = True;
  hints.initial_state = NormalState;
  XSetWMHints(display, window, &hints);
  // Without this protocol a window manager may close the window by cutting the connection, and
  // Xlib's default handling of that ends the process.
  Atom protocols = atom(display, "WM_DELETE_WINDOW");
  XSetWMProtocols(display, window, &protocols, 1);
  if (above) {
    // The state has to be set before the window is mapped, since the window manager reads the
    // property at that point. Format 32 data is passed to Xlib as longs, which is what an Atom is.
    Atom state = atom(display, "_NET_WM_STATE_ABOVE");
    XChangeProperty(display, window, atom(display, "_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&state), 1);
  }
  XMapRaised(display, window);
  XFlush(display);
  return window;
}

bool is_close_request(Display* display, const XEvent& event) {
  return event.type == ClientMessage && static_cast<Atom>(event.xclient.data.l[0]) == atom(display, "WM_DELETE_WINDOW");
}

// Right and bottom edges lie outside, so a rectangle from 296 to 392 covers x values 296 to 391.
bool inside(const ProgressRect& r, int x, int y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

// Draws through an off-screen pixmap of the window's size, then copies it.
class BufferedPaint {
 public:
  // A pixmap with a zero side is an X error, hence the lower bound of 1. Its depth must equal that
  // of the window, which inherits the root's, or the copy in the destructor fails.
  BufferedPaint(Display* display, Window window, int width, int height)
      : display_(display), window_(window), width_(std::max(1, width)), height_(std::max(1, height)) {
    pixmap_ = XCreatePixmap(display, window, static_cast<unsigned>(width_), static_cast<unsigned>(height_),
                            static_cast<unsigned>(DefaultDepth(display, DefaultScreen(display))));
  }
  // The picture reaches the window here, so the painter that draws on target() has to be finished
  // by then. The flush sends it without waiting for the next event read.
  ~BufferedPaint() {
    if (pixmap_ != 0) {
      GC gc = XCreateGC(display_, window_, 0, nullptr);
      XCopyArea(display_, pixmap_, window_, gc, 0, 0, static_cast<unsigned>(width_), static_cast<unsigned>(height_), 0,
                0);
      XFreeGC(display_, gc);
      XFreePixmap(display_, pixmap_);
    }
    XFlush(display_);
  }
  BufferedPaint(const BufferedPaint&) = delete;
  BufferedPaint& operator=(const BufferedPaint&) = delete;
  // The pixmap, or the window itself when no pixmap could be made.
  Drawable target() const { return pixmap_ != 0 ? pixmap_ : window_; }

 private:
  Display* display_;
  Window window_;
  int width_;
  int height_;
  Pixmap pixmap_ = 0;
};

void draw_button(x11::Painter& painter, const x11::TextFont& font, const ProgressRect& r, const std::string& label,
                 bool enabled, bool is_default) {
  painter.fill(r.left, r.top, r.width(), r.height(),
               !enabled ? kButtonFaceDisabled : is_default ? kButtonFaceDefault : kButtonFace);
  painter.frame(r.left, r.top, r.width(), r.height(), is_default && enabled ? kBarFill : kBarBorder);
  painter.text_line(font, label, r.left, r.top, r.right, r.bottom, enabled ? kHeadlineText : kButtonTextDisabled,
                    true);
}

// Owns the connection, the window and the fonts, but borrows the model from create() until
// destroy(). Drawing uses the model it is handed; model_ serves the event handler, which has no
// argument to take it from.
class X11ProgressView : public ProgressView {
 public:
  explicit X11ProgressView(x11::DisplayHandle display) : display_(std::move(display)) {}
  // Window and fonts go while the connection is open; display_ is the first member and so is
  // destroyed last.
  ~X11ProgressView() override {
    if (window_ != 0) XDestroyWindow(display_.get(), window_);
    release_fonts();
  }
  X11ProgressView(const X11ProgressView&) = delete;
  X11ProgressView& operator=(const X11ProgressView&) = delete;

  bool create(update::UpdaterProgressWindow& model) override {
    Display* d = display_.get();
    // The dpi goes into the model before its layout is asked for, because the window takes its
    // size from that layout.
    model.dpi = x11::display_dpi(d);
    const update::UpdaterProgressLayout layout = model.layout();
    window_ = create_top_window(d, layout.client_width, layout.client_height, "ZELVO Updater", kProgressWindowClass,
                                true);
    if (window_ == 0) return false;
    model_ = &model;
    model.window = static_cast<std::uintptr_t>(window_);
    ensure_fonts(model.dpi);
    return true;
  }

  void repaint(const update::UpdaterProgressWindow& model) override {
    if (window_ == 0) return;
    Display* d = display_.get();
    ensure_fonts(model.dpi);
    const update::UpdaterProgressLayout l = model.layout();
    // Declared before the painter, the buffer is destroyed after it and copies a finished picture.
    const BufferedPaint buffer(d, window_, l.client_width, l.client_height);
    x11::Painter p(d, buffer.target());
    p.fill(0, 0, l.client_width, l.client_height, kBackground);
    p.text_line(headline_font_, x11::ellipsize(headline_font_, update::wide_to_utf8(model.shown_headline()),
                                               l.headline.width()),
                l.headline.left, l.headline.top, l.headline.right, l.headline.bottom, kHeadlineText);
    // Whole lines that fit: 40 pixels at 18 per line give 2. Without a usable font the height is 0
    // and the division is skipped.
    const int detail_lines = body_font_.line_height() > 0 ? l.detail.height() / body_font_.line_height() : 0;
    p.text_lines(body_font_,
                 x11::wrap_text(body_font_, update::wide_to_utf8(model.detail), l.detail.width(),
                                std::max(1, detail_lines)),
                 l.detail.left, l.detail.top, l.detail.bottom, kDetailText);
    p.fill(l.bar.left, l.bar.top, l.bar.width(), l.bar.height(), kBarBackground);
    p.frame(l.bar.left, l.bar.top, l.bar.width(), l.bar.height(), kBarBorder);
    // Painted back to front: the fill covers the left part of the bar and its border, and the
    // percentage lies over both.
    const int fill = model.bar_fill_width(l.bar);
    if (fill > 0) p.fill(l.bar.left, l.bar.top, fill, l.bar.height(), kBarFill);
    const int grow = scale_dip(3, model.dpi);
    p.text_line(percent_font_, update::wide_to_utf8(model.percent_text()), l.bar.left, l.bar.top - grow, l.bar.right,
                l.bar.bottom + grow, kWhite, true);
    if (!model.status_line.empty()) {
      p.text_line(status_font_,
                  x11::ellipsize(status_font_, update::wide_to_utf8(model.status_line), l.status.width()),
                  l.status.left, l.status.top, l.status.right, l.status.bottom, kStatusText);
    }
    if (model.force_close_button_visible) {
      draw_button(p, body_font_, l.force_close_button, update::wide_to_utf8(model.force_close_button_text),
                  model.force_close_button_enabled, false);
    }
  }

  void update_force_close_button(const update::UpdaterProgressWindow& model) override { repaint(model); }

  void pump_pending_messages() override {
    Display* d = display_.get();
    // XNextEvent() blocks on an empty queue, so it is called only after XPending() has reported an
    // event; XPending() also flushes the output.
    while (XPending(d) > 0) {
      XEvent event;
      XNextEvent(d, &event);
      handle(event);
    }
  }

  int connection_fd() const override { return ConnectionNumber(display_.get()); }

  void destroy(update::UpdaterProgressWindow& model) override {
    if (window_ != 0) {
      XDestroyWindow(display_.get(), window_);
      // XSync() waits until the server has handled the request, so that the events for the old
      // window are in the queue. With window_ at 0, handle() drops them as pump_pending_messages()
      // drains the queue.
      XSync(display_.get(), False);
      window_ = 0;
    }
    model.window = 0;
    pump_pending_messages();
    model_ = nullptr;
    release_fonts();
  }

 private:
  // Fonts are opened again when the dpi changes or one is missing. The layout's font heights are
  // negated to give the pixel height that TextFont takes.
  void ensure_fonts(int dpi) {
    if (font_dpi_ == dpi && body_font_ && headline_font_ && percent_font_ && status_font_) return;
    release_fonts();
    const update::UpdaterProgressLayout l = update::updater_progress_layout(dpi, false);
    Display* d = display_.get();
    body_font_ = x11::TextFont(d, -l.body_font_height, false);
    headline_font_ = x11::TextFont(d, -l.headline_font_height, true);
    percent_font_ = x11::TextFont(d, -l.percent_font_height, true);
    status_font_ = x11::TextFont(d, -l.status_font_height, false);
    font_dpi_ = dpi;
  }

  // Assigning an empty font closes the old one; a font_dpi_ of 0 makes the next ensure_fonts()
  // load them again.
  void release_fonts() {
    body_font_ = x11::TextFont();
    headline_font_ = x11::TextFont();
    percent_font_ = x11::TextFont();
    status_font_ = x11::TextFont();
    font_dpi_ = 0;
  }

  void handle(const XEvent& event) {
    if (model_ == nullptr || window_ == 0 || event.xany.window != window_) return;
    Display* d = display_.get();
    // One uncovering can send several Expose events; count is 0 on the last, so the window is
    // painted once.
    if (event.type == Expose && event.xexpose.count == 0) {
      repaint(*model_);
    } else if (is_close_request(d, event)) {
      // The update goes on: the window only gets out of the way.
      XIconifyWindow(d, window_, DefaultScreen(d));
      XFlush(d);
    } else if (event.type == ButtonPress && event.xbutton.button == Button1) {
      // A click counts when press and release both fall on the button, so moving off before
      // letting go cancels it.
      pressed_on_button_ = model_->force_close_button_visible &&
                           inside(model_->layout().force_close_button, event.xbutton.x, event.xbutton.y);
    } else if (event.type == ButtonRelease && event.xbutton.button == Button1) {
      if (pressed_on_button_ && inside(model_->layout().force_close_button, event.xbutton.x, event.xbutton.y)) {
        model_->press_force_close();
      }
      pressed_on_button_ = false;
    }
  }

  x11::DisplayHandle display_;
  Window window_ = 0;
  update::UpdaterProgressWindow* model_ = nullptr;
  x11::TextFont body_font_, headline_font_, percent_font_, status_font_;
  int font_dpi_ = 0;
  bool pressed_on_button_ = false;
};

std::uint32_t kind_colour(BoxKind kind) {
  switch (kind) {
    case BoxKind::error: return 0xe5534b;
    case BoxKind::warning: return 0xf0b43c;
    case BoxKind::information: return kBarFill;
  }
  return kBarFill;
}

struct BoxButton {
  const char* label;
  BoxAnswer answer;
  ProgressRect rect;
};

}  // namespace

std::unique_ptr<ProgressView> make_x11_progress_view() {
  x11::DisplayHandle display = x11::open_display();
  if (!display) return nullptr;
  return std::make_unique<X11ProgressView>(std::move(display));
}

// An empty result means no box could be shown, for lack of a display or a window. That is distinct
// from BoxAnswer::cancel, which comes from the user.
std::optional<BoxAnswer> show_x11_message_box(const std::string& title, const std::string& text, BoxKind kind,
                                              BoxButtons buttons) {
  x11::DisplayHandle display = x11::open_display();
  if (!display) return std::nullopt;
  Display* d = display.get();
  const int dpi = x11::display_dpi(d);
  const auto s = [dpi](int v) { return scale_dip(v, dpi); };
  const update::UpdaterProgressLayout fonts = update::updater_progress_layout(dpi, false);
  const x11::TextFont body(d, -fonts.body_font_height, false);

  std::vector<BoxButton> row;
  if (buttons == BoxButtons::ok) {
    row.push_back({"OK", BoxAnswer::ok, {}});
  } else {
    row = {{"Yes", BoxAnswer::yes, {}}, {"No", BoxAnswer::no, {}}, {"Cancel", BoxAnswer::cancel, {}}};
  }
  // Closing the window or pressing Escape gives this answer; a box with OK alone has no cancel to
  // report.
  const BoxAnswer cancel_answer = buttons == BoxButtons::ok ? BoxAnswer::ok : BoxAnswer::cancel;

  const int width = s(520);
  const int margin = s(24);
  const int text_left = margin + s(12);
  const int screen_height = DisplayHeight(d, DefaultScreen(d));
  const int line_height = std::max(1, body.line_height());
  const int button_height = s(30);
  // Of the 160 units kept back, margins, gap and button take 98. At scale 1 a 1080 pixel screen
  // with 18 pixel lines allows 920 / 18 = 51 lines.
  const int max_lines = std::max(1, (screen_height - s(160)) / line_height);
  const std::vector<std::string> lines = x11::wrap_text(body, text, width - text_left - margin, max_lines);
  const int text_height = static_cast<int>(lines.size()) * line_height;
  const int height = margin + text_height + s(20) + button_height + margin;
  int right = width - margin;
  // Laid out from the right edge so that the last button ends at the margin. At scale 1 Cancel
  // covers 400 to 496, No 296 to 392 and Yes 192 to 288.
  for (auto it = row.rbegin(); it != row.rend(); ++it) {
    it->rect = {right - s(96), height - margin - button_height, right, height - margin};
    right -= s(96) + s(8);
  }

  const Window window = create_top_window(d, width, height, title.c_str(), kMessageBoxClass, true);
  if (window == 0) return std::nullopt;
  std::size_t focus = 0;  // Yes, or OK: the default button
  const auto paint = [&] {
    const BufferedPaint buffer(d, window, width, height);
    x11::Painter p(d, buffer.target());
    p.fill(0, 0, width, height, kBackground);
    p.fill(margin, margin, s(4), text_height, kind_colour(kind));
    p.text_lines(body, lines, text_left, margin, margin + text_height, kDetailText);
    for (std::size_t i = 0; i < row.size(); ++i) draw_button(p, body, row[i].rect, row[i].label, true, i == focus);
  };

  std::optional<BoxAnswer> answer;
  int pressed = -1;
  while (!answer) {
    XEvent event;
    XNextEvent(d, &event);
    if (event.xany.window != window) continue;
    if (event.type == Expose && event.xexpose.count == 0) {
      paint();
    } else if (is_close_request(d, event)) {
      answer = cancel_answer;
    } else if (event.type == KeyPress) {
      const KeySym key = XLookupKeysym(&event.xkey, 0);
      if (key == XK_Return || key == XK_KP_Enter || key == XK_space) {
        answer = row[focus].answer;
      } else if (key == XK_Escape) {
        answer = cancel_answer;
      } else if (key == XK_Tab || key == XK_Right) {
        focus = (focus + 1) % row.size();
        paint();
      } else if (key == XK_ISO_Left_Tab || key == XK_Left) {
        // Adding the size before subtracting keeps the unsigned value from wrapping: from 0 with
        // three buttons, (0 + 3 - 1) % 3 = 2.
        focus = (focus + row.size() - 1) % row.size();
        paint();
      }
    } else if (event.type == ButtonPress && event.xbutton.button == Button1) {
      // A press outside the buttons leaves -1, so the following release gives no answer.
      pressed = -1;
      for (std::size_t i = 0; i < row.size(); ++i) {
        if (inside(row[i].rect, event.xbutton.x, event.xbutton.y)) pressed = static_cast<int>(i);
      }
    } else if (event.type == ButtonRelease && event.xbutton.button == Button1) {
      if (pressed >= 0 && inside(row[static_cast<std::size_t>(pressed)].rect, event.xbutton.x, event.xbutton.y)) {
        answer = row[static_cast<std::size_t>(pressed)].answer;
      }
      pressed = -1;
    }
  }
  XDestroyWindow(d, window);
  XSync(d, False);
  return answer;
}

}  // namespace qor::updater
