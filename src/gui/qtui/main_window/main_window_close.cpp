// The close of the main window: the question while a printer send is in
// flight, and the wait for the cancelled sends to stop with the window
// already gone, so that the runtime's teardown never waits on the printer.

#include "gui/qtui/main_window/main_window.h"

#include "gui/common/message_boxes.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QThread>

#include <memory>

namespace qor::qtui {

void QtMainWindowPreview::closeEvent(QCloseEvent* event) {
  switch (close_stage_) {
    case CloseStage::ended:
      QMainWindow::closeEvent(event);
      return;
    case CloseStage::asking:
    case CloseStage::waiting:
      event->ignore();
      return;
    case CloseStage::open:
      break;
  }
  const std::shared_ptr<MainWindowRuntimeService> runtime = callbacks_.runtime;
  if (runtime && !close_questions_skipped_ && runtime->output_send_in_flight()) {
    close_stage_ = CloseStage::asking;
    const bool cancel = ask_to_cancel_sends_for_close();
    close_stage_ = CloseStage::open;
    // A close request of the system while the box was open closed the box:
    // it cancels as the operator's choice would.
    if (!cancel && !close_questions_skipped_) {
      event->ignore();
      return;
    }
  }
  commit_pending_quantities();
  save_window_state();
  if (runtime && runtime->output_send_in_flight()) {
    event->ignore();
    close_after_sends();
    return;
  }
  close_stage_ = CloseStage::ended;
  if (callbacks_.closing) callbacks_.closing();
  QMainWindow::closeEvent(event);
}

bool QtMainWindowPreview::ask_to_cancel_sends_for_close() {
  const std::string choice = show_styled_choice_box(
      this, ui_text_bilingual("Printer send in progress", "Идёт отправка на принтер"),
      // Wait does not close by itself once the send ends: the box says so.
      ui_text_bilingual("A RIP output is being sent to the printer. Wait keeps the program open while the send goes "
                        "on (close it again once the send has ended), or cancel it and close: the output stays in RIP "
                        "Output, ready to be sent again.",
                        "RIP-вывод отправляется на принтер. «Ждать» оставляет программу открытой, пока идёт отправка "
                        "(закройте её снова, когда отправка закончится), или отмените отправку и закройте программу: "
                        "вывод останется в Результатах RIP, его можно будет отправить снова."),
      kMessageQuestion,
      {{"wait", ui_text_bilingual("Wait", "Ждать"), true},
       {"cancel_send", ui_text_bilingual("Cancel Send and Close", "Отменить отправку и закрыть"), false}},
      "wait");
  return choice == "cancel_send";
}

void QtMainWindowPreview::close_after_sends() {
  close_stage_ = CloseStage::waiting;
  callbacks_.runtime->cancel_output_sends_for_close();
  if (callbacks_.closing) callbacks_.closing();
  if (refresh_timer_ != nullptr) refresh_timer_->stop();
  hide();
  close_wait_clock_.start();
  close_wait_timer_.setInterval(50);
  connect(&close_wait_timer_, &QTimer::timeout, this, [this] {
    const std::shared_ptr<MainWindowRuntimeService> runtime = callbacks_.runtime;
    if (runtime && runtime->output_send_in_flight() && close_wait_clock_.elapsed() < kCloseSendWaitMs) {
      // A send that a RIP finishing meanwhile queued goes the same way.
      runtime->cancel_output_sends_for_close();
      return;
    }
    end_close();
  });
  close_wait_timer_.start();
}

void QtMainWindowPreview::end_close() {
  close_wait_timer_.stop();
  close_stage_ = CloseStage::ended;
  close();
  // Ends the nested loops too, as a close request of the system does; the
  // runtime's teardown ends a send that is still running. Without a running
  // loop (a window driven by hand) exit would only make later loops return
  // at once.
  if (QThread::currentThread()->loopLevel() > 0) QCoreApplication::exit(0);
}

}  // namespace qor::qtui
