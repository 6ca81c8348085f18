#pragma once

// What an operator can read in a window, and the two ways a text of it can
// have missed the chosen language: it is the English text of something the
// language words otherwise, or it reads the same as in the English window
// although it is a word, not a name or a number.

#include "gui/text/ui_language.h"
#include "support/scoped_env.h"

#include <QSize>
#include <QString>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

class QMenu;
class QWidget;

namespace qor::test {

// The language files as they are kept in the tree.
std::filesystem::path committed_lang_dir();

// While it lives, the catalogue reads the committed language files; when it
// ends, Qt's own texts are English again, the catalogue forgets what it read
// and the language folder is the test's own again.
class CommittedLanguages {
 public:
  CommittedLanguages();
  ~CommittedLanguages();
  CommittedLanguages(const CommittedLanguages&) = delete;
  CommittedLanguages& operator=(const CommittedLanguages&) = delete;

 private:
  ScopedEnv env_;
};

struct UiLanguageCase {
  qtui::UiLanguage language;
  const char* token;
};
// English first, then the four translated languages.
inline constexpr UiLanguageCase kUiLanguageCases[] = {{qtui::UiLanguage::english, "en"},
                                                     {qtui::UiLanguage::russian, "ru"},
                                                     {qtui::UiLanguage::french, "fr"},
                                                     {qtui::UiLanguage::spanish, "es"},
                                                     {qtui::UiLanguage::chinese, "zh"}};

struct ShownText {
  QString text;
  QString where;  // the widget (object name or class) and what of it
};

// The window title, and every label, button, group box title, tab, menu and
// action (submenus included), line-edit placeholder, combo item, spin-box
// prefix and suffix, header label, tooltip and accessible name of the window
// and the widgets under it.
std::vector<ShownText> shown_texts(QWidget* window);
// The same for one menu (its actions and submenus).
void collect_menu_texts(QMenu* menu, const QString& path, std::vector<ShownText>& out);

// English text -> the language's wording, for every English text the
// language words otherwise: the key texts (through the catalogue) and the
// inline texts of its file "<token>.json" in `lang_dir`.
std::map<QString, QString> translated_english_texts(qtui::UiLanguage language, const std::filesystem::path& lang_dir);

// Every wording the catalogue has for the language (key texts and inline
// texts): a text the language writes as English does is one of these.
std::set<QString> catalogue_wordings(qtui::UiLanguage language, const std::filesystem::path& lang_dir);

// Failure lines for the shown texts that are the English text of something
// `translated` words otherwise.
std::vector<std::string> texts_left_in_english(const std::vector<ShownText>& shown,
                                               const std::map<QString, QString>& translated);

// Failure lines for the texts shown alike in the language and in English that
// hold a word (three letters in a row, mnemonic ampersands aside), unless the
// catalogue itself words it so in the language or `is_name` accepts it
// (product, printer and file names, the test's own data).
std::vector<std::string> texts_shown_alike(const std::vector<ShownText>& in_language,
                                           const std::vector<ShownText>& in_english,
                                           const std::set<QString>& wordings,
                                           const std::function<bool(const QString&)>& is_name);

}  // namespace qor::test
