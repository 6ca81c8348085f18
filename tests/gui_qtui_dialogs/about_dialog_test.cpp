// The About command as the app menu runs it, and the box's layout limits:
// the build texts in the operator's language, a notice that scrolls instead
// of growing, a long build id that wraps.

#include "gui_qtui_dialogs/dialog_fixture.h"

#include "core/build_info.h"
#include "gui/qtui/dialogs/about_dialog.h"
#include "gui/runtime/settings_dialog_calls.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>

#include "support/qt/shown_texts.h"
#include "support/scoped_env.h"

#include <filesystem>
#include <iterator>

namespace qor::test {
namespace {

// Gathers the text of the labels below the dialog at every depth, since findChildren searches
// recursively. A label that shows just a picture has an empty text and is left out. Buttons are
// not QLabels, so the test adds the close button's caption to the list itself.
QStringList label_texts(QWidget* dialog) {
  QStringList texts;
  for (QLabel* label : dialog->findChildren<QLabel*>()) {
    if (!label->text().isEmpty()) texts << label->text();
  }
  return texts;
}

// The box of the first start (no language saved) speaks the system's
// language; one saved later wins over the system.
TEST_F(DialogTest, AboutShowsTheBuildInTheChosenLanguageByItsOwnNameAndAnswersCompleted) {
  const CommittedLanguages languages;
  const BuildInfo build = current_build_info();
  struct Case {
    const char* saved;   // nullptr: no settings file yet
    const char* system;  // LANG
    const char* caption;
    const char* language_line;
    const char* stable;  // the channel "stable" in the box's language
    const char* tagline;
    const char* close;
  };
  // The row number is also the index into own_names and kUiLanguageCases, so the rows must keep
  // the order of those lists: row 3 has no saved language, but its Spanish system makes "Español"
  // the expected name.
  const Case cases[] = {
      {"en", "ru_RU.UTF-8", "About ZELVO", "Channel: ", "stable", "ZELVO for serious DTF print work.", "Close"},
      {"ru", "en_US.UTF-8", "О ZELVO", "Канал: ", "стабильный", "ZELVO для серьёзной печати DTF.", "Закрыть"},
      {"fr", "en_US.UTF-8", "À propos de ZELVO", "Canal: ", "stable", nullptr, "Fermer"},
      {nullptr, "es_ES.UTF-8", "Acerca de ZELVO", "Canal: ", "estable", "ZELVO para impresión DTF profesional.",
       "Cerrar"},
      {"zh", "en_US.UTF-8", "关于 ZELVO", "通道: ", "稳定版", nullptr, "关闭"},
  };
  const char* own_names[] = {"English", "Русский", "Français", "Español", "中文"};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.saved != nullptr ? c.saved : "first start");
    // The other three variables can override LANG in the usual locale lookup, so they are emptied
    // to let LANG alone stand for the system's language.
    const ScopedEnv lang({{"LANG", c.system}, {"LC_ALL", ""}, {"LC_MESSAGES", ""}, {"LANGUAGE", ""}});
    // Without this, the row with no saved language would still find the "fr" file of the row
    // before it.
    std::filesystem::remove(settings_path());
    if (c.saved != nullptr) {
      RipSettings settings;
      settings.ui_language = c.saved;
      ASSERT_TRUE(save_rip_settings(settings));
    }
    // Made after the environment and the settings file are in place, so it starts from this row's
    // state.
    auto service = make_service();
    // The step copies what it sees into these locals, because the expectations run after the
    // command has returned and the box has been closed.
    QString title;
    QStringList texts;
    QString notice;
    int width = 0;
    bool fixed = false;
    int logo_width = 0;
    int notice_paragraphs = 0;
    int notice_max_height = 0;
    RgbImage shot;
    const auto result = run_with_steps(
        {{{}, [&](QWidget* dialog) {
            title = dialog->windowTitle();
            texts = label_texts(dialog);
            width = dialog->width();
            fixed = dialog->minimumSize() == dialog->maximumSize();
            // A missing logo or notice leaves its zero in place, so the test fails on the expected
            // number below instead of on a null pointer.
            if (auto* logo = dialog->findChild<QLabel*>("aboutLogo")) logo_width = logo->pixmap().width();
            if (auto* box = dialog->findChild<QPlainTextEdit*>("aboutNotice")) {
              notice = box->toPlainText();
              notice_paragraphs = box->document()->blockCount();
              notice_max_height = box->maximumHeight();
            }
            // The caption joins the label texts, so the check for the internal name below covers
            // the button as well.
            if (auto* close = dialog->findChild<QPushButton*>("aboutCloseButton")) texts << close->text();
            // The picture has to be taken before accept(), which hides the box and lets the menu
            // command return.
            shot = grab_widget(*dialog, std::string("about_dialog_") + kUiLanguageCases[i].token);
            static_cast<QDialog*>(dialog)->accept();
          }}},
        [&] { return handle_app_menu_command(*service, {qtui::MainWindowCommand::about, {}}, {}); });
    EXPECT_EQ(title.toStdString(), c.caption);
    EXPECT_TRUE(texts.contains("ZELVO"));
    EXPECT_TRUE(texts.contains(QString::fromUtf8(c.close))) << texts.join(" | ").toStdString();
    // The channel in the box's language; a channel without a translation as it is.
    const QString channel =
        build.channel == "stable" ? QString::fromUtf8(c.stable) : QString::fromStdString(build.channel);
    // For the "ru" row on the stable channel this gives "Канал: стабильный". The label has to
    // begin with it and end with the language's own name; what stands between the two is not
    // checked.
    const QString language_line = QString::fromUtf8(c.language_line) + channel;
    bool named = false;
    for (const QString& text : texts) {
      if (text.startsWith(language_line) && text.endsWith(QString::fromUtf8(own_names[i]))) named = true;
    }
    EXPECT_TRUE(named) << texts.join(" | ").toStdString();
    if (c.tagline != nullptr) {
      EXPECT_TRUE(texts.contains(QString::fromUtf8(c.tagline)));
    }
    for (const QString& text : texts) EXPECT_FALSE(text.contains("QOR")) << text.toStdString();
    // Row 0 is the English box, where this word may stand in the notice; in the other rows it
    // would mean an untranslated text.
    if (i > 0) {
      EXPECT_FALSE(notice.contains("notice:")) << "the notice stayed English";
    }
    EXPECT_EQ(logo_width, 210);  // the committed logo, scaled
    // Blocks are paragraphs, not wrapped lines, so the number does not depend on the font or the
    // width.
    EXPECT_EQ(notice_paragraphs, 4);
    EXPECT_EQ(notice_max_height, 132);
    EXPECT_GE(width, 680);
    EXPECT_TRUE(fixed);
    // A picture of one colour would mean that the box was never painted.
    EXPECT_FALSE(is_single_colour(shot));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.key, "product_gui_runtime.about");
    EXPECT_EQ(result.message, "About dialog completed.");
  }
}

TEST(AboutBox, ALongBuildIdWrapsAndALongNoticeScrollsInsideItsBox) {
  qtui::AboutDialogContent content = qtui::about_dialog_content(qtui::UiLanguage::english);
  // The id grows to 332 characters: 2 for "ci" and 30 times 11 for parts such as "-abcdef1000".
  std::string id = "ci";
  for (int i = 0; i < 30; ++i) id += "-abcdef" + std::to_string(1000 + i);  // lines break after the hyphens
  content.build_line = "Build ID: " + id;
  // Each round adds a paragraph, far more than a box of at most 132 pixels can show at once.
  for (int i = 0; i < 40; ++i) content.notice += "\nOne more line of notice text that has to scroll.";
  qtui::AboutQtDialog dialog(content);
  dialog.adjustSize();
  dialog.show();
  // The sizes below are read after the window is exposed, when the layout has given the widgets
  // their real geometry.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  EXPECT_GE(dialog.width(), 680);
  QLabel* build = child_with_text<QLabel>(&dialog, QString::fromStdString(content.build_line));
  ASSERT_NE(build, nullptr);
  EXPECT_LE(build->width(), dialog.width());
  // With a line height of 16 pixels the label must be taller than 32, which a single line would
  // not reach.
  EXPECT_GT(build->height(), 2 * build->fontMetrics().height());  // wrapped onto several lines
  auto* notice = dialog.findChild<QPlainTextEdit*>("aboutNotice");
  ASSERT_NE(notice, nullptr);
  EXPECT_LE(notice->height(), 132);
  // A scroll bar has a maximum above 0 when the content does not fit. The notice must therefore
  // scroll downwards, while the 0 of the horizontal bar shows that its lines wrap.
  EXPECT_GT(notice->verticalScrollBar()->maximum(), 0);
  EXPECT_EQ(notice->horizontalScrollBar()->maximum(), 0);
}

}  // namespace
}  // namespace qor::test
