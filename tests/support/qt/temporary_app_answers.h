#pragma once

// Answers the dialogs that the platform services show before the program has
// a QApplication: each temporary application the dialog guard makes gets a
// timer that, once the dialog is up, hands it to the next answer (which may
// look at it first) and clicks that answer's button. A dialog still open 5 s
// later is closed and fails the test.

#include "gui/common/platform_services.h"
#include "gui/common/qt_ui_services.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <functional>
#include <vector>

namespace qor::test {

class TemporaryAppAnswers {
 public:
  struct Answer {
    QString button;
    std::function<void(QWidget*)> look = {};
  };

  // The answers are for the Qt dialogs, so those are installed (as the
  // program does at start) in a test on the plain main as well.
  explicit TemporaryAppAnswers(std::vector<Answer> answers = {}) : answers_(std::move(answers)) {
    qtui::install_qt_ui_services();
    gui::runtime::set_temporary_application_hook([this](QApplication& app) {
      ++applications_;
      arm(app);
    });
  }
  ~TemporaryAppAnswers() { gui::runtime::set_temporary_application_hook({}); }
  TemporaryAppAnswers(const TemporaryAppAnswers&) = delete;
  TemporaryAppAnswers& operator=(const TemporaryAppAnswers&) = delete;

  int applications_made() const { return applications_; }
  std::size_t answers_left() const { return answers_.size() - next_; }
  // The text of every answered window, in order.
  const std::vector<QString>& shown_texts() const { return texts_; }

  // Answers the next modal window of `app` (the hook does this for temporary ones).
  void arm(QApplication& app) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    auto* timer = new QTimer(&app);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [this, timer, deadline] {
      QWidget* modal = QApplication::activeModalWidget();
      if (std::chrono::steady_clock::now() > deadline || next_ >= answers_.size()) {
        if (modal == nullptr) return;
        timer->stop();
        ADD_FAILURE() << "a dialog nobody answered within 5 s";
        modal->close();
        return;
      }
      if (modal == nullptr || !modal->isVisible()) return;
      const Answer& answer = answers_[next_];
      for (auto* button : modal->findChildren<QAbstractButton*>()) {
        if (button->text().remove(u'&') != answer.button) continue;
        timer->stop();
        ++next_;
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
          texts_.push_back(box->text());
        } else if (auto* label = modal->findChild<QLabel*>()) {
          texts_.push_back(label->text());
        }
        if (answer.look) answer.look(modal);
        QTest::mouseClick(button, Qt::LeftButton);
        return;
      }
    });
    timer->start();
  }

 private:
  std::vector<Answer> answers_;
  std::size_t next_ = 0;
  std::vector<QString> texts_;
  int applications_ = 0;
};

}  // namespace qor::test
