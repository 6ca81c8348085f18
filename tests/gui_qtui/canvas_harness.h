/*
 * Shows a preview canvas in a window of its own and drives it with Qt mouse, wheel and key events
 * sent straight to it. Tests load sheets with show, take positions from sheet_rect, send input and
 * then read the canvas state, the grabbed pixels or the paint count. sendEvent returns after the
 * canvas has handled the event, so results can be checked at once; repaints that a handler asks
 * for with update come later, in the event loop.
 */
#pragma once

// A shown preview canvas of a fixed size with the operator's input sent as
// real Qt events, its grabbed pixels and a count of its paint events.

#include "gui/qtui/preview/preview_canvas.h"
#include "gui_common/styled_app.h"
#include "support/preview_fixtures.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTest>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace qor::test {

class PaintCounter : public QObject {
 public:
  int paints = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    // False passes the event on, so the canvas still paints.
    return false;
  }
};

struct CanvasHarness {
  explicit CanvasHarness(int width = 1000, int height = 700) {
    // Goes first because a QWidget needs an existing application object.
    styled_app();
    canvas = std::make_unique<qtui::PreviewCanvas>();
    canvas->resize(width, height);
    canvas->installEventFilter(&counter);
    canvas->show();
    if (!QTest::qWaitForWindowExposed(canvas.get(), 5000)) ADD_FAILURE() << "canvas never shown";
  }
  // The hook is static and would outlive this harness, leaving later canvases to call into a
  // finished test.
  ~CanvasHarness() { qtui::PreviewCanvas::set_beep_hook({}); }

  void show(std::vector<qtui::PreviewSheet> sheets, const std::string& key = "ctx") {
    canvas->set_preview("", std::move(sheets), key);
  }

  QImage grab() { return canvas->grab().toImage().convertToFormat(QImage::Format_RGB32); }

  // The screen rectangle of sheet i, as the canvas paints it.
  QRect sheet_rect(std::size_t i) const {
    const auto grid = canvas->sheet_grid();
    return canvas->view_transform().map(grid.cells.at(i).rect).toAlignedRect();
  }

  void press(QPointF pos, Qt::MouseButton button = Qt::LeftButton, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QMouseEvent e(QEvent::MouseButtonPress, pos, canvas->mapToGlobal(pos), button, button, mods);
    QApplication::sendEvent(canvas.get(), &e);
  }
  void move(QPointF pos, Qt::MouseButtons buttons = Qt::LeftButton) {
    QMouseEvent e(QEvent::MouseMove, pos, canvas->mapToGlobal(pos), Qt::NoButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(canvas.get(), &e);
  }
  void release(QPointF pos, Qt::MouseButton button = Qt::LeftButton) {
    QMouseEvent e(QEvent::MouseButtonRelease, pos, canvas->mapToGlobal(pos), button, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(canvas.get(), &e);
  }
  // A drag in steps of at most `step` px.
  void drag(QPointF from, QPointF to, Qt::MouseButton button = Qt::LeftButton, double step = 10.0) {
    press(from, button);
    const QPointF d = to - from;
    // From (0,0) to (30,40) the length is 50, so a step of 10 gives five moves of (6,8), the last
    // exactly on the target. A drag of no length still sends one move.
    const int n = std::max(1, static_cast<int>(std::ceil(std::hypot(d.x(), d.y()) / step)));
    for (int i = 1; i <= n; ++i) move(from + d * (static_cast<double>(i) / n), button);
    release(to, button);
  }
  void wheel(int delta_y, QPointF pos = {100, 100}) {
    QWheelEvent e(pos, canvas->mapToGlobal(pos), QPoint(), QPoint(0, delta_y), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(canvas.get(), &e);
  }
  void key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier, bool press = true, bool repeat = false) {
    // One call sends one half of a keystroke; a press and its release take two calls.
    QKeyEvent e(press ? QEvent::KeyPress : QEvent::KeyRelease, key, mods, QString(), repeat);
    QApplication::sendEvent(canvas.get(), &e);
  }

  std::unique_ptr<qtui::PreviewCanvas> canvas;
  // Destroyed before the canvas, as members go in reverse order; Qt drops a deleted filter object
  // by itself.
  PaintCounter counter;
};

inline QColor pixel(const QImage& image, int x, int y) { return image.pixelColor(x, y); }
inline QColor rgb(int r, int g, int b) { return QColor(r, g, b); }

}  // namespace qor::test
