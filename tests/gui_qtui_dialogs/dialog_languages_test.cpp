// Every settings dialog opened from its command in each shipped language: no
// text it shows is the English one where the language has a wording, no word
// it shows reads as in the English dialog, and it still fits a 1240 x 800
// screen with the longer words of Russian and Spanish.

#include "gui_qtui_dialogs/dialog_fixture.h"

#include "gui/common/dialog_helpers.h"
#include "gui/common/qt_translations.h"
#include "gui/qtui/dialogs/update_dialog.h"
#include "gui/runtime/settings_dialog_calls.h"
#include "gui/runtime/update_operations.h"
#include "support/qt/shown_texts.h"

#include <QCheckBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QRegularExpression>
#include <QImage>
#include <QLayout>
#include <QPushButton>
#include <QTimer>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>

#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qor::test {
namespace {

namespace fs = std::filesystem;
namespace rt = gui::runtime;
using qtui::UiLanguage;

struct DialogCommand {
  const char* name;
  std::function<qtui::CommandResult(gui::runtime::RuntimeAreas&)> run;
  // The button (its English and Russian text) that opens a dialog of its own
  // inside this one, read as well; none when null.
  const char* inner_english = nullptr;
  const char* inner_russian = nullptr;
  // The About box speaks English whatever the UI language.
  bool english_only = false;
  // The edit size dialog's OK and Cancel are Qt's own standard buttons,
  // worded by Qt's translation of the language.
  bool qt_standard_buttons = false;
  // The maintenance dialog takes its size hint, taller than 800: its button
  // in the hot folder dialog stays hidden, so no operator reaches it.
  bool inner_fits_screen = true;
};

qtui::CommandResult dialog_lang_menu(gui::runtime::RuntimeAreas& areas, qtui::MainWindowCommand command) {
  return handle_app_menu_command(areas, {command, {}}, {});
}

const std::vector<DialogCommand>& dialog_commands() {
  using C = qtui::MainWindowCommand;
  static const std::vector<DialogCommand> commands = {
      {"job settings", [](auto& s) { return show_default_job_settings_with_result(s, {}); }},
      {"printer settings", [](auto& s) { return show_printer_settings_with_result(s, {}); }},
      {"output", [](auto& s) { return show_output_settings_with_result(s, {}); }},
      {"filename copies", [](auto& s) { return show_filename_copies_with_result(s, {}); }},
      {"hot folder", [](auto& s) { return show_hot_folder_with_result(s, {}); }, "Maintenance / Diagnostics...",
       "Обслуживание / Диагностика...", false, false, false},
      {"edit size", [](auto& s) {
         rt::EditSizeDialogRequest request;
         request.title = "logo-7.png";
         request.width_in = 4;
         request.height_in = 3;
         request.language = s.ui_language();
         rt::EditSizeDialogAnswer answer;
         run_edit_size_dialog_for_window(s, 0, request, answer);
         return qtui::CommandResult{};
       }, nullptr, nullptr, false, true},
      {"nesting settings", [](auto& s) { return show_nesting_settings_with_result(s, {}); }},
      {"image processing", [](auto& s) { return show_image_processing_with_result(s, {}); }},
      {"performance", [](auto& s) { return show_rip_performance_with_result(s, {}); }},
      {"sheet annotations", [](auto& s) { return show_sheet_labels_with_result(s, {}); }},
      {"updates", [](auto& s) {
         // The runtime's own model and language over the dialog (this build's
         // update command has no client installed).
         qtui::UpdateDialogCallbacks callbacks;
         callbacks.view_model = [&s] { return make_update_dialog_view_model(s); };
         callbacks.language = [&s] { return s.ui_language(); };
         qtui::run_update_dialog(callbacks);
         return qtui::CommandResult{};
       }},
      {"language", [](auto& s) { return dialog_lang_menu(s, C::language); }},
      {"whats new", [](auto& s) { return dialog_lang_menu(s, C::whats_new); }},
      {"about", [](auto& s) { return dialog_lang_menu(s, C::about); }},
  };
  return commands;
}

// Names and codes every language writes alike: the product, printer boards,
// heads, print modes and channels, ICC, units, font families and paths.
bool dialog_lang_is_name(const QString& text) {
  static const QStringList names = {"ZELVO", "Hoson", "BYHX", "i3200", "i1600", "XP600", "PrintExp", "BEN2",
                                    "zelvo_", "ICC", "sRGB", "FOGRA", "GRACoL", ".json", ".icc",
                                    "/", "GPU", "CPU", "DPI", "RIP"};
  static const QRegularExpression print_mode(QStringLiteral("^\\d+x\\d+ \\d+PASS$"));
  static const QStringList families = QFontDatabase::families();
  const QString bare = QString(text).remove(u'&').trimmed();
  if (print_mode.match(bare).hasMatch() || families.contains(bare)) return true;
  for (const QString& name : names) {
    if (bare == name || (name.size() > 3 && bare.contains(name))) return true;
  }
  return false;
}

// Every text of the dialog that the operator cannot read whole where it is
// shown: a label, check box, radio or push button, or group box title whose
// text is wider than the room it has, and a text already cut with "…".
std::vector<std::string> dialog_lang_cut_texts(QWidget* dialog) {
  std::vector<std::string> cut;
  const auto where = [](const QWidget* w) {
    return (w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName())
        .toStdString();
  };
  const auto widest_line = [](const QFontMetrics& metrics, const QString& text) {
    int widest = 0;
    for (const QString& line : text.split(u'\n')) widest = std::max(widest, metrics.horizontalAdvance(line));
    return widest;
  };
  const auto report = [&](const QWidget* w, const QString& text, int needed, int room) {
    if (text.contains(QChar(0x2026))) {
      cut.push_back(where(w) + " shows \"" + text.toStdString() + "\" cut short");
    } else if (needed > room) {
      cut.push_back(where(w) + " \"" + text.toStdString() + "\" needs " + std::to_string(needed) + " px, has " +
                    std::to_string(room));
    }
  };
  for (QWidget* w : dialog->findChildren<QWidget*>()) {
    if (!w->isVisibleTo(dialog)) continue;
    if (auto* label = qobject_cast<QLabel*>(w)) {
      const QString text = label->text();
      if (text.isEmpty() || label->wordWrap() || label->textFormat() == Qt::RichText || Qt::mightBeRichText(text)) {
        continue;
      }
      const QString plain = label->buddy() != nullptr ? QString(text).remove(u'&') : text;
      const int room = label->contentsRect().width() - 2 * std::max(0, label->margin()) -
                       std::max(0, label->indent());
      report(label, plain, widest_line(label->fontMetrics(), plain), room);
    } else if (qobject_cast<QCheckBox*>(w) != nullptr || qobject_cast<QRadioButton*>(w) != nullptr ||
               qobject_cast<QPushButton*>(w) != nullptr) {
      auto* button = static_cast<QAbstractButton*>(w);
      const QString text = button->text();
      if (text.isEmpty()) continue;
      // The room the style leaves: the button's width less what its hint adds
      // to the bare text.
      const QString plain = QString(text).remove(QRegularExpression(QStringLiteral("&(?!&)")));
      const int bare = widest_line(button->fontMetrics(), plain);
      const int frame = button->sizeHint().width() - bare;
      report(button, plain, bare, button->width() - std::max(0, frame));
    } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
      const QString title = QString(group->title()).remove(QRegularExpression(QStringLiteral("&(?!&)")));
      if (title.isEmpty()) continue;
      report(group, title, widest_line(group->fontMetrics(), title) + 8, group->width());
    }
  }
  return cut;
}

struct OpenedDialog {
  std::vector<std::string> cut;
  std::vector<ShownText> texts;
  QString title;
  QSize hint;
  QSize least;
  bool opened = false;
};

class DialogLanguagesTest : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    languages_.emplace();
  }
  void TearDown() override {
    languages_.reset();
    DialogTest::TearDown();
  }

  // Opens the command's dialog in the language, reads it (and the dialog its
  // inner button opens) and cancels it.
  std::vector<OpenedDialog> open(const DialogCommand& command, const UiLanguageCase& language) {
    shot_name_ = command.name;
    shot_language_ = language.token;
    RipSettings settings = load_rip_settings();
    settings.ui_language = language.token;
    EXPECT_TRUE(save_rip_settings(settings));
    auto service = make_service();
    // As the main window does when it takes the language.
    qtui::use_qt_translations(language.language);
    std::vector<OpenedDialog> seen;
    const auto read = [&seen, this](QWidget* dialog) {
      if (dialog->layout() != nullptr) dialog->layout()->activate();
      // As the launch frame left it on this screen, before it is read below.
      if (on_shown_) on_shown_(dialog);
      OpenedDialog d;
      d.opened = true;
      // As a 1240 x 780 screen shows it: the launch frame gives a dialog its
      // whole size hint as far as the screen goes (this platform's screen is
      // smaller, so the dialog is set to that size here), a resizable one at
      // least the size it was given.
      {
        const QSize size = dialog->size().expandedTo(dialog->sizeHint()).boundedTo(QSize(1240, 780));
        const QSize least = dialog->minimumSize();
        const QSize most = dialog->maximumSize();
        dialog->setMinimumSize(0, 0);
        dialog->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        dialog->resize(size);
        if (dialog->layout() != nullptr) dialog->layout()->activate();
        d.cut = dialog_lang_cut_texts(dialog);
        if (const char* shots = std::getenv("ZELVO_DIALOG_SHOTS"); shots != nullptr && *shots != '\0') {
          const QString name = QStringLiteral("%1/%2_%3_%4.png")
                                   .arg(QString::fromUtf8(shots), QString(QString::fromUtf8(shot_name_)).replace(u' ', u'_'),
                                        QString::number(seen.size()), QString::fromUtf8(shot_language_));
          dialog->grab().save(name, "PNG");
        }
        dialog->setMinimumSize(least);
        dialog->setMaximumSize(most);
        if (dialog->layout() != nullptr) dialog->layout()->activate();
      }
      d.title = dialog->windowTitle();
      d.texts = shown_texts(dialog);
      d.hint = dialog->sizeHint();
      d.least = dialog->minimumSizeHint().expandedTo(dialog->minimumSize());
      seen.push_back(std::move(d));
    };
    const auto cancel = [](QWidget* dialog) {
      if (auto* d = qobject_cast<QDialog*>(dialog)) {
        d->reject();
      } else {
        dialog->close();
      }
    };
    std::vector<ModalStep> steps;
    if (command.inner_english == nullptr) {
      steps.push_back({{}, [&](QWidget* dialog) {
                         read(dialog);
                         cancel(dialog);
                       }});
    } else {
      const QString inner = qtui::ui_text_bilingual(language.language, command.inner_english, command.inner_russian);
      steps.push_back({{}, [&, inner](QWidget* dialog) {
                         read(dialog);
                         QPushButton* button = child_with_text<QPushButton>(dialog, inner);
                         if (button == nullptr) return;
                         // Its texts are what is read here, whatever the settings that enable it.
                         button->setEnabled(true);
                         // Clicked once this step has returned: the inner dialog runs its own loop.
                         QTimer::singleShot(0, button, &QPushButton::click);
                       }});
      steps.push_back({{}, [&](QWidget* dialog) {
                         read(dialog);
                         cancel(dialog);
                       }});
      steps.push_back({{}, cancel});
    }
    run_with_steps(std::move(steps), [&] { return command.run(*service); });
    return seen;
  }

  // Called with each dialog as it was opened, before it is read.
  std::function<void(QWidget*)> on_shown_;

 private:
  std::optional<CommittedLanguages> languages_;
  const char* shot_name_ = "";
  const char* shot_language_ = "";
};

TEST_F(DialogLanguagesTest, EveryDialogReadsInEachLanguageAndFitsTheSmallestScreen) {
  for (const DialogCommand& command : dialog_commands()) {
    SCOPED_TRACE(command.name);
    const std::vector<OpenedDialog> english = open(command, kUiLanguageCases[0]);
    const std::size_t dialogs = command.inner_english == nullptr ? 1 : 2;
    ASSERT_EQ(english.size(), dialogs) << "the dialogs did not open";
    for (const UiLanguageCase& language : kUiLanguageCases) [&] {
      SCOPED_TRACE(language.token);
      const std::vector<OpenedDialog> opened =
          language.language == UiLanguage::english ? english : open(command, language);
      ASSERT_EQ(opened.size(), dialogs) << "the dialogs did not open";
      const auto translated = translated_english_texts(language.language, committed_lang_dir());
      const auto wordings = catalogue_wordings(language.language, committed_lang_dir());
      for (std::size_t i = 0; i < dialogs; ++i) {
        const OpenedDialog& shown = opened[i];
        SCOPED_TRACE(shown.title.toStdString());
        if (i == 0 || command.inner_fits_screen) {
          EXPECT_LE(shown.hint.width(), 1240);
          EXPECT_LE(shown.hint.height(), 800);
          EXPECT_LE(shown.least.width(), 1240);
          EXPECT_LE(shown.least.height(), 800);
        }
        if (language.language == UiLanguage::english) continue;
        if (command.english_only) {
          EXPECT_EQ(shown.title, english[i].title);
          continue;
        }
        // The language list names each language in itself, in every language.
        std::vector<ShownText> texts;
        for (const ShownText& t : shown.texts) {
          if (!t.where.startsWith(QLatin1String("languageCombo item"))) texts.push_back(t);
        }
        // Qt's Chinese words OK too (its Russian, like ours, keeps "OK").
        if (command.qt_standard_buttons && language.language == UiLanguage::chinese) {
          for (const ShownText& t : texts) {
            EXPECT_TRUE(t.text != "OK" && t.text != "&OK") << t.where.toStdString() << " reads " << t.text.toStdString();
          }
        }
        for (const std::string& failure : texts_left_in_english(texts, translated)) ADD_FAILURE() << failure;
        for (const std::string& failure :
             texts_shown_alike(texts, english[i].texts, wordings, dialog_lang_is_name)) {
          ADD_FAILURE() << failure;
        }
        EXPECT_NE(shown.title, english[i].title) << "the caption stayed English";
      }
    }();
  }
}

// Longer words must still show whole: every label, check box, button and
// group title of every dialog (and of the dialog inside it) has the room its
// text needs, in every language, on a 1240 x 780 screen. With
// ZELVO_DIALOG_SHOTS naming a folder, each dialog is photographed there.
TEST_F(DialogLanguagesTest, EveryLabelShowsWholeInEachLanguage) {
  for (const DialogCommand& command : dialog_commands()) {
    SCOPED_TRACE(command.name);
    for (const UiLanguageCase& language : kUiLanguageCases) [&] {
      SCOPED_TRACE(language.token);
      const std::vector<OpenedDialog> opened = open(command, language);
      ASSERT_FALSE(opened.empty()) << "the dialog did not open";
      for (std::size_t i = 0; i < opened.size(); ++i) {
        if (i > 0 && !command.inner_fits_screen) continue;
        SCOPED_TRACE(opened[i].title.toStdString());
        for (const std::string& cut : opened[i].cut) ADD_FAILURE() << cut;
      }
    }();
  }
}

// What is left of a dialog on this screen, as the launch frame sized it: the
// window with its frame within the screen, every button of its button boxes
// whole where the operator sees it (inside a scroll area only where that
// area shows it) and no part squeezed below the height its layout needs.
// The suite runs on the test platform's screen and, registered beside it, on
// screens of 1366 x 768 and 1240 x 780.
std::vector<std::string> dialog_unreachable_parts(QWidget* dialog) {
  std::vector<std::string> faults;
  const QSize room = qtui::dialog_room(dialog->screen()->availableGeometry().size());
  const std::string name = dialog->windowTitle().toStdString();
  if (dialog->width() > room.width() || dialog->height() > room.height()) {
    faults.push_back(name + ": " + std::to_string(dialog->width()) + " x " + std::to_string(dialog->height()) +
                     " with its frame leaves the " + std::to_string(room.width()) + " x " +
                     std::to_string(room.height()) + " the screen has");
  }
  if (QLayout* layout = dialog->layout(); layout != nullptr && layout->minimumSize().height() > dialog->height()) {
    faults.push_back(name + ": its layout needs " + std::to_string(layout->minimumSize().height()) + " px, has " +
                     std::to_string(dialog->height()));
  }
  for (QDialogButtonBox* box : dialog->findChildren<QDialogButtonBox*>()) {
    if (!box->isVisibleTo(dialog)) continue;
    for (QAbstractButton* button : box->buttons()) {
      if (!button->isVisibleTo(dialog)) continue;
      // The nearest window or scroll area viewport around it is what shows it.
      QWidget* frame = dialog;
      for (QWidget* up = button->parentWidget(); up != nullptr && up != dialog; up = up->parentWidget()) {
        if (qobject_cast<QScrollArea*>(up->parentWidget()) != nullptr) {
          frame = up->parentWidget();
          break;
        }
      }
      const QRect where(button->mapTo(frame, QPoint(0, 0)), button->size());
      if (!frame->rect().contains(where) || button->height() < button->minimumSizeHint().height()) {
        faults.push_back(name + ": button \"" + button->text().toStdString() + "\" is not whole in view");
      }
    }
  }
  return faults;
}

TEST_F(DialogLanguagesTest, EveryDialogKeepsItsButtonsOnTheScreenInEachLanguage) {
  const QSize screen = QGuiApplication::primaryScreen()->availableGeometry().size();
  SCOPED_TRACE(std::to_string(screen.width()) + " x " + std::to_string(screen.height()));
  std::vector<std::string> faults;
  on_shown_ = [&faults](QWidget* dialog) {
    for (const std::string& fault : dialog_unreachable_parts(dialog)) faults.push_back(fault);
  };
  for (const DialogCommand& command : dialog_commands()) {
    SCOPED_TRACE(command.name);
    for (const UiLanguageCase& language : kUiLanguageCases) {
      SCOPED_TRACE(language.token);
      faults.clear();
      const std::vector<OpenedDialog> opened = open(command, language);
      EXPECT_EQ(opened.size(), command.inner_english == nullptr ? 1U : 2U) << "the dialogs did not open";
      for (const std::string& fault : faults) ADD_FAILURE() << fault;
    }
  }
}

}  // namespace
}  // namespace qor::test
