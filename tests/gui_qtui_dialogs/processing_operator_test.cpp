// The hot folder, nesting, image processing and performance dialogs as an
// operator goes through them, on the real window over the real runtime: the
// hot folder switched on over a temporary folder until a PNG written into it
// shows as a card, the maintenance view pausing the service, Group nest
// reaching the mode buttons of a nest made from that card, the GPU list with and without the stand-in
// upscaler, and an autotune held on a latch and cancelled. Each dialog is
// captured into a PNG in the test's folder.

#include "gui/runtime/workspace/preparation_list.h"
#include "gui_qtui/main_window_harness.h"
#include "gui_qtui/popup_driver.h"
#include "gui_qtui_dialogs/dialog_fixture.h"

#include "ai/upscale/realesrgan_runtime.h"
#include "ai_upscale/stand_in.h"
#include "gui/qtui/dialogs/hot_folder_dialog.h"
#include "gui/qtui/dialogs/image_processing_dialog.h"
#include "gui/qtui/main_window/main_window_parts.h"
#include "gui/runtime/product_qt_callbacks.h"
#include "support/png_fixtures.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QToolButton>

#include <condition_variable>
#include <mutex>

namespace qor::test {
namespace fs = std::filesystem;
namespace {

using namespace std::chrono_literals;

// Runs one long session on the real main window: a scenario posted to the event loop drives menus
// and dialogs, records what it sees in locals, and the checks follow once the window has closed.
// The order matters, as the PNG written into the watched folder becomes a card, the card becomes a
// nest, and the nest's mode button shows the effect of the nesting settings. write_png prepares
// the image two levels up and renames it into place, so the target must lie in a folder that
// itself has a parent on the same file system. The autotune runner is replaced by one that waits
// on a shared latch.
void write_png(const fs::path& path, std::uint32_t seed) {
  PngFixture png;
  png.width = 48;
  png.height = 32;
  png.data = noise_rgba(png.width, png.height, seed);
  const fs::path partial = path.parent_path().parent_path() / (path.filename().string() + ".part");  // outside the folder
  write_png_fixture(partial.string(), png);
  fs::rename(partial, path);  // appears whole
}

// Returns the first card with this title, or null. Callers poll it instead of keeping a pointer,
// because the card appears some time after the row does.
QWidget* card_titled(qtui::QtMainWindowPreview& w, const QString& title) {
  QListWidget* list = w.preparation_list();
  for (int i = 0; i < list->count(); ++i) {
    QWidget* card = list->itemWidget(list->item(i));
    // Items without a widget give null, and other widgets in the list may carry a different object
    // name, so both are ruled out before the title is compared.
    if (card != nullptr && card->objectName() == "prepCard" && card->property("rowTitle").toString() == title) {
      return card;
    }
  }
  return nullptr;
}

// The mode buttons share one object name, so the start of the tooltip tells the grouped one apart.
// Null means that no nest card shows such a button yet.
QToolButton* grouped_mode_button(QWidget& w) {
  for (auto* button : w.findChildren<QToolButton*>("nestModeButton")) {
    if (button->toolTip().startsWith("Grouped vector nesting mode")) return button;
  }
  return nullptr;
}

// Shared by the autotune runner and the test. The two flags are atomic because the test reads them
// without the mutex, while the mutex and the condition variable serve only the wait for the
// cancel.
struct HeldAutotune {
  std::mutex mutex;
  std::condition_variable changed;
  std::atomic<bool> entered{false};
  std::atomic<bool> returned{false};
};

class ProcessingOperatorTest : public DialogTest {};

TEST_F(ProcessingOperatorTest, HotFolderNestingImageProcessingAndAutotuneFromTheRealWindow) {
  styled_app();
  const fs::path scratch = make_temp_dir("operator");
  const fs::path hot = scratch / "hot in";
  fs::create_directories(hot);
  // Short timings so the card comes within seconds; the dialog passes them through.
  HotFolderSettings timings;
  // Saved before the runtime is created, so the service has the short scan interval and no
  // settling time from its first start.
  timings.scan_interval_seconds = 1;
  timings.settle_seconds = 0;
  timings.ready_checks_enabled = false;
  ASSERT_TRUE(save_hotfolder_settings(timings));
  const fs::path upscaler = copy_stand_in(scratch / "upscaler", true);
  reset_stand_in_env(env_, {});

  // Held by shared pointer and captured by value in the runner, so the latch lives as long as any
  // copy of that runner, even if one outlasts the test body.
  auto held = std::make_shared<HeldAutotune>();
  auto dialogs = std::make_shared<qtui::QtSettingsDialogs>();
  dialogs->autotune_runner = [held](const RipPerformanceAutotuneRequest&, const RipPerformanceAutotuneCallbacks& cb) {
    // The status goes out before the flag is raised. Once the test sees entered it knows the text
    // has been sent, though it still waits for the label to show it.
    cb.status("Measuring auto", false);
    held->entered = true;
    std::unique_lock<std::mutex> lock(held->mutex);
    // The predicate is tried before sleeping and after each wake, so a cancel that came early ends
    // the wait at once and a stray wake does not.
    held->changed.wait(lock, [&] { return cb.cancel_requested(); });
    held->returned = true;
    return RipPerformanceAutotuneResult{};
  };
  // Starts from the seams in force and swaps only the settings dialogs, which leaves the others as
  // they were. The callbacks are made after the install.
  gui::runtime::RuntimeSeams seams = gui::runtime::runtime_seams();
  seams.settings_dialog_door = dialogs;
  gui::runtime::install_runtime_seams(std::move(seams));

  qtui::MainWindowCallbacks callbacks = gui::runtime::make_product_qt_callbacks(false);
  // The callbacks are moved into the window later, so the test keeps its own shared pointer. The
  // wider type is needed to read the preparation rows.
  const auto service = std::dynamic_pointer_cast<gui::runtime::RuntimeAreas>(callbacks.runtime);
  ASSERT_NE(service, nullptr);
  const qtui::MainWindowSnapshot initial = callbacks.runtime->snapshot();

  std::vector<QString> titles;
  QString service_state;
  QString after_pause;
  QStringList with_upscaler;
  QStringList without_upscaler;
  QString cancelling;
  std::vector<RgbImage> shots;
  // Titles and pictures are collected in call order, and the title list is compared as a whole at
  // the end. Adding or moving a shot therefore changes the expected list too.
  const auto shot = [&](QWidget* dialog, const char* name) {
    titles.push_back(dialog->windowTitle());
    shots.push_back(grab_widget(*dialog, name));
  };
  const auto scenario = [&] {
    qtui::QtMainWindowPreview* found = nullptr;
    // A fatal assertion in this lambda leaves the scenario only. The timer callback then closes
    // the window, so the event loop still ends and the test can report.
    ASSERT_TRUE(wait_with_events([&] { return (found = shown_main_window()) != nullptr; }, 5s));
    auto& w = *found;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    const auto run_steps = [&](qtui::UiTextId menu, const QString& entry, std::vector<ModalStep> steps) {
      // The driver is set up before the menu entry is chosen, so that it is ready when the dialog
      // appears.
      ModalSteps driver(std::move(steps), 60s);
      choose_menu_entry(w, menu, entry);
      // Both conditions are needed: the last step may have run while its dialog is still closing,
      // and the next menu entry must not be chosen under a modal window.
      ASSERT_TRUE(wait_with_events([&] { return driver.finished() && QApplication::activeModalWidget() == nullptr; }, 60s))
          << driver.done() << " steps ran";
    };

    // Hot folder on over the folder chosen with Browse, then a PNG arrives.
    run_steps(qtui::UiTextId::MenuWorkflow, "&Hot Folder...",
              {on_window("Hot Folder Settings",
                         [&](QWidget* dialog) {
                           child_with_text<QCheckBox>(dialog, "Enable Hot Folder")->setChecked(true);
                           // Browse opens the chooser on top of this dialog. That is why the same
                           // title is listed again after the chooser's step, to check the folder
                           // and press OK.
                           click_button(dialog, "Browse...");
                         }),
               on_window("Select Hot Folder",
                         [&](QWidget* modal) {
                           auto* chooser = qobject_cast<QFileDialog*>(modal);
                           ASSERT_NE(chooser, nullptr);
                           // This is the object name Qt gives the line edit of its own file
                           // dialog. A native platform chooser would have no such child.
                           chooser->findChild<QLineEdit*>("fileNameEdit")->setText(QString::fromStdString(hot.string()));
                           click_button(chooser, "Choose");
                         }),
               on_window("Hot Folder Settings", [&](QWidget* dialog) {
                 EXPECT_EQ(field_after_label<QLineEdit>(dialog, "Folder:")->text().toStdString(), hot.string());
                 shot(dialog, "operator_hot_folder");
                 click_ok(dialog);
               })});
    // The file is written only after the service has reported its start, so the card comes from a
    // running watch.
    ASSERT_TRUE(wait_with_events([&] { return w.log_text().contains("[INFO] Hot Folder service started: "); }, 20s))
        << w.log_text().toStdString();
    write_png(hot / "arrived.png", 3);
    // This looks at the runtime's rows and not at the list on screen. The card widget gets a wait
    // of its own further down.
    ASSERT_TRUE(wait_with_events(
        [&] {
          for (const auto& row : service->preparation().rows()) {
            if (row.title.find("arrived") != std::string::npos) return true;
          }
          return false;
        },
        30s))
        << w.log_text().toStdString();

    // The maintenance view, reached from the hot folder dialog.
    run_steps(qtui::UiTextId::MenuWorkflow, "&Hot Folder...",
              {on_window("Hot Folder Settings",
                         [&](QWidget* dialog) {
                           auto* settings = dynamic_cast<qtui::HotFolderQtDialog*>(dialog);
                           ASSERT_NE(settings, nullptr);
                           // Posted and not called directly, so this step can return before the
                           // view opens and the next step can take over. With the dialog as
                           // context, the call is dropped if the dialog is gone by then.
                           QTimer::singleShot(0, settings, [settings] { settings->open_maintenance(); });
                         }),
               on_window("Hot Folder Maintenance / Diagnostics",
                         [&](QWidget* view) {
                           // Takes the text before the first line break, so the details below the
                           // service state play no part in the comparison.
                           service_state = view->findChildren<QPlainTextEdit*>()[0]->toPlainText().section('\n', 0, 0);
                           click_button(view, "Pause");
                           // Read straight after the click with no wait, so the pause and its
                           // message have to be complete when the click returns.
                           after_pause = view->findChild<QLabel*>("hotFolderMaintenanceStatus")->text();
                           shot(view, "operator_hot_folder_maintenance");
                           click_button(view, "Close");
                         }),
               on_window("Hot Folder Settings", [&](QWidget* dialog) { click_cancel(dialog); })});

    // The arrived card put into a new nest from its menu; Group nest reaches the nest's mode buttons.
    QWidget* card = nullptr;
    // The width test waits for the layout to give the card a real size, because the click below is
    // placed at half its width and six pixels from its top.
    ASSERT_TRUE(wait_with_events([&] { return (card = card_titled(w, "arrived.png")) != nullptr && card->width() > 100; }));
    {
      // Created before the right click, since the menu has to be answered while it is open.
      PopupDriver menu({"Add to new nest"});
      QTest::mouseClick(card, Qt::RightButton, {}, QPoint(card->width() / 2, 6));
      ASSERT_EQ(menu.menus().size(), 1u);
    }
    ASSERT_TRUE(wait_with_events([&] { return grouped_mode_button(w) != nullptr; }, 20s)) << w.log_text().toStdString();
    // The new nest must not start in grouped mode, otherwise the checked button further down would
    // prove nothing about the dialog.
    EXPECT_FALSE(grouped_mode_button(w)->isChecked());
    run_steps(qtui::UiTextId::MenuWorkflow, "&Nesting Settings...",
              {on_window("Nesting Settings", [&](QWidget* dialog) {
                choose(field_after_label<QComboBox>(dialog, "New nests:"), "Group nest");
                shot(dialog, "operator_nesting_settings");
                click_ok(dialog);
              })});
    // The button is looked up afresh on each try, so a nest card that is rebuilt after the save is
    // still found.
    EXPECT_TRUE(wait_with_events([&] { return grouped_mode_button(w) != nullptr && grouped_mode_button(w)->isChecked(); }))
        << "the nest card keeps its mode";

    // The GPU list with the stand-in upscaler, then without one.
    const auto device_list = [&](QStringList& seen, const char* name) {
      // The step runs after device_list has returned. The name is therefore copied, while seen
      // refers on to the test's own list.
      return on_window("Image Processing", [&seen, name, &shot](QWidget* dialog) {
        child_with_text<QCheckBox>(dialog, "Auto AI upscale below DPI")->setChecked(true);
        auto* combo = dialog->findChild<qtui::AiUpscaleDeviceComboBox*>();
        ASSERT_NE(combo, nullptr);
        // A real click opens the list. The placeholder entry marks a detection that is still
        // running, so the entries are read only once it has gone.
        QTest::mouseClick(combo, Qt::LeftButton);
        ASSERT_TRUE(wait_with_events([&] { return !combo_items(combo).contains("Detecting GPUs..."); }, 20s));
        seen = combo_items(combo);
        combo->hidePopup();
        shot(dialog, name);
        click_cancel(dialog);
      });
    };
    env_.set(kRealEsrganExeEnv, upscaler.string()).set("ZELVO_TEST_UPSCALER_DEVICES", "[0 Stand-in Graphics]");
    run_steps(qtui::UiTextId::MenuWorkflow, "&Image Processing...",
              {device_list(with_upscaler, "operator_image_processing")});
    // Nothing in this test creates that folder, so the path leads nowhere and the list is expected
    // to fall back to its retry text.
    env_.set(kRealEsrganExeEnv, (scratch / "no upscaler" / "realesrgan-ncnn-vulkan").string());
    run_steps(qtui::UiTextId::MenuWorkflow, "&Image Processing...",
              {device_list(without_upscaler, "operator_image_processing_no_gpu")});

    // An autotune held until cancelled.
    run_steps(qtui::UiTextId::MenuSettings, "RIP &Performance...",
              {on_window("RIP Performance", [&](QWidget* dialog) {
                dialog->findChild<QPushButton*>("performance_run_autotune")->click();
                ASSERT_TRUE(wait_with_events([&] { return held->entered.load(); }));
                ASSERT_TRUE(wait_with_events([&] {
                  return dialog->findChild<QLabel*>("performance_autotune_status")->text() == "Measuring auto";
                }));
                shot(dialog, "operator_rip_performance");
                dialog->findChild<QPushButton*>("performance_cancel")->click();
                // Taken before the runner is woken, so the text is the one shown while the
                // autotune is still winding down.
                cancelling = dialog->findChild<QLabel*>("performance_autotune_status")->text();
                // Holding the mutex for the notify closes a gap: a runner that has just found no
                // cancel keeps the lock until it sleeps, so it cannot miss this wake.
                std::lock_guard<std::mutex> lock(held->mutex);
                held->changed.notify_all();
              })});
  };
  // Fires once the event loop inside run_main_window is running. The captured locals stay alive
  // because that call returns within this same test body.
  QTimer::singleShot(0, [&] {
    scenario();
    if (auto* w = shown_main_window()) w->close();
  });
  EXPECT_EQ(qtui::run_main_window(initial, std::move(callbacks)), 0);

  EXPECT_EQ(titles, (std::vector<QString>{"Hot Folder Settings", "Hot Folder Maintenance / Diagnostics",
                                          "Nesting Settings", "Image Processing", "Image Processing",
                                          "RIP Performance"}));
  for (const RgbImage& image : shots) EXPECT_FALSE(is_single_colour(image));
  EXPECT_EQ(service_state, "Service: running");
  EXPECT_EQ(after_pause, "Hot Folder service paused.");
  EXPECT_EQ(with_upscaler, (QStringList{"Auto", "GPU 0: Stand-in Graphics"}));
  EXPECT_EQ(without_upscaler, (QStringList{"Auto", "No GPUs detected. Open again to retry."}));
  EXPECT_EQ(cancelling, "Cancelling autotune...");
  // Checked after the window has gone. By then the runner must have left its wait and not be stuck
  // on the latch.
  EXPECT_TRUE(held->returned.load());
  EXPECT_EQ(load_hotfolder_settings().folder_path, hot.string());
  EXPECT_EQ(load_rip_settings().default_nesting_mode, "vector_grouped");
}

}  // namespace
}  // namespace qor::test
