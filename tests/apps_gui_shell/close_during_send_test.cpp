// The main window closed while the real runtime sends a print file to a
// printer on 127.0.0.1 that has stopped reading: the operator is asked to
// wait or to cancel the send; a cancel (or SIGTERM, also while the question
// is open) lets the window go at once, the send stops, the event loop ends
// by itself and the output stays in RIP Output, "Ready" for a resend.
#include "apps/gui/close_requests.h"
#include "gui/qtui/main_window/main_window.h"
#include "gui/runtime/product_qt_callbacks.h"
#include "gui/runtime/rip_jobs/rip_outputs.h"
#include "gui/runtime/rip_jobs/tcp_send/printer_send_operations.h"
#include "gui/runtime/row_numbers.h"
#include "gui/runtime/runtime_areas.h"
#include "gui/runtime/runtime_folders.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/settings_in_force.h"
#include "support/fake_printer_controller.h"
#include "support/qt/modal_driver.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/text_file.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace qor::app_gui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class CloseDuringSend : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("ZELVO_CONFIG_HOME", test::make_temp_dir("close_config").string());
    callbacks_ = gui::runtime::make_product_qt_callbacks(false);
    callbacks_.closing = [this] { ++closing_calls_; };
    runtime_ = callbacks_.runtime;
    service_ = std::dynamic_pointer_cast<qor::gui::runtime::RuntimeAreas>(callbacks_.runtime);
    ASSERT_NE(service_, nullptr);
    service_->settings().update_rip_settings([&](RipSettings& s) {
      s.output_target = "tcp";
      s.output_tcp_host = "127.0.0.1";
      s.output_tcp_port = controller_.port();
    });
    // One output with one print file in its folder, as a RIP leaves it.
    const fs::path folder = gui::runtime::ready_rip_outputs_dir() / "ripout_1";
    fs::create_directories(folder);
    const fs::path file = folder / "badge.prt";
    std::ofstream(file, std::ios::binary) << std::string(4 << 20, 'x');
    gui::runtime::RuntimeRipOutputRecord record;
    record.output_paths = {file.string()};
    record.prepared_for_tcp = true;
    record.preview_title = "badge";
    service_->rip_outputs().put_record(kOutput, record);
    qtui::QueueRow row;
    row.id = kOutput;
    row.title = "badge";
    row.status = "Ready";
    row.progress_percent = 100;
    row.sendable = true;
    service_->rip_outputs().add_row(row);
    service_->row_numbers().reset(2);
    enqueue_rip_output_for_print(*service_, {kOutput}, 0);
    ASSERT_TRUE(controller_.wait_for_bytes(0, 4096, 10s)) << "the send did not begin";
  }
  void TearDown() override {
    window_.reset();
    callbacks_ = qtui::MainWindowCallbacks{};
    service_.reset();
  }

  qtui::QtMainWindowPreview& show_window() {
    window_ = std::make_unique<qtui::QtMainWindowPreview>(runtime_->snapshot(), std::move(callbacks_));
    window_->show();
    return *window_;
  }

  // A limit for the loop, so that a close that never ends fails instead of hanging.
  void arm_guard() {
    guard_.setSingleShot(true);
    QObject::connect(&guard_, &QTimer::timeout, [this] {
      guard_fired_ = true;
      if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
      QCoreApplication::exit(99);
    });
    guard_.start(20s);
  }

  // The output is kept for a resend: its row reads "Ready", sendable, and
  // the saved list holds it so, with its file.
  void expect_kept_for_a_resend() {
    EXPECT_FALSE(runtime_->output_send_in_flight()) << "the send is still running";
    const auto& rows = service_->rip_outputs().rows();
    const auto row = std::find_if(rows.begin(), rows.end(), [](const qtui::QueueRow& r) { return r.id == kOutput; });
    ASSERT_NE(row, rows.end());
    EXPECT_EQ(row->status, "Ready");
    EXPECT_TRUE(row->sendable);
    EXPECT_FALSE(row->in_progress);
    const fs::path state = gui::runtime::ready_rip_outputs_dir() / "state.json";
    const auto doc = nlohmann::json::parse(test::read_text(state));
    ASSERT_EQ(doc.at("outputs").size(), 1u);
    EXPECT_EQ(doc["outputs"][0].value("state", ""), "Ready");
    EXPECT_TRUE(fs::is_regular_file(doc["outputs"][0]["output_paths"][0].get<std::string>()));
    const auto messages = service_->runtime_state().messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "[INFO] RIP output send cancelled for the close; the output stays in RIP Output for a resend."),
              messages.end());
    EXPECT_TRUE(controller_.peer_closed(0, 5s)) << "the connection to the printer stays open";
  }

  static constexpr const char* kOutput = "ripout:1";
  test::ScopedEnv env_;
  test::ControllerScript stall_{test::ControllerEnding::stall, 4096};
  test::FakePrinterController controller_{{}, stall_, false};
  qtui::MainWindowCallbacks callbacks_;
  // The window's side of the program's service, and its areas.
  std::shared_ptr<qtui::MainWindowRuntimeService> runtime_;
  std::shared_ptr<qor::gui::runtime::RuntimeAreas> service_;
  std::unique_ptr<qtui::QtMainWindowPreview> window_;
  int closing_calls_ = 0;
  QTimer guard_;
  bool guard_fired_ = false;
};

TEST_F(CloseDuringSend, TheOperatorWaitsOrCancelsTheSendAndTheOutputStaysForAResend) {
  qtui::QtMainWindowPreview& window = show_window();
  arm_guard();
  QString title;
  QString text;
  QStringList buttons;
  bool shown_after_wait = false;
  bool sending_after_wait = false;
  bool gone_at_once = false;
  QTimer::singleShot(0, &window, [&] {
    {
      test::ModalDriver driver([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        title = box->windowTitle();
        text = box->text();
        for (QAbstractButton* button : box->buttons()) buttons << button->text();
        test::click_button(box, "Wait");
      });
      window.close();
      EXPECT_TRUE(driver.ran());
    }
    shown_after_wait = window.isVisible();
    sending_after_wait = runtime_->output_send_in_flight();
    EXPECT_EQ(closing_calls_, 0);
    test::ModalDriver driver([](QWidget* modal) { test::click_button(modal, "Cancel Send and Close"); });
    window.close();
    EXPECT_TRUE(driver.ran());
    gone_at_once = !window.isVisible() && window.closing_after_sends();
  });
  const int code = QApplication::exec();
  EXPECT_FALSE(guard_fired_);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(title, "Printer send in progress");
  EXPECT_TRUE(text.contains("cancel it and close: the output stays in RIP Output")) << text.toStdString();
  // Wait leaves the window open after the send, and the box says so.
  EXPECT_TRUE(text.contains("Wait keeps the program open while the send goes on (close it again once the send has "
                            "ended)"))
      << text.toStdString();
  EXPECT_EQ(buttons, QStringList({"Wait", "Cancel Send and Close"}));
  EXPECT_TRUE(shown_after_wait);
  EXPECT_TRUE(sending_after_wait) << "Wait stopped the send";
  EXPECT_TRUE(gone_at_once);
  EXPECT_EQ(closing_calls_, 1);
  EXPECT_FALSE(window.isVisible());
  expect_kept_for_a_resend();
}

TEST_F(CloseDuringSend, SigtermWhileTheQuestionIsOpenCancelsTheSendWithoutAskingAgain) {
  qtui::QtMainWindowPreview& window = show_window();
  ShellEventLoopHooks hooks;
  arm_guard();
  QTimer::singleShot(0, &window, [&] {
    test::ModalDriver driver([](QWidget*) { ::raise(SIGTERM); });
    window.close();
    EXPECT_TRUE(driver.ran());
  });
  const int code = QApplication::exec();
  // A second question would have waited for the guard.
  EXPECT_FALSE(guard_fired_);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(closing_calls_, 1);
  EXPECT_FALSE(window.isVisible());
  expect_kept_for_a_resend();
}

TEST_F(CloseDuringSend, SigtermWithTheWindowOpenAsksNothing) {
  qtui::QtMainWindowPreview& window = show_window();
  ShellEventLoopHooks hooks;
  arm_guard();
  QTimer::singleShot(0, &window, [] { ::raise(SIGTERM); });
  const int code = QApplication::exec();
  EXPECT_FALSE(guard_fired_);
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(window.isVisible());
  expect_kept_for_a_resend();
}

}  // namespace
}  // namespace qor::app_gui
