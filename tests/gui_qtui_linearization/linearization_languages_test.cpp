// The linearization windows in each shipped language: the draft and final
// dialogs, the wizard at each of its four steps and the channel mapping
// dialog. No text they show is the English one where the language has a
// wording, no word reads as in the English window, and each still fits a
// 1240 x 800 screen with the longer words of Russian and Spanish.

#include "color/channel_curves.h"
#include "color/linearization_graphs.h"
#include "gui/common/dialog_helpers.h"
#include "gui/common/qt_translations.h"
#include "gui/qtui/linearization/draft_linearization_dialog.h"
#include "gui/qtui/linearization/linearization_dialog.h"
#include "gui/qtui/linearization/linearization_graph_widget.h"
#include "gui/qtui/linearization/linearization_wizard_dialog.h"
#include "gui/qtui/linearization/measurement_channel_mapping.h"
#include "gui_qtui_linearization/linearization_fixture.h"
#include "support/qt/shown_texts.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QMetaObject>
#include <QRegularExpression>
#include <QTimer>

#include <cmath>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

namespace qor::test {
namespace {

using qtui::UiLanguage;

struct ReadWindow {
  std::vector<ShownText> texts;
  QString title;
  QSize hint;
  QSize least;
};

ReadWindow lin_lang_read(QWidget* window) {
  if (window->layout() != nullptr) window->layout()->activate();
  ReadWindow read;
  read.title = window->windowTitle();
  read.texts = shown_texts(window);
  read.hint = window->sizeHint();
  read.least = window->minimumSizeHint().expandedTo(window->minimumSize());
  return read;
}

// Channel names, numbers with their units, the printer's channel codes and
// the test measurement's own channel read alike in every language.
bool lin_lang_is_name(const QString& text) {
  static const QRegularExpression codes(QStringLiteral("^(Spot\\d+|LUT|CGATS|Lab|ZELVO|TEAL \\(TEAL\\))$"));
  return codes.match(QString(text).remove(u'&').trimmed()).hasMatch();
}

// One curve the reader placed (C) and one whose ink it did not know.
RxfParseResult lin_lang_measurement() {
  MeasurementCurve curve;
  for (float t : {0.0f, 50.0f, 100.0f}) curve.append_sample(t, 95.0f - 0.5f * t, 1.0f, 2.0f, NAN);
  curve.finalize();
  RxfParseResult r;
  r.ok = true;
  r.process_curves[0] = r.extra_curves[0] = curve;
  NamedMeasurementCurve teal;
  teal.column_name = "TEAL";
  teal.label = "TEAL";
  teal.channel_code = -1;
  teal.curve = curve;
  r.named_curves.push_back(teal);
  return r;
}

class LinearizationLanguagesTest : public LinearizationTest {
 protected:
  void SetUp() override {
    LinearizationTest::SetUp();
    languages_.emplace();
  }
  void TearDown() override {
    languages_.reset();
    LinearizationTest::TearDown();
  }

  // Every linearization window in `language`, by name.
  static std::map<std::string, ReadWindow> read_all(UiLanguage language) {
    std::map<std::string, ReadWindow> windows;
    RipSettings settings;
    {
      qtui::DraftLinearizationDialog draft(settings, language, std::nullopt);
      windows["draft"] = lin_lang_read(&draft);
    }
    {
      qtui::LinearizationDialog final_dialog(settings, language, std::nullopt);
      windows["final"] = lin_lang_read(&final_dialog);
    }
    {
      qtui::LinearizationWizardQtDialog wizard(start_linearization_wizard_session(settings, JobSettings{}), {},
                                               language);
      wizard.show();
      for (int step = 0; step < 4; ++step) {
        wizard.session.step = step;
        wizard.rebuild_step(true);
        windows["wizard step " + std::to_string(step + 1)] = lin_lang_read(&wizard);
      }
    }
    {
      QWidget panel;
      RxfParseResult measurement = lin_lang_measurement();
      ModalSteps steps({{{}, [&windows](QWidget* modal) {
                           windows["channel mapping"] = lin_lang_read(modal);
                           QMetaObject::invokeMethod(modal, "reject");
                         }}});
      EXPECT_FALSE(qtui::map_measurement_channels(&panel, language, {0, 1, 2, 3, 4}, measurement));
      EXPECT_TRUE(steps.finished()) << "the mapping dialog did not open";
    }
    return windows;
  }

 private:
  std::optional<CommittedLanguages> languages_;
};

TEST_F(LinearizationLanguagesTest, EveryWindowReadsInEachLanguageAndFitsTheSmallestScreen) {
  const std::map<std::string, ReadWindow> english = read_all(UiLanguage::english);
  ASSERT_EQ(english.size(), 7u);
  for (const UiLanguageCase& language : kUiLanguageCases) {
    SCOPED_TRACE(language.token);
    const std::map<std::string, ReadWindow> shown =
        language.language == UiLanguage::english ? english : read_all(language.language);
    const auto translated = translated_english_texts(language.language, committed_lang_dir());
    const auto wordings = catalogue_wordings(language.language, committed_lang_dir());
    for (const auto& [name, window] : shown) {
      SCOPED_TRACE(name);
      EXPECT_LE(window.hint.width(), 1240);
      EXPECT_LE(window.hint.height(), 800);
      EXPECT_LE(window.least.width(), 1240);
      EXPECT_LE(window.least.height(), 800);
      if (language.language == UiLanguage::english) continue;
      const ReadWindow& in_english = english.at(name);
      for (const std::string& failure : texts_left_in_english(window.texts, translated)) ADD_FAILURE() << failure;
      for (const std::string& failure :
           texts_shown_alike(window.texts, in_english.texts, wordings, lin_lang_is_name)) {
        ADD_FAILURE() << failure;
      }
      EXPECT_NE(window.title, in_english.title) << "the caption stayed English";
    }
  }
}

// The graphs' status line names the measurement file as it is and its channel
// count inside the language's own wording; in English it is the colour
// library's line word for word.
TEST_F(LinearizationLanguagesTest, TheGraphsStatusLineKeepsTheFileNameInEachLanguage) {
  LinearizationGraphModel model;
  model.load_measurement("/m/chart_01.txt", lin_lang_measurement(), ChannelCurves{});
  ASSERT_TRUE(model.has_measurement);
  const QString count = QString::number(loaded_channel_count(model.measurement));
  const LinearizationGraphModel empty;
  for (const UiLanguageCase& language : kUiLanguageCases) {
    SCOPED_TRACE(language.token);
    const QString status = qtui::linearization_graph_status(model, language.language);
    const QString none = qtui::linearization_graph_status(empty, language.language);
    EXPECT_TRUE(status.contains("chart_01.txt") && status.contains(count)) << status.toStdString();
    if (language.language == UiLanguage::english) {
      EXPECT_EQ(status.toStdString(), linearization_graph_status_text(model));
      EXPECT_EQ(none.toStdString(), linearization_graph_status_text(empty));
    } else {
      EXPECT_FALSE(status.startsWith("Measurement: ")) << status.toStdString();
      EXPECT_NE(none.toStdString(), linearization_graph_status_text(empty));
    }
  }
}

// The final dialog's reset question in Russian: its caption and text from the
// language file, its Yes and No Qt's own in Russian (the window installs
// Qt's translation with the language).
TEST_F(LinearizationLanguagesTest, TheResetQuestionAsksInTheLanguage) {
  const UiLanguage russian = UiLanguage::russian;
  ASSERT_TRUE(qtui::use_qt_translations(russian));
  const QString reset = qtui::ui_text_bilingual(russian, "Reset Linearization", nullptr);
  ASSERT_NE(reset, "Reset Linearization");
  QString title;
  QString text;
  QStringList buttons;
  ModalSteps steps({{{}, [&](QWidget* dialog) {
                       for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
                         if (button->text() == reset) QTimer::singleShot(0, button, &QPushButton::click);
                       }
                     }},
                    on_message_box([&](QWidget* modal) {
                      auto* box = qobject_cast<QMessageBox*>(modal);
                      ASSERT_NE(box, nullptr);
                      title = box->windowTitle();
                      text = box->text();
                      for (QAbstractButton* button : box->buttons()) buttons << button->text().remove(u'&');
                      box->button(QMessageBox::No)->click();
                    }),
                    {{}, [](QWidget* dialog) { QMetaObject::invokeMethod(dialog, "reject"); }}});
  RipSettings settings;
  EXPECT_EQ(qtui::run_linearization_dialog(0, settings, russian), 1);
  EXPECT_TRUE(steps.finished()) << steps.done() << " steps ran";
  EXPECT_EQ(title, reset);
  EXPECT_EQ(text, qtui::ui_text_bilingual(russian, reset_linearization_warning_text(), nullptr));
  EXPECT_NE(text.toStdString(), reset_linearization_warning_text());
  ASSERT_EQ(buttons.size(), 2);
  for (const QString& button : buttons) {
    EXPECT_TRUE(button != "Yes" && button != "No") << button.toStdString();
  }
}

}  // namespace
}  // namespace qor::test
