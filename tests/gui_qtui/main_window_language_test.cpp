// The real main window in each shipped language: no text it shows is still
// the English one where the language has a wording, no word it shows reads
// as in the English window, a change of language rewords the open window as
// if it had started in the new one, and the window still fits a 1240 x 800
// screen. Screenshots of the five languages are kept under the build folder.

#include "gui/qtui/main_window/main_window.h"
#include "gui/qtui/outputs/rip_output_list_view.h"
#include "gui/qtui/outputs/rip_output_list.h"
#include "gui/text/ui_text.h"
#include "gui_qtui/main_window_harness.h"
#include "support/qt/screenshot.h"
#include "support/qt/shown_texts.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QEvent>
#include <QImage>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qor::test {
namespace {

namespace fs = std::filesystem;
using qtui::UiLanguage;

// The four languages after English.
const std::vector<UiLanguageCase> kTranslatedLanguages(std::begin(kUiLanguageCases) + 1, std::end(kUiLanguageCases));

// The test's own data (titles, sheet names) is the same in every language.
bool window_lang_is_data(const QString& text) {
  for (const char* data : {"logo-7.png", "tee-3.png", "N-42", "ripout:", "queue:", "ZELVO"}) {
    if (text.contains(QLatin1String(data))) return true;
  }
  return false;
}

qtui::QueueRow window_lang_output(std::string id, std::string title, std::string status, bool ready) {
  qtui::QueueRow r;
  r.id = std::move(id);
  r.title = std::move(title);
  r.status = std::move(status);
  r.sendable = ready;
  return r;
}

// A window with something in every pane: a nest with a file, a file that
// does not fit, with copies, a crop margin and transparency; a nest output
// with two sheets, a ready, a failed and a sent output, a running job; five
// preview sheets.
void window_lang_fill(qtui::MainWindowSnapshot& s) {
  s.preparation_rows = {prep_row("nest:1", "nest", {}, "N-42"), prep_row("nestfile:2", "nest_file", "nest:1", "tee-3.png"),
                        prep_row("file:3", "file", {}, "logo-7.png", 2)};
  qtui::PreparationRow& file = s.preparation_rows.back();
  file.oversize = true;
  file.crop_margin_detected = true;
  file.has_alpha = true;
  file.update_copies_text();

  qtui::QueueRow group = window_lang_output("ripout:g", "N-42", "", true);
  group.kind = "rip_output_group";
  group.file_count = 2;
  group.expanded = true;
  qtui::QueueRow sheet1 = window_lang_output("ripout:g/1", "N-42 sheet 1", "", true);
  sheet1.kind = "rip_output_child";
  sheet1.parent_id = "ripout:g";
  qtui::QueueRow sheet2 = sheet1;
  sheet2.id = "ripout:g/2";
  sheet2.title = "N-42 sheet 2";
  s.ready_output_rows = {group, sheet1, sheet2, window_lang_output("ripout:a", "logo-7.png", "", true),
                         window_lang_output("ripout:b", "tee-3.png", "failed", false),
                         window_lang_output("ripout:c", "logo-7.png", "Sent", false)};
  qtui::QueueRow running = window_lang_output("queue:5", "logo-7.png", "", false);
  running.in_progress = true;
  running.progress_percent = 40;
  s.queue_rows = {running};
  for (int i = 1; i <= 5; ++i) {
    qtui::PreviewSheet sheet;
    sheet.title = "N-42 " + std::to_string(i);
    s.preview_sheets.push_back(sheet);
  }
  s.preview_title = "N-42";
  s.ai_upscale_row_id = "file:3";
  s.ai_upscale_available = true;
}

QListWidgetItem* window_lang_output_item(qtui::QtMainWindowPreview& w, const QString& id) {
  QListWidget* list = w.rip_output_list();
  for (int i = 0; i < list->count(); ++i) {
    if (list->item(i)->data(qtui::kPrepRoleId).toString() == id) return list->item(i);
  }
  return nullptr;
}

// The window's texts and those of the output list's menus (a ready output,
// a running job).
std::vector<ShownText> window_lang_texts(qtui::QtMainWindowPreview& w) {
  // The cards and rows a refresh replaced are deleted later: gone first.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  std::vector<ShownText> texts = shown_texts(&w);
  for (const char* id : {"ripout:a", "queue:5"}) {
    QListWidgetItem* item = window_lang_output_item(w, id);
    if (item == nullptr) {
      ADD_FAILURE() << "no output row " << id;
      continue;
    }
    w.rip_output_list()->clearSelection();
    auto menu = w.rip_output_view()->make_menu(w.rip_output_list()->visualItemRect(item).center());
    if (menu == nullptr) {
      ADD_FAILURE() << "no menu over " << id;
      continue;
    }
    collect_menu_texts(menu.get(), QStringLiteral("output menu of ") + id, texts);
  }
  return texts;
}

std::vector<QString> window_lang_sorted(const std::vector<ShownText>& shown) {
  std::vector<QString> texts;
  for (const ShownText& s : shown) texts.push_back(s.text);
  std::sort(texts.begin(), texts.end());
  return texts;
}

class MainWindowLanguages : public ::testing::Test {
 protected:
  // A shown window over the filled snapshot in `language`, refreshed once.
  static std::unique_ptr<WindowHarness> open(UiLanguage language) {
    auto h = std::make_unique<WindowHarness>(true, false, true, language);
    window_lang_fill(h->snapshot);
    h->window->resize(1240, 800);
    h->window->show();
    h->refresh();
    return h;
  }

 private:
  CommittedLanguages languages_;
};

TEST_F(MainWindowLanguages, NoShownTextStaysEnglishWhereTheLanguageHasAWording) {
  auto english = open(UiLanguage::english);
  const std::vector<ShownText> english_texts = window_lang_texts(*english->window);
  ASSERT_GT(english_texts.size(), 60u);
  english.reset();

  for (const UiLanguageCase& c : kTranslatedLanguages) {
    SCOPED_TRACE(c.token);
    const auto translated = translated_english_texts(c.language, committed_lang_dir());
    const auto wordings = catalogue_wordings(c.language, committed_lang_dir());
    auto h = open(c.language);
    const std::vector<ShownText> texts = window_lang_texts(*h->window);
    for (const std::string& failure : texts_left_in_english(texts, translated)) ADD_FAILURE() << failure;
    for (const std::string& failure : texts_shown_alike(texts, english_texts, wordings, window_lang_is_data)) {
      ADD_FAILURE() << failure;
    }
    // The menus alone give more than this: the window was read in the language.
    const auto own = std::count_if(texts.begin(), texts.end(),
                                   [&](const ShownText& s) { return wordings.count(s.text) != 0; });
    EXPECT_GT(own, 40);
  }
}

// Menus, pane titles, cards, output rows, buttons and tooltips alike: after
// a change the window reads exactly as one started in the new language.
TEST_F(MainWindowLanguages, AChangeOfLanguageRewordsTheOpenWindowAsIfItStartedInIt) {
  auto h = open(UiLanguage::english);
  const std::vector<QString> started_english = window_lang_sorted(window_lang_texts(*h->window));
  for (const UiLanguageCase& c : kTranslatedLanguages) {
    SCOPED_TRACE(c.token);
    h->language = c.language;
    h->refresh();
    const std::vector<QString> changed = window_lang_sorted(window_lang_texts(*h->window));
    auto fresh = open(c.language);
    const std::vector<QString> started = window_lang_sorted(window_lang_texts(*fresh->window));
    std::vector<QString> stale;
    std::set_difference(changed.begin(), changed.end(), started.begin(), started.end(), std::back_inserter(stale));
    for (const QString& text : stale) ADD_FAILURE() << "after the change: \"" << text.toStdString() << "\"";
    std::vector<QString> missing;
    std::set_difference(started.begin(), started.end(), changed.begin(), changed.end(), std::back_inserter(missing));
    for (const QString& text : missing) ADD_FAILURE() << "not after the change: \"" << text.toStdString() << "\"";
  }
  h->language = UiLanguage::english;
  h->refresh();
  EXPECT_EQ(window_lang_sorted(window_lang_texts(*h->window)), started_english) << "back to English";
}

// Longer words must not push the window past a 1240 x 800 screen; the
// screenshots are kept for people to look at.
TEST_F(MainWindowLanguages, EachLanguageFitsTheSmallestScreenAndIsPhotographed) {
  const fs::path shots = fs::path(ZELVO_BINARY_DIR) / "screenshots" / "languages";
  fs::create_directories(shots);
  for (const UiLanguageCase& c : kUiLanguageCases) [&] {
    SCOPED_TRACE(c.token);
    auto h = open(c.language);
    const QSize least = h->window->minimumSizeHint().expandedTo(h->window->minimumSize());
    EXPECT_LE(least.width(), 1240);
    EXPECT_LE(least.height(), 800);
    EXPECT_EQ(h->window->size(), QSize(1240, 800));
    const QImage image = h->window->grab().toImage();
    ASSERT_FALSE(image.isNull());
    const fs::path file = shots / (std::string("main_window_") + c.token + ".png");
    EXPECT_TRUE(image.save(QString::fromStdString(file.string()), "PNG")) << file;
  }();
}

// Qt's own buttons (message and button boxes, the file dialog) speak the
// window's language from the start and after each change, a box already
// open included.
TEST_F(MainWindowLanguages, QtsOwnButtonsFollowTheWindowsLanguage) {
  auto h = open(UiLanguage::russian);
  QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  const auto plain = [&box](QDialogButtonBox::StandardButton which) { return box.button(which)->text().remove(u'&'); };
  // Qt's Russian keeps "OK", as ours does.
  EXPECT_NE(plain(QDialogButtonBox::Cancel), "Cancel");
  h->language = UiLanguage::english;
  h->refresh();
  // Qt posts the change of language to the open windows.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
  EXPECT_EQ(plain(QDialogButtonBox::Ok), "OK");
  EXPECT_EQ(plain(QDialogButtonBox::Cancel), "Cancel");
  h->language = UiLanguage::chinese;
  h->refresh();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
  EXPECT_NE(plain(QDialogButtonBox::Ok), "OK");
  EXPECT_NE(plain(QDialogButtonBox::Cancel), "Cancel");
}

// Print files a RIP wrote to a folder are named on the status line, in the
// language, from the runtime's data: the names stay as they are, even one
// that reads like the English wording.
TEST_F(MainWindowLanguages, TheStatusLineNamesTheFilesARipWroteInTheLanguage) {
  struct Case {
    const char* first_file;
    std::int64_t file_count;
    std::vector<std::string> left_out;
    const char* english;
  };
  const Case cases[] = {
      {"/out/logo-7_1.prt", 1, {}, "RIP completed: /out/logo-7_1.prt"},
      {"/out/logo-7_1.prt", 3, {}, "RIP completed: /out/logo-7_1.prt and 2 more file(s)"},
      {"/out/gang_S1.prt", 2, {"a.png", "b c.png"},
       "RIP completed: /out/gang_S1.prt and 1 more file(s); 2 design(s) left out: a.png; b c.png."},
      {"/out/x and 9 more file(s).prt", 1, {}, "RIP completed: /out/x and 9 more file(s).prt"},
      // A refused file's cause is read in the language; a name's own brackets stay.
      {"/out/order.prt", 1, {"broken.png (the file ends early)", "logo (2).png"},
       "RIP completed: /out/order.prt; 2 design(s) left out: broken.png (the file ends early); logo (2).png."},
  };
  for (const UiLanguageCase& lang : kUiLanguageCases) {
    SCOPED_TRACE(lang.token);
    const auto worded = [&lang](const char* english) {
      return QString::fromStdString(qtui::ui_translate_source_text(english, lang.language));
    };
    WindowHarness h(true, false, true, lang.language);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.english);
      h.snapshot.folder_output = {c.first_file, c.file_count, c.left_out};
      h.refresh();
      const QString shown = h.window->statusBar()->currentMessage();
      QString files = QString::fromUtf8(c.first_file);
      if (c.file_count > 1) files = worded("%1 and %2 more file(s)").arg(files, QString::number(c.file_count - 1));
      if (!c.left_out.empty()) {
        QStringList designs;
        for (const std::string& design : c.left_out) {
          QString shown_design = QString::fromStdString(design);
          shown_design.replace(QStringLiteral("(the file ends early)"),
                               QStringLiteral("(") + worded("the file ends early") + QStringLiteral(")"));
          designs.append(shown_design);
        }
        files = worded("%1; %2 design(s) left out: %3.")
                    .arg(files, QString::number(c.left_out.size()), designs.join(QStringLiteral("; ")));
      }
      EXPECT_EQ(shown, worded("RIP completed: %1").arg(files));
      if (lang.language == UiLanguage::english) {
        EXPECT_EQ(shown, QString::fromUtf8(c.english));
      } else {
        const QString words = QString(shown).remove(QString::fromUtf8(c.first_file));
        for (const char* english : {"RIP completed", "more file", "left out", "ends early"}) {
          EXPECT_FALSE(words.contains(QLatin1String(english))) << english;
        }
      }
    }
    h.snapshot.folder_output = {};
    h.refresh();
    EXPECT_EQ(h.window->statusBar()->currentMessage(),
              QString::fromStdString(qtui::ui_text(qtui::UiTextId::StatusReady, lang.language)));
  }
}

// A sheet whose raster is still being made says so in the window's language.
TEST_F(MainWindowLanguages, APreparingSheetSaysSoInTheLanguage) {
  auto h = open(UiLanguage::english);
  EXPECT_EQ(h->window->preview_canvas()->preparing_text(), "Preview is preparing...");
  for (const UiLanguageCase& c : kTranslatedLanguages) {
    SCOPED_TRACE(c.token);
    h->language = c.language;
    h->refresh();
    const QString worded = QString::fromStdString(qtui::ui_translate_source_text("Preview is preparing...", c.language));
    EXPECT_NE(worded, "Preview is preparing...");
    EXPECT_EQ(h->window->preview_canvas()->preparing_text(), worded);
  }
}

}  // namespace
}  // namespace qor::test
