#pragma once

// Drives the modal window that the code under test is about to run: the
// action runs on the next modal widget, found by polling from a timer of the
// event loop that the modal window itself runs. A modal window still open
// 5 s after the driver was made fails the test and is closed, so that CI
// never hangs on a box nobody answers.

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

class QWidget;

namespace qor::test {

class ModalDriver : public QObject {
 public:
  using Action = std::function<void(QWidget* modal)>;

  explicit ModalDriver(Action action, std::chrono::milliseconds limit = std::chrono::seconds(5));
  ~ModalDriver() override;
  ModalDriver(const ModalDriver&) = delete;
  ModalDriver& operator=(const ModalDriver&) = delete;

  // True once the action has run.
  bool ran() const { return ran_; }
  // The class name of the widget the action ran on ("" before).
  const QString& modal_class() const { return modal_class_; }

 private:
  void poll();

  Action action_;
  QTimer timer_;
  std::chrono::steady_clock::time_point deadline_;
  bool ran_ = false;
  bool timed_out_ = false;
  QString modal_class_;
};

// Keys and clicks an operator gives a modal window.
void press_key(QWidget* widget, int key);
// Clicks the push button with this text (mnemonic "&" ignored); fails the
// test when there is none.
void click_button(QWidget* window, const QString& text);

}  // namespace qor::test
