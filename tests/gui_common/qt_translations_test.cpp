// Qt's own texts in the operator's language: the standard buttons of button
// boxes and of the program's message boxes, and the choosers' titles and
// filters, for each translated language and back in English.

#include "gui/common/file_dialogs.h"
#include "gui/common/message_boxes.h"
#include "gui/common/qt_translations.h"
#include "gui/text/ui_catalogue.h"
#include "gui/text/ui_text.h"
#include "gui_common/styled_app.h"
#include "support/qt/modal_driver.h"
#include "support/qt/shown_texts.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEvent>
#include <QFileDialog>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPushButton>

#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace qor::qtui {
namespace {

// The four languages after English.
const std::vector<test::UiLanguageCase> kTranslated(std::begin(test::kUiLanguageCases) + 1,
                                                    std::end(test::kUiLanguageCases));

QString qt_tr_plain(const QAbstractButton* button) { return button == nullptr ? QString() : button->text().remove(u'&'); }

// Qt posts the change of language to the open windows.
void qt_tr_deliver_change() { QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange); }

class QtTranslationsTest : public ::testing::Test {
 protected:
  QtTranslationsTest() {
    test::styled_app();
    env_.set("QOR_UI_LANG_DIR", test::committed_lang_dir().string());
    ui_catalogue_reset_for_tests();
  }
  ~QtTranslationsTest() override {
    use_qt_translations(UiLanguage::english);
    ui_catalogue_reset_for_tests();
  }

 private:
  test::ScopedEnv env_;
};

TEST_F(QtTranslationsTest, StandardButtonsFollowTheChosenLanguageAndEnglishAgain) {
  // A box made before the first change follows every change.
  QDialogButtonBox open_box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Yes);
  for (const test::UiLanguageCase& c : kTranslated) [&] {
    SCOPED_TRACE(c.token);
    ASSERT_TRUE(use_qt_translations(c.language)) << "no " << qt_translation_name(c.language).toStdString()
                                                 << ".qm in Qt's translations folder";
    EXPECT_EQ(qt_translations_language(), c.language);
    qt_tr_deliver_change();
    QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Yes);
    EXPECT_NE(qt_tr_plain(box.button(QDialogButtonBox::Cancel)), "Cancel");
    EXPECT_NE(qt_tr_plain(box.button(QDialogButtonBox::Yes)), "Yes");
    EXPECT_EQ(qt_tr_plain(open_box.button(QDialogButtonBox::Cancel)), qt_tr_plain(box.button(QDialogButtonBox::Cancel)));
    EXPECT_EQ(qt_tr_plain(open_box.button(QDialogButtonBox::Yes)), qt_tr_plain(box.button(QDialogButtonBox::Yes)));
  }();
  EXPECT_FALSE(use_qt_translations(UiLanguage::english));
  EXPECT_EQ(qt_translations_language(), UiLanguage::english);
  qt_tr_deliver_change();
  EXPECT_EQ(qt_tr_plain(open_box.button(QDialogButtonBox::Ok)), "OK");
  EXPECT_EQ(qt_tr_plain(open_box.button(QDialogButtonBox::Cancel)), "Cancel");
  EXPECT_EQ(qt_tr_plain(open_box.button(QDialogButtonBox::Yes)), "Yes");
}

// The program's own boxes: a question in Russian asks with Qt's Russian Yes
// and No, a message in Chinese closes with Qt's Chinese OK (Qt's Russian,
// like ours, keeps "OK").
TEST_F(QtTranslationsTest, TheProgramsMessageBoxesTakeQtsButtonsInTheLanguage) {
  const auto buttons_of = [](QWidget* modal) {
    QStringList texts;
    auto* box = qobject_cast<QMessageBox*>(modal);
    EXPECT_NE(box, nullptr);
    if (box == nullptr) return texts;
    for (QAbstractButton* button : box->buttons()) texts << qt_tr_plain(button);
    box->reject();
    return texts;
  };
  QStringList question;
  ASSERT_TRUE(use_qt_translations(UiLanguage::russian));
  {
    test::ModalDriver driver([&](QWidget* modal) { question = buttons_of(modal); });
    ask_yes_no(nullptr, QStringLiteral("Сброс"), QStringLiteral("Продолжить?"), false);
    EXPECT_TRUE(driver.ran());
  }
  ASSERT_EQ(question.size(), 2);
  for (const QString& text : question) EXPECT_TRUE(text != "Yes" && text != "No") << text.toStdString();

  QStringList message;
  ASSERT_TRUE(use_qt_translations(UiLanguage::chinese));
  {
    test::ModalDriver driver([&](QWidget* modal) { message = buttons_of(modal); });
    show_message(nullptr, QStringLiteral("完成"), QStringLiteral("完成。"), kMessageInformation);
    EXPECT_TRUE(driver.ran());
  }
  ASSERT_EQ(message.size(), 1);
  EXPECT_NE(message.value(0), "OK");
}

// Every kind of file a chooser lists, in every language: the description as
// the language file words it, then the kind's patterns. A description the
// file does not word fails here instead of standing in English in a chooser.
TEST_F(QtTranslationsTest, EveryFilterKindIsWordedByTheLanguageFiles) {
  std::set<std::string> descriptions;
  for (int i = 0; i < gui::kFileFilterKindCount; ++i) {
    const FileFilterSource source = file_filter_source(static_cast<gui::FileFilterKind>(i));
    EXPECT_TRUE(descriptions.insert(source.description).second) << "two kinds share " << source.description;
    EXPECT_NE(std::string(source.patterns), "") << source.description;
  }
  for (const test::UiLanguageCase& c : test::kUiLanguageCases) [&] {
    SCOPED_TRACE(c.token);
    for (int i = 0; i < gui::kFileFilterKindCount; ++i) {
      const auto kind = static_cast<gui::FileFilterKind>(i);
      const FileFilterSource source = file_filter_source(kind);
      SCOPED_TRACE(source.description);
      std::string worded = source.description;
      if (c.language != UiLanguage::english) {
        const std::string* text = ui_catalogue_text_by_source(c.language, source.description);
        ASSERT_NE(text, nullptr) << "the language file does not word this description";
        worded = *text;
      }
      EXPECT_EQ(file_dialog_filters({kind}, c.language).toStdString(),
                worded + " (" + source.patterns + ")");
    }
    const QString all_files = file_dialog_filters({gui::FileFilterKind::all_files}, c.language);
    EXPECT_EQ(file_dialog_filters({}, c.language), all_files);
    EXPECT_EQ(file_dialog_filters({gui::FileFilterKind::print_files, gui::FileFilterKind::all_files}, c.language),
              file_dialog_filters({gui::FileFilterKind::print_files}, c.language) + ";;" + all_files);
  }();
}

// The runtime names its choosers in English; the chooser the operator sees
// carries the title and filters of the chosen language, and English again
// after a change back.
TEST_F(QtTranslationsTest, AChooserOpensWithItsTitleAndFiltersInTheChosenLanguage) {
  const gui::FileFilters kColorConfig = {gui::FileFilterKind::color_config, gui::FileFilterKind::all_files};
  const auto shown = [](QString& title, QStringList& filters) {
    return test::ModalDriver([&title, &filters](QWidget* modal) {
      auto* dialog = qobject_cast<QFileDialog*>(modal);
      ASSERT_NE(dialog, nullptr) << "the modal window is not a file dialog";
      title = dialog->windowTitle();
      filters = dialog->nameFilters();
      dialog->reject();
    });
  };
  for (const test::UiLanguageCase& c : test::kUiLanguageCases) [&] {
    SCOPED_TRACE(c.token);
    use_qt_translations(c.language);
    QString title;
    QStringList filters;
    std::string path;
    {
      auto driver = shown(title, filters);
      EXPECT_FALSE(qtui::choose_open_file(0, u"Import Color Config", kColorConfig, path));
      EXPECT_TRUE(driver.ran());
    }
    EXPECT_EQ(title.toStdString(), ui_translate_source_text("Import Color Config", c.language));
    ASSERT_EQ(filters.size(), 2);
    EXPECT_EQ(filters.value(0).toStdString(), ui_translate_source_text("QOR Color Config", c.language) + " (*.qorcolor)");
    if (c.language != UiLanguage::english) {
      EXPECT_NE(title, "Import Color Config");
      EXPECT_NE(filters.value(0), "QOR Color Config (*.qorcolor)");
    }
  }();
  use_qt_translations(UiLanguage::english);
  QString title;
  QStringList filters;
  std::string folder;
  {
    auto driver = shown(title, filters);
    EXPECT_FALSE(choose_folder(0, u"Save RIP Outputs", std::string(), folder));
    EXPECT_TRUE(driver.ran());
  }
  EXPECT_EQ(title, "Save RIP Outputs");
}

}  // namespace
}  // namespace qor::qtui
