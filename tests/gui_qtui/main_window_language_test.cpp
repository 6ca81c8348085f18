// The real main window started in each shipped language: no text it shows is
// still the English one where that language's file has a translation.

#include "gui/qtui/main_window.h"
#include "gui/text/builtin_texts.h"
#include "gui/text/ui_catalogue.h"
#include "gui/text/ui_text.h"
#include "gui_common/styled_app.h"
#include "gui_qtui/main_window_harness.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace qor::qtui {
namespace {

namespace fs = std::filesystem;

fs::path window_lang_committed_dir() { return fs::path(ZELVO_SOURCE_DIR) / "src" / "gui" / "text" / "lang"; }

// English text -> the language's wording, for every English text the file
// gives another wording: key texts and inline texts alike.
std::map<QString, QString> window_lang_translated_english(UiLanguage language, const char* file) {
  std::map<QString, QString> translated;
  for (int i = 0; i < kUiTextIdCount; ++i) {
    const auto id = static_cast<UiTextId>(i);
    const QString english = QString::fromUtf8(std::string(builtin_english_text(id)));
    const QString own = QString::fromUtf8(ui_text(id, language));
    if (own != english) translated.emplace(english, own);
  }
  std::ifstream in(window_lang_committed_dir() / file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const nlohmann::json root = nlohmann::json::parse(bytes, nullptr, false);
  if (root.is_object() && root.contains("InlineUiText")) {
    for (const auto& [source, value] : root["InlineUiText"].items()) {
      const QString english = QString::fromStdString(source);
      const QString own = QString::fromStdString(value.get<std::string>());
      if (own != english) translated.emplace(english, own);
    }
  }
  return translated;
}

struct WindowLangShownText {
  QString text;
  QString where;
};

void window_lang_collect_menu(QMenu* menu, const QString& path, std::vector<WindowLangShownText>& out) {
  for (QAction* action : menu->actions()) {
    if (action->isSeparator()) continue;
    out.push_back({action->text(), path + " > " + action->text()});
    if (!action->toolTip().isEmpty() && action->toolTip() != action->text()) {
      out.push_back({action->toolTip(), path + " > " + action->text() + " (tooltip)"});
    }
    if (action->menu() != nullptr) window_lang_collect_menu(action->menu(), path + " > " + action->text(), out);
  }
}

// Every text an operator can read in the window, its menus and tooltips.
std::vector<WindowLangShownText> window_lang_shown_texts(QtMainWindowPreview& window) {
  std::vector<WindowLangShownText> out;
  out.push_back({window.windowTitle(), "window title"});
  for (QAction* top : window.menuBar()->actions()) {
    out.push_back({top->text(), "menu bar"});
    if (top->menu() != nullptr) window_lang_collect_menu(top->menu(), top->text(), out);
  }
  for (QWidget* widget : window.findChildren<QWidget*>()) {
    const QString name = widget->objectName().isEmpty() ? QString::fromUtf8(widget->metaObject()->className())
                                                        : widget->objectName();
    if (!widget->toolTip().isEmpty()) out.push_back({widget->toolTip(), name + " (tooltip)"});
    if (!widget->accessibleName().isEmpty()) out.push_back({widget->accessibleName(), name + " (accessible name)"});
    if (auto* label = qobject_cast<QLabel*>(widget)) out.push_back({label->text(), name});
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) out.push_back({button->text(), name});
    if (auto* group = qobject_cast<QGroupBox*>(widget)) out.push_back({group->title(), name});
    if (auto* combo = qobject_cast<QComboBox*>(widget)) {
      for (int i = 0; i < combo->count(); ++i) out.push_back({combo->itemText(i), name + " item"});
    }
  }
  return out;
}

struct WindowLangCase {
  UiLanguage language;
  const char* file;
};

TEST(MainWindowLanguages, NoShownTextStaysEnglishWhereTheLanguageFileTranslatesIt) {
  test::styled_app();
  const WindowLangCase cases[] = {{UiLanguage::russian, "ru.json"},
                                  {UiLanguage::french, "fr.json"},
                                  {UiLanguage::spanish, "es.json"},
                                  {UiLanguage::chinese, "zh.json"}};
  test::ScopedEnv env;
  env.set("QOR_UI_LANG_DIR", window_lang_committed_dir().string());
  env.set("ZELVO_CONFIG_HOME", test::make_temp_dir("window_language_config").string());
  ui_catalogue_reset_for_tests();

  for (const WindowLangCase& c : cases) {
    SCOPED_TRACE(c.file);
    const std::map<QString, QString> translated = window_lang_translated_english(c.language, c.file);
    ASSERT_FALSE(translated.empty());

    MainWindowSnapshot snapshot;
    snapshot.preparation_rows = {test::prep_row("nest:1", "nest"), test::prep_row("nestfile:2", "nest_file", "nest:1"),
                                 test::prep_row("file:3", "file")};
    MainWindowCallbacks callbacks;
    callbacks.auto_refresh = false;
    callbacks.snapshot = [&snapshot] { return snapshot; };
    const UiLanguage language = c.language;
    callbacks.ui_language = [language] { return language; };
    auto window = std::make_unique<QtMainWindowPreview>(snapshot, std::move(callbacks));
    window->show();
    window->refresh_from_runtime();

    std::set<QString> wordings;
    for (const auto& [english, own] : translated) wordings.insert(own);
    int own_wordings_shown = 0;
    for (const WindowLangShownText& s : window_lang_shown_texts(*window)) {
      if (s.text.isEmpty()) continue;
      own_wordings_shown += wordings.count(s.text) != 0 ? 1 : 0;
      const auto it = translated.find(s.text);
      if (it == translated.end()) continue;
      ADD_FAILURE() << s.where.toStdString() << " reads \"" << s.text.toStdString() << "\", not \""
                    << it->second.toStdString() << "\"";
    }
    // The menus alone give more than this: the window was read in the language.
    EXPECT_GT(own_wordings_shown, 20);
  }
  ui_catalogue_reset_for_tests();
}

}  // namespace
}  // namespace qor::qtui
