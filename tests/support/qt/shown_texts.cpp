/*
 * Gathers the texts of a window as pairs of wording and place, then compares them with what the
 * language catalogue says. One check looks each text up in a map from English to the translated
 * wording; the other compares the window in the chosen language with the same window in English
 * and lets through what the catalogue words alike. Both compare whole strings exactly, mnemonics
 * included. The catalogue lookups depend on the language folder in force, so a CommittedLanguages
 * object should be alive while they and the window are used.
 */
#include "support/qt/shown_texts.h"

#include "gui/common/qt_translations.h"
#include "gui/text/builtin_texts.h"
#include "gui/text/ui_catalogue.h"
#include "gui/text/ui_text.h"
#include "gui/text/ui_text_id.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QAction>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeWidget>
#include <QWidget>

namespace qor::test {
namespace {

QString shown_name_of(const QWidget* widget) {
  return widget->objectName().isEmpty() ? QString::fromLatin1(widget->metaObject()->className())
                                        : widget->objectName();
}

void shown_add(std::vector<ShownText>& out, const QString& text, const QString& where) {
  // Blank texts are dropped, but others are stored untrimmed, because the later lookups need the
  // exact string.
  if (!text.trimmed().isEmpty()) out.push_back({text, where});
}

void shown_header_texts(QHeaderView* header, const QString& name, std::vector<ShownText>& out) {
  if (header == nullptr || header->model() == nullptr) return;
  const Qt::Orientation orientation = header->orientation();
  // Labels are asked from the model for each section, so hidden columns are read as well.
  for (int i = 0; i < header->count(); ++i) {
    shown_add(out, header->model()->headerData(i, orientation).toString(), name + " header");
  }
}

bool under_menu_bar(const QWidget* widget) {
  for (const QWidget* at = widget->parentWidget(); at != nullptr; at = at->parentWidget()) {
    if (qobject_cast<const QMenuBar*>(at) != nullptr) return true;
  }
  return false;
}

QJsonObject inline_texts_of(qtui::UiLanguage language, const std::filesystem::path& lang_dir) {
  QFile file(QString::fromStdString((lang_dir / (std::string(qtui::ui_language_code(language)) + ".json")).string()));
  // A file that is absent or does not parse yields an empty object, not an error; callers then
  // work with the key texts alone.
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("InlineUiText")).toObject();
}

}  // namespace

std::filesystem::path committed_lang_dir() {
  return std::filesystem::path(ZELVO_SOURCE_DIR) / "src" / "gui" / "text" / "lang";
}

CommittedLanguages::CommittedLanguages() {
  // The folder is set before the reset, so whatever the catalogue loads next comes from the
  // committed files.
  env_.set("QOR_UI_LANG_DIR", committed_lang_dir().string());
  qtui::ui_catalogue_reset_for_tests();
}

// The body runs before the member env_ is destroyed, so the catalogue is emptied while the
// committed folder is still set. A lookup squeezed in between the two would load the committed
// texts again.
CommittedLanguages::~CommittedLanguages() {
  qtui::use_qt_translations(qtui::UiLanguage::english);
  qtui::ui_catalogue_reset_for_tests();
}

void collect_menu_texts(QMenu* menu, const QString& path, std::vector<ShownText>& out) {
  if (menu == nullptr) return;
  shown_add(out, menu->title(), path + " (title)");
  for (QAction* action : menu->actions()) {
    if (action->isSeparator()) continue;
    shown_add(out, action->text(), path + " > " + action->text());
    // Qt's own tooltip of an action is its text without mnemonics and dots.
    QString plain = QString(action->text()).remove(u'&');
    if (plain.endsWith(QLatin1String("..."))) plain.chop(3);
    // For "&Open..." the automatic tooltip is "Open", which is passed over, while "Open a job
    // file" is recorded as a text of its own.
    if (action->toolTip() != action->text() && action->toolTip() != plain.trimmed()) {
      shown_add(out, action->toolTip(), path + " > " + action->text() + " (tooltip)");
    }
    // Descends into submenus, with the path growing as "File > Recent". A menu that lists its own
    // action would recurse forever without the second test.
    if (action->menu() != nullptr && action->menu() != menu) {
      collect_menu_texts(action->menu(), path + " > " + action->text(), out);
    }
  }
}

std::vector<ShownText> shown_texts(QWidget* window) {
  std::vector<ShownText> out;
  if (window == nullptr) return out;
  shown_add(out, window->windowTitle(), "window title");
  QList<QWidget*> widgets = window->findChildren<QWidget*>();
  // findChildren returns descendants at any depth but not the window itself, whose own tooltip or
  // label text would be missed. Visibility is not tested, so hidden pages and widgets are read
  // too.
  widgets.prepend(window);
  for (QWidget* widget : widgets) {
    const QString name = shown_name_of(widget);
    shown_add(out, widget->toolTip(), name + " (tooltip)");
    shown_add(out, widget->accessibleName(), name + " (accessible name)");
    if (auto* label = qobject_cast<QLabel*>(widget)) shown_add(out, label->text(), name);
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) shown_add(out, button->text(), name);
    if (auto* group = qobject_cast<QGroupBox*>(widget)) shown_add(out, group->title(), name);
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) shown_add(out, edit->placeholderText(), name + " (placeholder)");
    if (auto* combo = qobject_cast<QComboBox*>(widget)) {
      for (int i = 0; i < combo->count(); ++i) shown_add(out, combo->itemText(i), name + " item");
    }
    // QSpinBox and QDoubleSpinBox are siblings whose common base has no prefix or suffix, hence
    // the two separate casts.
    if (auto* spin = qobject_cast<QSpinBox*>(widget)) {
      shown_add(out, spin->prefix(), name + " (prefix)");
      shown_add(out, spin->suffix(), name + " (suffix)");
      shown_add(out, spin->specialValueText(), name + " (special value)");
    }
    if (auto* spin = qobject_cast<QDoubleSpinBox*>(widget)) {
      shown_add(out, spin->prefix(), name + " (prefix)");
      shown_add(out, spin->suffix(), name + " (suffix)");
      shown_add(out, spin->specialValueText(), name + " (special value)");
    }
    // A QTabWidget needs no case of its own, since its inner QTabBar is among the descendants.
    if (auto* tabs = qobject_cast<QTabBar*>(widget)) {
      for (int i = 0; i < tabs->count(); ++i) {
        shown_add(out, tabs->tabText(i), name + " tab");
        shown_add(out, tabs->tabToolTip(i), name + " tab (tooltip)");
      }
    }
    if (auto* table = qobject_cast<QTableWidget*>(widget)) {
      shown_header_texts(table->horizontalHeader(), name, out);
    }
    if (auto* tree = qobject_cast<QTreeWidget*>(widget)) shown_header_texts(tree->header(), name, out);
    if (auto* bar = qobject_cast<QMenuBar*>(widget)) {
      // An entry without a menu passes a null pointer on, which collect_menu_texts ignores.
      for (QAction* top : bar->actions()) {
        shown_add(out, top->text(), "menu bar");
        collect_menu_texts(top->menu(), top->text(), out);
      }
    }
    // The menu bar's menus (and its overflow menu) are read through its actions.
    if (auto* menu = qobject_cast<QMenu*>(widget); menu != nullptr && !under_menu_bar(menu)) {
      collect_menu_texts(menu, name, out);
    }
  }
  return out;
}

std::map<QString, QString> translated_english_texts(qtui::UiLanguage language, const std::filesystem::path& lang_dir) {
  std::map<QString, QString> translated;
  for (int i = 0; i < qtui::kUiTextIdCount; ++i) {
    const auto id = static_cast<qtui::UiTextId>(i);
    const QString english = QString::fromUtf8(std::string(qtui::builtin_english_text(id)));
    const QString own = QString::fromUtf8(qtui::ui_text(id, language));
    // emplace keeps the first entry for an English text. When two ids share the English "Open" but
    // differ in translation, the lower id decides the wording quoted in a failure, and key texts
    // win over inline ones. An id worded as in English adds nothing, yet another id with the same
    // English text still can.
    if (own != english) translated.emplace(english, own);
  }
  const QJsonObject inline_texts = inline_texts_of(language, lang_dir);
  for (auto it = inline_texts.begin(); it != inline_texts.end(); ++it) {
    const QString own = it.value().toString();
    if (own != it.key()) translated.emplace(it.key(), own);
  }
  return translated;
}

// Unlike the map above, this keeps wordings equal to the English ones; they are what excuses a
// text that reads the same in both windows.
std::set<QString> catalogue_wordings(qtui::UiLanguage language, const std::filesystem::path& lang_dir) {
  std::set<QString> wordings;
  for (int i = 0; i < qtui::kUiTextIdCount; ++i) {
    wordings.insert(QString::fromUtf8(qtui::ui_text(static_cast<qtui::UiTextId>(i), language)));
  }
  const QJsonObject inline_texts = inline_texts_of(language, lang_dir);
  for (auto it = inline_texts.begin(); it != inline_texts.end(); ++it) wordings.insert(it.value().toString());
  return wordings;
}

std::vector<std::string> texts_left_in_english(const std::vector<ShownText>& shown,
                                               const std::map<QString, QString>& translated) {
  std::vector<std::string> failures;
  for (const ShownText& s : shown) {
    // A text is reported at each place it is shown. The match includes the ampersand, so "&Open"
    // is not found under the key "Open".
    const auto it = translated.find(s.text);
    if (it == translated.end()) continue;
    failures.push_back(s.where.toStdString() + " reads \"" + s.text.toStdString() + "\", not \"" +
                       it->second.toStdString() + "\"");
  }
  return failures;
}

std::vector<std::string> texts_shown_alike(const std::vector<ShownText>& in_language,
                                           const std::vector<ShownText>& in_english,
                                           const std::set<QString>& wordings,
                                           const std::function<bool(const QString&)>& is_name) {
  static const QRegularExpression word(QStringLiteral("[A-Za-z]{3,}"));
  std::set<QString> english;
  for (const ShownText& s : in_english) english.insert(s.text);
  std::vector<std::string> failures;
  std::set<QString> reported;
  for (const ShownText& s : in_language) {
    // Passes over texts that differ from the English window, that the catalogue words this way, or
    // that were already reported, so each wording gives one line however many widgets show it.
    if (english.count(s.text) == 0 || wordings.count(s.text) != 0 || reported.count(s.text) != 0) continue;
    // The ampersand must go first: "Ex&it" holds only runs of two letters, but "Exit" has four.
    // "A4" or "12 in" never counts as a word, while "300 dpi" does and needs the catalogue or
    // is_name to accept it.
    if (!QString(s.text).remove(u'&').contains(word)) continue;
    // An empty is_name is allowed and accepts nothing.
    if (is_name && is_name(s.text)) continue;
    reported.insert(s.text);
    failures.push_back(s.where.toStdString() + " reads \"" + s.text.toStdString() + "\" as in English");
  }
  return failures;
}

}  // namespace qor::test
