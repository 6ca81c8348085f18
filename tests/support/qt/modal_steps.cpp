/*
 * Works through a list of steps from a 10 ms timer, running each on the active modal widget once
 * its predicate accepts it. The poll only selects the step and queues its action; the action
 * itself runs from a zero-delay call, so polling continues while it blocks in a nested window.
 * After the deadline the poll fails the test once and closes the remaining modal windows one per
 * tick.
 */
#include "support/qt/modal_steps.h"

#include <gtest/gtest.h>

#include <QAbstractSpinBox>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QWidget>

namespace qor::test {

ModalSteps::ModalSteps(std::vector<ModalStep> steps, std::chrono::milliseconds limit)
    : steps_(std::move(steps)), deadline_(std::chrono::steady_clock::now() + limit) {
  timer_.setInterval(10);
  QObject::connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
  timer_.start();
}

ModalSteps::~ModalSteps() { timer_.stop(); }

void ModalSteps::poll() {
  QWidget* modal = QApplication::activeModalWidget();
  if (std::chrono::steady_clock::now() >= deadline_) {
    // Having run every step is not enough: a window left open at the deadline fails too. With all
    // steps done and no window open, the timer just stops.
    if (!timed_out_ && (next_ < steps_.size() || modal != nullptr)) {
      timed_out_ = true;
      ADD_FAILURE() << "modal steps: " << next_ << " of " << steps_.size() << " ran before the time limit"
                    << (modal != nullptr ? ", and a modal window is still open" : "");
    }
    if (modal == nullptr) {
      timer_.stop();
      return;
    }
    if (auto* dialog = qobject_cast<QDialog*>(modal)) {
      dialog->reject();
    } else {
      modal->close();
    }
    return;
  }
  // Recorded on every tick, even while an action is pending, so a short-lived box between two
  // steps on the same dialog counts as leaving it. For dialog, warning, dialog, the warning sets
  // the flag that lets the third step use the dialog again.
  if (modal != previous_.data()) previous_left_ = true;
  if (action_pending_ || next_ >= steps_.size() || modal == nullptr || !modal->isVisible()) return;
  if (modal == previous_.data() && !previous_left_) return;
  const ModalStep& step = steps_[next_];
  // A window the step does not want is left alone and the step is not skipped; it is tried again
  // on the next tick until the time limit.
  if (step.wanted && !step.wanted(modal)) return;
  previous_ = modal;
  previous_left_ = false;
  // Counted when queued, so done() already includes a step whose action has yet to run.
  ++next_;
  // Run outside this timer's slot: Qt does not fire a timer again while its
  // slot runs, and an action that opens a nested modal window (a warning
  // box) needs the next step to poll meanwhile.
  action_pending_ = true;
  // The context object drops the call if this driver is destroyed first, and the guarded pointer
  // skips the action if the window is gone by then.
  QTimer::singleShot(0, this, [this, action = step.action, target = QPointer<QWidget>(modal)] {
    // Cleared before the action, not after it: an action blocked in a nested modal window would
    // otherwise hold back the very step that has to answer that window.
    action_pending_ = false;
    if (action && target) action(target.data());
  });
}

ModalStep on_window(const QString& title, std::function<void(QWidget*)> action, bool message_box) {
  // Both title and kind must match, so a dialog and a message box with the same title can be told
  // apart.
  return {[title, message_box](QWidget* modal) {
            return modal->windowTitle() == title && (qobject_cast<QMessageBox*>(modal) != nullptr) == message_box;
          },
          std::move(action)};
}

ModalStep on_message_box(std::function<void(QWidget*)> action) {
  return {[](QWidget* modal) { return qobject_cast<QMessageBox*>(modal) != nullptr; }, std::move(action)};
}

void type_into(QWidget* field, const QString& text) {
  // A failed assertion leaves only this function; the calling step carries on.
  ASSERT_NE(field, nullptr);
  if (auto* spin = qobject_cast<QAbstractSpinBox*>(field)) {
    spin->setFocus();
    spin->selectAll();  // the number, without prefix and suffix
    QTest::keyClicks(spin, text);
    // Commits the typed text as the value at once, without Enter or a loss of focus.
    spin->interpretText();
    return;
  }
  auto* edit = qobject_cast<QLineEdit*>(field);
  ASSERT_NE(edit, nullptr);
  edit->selectAll();
  QTest::keyClicks(edit, text);
}

}  // namespace qor::test
