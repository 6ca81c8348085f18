/*
 * Polls every 10 ms for the active modal widget, hands the first visible one to the action, and
 * goes on polling until the deadline to see that the window goes away. The timer is served by the
 * modal window's own event loop, so the driver has to exist before the blocking call that opens
 * the window. Past the deadline the same poll turns into a cleaner that closes whatever is still
 * open.
 */
#include "support/qt/modal_driver.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QTest>
#include <QWidget>

namespace qor::test {

ModalDriver::ModalDriver(Action action, std::chrono::milliseconds limit)
    : action_(std::move(action)), deadline_(std::chrono::steady_clock::now() + limit) {
  timer_.setInterval(10);
  QObject::connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
  timer_.start();
}

ModalDriver::~ModalDriver() { timer_.stop(); }

void ModalDriver::poll() {
  QWidget* modal = QApplication::activeModalWidget();
  if (std::chrono::steady_clock::now() >= deadline_) {
    // The flag limits the report to one failure, although polling continues while windows remain
    // open.
    if (modal != nullptr && !timed_out_) {
      timed_out_ = true;
      ADD_FAILURE() << (ran_ ? "the modal window is still open 5 s after the action"
                             : "the action did not run: the modal window did not close in time");
    } else if (!ran_ && !timed_out_) {
      timed_out_ = true;
      ADD_FAILURE() << "no modal window appeared within the time limit";
    }
    // One window is closed per tick and the timer is kept, so a box that lay beneath it, or that
    // closing it brought up, is dealt with on the next tick.
    if (modal != nullptr) {
      if (auto* dialog = qobject_cast<QDialog*>(modal)) {
        dialog->reject();
      } else {
        modal->close();
      }
      return;
    }
    timer_.stop();
    return;
  }
  if (ran_ || modal == nullptr || !modal->isVisible()) return;
  // Flag and class name are set before the call because the action may close the window. The
  // action runs inside the timer's slot, so no further poll happens until it returns.
  ran_ = true;
  modal_class_ = QString::fromLatin1(modal->metaObject()->className());
  action_(modal);
}

void press_key(QWidget* widget, int key) { QTest::keyClick(widget, static_cast<Qt::Key>(key)); }

void click_button(QWidget* window, const QString& text) {
  for (auto* button : window->findChildren<QAbstractButton*>()) {
    if (button->text().remove(u'&') == text) {
      QTest::mouseClick(button, Qt::LeftButton);
      // The click may destroy buttons that are still in the list, so the loop must not go on after
      // it.
      return;
    }
  }
  ADD_FAILURE() << "no button \"" << text.toStdString() << "\"";
}

}  // namespace qor::test
