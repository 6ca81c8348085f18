// The real window over the real runtime, run as zelvo_gui runs it and used as
// an operator uses it: designs and a folder imported through the File menu
// and its choosers, a quantity typed into a card, a nest switched to vector
// nesting, the log hidden and shown, the window closed. Screenshots of the
// window after the import and after the edits are kept in the test's folder.

#include "gui/runtime/runtime_areas.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/workspace/import_operations.h"
#include "gui/runtime/workspace/preparation_list.h"
#include "gui/runtime/workspace/previews/workspace_previews.h"
#include "gui_qtui/main_window_harness.h"

#include "gui/qtui/main_window/main_window_parts.h"
#include "gui/runtime/product_qt_callbacks.h"
#include "gui/runtime/workspace/nest_operations.h"
#include "gui/runtime/workspace/row_operations.h"
#include "support/qt/modal_driver.h"
#include "support/qt/screenshot.h"

#include <QAction>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPlainTextEdit>
#include <QSettings>
#include <QSpinBox>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QToolButton>

#include <algorithm>
#include <fstream>

namespace qor::test {
namespace {

using namespace std::chrono_literals;

// A 240 x 160 design: a coloured field with a light disc, so a thumbnail shows.
void write_coloured_design(const std::filesystem::path& path, QColor colour) {
  QImage image(240, 160, QImage::Format_ARGB32);
  image.fill(colour);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(QColor(240, 240, 240));
  painter.setPen(Qt::NoPen);
  painter.drawEllipse(QPointF(120, 80), 50, 50);
  painter.end();
  ASSERT_TRUE(image.save(QString::fromStdString(path.string()), "PNG"));
}

// The chooser is given `name` in its file-name field and accepted.
ModalDriver answer_chooser(const QString& folder, const QString& name, const QString& button) {
  return ModalDriver([=](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr) << "the modal window is not a file dialog";
    if (!folder.isEmpty()) dialog->setDirectory(folder);
    auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(edit, nullptr);
    edit->setText(name);
    click_button(dialog, button);
  });
}

// The cards of the list now (replaced cards may wait for their deletion).
std::vector<QWidget*> current_cards(qtui::QtMainWindowPreview& w) {
  std::vector<QWidget*> cards;
  QListWidget* list = w.preparation_list();
  for (int i = 0; i < list->count(); ++i) {
    QWidget* card = list->itemWidget(list->item(i));
    if (card != nullptr && card->objectName() == "prepCard") cards.push_back(card);
  }
  return cards;
}

bool all_thumbnails_shown(qtui::QtMainWindowPreview& w) {
  int shown = 0;
  for (QWidget* card : current_cards(w)) {
    if (auto* thumb = card->findChild<QLabel*>("prepThumb"); thumb != nullptr && !thumb->pixmap().isNull()) ++shown;
  }
  return shown == 4;
}

QStringList card_titles(qtui::QtMainWindowPreview& w) {
  QStringList titles;
  for (QWidget* card : current_cards(w)) {
    if (!card->isVisible()) continue;
    for (const char* name : {"prepTitle", "prepNestTitle"}) {
      if (auto* label = card->findChild<QLabel*>(name); label != nullptr && label->isVisible()) titles << label->text();
    }
  }
  return titles;
}

std::uint32_t pixel_at(const RgbImage& shot, const QPoint& p) {
  return shot.pixels.at(static_cast<std::size_t>(p.y()) * static_cast<std::size_t>(shot.width) +
                        static_cast<std::size_t>(p.x()));
}

void check_screenshot(qtui::QtMainWindowPreview& w, const std::string& name) {
  const RgbImage shot = grab_widget(w, name);
  ASSERT_FALSE(is_single_colour(shot)) << name;
  EXPECT_GE(colour_fraction(shot, 0x14171c) + colour_fraction(shot, 0x171b20), 0.25) << name;
  // The list's empty space below the cards and the log view show the dark palette.
  QListWidget* list = w.preparation_list();
  const QPoint below_cards = list->viewport()->mapTo(&w, QPoint(20, list->viewport()->height() - 5));
  EXPECT_EQ(pixel_at(shot, below_cards), 0x171b20u) << name;
  QWidget* log = w.log_view()->viewport();
  const QPoint log_corner = log->mapTo(&w, QPoint(log->width() - 5, log->height() - 5));
  EXPECT_EQ(pixel_at(shot, log_corner), 0x171b20u) << name;
  const RgbImage log_shot = grab_widget(*w.log_view(), name + "_log");
  EXPECT_FALSE(is_single_colour(log_shot)) << name << ": the log pane shows no text";
}

TEST(MainWindowOperator, ImportsEditsAndClosesTheRealWindowOverTheRealRuntime) {
  styled_app();
  const auto config = make_temp_dir("operator_config");
  ScopedEnv env;
  env.set("ZELVO_CONFIG_HOME", config.string());
  const auto designs = make_temp_dir("designs");
  write_coloured_design(designs / "apple.png", QColor(200, 40, 40));
  write_coloured_design(designs / "berry.png", QColor(60, 40, 200));
  const auto folder = make_temp_dir("folder designs");
  write_coloured_design(folder / "cherry.png", QColor(40, 160, 60));
  write_coloured_design(folder / "date.png", QColor(200, 150, 30));

  qtui::MainWindowCallbacks callbacks = gui::runtime::make_product_qt_callbacks(false);
  const auto service = std::dynamic_pointer_cast<gui::runtime::RuntimeAreas>(callbacks.runtime);
  ASSERT_NE(service, nullptr);
  const qtui::MainWindowSnapshot initial = callbacks.runtime->snapshot();

  QStringList log_lines;
  QString status;
  QStringList titles_after_import;
  const auto scenario = [&] {
    qtui::QtMainWindowPreview* found = nullptr;
    ASSERT_TRUE(wait_with_events([&] { return (found = shown_main_window()) != nullptr; }, 5s));
    auto& w = *found;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    {
      auto driver = answer_chooser(QString::fromStdString(designs.string()), "\"apple.png\" \"berry.png\"", "Open");
      choose_menu_entry(w, qtui::UiTextId::MenuFile, "&Add image files...");
      ASSERT_TRUE(wait_with_events([&] { return driver.ran(); }, 5s));
    }
    {
      auto driver = answer_chooser({}, QString::fromStdString(folder.string()), "Choose");
      choose_menu_entry(w, qtui::UiTextId::MenuFile, "Add &folder...");
      ASSERT_TRUE(wait_with_events([&] { return driver.ran(); }, 5s));
    }
    ASSERT_TRUE(wait_with_events([&] { return w.preparation_header()->text() == "FILES (2)  |  NESTS (1)"; }, 10s))
        << w.preparation_header()->text().toStdString() << " / " << w.log_text().toStdString();
    // A folder's nest arrives collapsed: the operator opens it.
    const auto nest_card = [&]() -> QWidget* {
      for (QWidget* card : current_cards(w)) {
        if (card->property("rowKind").toString() == "nest") return card;
      }
      return nullptr;
    };
    ASSERT_NE(nest_card(), nullptr);
    QToolButton* expand = nullptr;
    for (auto* button : nest_card()->findChildren<QToolButton*>()) {
      if (button->toolTip() == "Expand / collapse") expand = button;
    }
    ASSERT_NE(expand, nullptr);
    QTest::mouseClick(expand, Qt::LeftButton);
    ASSERT_TRUE(wait_with_events([&] { return all_thumbnails_shown(w); }, 30s)) << card_titles(w).join(" / ").toStdString();
    titles_after_import = card_titles(w);
    check_screenshot(w, "operator_after_import");

    // The first file card gets 3 copies, typed into its quantity box.
    QSpinBox* spin = current_cards(w).front()->findChild<QSpinBox*>("prepQtySpin");
    ASSERT_NE(spin, nullptr);
    const QString file_id = spin->parentWidget()->property("rowId").toString();
    spin->setFocus();
    QTest::keyClick(spin, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(spin, "3");
    QTest::keyClick(spin, Qt::Key_Return);
    ASSERT_TRUE(wait_with_events([&] {
      const auto* row = find_preparation_row(*service, file_id.toStdString());
      return row != nullptr && row->quantity == 3;
    }));

    // The nest goes to vector nesting.
    const QString nest_id = nest_card()->property("rowId").toString();
    const auto modes = nest_card()->findChildren<QToolButton*>("nestModeButton");
    ASSERT_EQ(modes.size(), 3);
    QTest::mouseClick(modes[1], Qt::LeftButton);
    ASSERT_TRUE(wait_with_events([&] {
      const auto* row = find_preparation_row(*service, nest_id.toStdString());
      return row != nullptr && row->nest_mode == "vector";
    }));

    // The log hidden and shown again.
    QTest::mouseClick(w.log_toggle_button(), Qt::LeftButton);
    EXPECT_FALSE(w.log_view()->isVisible());
    QTest::mouseClick(w.log_toggle_button(), Qt::LeftButton);
    EXPECT_TRUE(w.log_view()->isVisible());
    ASSERT_TRUE(wait_with_events([&] { return w.main_splitter()->sizes().value(1) >= 150 && all_thumbnails_shown(w); }));
    check_screenshot(w, "operator_after_edits");

    // Every log line is drawn in the colour of its rule.
    for (QTextBlock block = w.log_view()->document()->begin(); block.isValid(); block = block.next()) {
      log_lines << block.text();
      if (block.text().isEmpty()) continue;
      ASSERT_FALSE(block.layout()->formats().isEmpty()) << block.text().toStdString();
      EXPECT_EQ(block.layout()->formats().front().format.foreground().color(), qtui::log_line_color(block.text()))
          << block.text().toStdString();
    }
    status = w.statusBar()->currentMessage();
  };
  // Whatever happens in the scenario, the window closes and the loop ends.
  QTimer::singleShot(0, [&] {
    scenario();
    if (auto* w = shown_main_window()) w->close();
  });
  const int code = qtui::run_main_window(initial, std::move(callbacks));
  EXPECT_EQ(code, 0);

  EXPECT_EQ(titles_after_import, QStringList({"apple.png", "berry.png", QString::fromStdString(folder.filename().string()), "cherry.png",
                                             "date.png"}))
      << titles_after_import.join(" / ").toStdString();
  std::vector<std::string> rows;
  for (const auto& row : service->preparation().rows()) {
    rows.push_back(row.kind + " " + row.title + " " + std::to_string(row.quantity) + " " + row.nest_mode);
  }
  EXPECT_EQ(rows.size(), 5u);
  EXPECT_NE(std::find(rows.begin(), rows.end(), "file apple.png 3 box"), rows.end()) << ::testing::PrintToString(rows);
  EXPECT_EQ(std::count_if(service->preparation().rows().begin(), service->preparation().rows().end(),
                          [](const qtui::PreparationRow& r) { return r.kind == "nest" && r.nest_mode == "vector"; }),
            1);
  EXPECT_FALSE(log_lines.filter("Folder imported to nest: ").isEmpty()) << log_lines.join("\n").toStdString();
  EXPECT_EQ(status, "Ready.");

  const auto settings_file = config / "ZELVO" / "ZELVO.conf";
  ASSERT_TRUE(std::filesystem::exists(settings_file));
  QSettings settings(QString::fromStdString(settings_file.string()), QSettings::IniFormat);
  settings.beginGroup("mainWindow");
  for (const char* key : {"geometry", "windowState", "horizontalSplitter", "verticalSplitter", "logVisible",
                          "lastLogHeight"}) {
    EXPECT_TRUE(settings.contains(key)) << key;
  }
  EXPECT_TRUE(settings.value("logVisible").toBool());
}

// A file the import finds damaged is named once as it is found, and a RIP
// the runtime refuses for it once more, each in its place in the log: once the file's row is removed and the runtime logs
// on, no line about the file comes back below the newer lines.
TEST(MainWindowOperator, ARefusedFileIsNamedOnceAndStaysInItsPlaceInTheLog) {
  styled_app();
  const auto config = make_temp_dir("refused_config");
  ScopedEnv env;
  env.set("ZELVO_CONFIG_HOME", config.string());
  const auto designs = make_temp_dir("designs");
  write_coloured_design(designs / "logo.png", QColor(200, 40, 40));
  {
    std::ofstream text(designs / "bad_text_named.png");
    text << "just some words, not an image\n";
  }
  qtui::MainWindowCallbacks callbacks = gui::runtime::make_product_qt_callbacks(false);
  callbacks.auto_refresh = false;
  const auto service = std::dynamic_pointer_cast<gui::runtime::RuntimeAreas>(callbacks.runtime);
  ASSERT_NE(service, nullptr);
  const qtui::MainWindowSnapshot initial = callbacks.runtime->snapshot();
  qtui::QtMainWindowPreview w(initial, std::move(callbacks));

  ASSERT_EQ(
      import_paths(*service, {(designs / "logo.png").string(), (designs / "bad_text_named.png").string()}, {}).status,
      0);
  ASSERT_TRUE(wait_with_events([&] {
    w.refresh_from_runtime();
    return service->workspace().file_previews().idle();
  }));
  std::vector<std::string> ids;
  std::string bad;
  for (const auto& row : service->preparation().rows()) {
    ids.push_back(row.id);
    if (row.subtitle.ends_with("bad_text_named.png")) bad = row.id;
  }
  ASSERT_EQ(ids.size(), 2u);
  w.refresh_from_runtime();
  w.select_preparation_ids(ids);
  ASSERT_EQ(w.selected_rip_source_ids().size(), 2u);
  EXPECT_EQ(w.send_selection_to_rip(), 2);

  const auto lines_naming_bad = [&w] {
    QStringList found;
    for (const QString& line : w.log_text().split(u'\n')) {
      if (line.contains(QLatin1String("bad_text_named.png"))) found << line;
    }
    return found;
  };
  // The import named the damaged file once, the refused RIP once more.
  ASSERT_EQ(lines_naming_bad().size(), 2) << w.log_text().toStdString();
  EXPECT_TRUE(lines_naming_bad().front().startsWith(QLatin1String("[WARN] Damaged file ")));
  EXPECT_TRUE(lines_naming_bad().front().endsWith(QLatin1String(": not a PNG file")));
  // In the operator's words; the log file keeps the fixed text.
  EXPECT_TRUE(lines_naming_bad().back().contains(QLatin1String("Some selected designs cannot be read")));

  ASSERT_TRUE(remove_preparation_row(*service, bad, "manual remove", true));
  service->runtime_state().push_message("[INFO] a later line");
  w.refresh_from_runtime();
  EXPECT_EQ(lines_naming_bad().size(), 2) << w.log_text().toStdString();
  // The removal rewrote no earlier line: the later one stands after them all
  // (the RIP and the update check may log on in the meantime).
  const QStringList lines = w.log_text().split(u'\n');
  const qsizetype later = lines.indexOf(QStringLiteral("[INFO] a later line"));
  ASSERT_GE(later, 0) << w.log_text().toStdString();
  for (qsizetype i = later + 1; i < lines.size(); ++i) {
    EXPECT_FALSE(lines[i].contains(QLatin1String("bad_text_named.png"))) << w.log_text().toStdString();
  }
}

}  // namespace
}  // namespace qor::test
