// The main road through the window, as an operator drives it over the real
// runtime: three designs added through the File menu, two of them put into a
// new nest from the context menu, the third dragged onto the nest, "Send to
// RIP", the output group ready with valid print files and its sheets in the
// preview, then "Send to Printer" from the output's menu to a fake printer
// controller on 127.0.0.1, which receives the print files byte for byte.
// Screenshots before and after the RIP and after the send stay in the test's
// folder. The same case runs on an X server with QT_QPA_PLATFORM=xcb.

#include "gui/runtime/rip_jobs/rip_outputs.h"
#include "gui/runtime/runtime_areas.h"
#include "gui/runtime/settings_in_force.h"
#include "gui_qtui/main_window_harness.h"
#include "gui_qtui/popup_driver.h"
#include "gui_runtime/rip_road.h"

#include "gui/qtui/outputs/rip_output_list.h"
#include "gui/qtui/preview/preview_canvas.h"
#include "gui/runtime/product_qt_callbacks.h"
#include "imaging/png/png_io.h"
#include "platform/crypto.h"
#include "support/fake_printer_controller.h"
#include "support/print_file_check.h"
#include "support/qt/modal_driver.h"
#include "support/qt/screenshot.h"

#include <QContextMenuEvent>
#include <QDir>
#include <QDropEvent>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace qor::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

qtui::QtMainWindowPreview* shown_main_window() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* window = dynamic_cast<qtui::QtMainWindowPreview*>(widget);
    if (window != nullptr && window->isVisible()) return window;
  }
  return nullptr;
}

QWidget* card_with_title(qtui::QtMainWindowPreview& w, const QString& title) {
  QListWidget* list = w.preparation_list();
  for (int i = 0; i < list->count(); ++i) {
    QWidget* card = list->itemWidget(list->item(i));
    if (card == nullptr || card->objectName() != "prepCard") continue;
    if (card->property("rowTitle").toString() == title) return card;
  }
  return nullptr;
}

QWidget* nest_card(qtui::QtMainWindowPreview& w) {
  QListWidget* list = w.preparation_list();
  for (int i = 0; i < list->count(); ++i) {
    QWidget* card = list->itemWidget(list->item(i));
    if (card != nullptr && card->objectName() == "prepCard" && card->property("rowKind").toString() == "nest") {
      return card;
    }
  }
  return nullptr;
}

QListWidgetItem* output_group(qtui::QtMainWindowPreview& w) {
  QListWidget* list = w.rip_output_list();
  for (int i = 0; i < list->count(); ++i) {
    if (list->item(i)->data(qtui::kRipRoleKind).toString() == "rip_output_group") return list->item(i);
  }
  return nullptr;
}

QString group_state(qtui::QtMainWindowPreview& w) {
  QListWidgetItem* group = output_group(w);
  if (group == nullptr) return {};
  auto* label = w.rip_output_list()->itemWidget(group)->findChild<QLabel*>("ripOutputStatusText");
  return label == nullptr ? QString() : label->text();
}

void click_card_body(QWidget* card, Qt::MouseButton button = Qt::LeftButton, Qt::KeyboardModifiers modifiers = {}) {
  QTest::mouseClick(card, button, modifiers, QPoint(card->width() / 2, 6));
}

// Shown to the operator: visible and not clipped away by the list around it.
bool on_screen(const QWidget* widget) { return widget != nullptr && widget->isVisible() && !widget->visibleRegion().isEmpty(); }

// The labels of `names` inside `root` that are on screen, by their texts.
QStringList shown_label_texts(const QWidget& root, const QString& names) {
  QStringList texts;
  for (const QLabel* label : root.findChildren<QLabel*>(names)) {
    if (on_screen(label)) texts << label->text();
  }
  return texts;
}

// What every step shows besides its own rows: the dark window, the list
// header's counts, the log and the line the step wrote there, if any.
void check_shot(QWidget& w, const std::string& name, const QString& header, const QString& log_line) {
  auto* window = dynamic_cast<qtui::QtMainWindowPreview*>(&w);
  ASSERT_NE(window, nullptr);
  const RgbImage shot = grab_widget(w, name);
  ASSERT_FALSE(is_single_colour(shot)) << name;
  EXPECT_GE(colour_fraction(shot, 0x14171c) + colour_fraction(shot, 0x171b20), 0.2) << name;
  EXPECT_TRUE(on_screen(window->preparation_header())) << name;
  EXPECT_EQ(window->preparation_header()->text(), header) << name;
  EXPECT_TRUE(on_screen(window->log_view())) << name;
  if (log_line.isEmpty()) return;
  EXPECT_TRUE(window->log_view()->toPlainText().contains(log_line))
      << name << ": " << window->log_view()->toPlainText().toStdString();
}

// The RIP Output group row as drawn: its title and its state on screen.
void check_output_row(qtui::QtMainWindowPreview& w, const QString& state_prefix, const std::string& name) {
  QListWidgetItem* group = output_group(w);
  ASSERT_NE(group, nullptr) << name;
  QWidget* row = w.rip_output_list()->itemWidget(group);
  ASSERT_TRUE(on_screen(row)) << name;
  const QStringList titles = shown_label_texts(*row, "ripOutputTitleText");
  ASSERT_EQ(titles.size(), 1) << name;
  EXPECT_FALSE(titles[0].trimmed().isEmpty()) << name;
  const QStringList states = shown_label_texts(*row, "ripOutputStatusText");
  ASSERT_EQ(states.size(), 1) << name;
  EXPECT_TRUE(states[0].startsWith(state_prefix)) << name << ": " << states[0].toStdString();
}

TEST(MainRoad, ImportNestRipAndSendToThePrinterThroughTheWindow) {
  styled_app();
  const auto config = make_temp_dir("road_config");
  ScopedEnv env;
  env.set("ZELVO_CONFIG_HOME", config.string());
  const auto designs = make_temp_dir("road designs");
  write_design(designs / "a.png", 220, 30, 30);
  write_design(designs / "b.png", 30, 160, 40);
  write_design(designs / "c.png", 20, 40, 200);
  FakePrinterController controller;

  qtui::MainWindowCallbacks callbacks = gui::runtime::make_product_qt_callbacks(false);
  const auto service = std::dynamic_pointer_cast<gui::runtime::RuntimeAreas>(callbacks.runtime);
  ASSERT_NE(service, nullptr);
  // Two one-inch designs fill a row of a sheet and a sheet holds one row: three take two sheets.
  service->settings().update_rip_settings([&](RipSettings& s) {
    s.sheet_width_in = 2.5f;
    s.max_length_in = 1.5f;
    s.nesting_gap_in = 0.25f;
    s.output_target = "tcp";
    s.output_tcp_host = "127.0.0.1";
    s.output_tcp_port = controller.port();
    s.output_tcp_auto_send = false;
  });
  const qtui::MainWindowSnapshot initial = callbacks.runtime->snapshot();

  std::vector<std::string> print_files;
  QStringList menus_seen;
  const auto scenario = [&] {
    qtui::QtMainWindowPreview* found = nullptr;
    ASSERT_TRUE(wait_with_events([&] { return (found = shown_main_window()) != nullptr; }, 5s));
    auto& w = *found;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));

    // File > Add image files..., the three designs chosen in the chooser.
    {
      ModalDriver driver([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        dialog->setDirectory(QString::fromStdString(designs.string()));
        dialog->findChild<QLineEdit*>("fileNameEdit")->setText("\"a.png\" \"b.png\" \"c.png\"");
        click_button(dialog, "Open");
      });
      QMenu* file = w.find_top_menu_by_text(qtui::UiTextId::MenuFile);
      ASSERT_NE(file, nullptr);
      QTest::mouseClick(w.menuBar(), Qt::LeftButton, {}, w.menuBar()->actionGeometry(file->menuAction()).center());
      ASSERT_TRUE(wait_with_events([&] { return file->isVisible(); }, 5s));
      for (QAction* action : file->actions()) {
        if (action->text() == "&Add image files...") {
          QTest::mouseClick(file, Qt::LeftButton, {}, file->actionGeometry(action).center());
        }
      }
      ASSERT_TRUE(wait_with_events([&] { return driver.ran(); }, 5s));
    }
    ASSERT_TRUE(wait_with_events([&] { return w.preparation_header()->text() == "FILES (3)  |  NESTS (0)"; }, 20s))
        << w.preparation_header()->text().toStdString();
    ASSERT_TRUE(wait_with_events([&] { return card_with_title(w, "c.png") != nullptr && card_with_title(w, "c.png")->width() > 100; }, 5s));

    // Ctrl-click two cards, right-click, "Add to new nest".
    click_card_body(card_with_title(w, "a.png"));
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    click_card_body(card_with_title(w, "b.png"), Qt::LeftButton, Qt::ControlModifier);
    ASSERT_EQ(w.selected_preparation_ids().size(), 2u);
    {
      PopupDriver menu({"Add to new nest"});
      click_card_body(card_with_title(w, "b.png"), Qt::RightButton);
      ASSERT_EQ(menu.menus().size(), 1u);
      menus_seen << menu.menus()[0];
    }
    ASSERT_TRUE(wait_with_events([&] { return w.preparation_header()->text() == "FILES (1)  |  NESTS (1)"; }, 10s))
        << w.preparation_header()->text().toStdString();

    // The third card dragged onto the nest card.
    QWidget* third = card_with_title(w, "c.png");
    ASSERT_NE(third, nullptr);
    const std::string third_id = third->property("rowId").toString().toStdString();
    QWidget* nest = nest_card(w);
    ASSERT_NE(nest, nullptr);
    {
      QWidget* viewport = w.preparation_list()->viewport();
      const QPoint at = nest->mapTo(viewport, nest->rect().center());
      std::unique_ptr<QMimeData> mime(qtui::make_preparation_ids_mime({third_id}));
      QDragEnterEvent enter(at, Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(viewport, &enter);
      ASSERT_TRUE(enter.isAccepted());
      QDropEvent drop(QPointF(at), Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(viewport, &drop);
    }
    ASSERT_TRUE(wait_with_events([&] { return w.preparation_header()->text() == "FILES (0)  |  NESTS (1)"; }, 10s))
        << w.preparation_header()->text().toStdString();
    check_shot(w, "road_nest", "FILES (0)  |  NESTS (1)", "");
    {
      // The nest row with its name, and the three designs inside it by name.
      QWidget* shown_nest = nest_card(w);
      ASSERT_TRUE(on_screen(shown_nest));
      EXPECT_EQ(shown_label_texts(*shown_nest, "prepNestTitle"), QStringList{shown_nest->property("rowTitle").toString()});
      QStringList designs_shown;
      for (const QString& title : {QString("a.png"), QString("b.png"), QString("c.png")}) {
        QWidget* card = card_with_title(w, title);
        ASSERT_TRUE(on_screen(card)) << title.toStdString();
        EXPECT_EQ(card->property("rowKind").toString(), "nest_file") << title.toStdString();
        designs_shown << shown_label_texts(*card, "prepTitle");
      }
      EXPECT_EQ(designs_shown, (QStringList{"a.png", "b.png", "c.png"}));
    }

    // The nest selected, "Send to RIP".
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    nest = nest_card(w);
    ASSERT_NE(nest, nullptr);
    click_card_body(nest);
    ASSERT_TRUE(wait_with_events([&] { return w.action_button()->text() == "RIP 1 to TCP Queue"; }, 5s))
        << w.action_button()->text().toStdString();
    QTest::mouseClick(w.action_button(), Qt::LeftButton);
    ASSERT_TRUE(wait_with_events([&] { return group_state(w) == "Ready"; }, 90s))
        << group_state(w).toStdString() << "\n" << w.log_text().toStdString();
    check_shot(w, "road_after_rip", "FILES (0)  |  NESTS (0)", "RIP completed");
    check_output_row(w, "Ready", "road_after_rip");

    // The print files exist and are valid.
    const std::string group_id = output_group(w)->data(qtui::kRipRoleId).toString().toStdString();
    const auto record = service->rip_outputs().records().find(group_id);
    ASSERT_NE(record, service->rip_outputs().records().end());
    print_files = record->second.output_paths;
    ASSERT_EQ(print_files.size(), 2u);
    for (const auto& path : print_files) expect_valid_print_file(path);

    // The group selected: the preview shows its sheets.
    QListWidget* outputs = w.rip_output_list();
    const QRect row = outputs->visualItemRect(output_group(w));
    QTest::mouseClick(outputs->viewport(), Qt::LeftButton, {}, QPoint(row.left() + 120, row.center().y()));
    ASSERT_TRUE(wait_with_events([&] { return w.preview_canvas()->sheets().size() == 2; }, 20s))
        << w.preview_canvas()->sheets().size();
    EXPECT_EQ(w.action_button()->text(), "Send 2 to Printer");

    // Its menu: "Send to Printer".
    {
      PopupDriver menu({"Send 2 to Printer"});
      const QPoint at(row.left() + 120, row.center().y());
      QContextMenuEvent event(QContextMenuEvent::Mouse, at, outputs->viewport()->mapToGlobal(at));
      QApplication::sendEvent(outputs->viewport(), &event);
      ASSERT_EQ(menu.menus().size(), 1u);
      menus_seen << menu.menus()[0];
    }
    ASSERT_TRUE(wait_with_events([&] { return group_state(w).startsWith("Sent"); }, 90s))
        << group_state(w).toStdString() << "\n" << w.log_text().toStdString();
    check_shot(w, "road_after_send", "FILES (0)  |  NESTS (0)", "RIP output sent to printer");
    check_output_row(w, "Sent", "road_after_send");
    const RgbImage preview = grab_widget(*w.preview_canvas(), "road_preview");
    EXPECT_FALSE(is_single_colour(preview));
  };
  QTimer::singleShot(0, [&] {
    scenario();
    if (auto* w = shown_main_window()) w->close();
  });
  EXPECT_EQ(qtui::run_main_window(initial, std::move(callbacks)), 0);

  EXPECT_TRUE(menus_seen.contains("Add to new nest")) << menus_seen.join(" / ").toStdString();
  EXPECT_TRUE(menus_seen.contains("Delete 2")) << menus_seen.join(" / ").toStdString();
  ASSERT_EQ(print_files.size(), 2u);
  ASSERT_TRUE(controller.wait_for_connections(2, 10s));
  const auto received = controller.connection_bytes();
  ASSERT_EQ(received.size(), 2u);
  for (std::size_t k = 0; k < 2; ++k) {
    EXPECT_EQ(sha256_hex(received[k]), sha256_hex(file_bytes(print_files[k]))) << k;
  }
}

// A window's picture for people (the README's), scaled to `width` so that
// the PNG stays small, in the build folder's "screenshots/readme".
void save_readme_shot(QWidget& w, const QString& name, int width) {
  const QString folder = QStringLiteral(ZELVO_SCREENSHOT_DIR "/readme");
  QDir().mkpath(folder);
  const QImage shot = w.grab().toImage().scaledToWidth(width, Qt::SmoothTransformation);
  ASSERT_TRUE(shot.save(folder + u'/' + name + QStringLiteral(".png"))) << name.toStdString();
}

bool all_thumbnails_shown(qtui::QtMainWindowPreview& w, int count) {
  int shown = 0;
  QListWidget* list = w.preparation_list();
  for (int i = 0; i < list->count(); ++i) {
    QWidget* card = list->itemWidget(list->item(i));
    auto* thumb = card == nullptr ? nullptr : card->findChild<QLabel*>("prepThumb");
    if (thumb != nullptr && !thumb->pixmap().isNull()) ++shown;
  }
  return shown == count;
}

// The first job of the README: the bundled samples added, one of them
// chosen and "RIP 1 to Folder": its print file lands beside it, and since
// such files get no output row, the status line and the log name the file.
TEST(MainRoad, ASampleRippedToItsFolderIsNamedByTheStatusLineAndTheLog) {
  styled_app();
  const auto config = make_temp_dir("folder_road_config");
  ScopedEnv env;
  env.set("ZELVO_CONFIG_HOME", config.string());
  const auto samples = make_temp_dir("folder road samples");
  std::vector<std::string> paths;
  for (const auto& entry : fs::directory_iterator(fs::path(ZELVO_SOURCE_DIR) / "samples")) {
    if (entry.path().extension() != ".png") continue;
    fs::copy_file(entry.path(), samples / entry.path().filename());
    paths.push_back((samples / entry.path().filename()).string());
  }
  std::sort(paths.begin(), paths.end());
  ASSERT_GE(paths.size(), 2u);
  const int count = static_cast<int>(paths.size());

  qtui::MainWindowCallbacks callbacks = gui::runtime::make_product_qt_callbacks(false);
  const auto service = std::dynamic_pointer_cast<gui::runtime::RuntimeAreas>(callbacks.runtime);
  ASSERT_NE(service, nullptr);
  service->settings().update_rip_settings([&](RipSettings& s) {
    s.output_target = "file";
    s.custom_output_folder_enabled = false;
  });
  const auto import = callbacks.import_paths;
  const qtui::MainWindowSnapshot initial = callbacks.runtime->snapshot();

  std::string status;
  const auto scenario = [&] {
    qtui::QtMainWindowPreview* found = nullptr;
    ASSERT_TRUE(wait_with_events([&] { return (found = shown_main_window()) != nullptr; }, 5s));
    auto& w = *found;
    w.resize(1600, 1000);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    import(paths, 0);
    const QString header = QStringLiteral("FILES (%1)  |  NESTS (0)").arg(count);
    ASSERT_TRUE(wait_with_events([&] { return w.preparation_header()->text() == header; }, 30s))
        << w.preparation_header()->text().toStdString();
    ASSERT_TRUE(wait_with_events([&] { return all_thumbnails_shown(w, count); }, 60s));

    // One sample chosen: the preview shows it, the button offers the folder.
    QWidget* card = card_with_title(w, "star_gold.png");
    ASSERT_NE(card, nullptr);
    click_card_body(card);
    ASSERT_TRUE(wait_with_events([&] { return w.action_button()->text() == "RIP 1 to Folder"; }, 10s))
        << w.action_button()->text().toStdString();
    ASSERT_TRUE(wait_with_events([&] { return !w.preview_canvas()->sheets().empty(); }, 30s));
    QTest::qWait(200);
    save_readme_shot(w, "zelvo_gui_files", 1200);

    QTest::mouseClick(w.action_button(), Qt::LeftButton);
    ASSERT_TRUE(wait_with_events([&] { return w.statusBar()->currentMessage().startsWith("RIP completed: "); }, 120s))
        << w.statusBar()->currentMessage().toStdString() << "\n" << w.log_text().toStdString();
    status = w.statusBar()->currentMessage().toStdString();
    // The log's line names the same file.
    const QString file = w.statusBar()->currentMessage().mid(QStringLiteral("RIP completed: ").size());
    check_shot(w, "folder_road_after_rip", QStringLiteral("FILES (%1)  |  NESTS (0)").arg(count - 1),
               "[OK] RIP completed: " + file);
    save_readme_shot(w, "zelvo_gui_rip_to_folder", 1200);
    // The output list has no row for it; the status line stays until the next RIP.
    EXPECT_EQ(w.rip_output_list()->count(), 0);
    w.refresh_from_runtime();
    EXPECT_EQ(w.statusBar()->currentMessage().toStdString(), status);
  };
  QTimer::singleShot(0, [&] {
    scenario();
    if (auto* w = shown_main_window()) w->close();
  });
  EXPECT_EQ(qtui::run_main_window(initial, std::move(callbacks)), 0);

  // The print file stands beside its artwork, and the status line names it.
  std::vector<fs::path> written;
  for (const auto& entry : fs::directory_iterator(samples)) {
    if (entry.path().extension() == ".prt" || entry.path().extension() == ".prn") written.push_back(entry.path());
  }
  ASSERT_EQ(written.size(), 1u) << status;
  EXPECT_EQ(written[0].filename().string().rfind("star_gold", 0), 0u) << written[0];
  EXPECT_EQ(status, "RIP completed: " + written[0].string());
  expect_valid_print_file(written[0].string());
}

// A card too wide for the sheet however it is turned: its RIP alone prints
// nothing and the status line says why; ripped with a card that fits, that
// one prints and the status line names the one left out.
TEST(MainRoad, ACardTooWideForTheSheetIsNamedInTheStatusLineAndTheOtherPrints) {
  styled_app();
  const auto config = make_temp_dir("wide_road_config");
  ScopedEnv env;
  env.set("ZELVO_CONFIG_HOME", config.string());
  const auto designs = make_temp_dir("wide road designs");
  std::vector<std::string> paths;
  for (const auto& [name, side] : {std::pair{"big.png", 1500u}, std::pair{"fits.png", 300u}}) {
    const std::vector<std::uint8_t> rgba(std::size_t{side} * side * 4, 255);
    paths.push_back((designs / name).string());
    std::string error;
    ASSERT_TRUE(write_png_file(paths.back(), side, side, 300.0f, rgba, &error)) << error;
  }

  qtui::MainWindowCallbacks callbacks = gui::runtime::make_product_qt_callbacks(false);
  const auto service = std::dynamic_pointer_cast<gui::runtime::RuntimeAreas>(callbacks.runtime);
  ASSERT_NE(service, nullptr);
  service->settings().update_rip_settings([&](RipSettings& s) {
    s.output_target = "file";
    s.custom_output_folder_enabled = false;
    s.sheet_width_in = 4.0f;
  });
  const auto import = callbacks.import_paths;
  const qtui::MainWindowSnapshot initial = callbacks.runtime->snapshot();
  const QString refused = "Not ripped: big.png (5.00 x 5.00 in, too wide for the 4.00 in sheet in every orientation).";

  const auto scenario = [&] {
    qtui::QtMainWindowPreview* found = nullptr;
    ASSERT_TRUE(wait_with_events([&] { return (found = shown_main_window()) != nullptr; }, 5s));
    auto& w = *found;
    w.resize(1600, 1000);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    import(paths, 0);
    ASSERT_TRUE(wait_with_events([&] { return all_thumbnails_shown(w, 2); }, 60s));

    click_card_body(card_with_title(w, "big.png"));
    ASSERT_TRUE(wait_with_events([&] { return w.action_button()->text() == "RIP 1 to Folder"; }, 10s));
    QTest::mouseClick(w.action_button(), Qt::LeftButton);
    ASSERT_TRUE(wait_with_events([&] { return w.statusBar()->currentMessage() == refused; }, 30s))
        << w.statusBar()->currentMessage().toStdString() << "\n" << w.log_text().toStdString();
    EXPECT_TRUE(w.log_text().contains("[WARN] " + refused)) << w.log_text().toStdString();

    click_card_body(card_with_title(w, "fits.png"), Qt::LeftButton, Qt::ControlModifier);
    ASSERT_TRUE(wait_with_events([&] { return w.action_button()->text() == "RIP 2 to Folder"; }, 10s))
        << w.action_button()->text().toStdString();
    QTest::mouseClick(w.action_button(), Qt::LeftButton);
    ASSERT_TRUE(wait_with_events([&] { return w.statusBar()->currentMessage().startsWith("RIP completed: "); }, 120s))
        << w.statusBar()->currentMessage().toStdString() << "\n" << w.log_text().toStdString();
    EXPECT_TRUE(w.statusBar()->currentMessage().endsWith(
        "; 1 design(s) left out: big.png (5.00 x 5.00 in, too wide for the 4.00 in sheet in every orientation)."))
        << w.statusBar()->currentMessage().toStdString();
  };
  QTimer::singleShot(0, [&] {
    scenario();
    if (auto* w = shown_main_window()) w->close();
  });
  EXPECT_EQ(qtui::run_main_window(initial, std::move(callbacks)), 0);
  EXPECT_TRUE(fs::exists(designs / "fits.prt"));
  EXPECT_FALSE(fs::exists(designs / "big.prt"));
}

}  // namespace
}  // namespace qor::test
