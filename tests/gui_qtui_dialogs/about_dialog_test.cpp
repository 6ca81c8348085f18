// The About command as the app menu runs it, and the box's layout limits:
// English build texts in any UI language, a notice that scrolls instead of
// growing, a long build id that wraps.

#include "gui_qtui_dialogs/dialog_fixture.h"

#include "core/build_info.h"
#include "gui/qtui/dialogs/about_dialog.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>

namespace qor::test {
namespace {

QStringList label_texts(QWidget* dialog) {
  QStringList texts;
  for (QLabel* label : dialog->findChildren<QLabel*>()) {
    if (!label->text().isEmpty()) texts << label->text();
  }
  return texts;
}

TEST_F(DialogTest, AboutShowsTheBuildInEnglishInARussianInterfaceAndAnswersCompleted) {
  RipSettings settings;
  settings.ui_language = "ru";
  ASSERT_TRUE(save_rip_settings(settings));
  auto service = make_service();
  const BuildInfo build = current_build_info();
  QStringList texts;
  int width = 0;
  bool fixed = false;
  int logo_width = 0;
  int notice_paragraphs = 0;
  int notice_max_height = 0;
  RgbImage shot;
  const auto result = run_with_steps(
      {on_window("About ZELVO",
                 [&](QWidget* dialog) {
                   texts = label_texts(dialog);
                   width = dialog->width();
                   fixed = dialog->minimumSize() == dialog->maximumSize();
                   if (auto* logo = dialog->findChild<QLabel*>("aboutLogo")) logo_width = logo->pixmap().width();
                   if (auto* notice = dialog->findChild<QPlainTextEdit*>("aboutNotice")) {
                     notice_paragraphs = notice->document()->blockCount();
                     notice_max_height = notice->maximumHeight();
                   }
                   shot = grab_widget(*dialog, "about_dialog");
                   QTest::mouseClick(child_with_text<QPushButton>(dialog, "Close"), Qt::LeftButton);
                 })},
      [&] { return service->handle_app_menu_command({qtui::MainWindowCommand::about, {}}, {}); });
  EXPECT_TRUE(texts.contains("ZELVO"));
  EXPECT_TRUE(texts.contains(QString::fromStdString("Version: " + build.version)));
  EXPECT_TRUE(texts.contains(QString::fromStdString("Build ID: " + build.build_id)));
  EXPECT_TRUE(texts.contains(QString::fromStdString("Channel: " + build.channel + " | Language: English")));
  EXPECT_TRUE(texts.contains("ZELVO for serious QOR print work."));
  EXPECT_EQ(logo_width, 210);  // the committed logo, scaled
  EXPECT_EQ(notice_paragraphs, 4);
  EXPECT_EQ(notice_max_height, 132);
  EXPECT_GE(width, 680);
  EXPECT_TRUE(fixed);
  EXPECT_FALSE(is_single_colour(shot));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.key, "product_gui_runtime.about");
  EXPECT_EQ(result.message, "About dialog completed.");
}

TEST(AboutBox, ALongBuildIdWrapsAndALongNoticeScrollsInsideItsBox) {
  qtui::AboutDialogContent content = qtui::about_dialog_content();
  std::string id = "ci";
  for (int i = 0; i < 30; ++i) id += "-abcdef" + std::to_string(1000 + i);  // lines break after the hyphens
  content.build_line = "Build ID: " + id;
  for (int i = 0; i < 40; ++i) content.notice += "\nOne more line of notice text that has to scroll.";
  qtui::AboutQtDialog dialog(content);
  dialog.adjustSize();
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  EXPECT_GE(dialog.width(), 680);
  QLabel* build = child_with_text<QLabel>(&dialog, QString::fromStdString(content.build_line));
  ASSERT_NE(build, nullptr);
  EXPECT_LE(build->width(), dialog.width());
  EXPECT_GT(build->height(), 2 * build->fontMetrics().height());  // wrapped onto several lines
  auto* notice = dialog.findChild<QPlainTextEdit*>("aboutNotice");
  ASSERT_NE(notice, nullptr);
  EXPECT_LE(notice->height(), 132);
  EXPECT_GT(notice->verticalScrollBar()->maximum(), 0);
  EXPECT_EQ(notice->horizontalScrollBar()->maximum(), 0);
}

}  // namespace
}  // namespace qor::test
