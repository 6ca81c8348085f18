// The native-window layer and the runners' parent protocol: a window taken
// out of use keeps its modal dialog usable, and comes back enabled and active.

#include "gui/common/native_window.h"
#include "gui/qtui/dialogs/dialog_frame.h"
#include "support/qt/modal_steps.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>

#include <stdexcept>

namespace qor::test {
namespace {

using qtui::NativeWindowHandle;

// Checks how a native window is taken out of use and given back, both directly and through
// run_over_native_window, which runs a callback over it and passes on the callback's result. This
// helper shows a real main window with a central widget, menu bar and status bar, so that the
// state of each part can be checked. Its handle is read once the window has been exposed. Dialog
// tests queue their modal steps before the run starts, record what they see inside the dialog, and
// check it after the run has returned.
struct MainWindowish {
  MainWindowish() {
    window.setCentralWidget(new QLabel("content"));
    window.menuBar()->addMenu("File");
    window.statusBar()->showMessage("ready");
    window.resize(400, 300);
    window.show();
    window.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    handle = static_cast<NativeWindowHandle>(window.winId());
  }
  QMainWindow window;
  NativeWindowHandle handle = 0;
};

TEST(NativeWindow, DisablingKeepsTheWindowItselfEnabledAndRestoresExactlyItsChildren) {
  MainWindowish main;
  QWidget* status = main.window.statusBar();
  status->setEnabled(false);  // disabled before: stays so
  EXPECT_TRUE(qtui::native_window_exists(main.handle));
  EXPECT_TRUE(qtui::native_window_enabled(main.handle));

  // Out of use is a state of its own: the window's isEnabled stays true while its parts are
  // disabled, so isEnabled on the window cannot tell whether it is in use.
  qtui::set_native_window_enabled(main.handle, false);
  EXPECT_FALSE(qtui::native_window_enabled(main.handle));
  EXPECT_TRUE(main.window.isEnabled());
  EXPECT_FALSE(main.window.centralWidget()->isEnabled());
  EXPECT_FALSE(main.window.menuBar()->isEnabled());

  qtui::set_native_window_enabled(main.handle, true);
  EXPECT_TRUE(qtui::native_window_enabled(main.handle));
  EXPECT_TRUE(main.window.centralWidget()->isEnabled());
  EXPECT_TRUE(main.window.menuBar()->isEnabled());
  EXPECT_FALSE(status->isEnabled());

  // A child widget's handle is no window; nothing is no window.
  auto* child = main.window.centralWidget();
  // winId makes Qt create a native handle for the child, so the check below gets a real handle
  // that is refused for not being a window.
  child->winId();
  EXPECT_FALSE(qtui::native_window_exists(static_cast<NativeWindowHandle>(child->winId())));
  EXPECT_FALSE(qtui::native_window_exists(0));
  EXPECT_FALSE(qtui::native_window_enabled(0));
}

TEST(NativeWindow, ARunnerRunsItsDialogOverTheDisabledWindowAndGivesItBack) {
  MainWindowish main;
  bool seen_disabled = false;
  bool central_disabled = false;
  bool dialog_enabled = false;
  bool ok_enabled = false;
  // These flags have to be taken here, while the run is still in progress; once it returns, the
  // window is enabled again.
  ModalSteps steps({{{}, [&](QWidget* modal) {
                       seen_disabled = !qtui::native_window_enabled(main.handle);
                       central_disabled = !main.window.centralWidget()->isEnabled();
                       dialog_enabled = modal->isEnabled();
                       auto* ok = modal->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
                       ok_enabled = ok->isEnabled();
                       QTest::mouseClick(ok, Qt::LeftButton);
                     }}});
  const bool accepted = qtui::run_over_native_window(main.handle, [&] {
    QDialog dialog;  // parented to the active window, as the dialogs are
    qtui::prepare_dialog_window(&dialog);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    return qtui::exec_fixed_dialog(dialog);
  });
  EXPECT_TRUE(steps.finished());
  EXPECT_TRUE(accepted);
  EXPECT_TRUE(seen_disabled);
  EXPECT_TRUE(central_disabled);
  EXPECT_TRUE(dialog_enabled);
  EXPECT_TRUE(ok_enabled);
  EXPECT_TRUE(qtui::native_window_enabled(main.handle));
  EXPECT_TRUE(main.window.centralWidget()->isEnabled());
  // Activation comes back through the window system's events, so it is waited for, up to two
  // seconds.
  EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &main.window; }, 2000));
}

// A part that would like `wanted` but can do with little, as a form row of
// labels and fields can.
class NativeWindowWideWish : public QWidget {
 public:
  explicit NativeWindowWideWish(QSize wanted, QWidget* parent) : QWidget(parent), wanted_(wanted) {}
  QSize sizeHint() const override { return wanted_; }
  // The tiny minimum lets a layout squeeze this part, so a dialog that was cut down would show up
  // as a smaller size instead of being held open by its content.
  QSize minimumSizeHint() const override { return {20, 20}; }

 private:
  QSize wanted_;
};

// A fixed dialog takes its whole size hint as far as the screen goes: Qt's
// own fitting keeps a window within two thirds of the screen, which squeezes
// the labels of a wide dialog until they are cut.
TEST(NativeWindow, AFixedDialogTakesItsWholeSizeHintWithinTheScreen) {
  const QSize screen = QApplication::primaryScreen()->availableGeometry().size();
  QDialog dialog;
  qtui::prepare_dialog_window(&dialog);
  auto* column = new QVBoxLayout(&dialog);
  // Three quarters lies above Qt's two thirds: on a screen 1200 wide this asks for 900, where Qt's
  // own fitting would stop at 800.
  column->addWidget(new NativeWindowWideWish(QSize(screen.width() * 3 / 4, screen.height() * 3 / 4), &dialog));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &dialog);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  column->addWidget(buttons);
  QSize shown;
  QSize hint;
  ModalSteps steps({{{}, [&](QWidget* modal) {
                       shown = modal->size();
                       hint = modal->sizeHint();
                       QTest::mouseClick(modal->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok),
                                         Qt::LeftButton);
                     }}});
  EXPECT_TRUE(qtui::exec_fixed_dialog(dialog));
  EXPECT_TRUE(steps.finished());
  // boundedTo takes the smaller value for width and height separately, so a hint that goes past
  // the screen in one direction is cut only there.
  EXPECT_EQ(shown, hint.boundedTo(screen));
  EXPECT_GE(shown.width(), screen.width() * 3 / 4);
  EXPECT_GE(shown.height(), screen.height() * 3 / 4);
}

TEST(NativeWindow, ARunnerLeavesANullOrDisabledWindowAsItWas) {
  MainWindowish main;
  qtui::set_native_window_enabled(main.handle, false);
  bool ran = false;
  // The window is already out of use when the run starts, so the runner must not enable it at the
  // end. The callback still runs, and its false comes back.
  EXPECT_FALSE(qtui::run_over_native_window(main.handle, [&] {
    ran = true;
    return false;
  }));
  EXPECT_TRUE(ran);
  EXPECT_FALSE(qtui::native_window_enabled(main.handle));  // still out of use
  qtui::set_native_window_enabled(main.handle, true);

  ran = false;
  // With no handle there is nothing to disable; the callback runs all the same and finds the real
  // window enabled.
  EXPECT_TRUE(qtui::run_over_native_window(0, [&] {
    ran = true;
    return qtui::native_window_enabled(main.handle);  // untouched during the run
  }));
  EXPECT_TRUE(ran);
}

TEST(NativeWindow, ARunLeftByAnExceptionStillGivesTheWindowBack) {
  MainWindowish main;
  EXPECT_THROW(qtui::run_over_native_window(main.handle,
                                            []() -> bool { throw std::runtime_error("dialog failed"); }),
               std::runtime_error);
  // The exception leaves the callback without a result, so the window has to be given back while
  // the stack unwinds.
  EXPECT_TRUE(qtui::native_window_enabled(main.handle));
  EXPECT_TRUE(main.window.centralWidget()->isEnabled());
}

TEST(NativeWindow, AWindowClosedDuringTheRunIsNotTouchedAgain) {
  auto main = std::make_unique<MainWindowish>();
  // The handle is copied out first, because the callback destroys the object that holds it and the
  // last check still needs the value.
  const NativeWindowHandle handle = main->handle;
  EXPECT_TRUE(qtui::run_over_native_window(handle, [&] {
    main.reset();
    return true;
  }));
  EXPECT_FALSE(qtui::native_window_exists(handle));
}

}  // namespace
}  // namespace qor::test
