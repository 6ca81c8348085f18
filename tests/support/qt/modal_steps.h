#pragma once

// Drives a run of modal windows in order: each step waits for the next
// modal widget its predicate accepts and acts on it. A step may act on the
// window the previous step used only after another window (or none) was the
// active modal one in between, so "dialog, its warning box, the dialog
// again" is three steps. When the time limit passes, the test fails and
// every modal widget is rejected, so that nothing hangs.

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <functional>
#include <vector>

class QWidget;

namespace qor::test {

struct ModalStep {
  std::function<bool(QWidget* modal)> wanted;  // empty: any modal widget
  std::function<void(QWidget* modal)> action;
};

class ModalSteps : public QObject {
 public:
  explicit ModalSteps(std::vector<ModalStep> steps, std::chrono::milliseconds limit = std::chrono::seconds(20));
  ~ModalSteps() override;
  ModalSteps(const ModalSteps&) = delete;
  ModalSteps& operator=(const ModalSteps&) = delete;

  // How many steps have run.
  std::size_t done() const { return next_; }
  bool finished() const { return next_ == steps_.size(); }

 private:
  void poll();

  std::vector<ModalStep> steps_;
  std::size_t next_ = 0;
  QPointer<QWidget> previous_;
  bool previous_left_ = true;
  bool timed_out_ = false;
  bool action_pending_ = false;
  QTimer timer_;
  std::chrono::steady_clock::time_point deadline_;
};

// A step on a modal widget whose window title is `title` and that is (or is
// not) a QMessageBox.
ModalStep on_window(const QString& title, std::function<void(QWidget*)> action, bool message_box = false);
// A step on the next message box, whatever its title.
ModalStep on_message_box(std::function<void(QWidget*)> action);

// Sets a spin box's value as typed text would (the box emits valueChanged).
void type_into(QWidget* field, const QString& text);

}  // namespace qor::test
