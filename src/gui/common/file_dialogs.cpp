#include "gui/common/file_dialogs.h"

#include "core/text_encoding.h"
#include "gui/common/application_style.h"
#include "gui/common/qt_translations.h"
#include "gui/text/ui_text.h"

#include <QFileDialog>
#include <QStringList>

namespace qor::qtui {
namespace {

// A NUL-ended wide string through the codec; null is "".
QString from_wide(const char16_t* text) {
  if (text == nullptr) return {};
  return to_qstring(wide_to_utf8(std::u16string(text)));
}

std::string to_utf8(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

QString shown_text(const QString& english) {
  return to_qstring(ui_translate_source_text(to_utf8(english), qt_translations_language()));
}

// A filter as the operator reads it: the catalogue's wording of the whole
// entry ("All Files (*.*)") in the chosen language, else its description's
// wording ("Print files") before the patterns, else the entry itself.
QString shown_filter(const QString& description, const QString& patterns) {
  const QString entry = description + QStringLiteral(" (") + patterns + u')';
  const QString whole = shown_text(entry);
  if (whole != entry) return whole;
  return shown_text(description) + QStringLiteral(" (") + patterns + u')';
}

QString shown_all_files() { return shown_filter(QStringLiteral("All Files"), QStringLiteral("*.*")); }

// The caller's title in the chosen language where the language files word it.
QString shown_title(const char16_t* title) { return shown_text(from_wide(title)); }

}  // namespace

QString file_dialog_filters(const char16_t* filters) {
  if (filters == nullptr || *filters == u'\0') return shown_all_files();
  QStringList entries;
  const char16_t* at = filters;
  while (*at != u'\0') {
    const std::u16string description_text(at);
    const char16_t* pattern_at = at + description_text.size() + 1;
    if (*pattern_at == u'\0') break;
    const std::u16string pattern_text(pattern_at);
    const QString description = from_wide(description_text.c_str()).trimmed();
    const QString pattern = from_wide(pattern_text.c_str()).trimmed();
    if (!description.isEmpty() && !pattern.isEmpty()) {
      // The pattern list filters (as "*.png;*.jpg"); Qt separates patterns
      // with spaces and reads them from the parentheses, so a description's
      // own "(...)" is replaced by the list in Qt's form.
      QString shown = description;
      const qsizetype open = shown.lastIndexOf(u'(');
      if (open > 0 && shown.endsWith(u')')) shown = shown.left(open).trimmed();
      QStringList patterns = pattern.split(u';', Qt::SkipEmptyParts);
      for (QString& one : patterns) one = one.trimmed();
      patterns.removeAll(QString());
      if (!patterns.isEmpty()) entries.append(shown_filter(shown, patterns.join(u' ')));
    }
    at = pattern_at + pattern_text.size() + 1;
  }
  return entries.isEmpty() ? shown_all_files() : entries.join(QStringLiteral(";;"));
}

std::string normalize_default_suffix(const char16_t* suffix) {
  QString text = from_wide(suffix).trimmed();
  qsizetype dots = 0;
  while (dots < text.size() && text.at(dots) == u'.') ++dots;
  return to_utf8(text.mid(dots));
}

std::string complete_save_path(const std::string& path, const std::string& suffix,
                               const std::string& default_name) {
  if (path.empty()) return path;
  std::string result = path;
  if (result.back() == '/') {
    std::string name = to_utf8(to_qstring(default_name).trimmed());
    if (name.empty()) name = "untitled";
    result += name;
  }
  if (!suffix.empty()) {
    const std::size_t slash = result.find_last_of('/');
    const std::string file_name = slash == std::string::npos ? result : result.substr(slash + 1);
    const std::size_t dot = file_name.find_last_of('.');
    if (dot == std::string::npos || dot + 1 == file_name.size()) result += "." + suffix;
  }
  return result;
}

bool choose_folder(NativeWindowHandle parent, const char16_t* title, const std::string& initial_folder,
                   std::string& folder) {
  folder.clear();
  if (qt_application() == nullptr) return false;
  const QString answer = QFileDialog::getExistingDirectory(
      find_native_widget(parent), shown_title(title), to_qstring(initial_folder),
      QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
  if (!answer.isEmpty()) folder = to_utf8(answer);
  return !folder.empty();
}

bool choose_open_file(NativeWindowHandle parent, const char16_t* title, const char16_t* filters, std::string& path) {
  path.clear();
  if (qt_application() == nullptr) return false;
  const QString answer = QFileDialog::getOpenFileName(find_native_widget(parent), shown_title(title), QString(),
                                                      file_dialog_filters(filters));
  if (!answer.isEmpty()) path = to_utf8(answer);
  return !path.empty();
}

bool choose_open_files(NativeWindowHandle parent, const char16_t* title, const char16_t* filters,
                       std::vector<std::string>& paths) {
  paths.clear();
  if (qt_application() == nullptr) return false;
  const QStringList answers = QFileDialog::getOpenFileNames(find_native_widget(parent), shown_title(title), QString(),
                                                            file_dialog_filters(filters));
  for (const QString& answer : answers) {
    if (!answer.isEmpty()) paths.push_back(to_utf8(answer));
  }
  return !paths.empty();
}

bool choose_save_file(NativeWindowHandle parent, const char16_t* title, const char16_t* filters,
                      const char16_t* default_suffix, const char16_t* default_name, std::string& path) {
  path.clear();
  if (qt_application() == nullptr) return false;
  QFileDialog dialog(find_native_widget(parent), shown_title(title), QString(), QString());
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilter(file_dialog_filters(filters));
  const std::string suffix = normalize_default_suffix(default_suffix);
  if (!suffix.empty()) dialog.setDefaultSuffix(to_qstring(suffix));
  const QString name = from_wide(default_name);
  if (!name.isEmpty()) dialog.selectFile(name);
  if (dialog.exec() != QDialog::Accepted) return false;
  const QStringList selected = dialog.selectedFiles();
  if (selected.isEmpty()) return false;
  path = complete_save_path(to_utf8(selected.first()), suffix, to_utf8(name));
  return !path.empty();
}

}  // namespace qor::qtui
