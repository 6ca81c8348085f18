/*
 * Runs Qt's modal file and folder dialogs for callers that hold a native window handle, UTF-16
 * titles and filter kinds, and hands the answers back as UTF-8 paths. Titles and filter
 * descriptions go from English through the catalogue in the language of qt_translations_language()
 * and then to Qt. The folder and open choosers use Qt's static functions, while the save chooser
 * builds its own dialog to set a default suffix and name, and then completes the answer. A
 * cancelled dialog leaves the output empty, because it is cleared before anything else.
 */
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
  // std::u16string cannot be built from a null pointer, so null has to be caught first.
  if (text == nullptr) return {};
  return to_qstring(wide_to_utf8(std::u16string(text)));
}

std::string to_utf8(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// The English text itself is the lookup key, passed to the catalogue as UTF-8.
QString shown_text(const QString& english) {
  return to_qstring(ui_translate_source_text(to_utf8(english), qt_translations_language()));
}

// The caller's title in the chosen language where the language files word it.
QString shown_title(const char16_t* title) { return shown_text(from_wide(title)); }

QString shown_filters(const gui::FileFilters& filters) {
  return file_dialog_filters(filters, qt_translations_language());
}

}  // namespace

FileFilterSource file_filter_source(gui::FileFilterKind kind) {
  using gui::FileFilterKind;
  // all_files leaves the switch for the return at the end, which also catches a value outside the
  // enumerators. Without a default label the compiler can warn about a new kind that has no case.
  switch (kind) {
    case FileFilterKind::image_or_archive_files:
      return {"Image/Archive Files", "*.tif *.tiff *.psd *.psb *.png *.jpg *.jpeg *.bmp *.webp *.pdf *.zip"};
    case FileFilterKind::image_files:
      return {"Image Files", "*.tif *.tiff *.psd *.psb *.png *.jpg *.jpeg *.bmp *.webp *.pdf"};
    case FileFilterKind::photoshop_files: return {"Photoshop Files", "*.psd *.psb"};
    case FileFilterKind::pdf_files: return {"PDF Files", "*.pdf"};
    case FileFilterKind::zip_archives: return {"ZIP Archives", "*.zip"};
    case FileFilterKind::supported_files:
      return {"Supported files", "*.png *.jpg *.jpeg *.tif *.tiff *.psd *.psb *.pdf"};
    case FileFilterKind::print_files: return {"Print files", "*.prt *.prn"};
    case FileFilterKind::png_files: return {"PNG files", "*.png"};
    case FileFilterKind::color_config: return {"QOR Color Config", "*.qorcolor"};
    case FileFilterKind::linearization: return {"QOR Linearization", "*.qorlin"};
    case FileFilterKind::text_files: return {"Text Files", "*.txt"};
    case FileFilterKind::json_files: return {"JSON Files", "*.json"};
    case FileFilterKind::images: return {"Images", "*.png *.jpg *.jpeg *.tif *.tiff *.bmp"};
    case FileFilterKind::icc_profiles: return {"ICC Profiles", "*.icc *.icm"};
    case FileFilterKind::measurement_files: return {"Measurement Files", "*.rxf *.xrf *.mxf *.txt *.cgats *.ti3"};
    case FileFilterKind::xrite_linearization: return {"X-Rite Linearization", "*.rxf *.xrf *.mxf"};
    case FileFilterKind::colorant_cgats: return {"ColorAnt CGATS", "*.txt *.cgats *.ti3"};
    case FileFilterKind::all_files: break;
  }
  // "*": on this platform "*.*" would hide every file without an extension.
  return {"All Files", "*"};
}

QString file_dialog_filters(const gui::FileFilters& filters, UiLanguage language) {
  // The catalogue words the description alone, so the patterns Qt filters
  // by stay as the program lists them in every language.
  const auto entry = [language](gui::FileFilterKind kind) {
    const FileFilterSource source = file_filter_source(kind);
    // With the description left in English, pdf_files becomes "PDF Files (*.pdf)".
    return to_qstring(ui_translate_source_text(source.description, language)) + QStringLiteral(" (") +
           QString::fromLatin1(source.patterns) + u')';
  };
  if (filters.empty()) return entry(gui::FileFilterKind::all_files);
  QStringList entries;
  // The caller's order is kept, and Qt starts with the first entry selected: png_files and
  // all_files in English give "PNG files (*.png);;All Files (*)".
  for (const gui::FileFilterKind kind : filters) entries.append(entry(kind));
  return entries.join(QStringLiteral(";;"));
}

std::string normalize_default_suffix(const char16_t* suffix) {
  // Trimming comes before the dots are counted, since a leading blank would end the count at zero.
  QString text = from_wide(suffix).trimmed();
  qsizetype dots = 0;
  while (dots < text.size() && text.at(dots) == u'.') ++dots;
  // Dots further in are kept, so ".tar.gz" gives "tar.gz"; a text of dots alone gives "", which
  // means no default suffix.
  return to_utf8(text.mid(dots));
}

std::string complete_save_path(const std::string& path, const std::string& suffix,
                               const std::string& default_name) {
  // An empty path stays empty, and back() below needs at least one character.
  if (path.empty()) return path;
  std::string result = path;
  if (result.back() == '/') {
    std::string name = to_utf8(to_qstring(default_name).trimmed());
    if (name.empty()) name = "untitled";
    result += name;
  }
  if (!suffix.empty()) {
    // Only the part after the last slash is searched, so a dot in a folder name does not pass for
    // a suffix: "/a.b/photo" with "png" becomes "/a.b/photo.png". A suffix already in the name
    // wins, and "photo.jpg" stays as it is.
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
  // An unknown handle gives a null parent, and the dialog then opens without one.
  // DontResolveSymlinks keeps a chosen link as its own path instead of its target's.
  const QString answer = QFileDialog::getExistingDirectory(
      find_native_widget(parent), shown_title(title), to_qstring(initial_folder),
      QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
  if (!answer.isEmpty()) folder = to_utf8(answer);
  return !folder.empty();
}

bool choose_open_file(NativeWindowHandle parent, const char16_t* title, const gui::FileFilters& filters,
                      std::string& path) {
  path.clear();
  if (qt_application() == nullptr) return false;
  // The empty QString leaves the starting folder to Qt. An empty answer means the user cancelled.
  const QString answer = QFileDialog::getOpenFileName(find_native_widget(parent), shown_title(title), QString(),
                                                      shown_filters(filters));
  if (!answer.isEmpty()) path = to_utf8(answer);
  return !path.empty();
}

bool choose_open_files(NativeWindowHandle parent, const char16_t* title, const gui::FileFilters& filters,
                       std::vector<std::string>& paths) {
  paths.clear();
  if (qt_application() == nullptr) return false;
  const QStringList answers = QFileDialog::getOpenFileNames(find_native_widget(parent), shown_title(title), QString(),
                                                            shown_filters(filters));
  for (const QString& answer : answers) {
    if (!answer.isEmpty()) paths.push_back(to_utf8(answer));
  }
  return !paths.empty();
}

bool choose_save_file(NativeWindowHandle parent, const char16_t* title, const gui::FileFilters& filters,
                      const char16_t* default_suffix, const char16_t* default_name, std::string& path) {
  path.clear();
  if (qt_application() == nullptr) return false;
  QFileDialog dialog(find_native_widget(parent), shown_title(title), QString(), QString());
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilter(shown_filters(filters));
  const std::string suffix = normalize_default_suffix(default_suffix);
  // Qt may add this suffix to a typed name itself; complete_save_path() then finds it in place and
  // adds nothing.
  if (!suffix.empty()) dialog.setDefaultSuffix(to_qstring(suffix));
  const QString name = from_wide(default_name);
  if (!name.isEmpty()) dialog.selectFile(name);
  if (dialog.exec() != QDialog::Accepted) return false;
  const QStringList selected = dialog.selectedFiles();
  if (selected.isEmpty()) return false;
  // The default name goes in untrimmed, as complete_save_path() trims it, and it matters only when
  // the answer ends in a slash.
  path = complete_save_path(to_utf8(selected.first()), suffix, to_utf8(name));
  return !path.empty();
}

}  // namespace qor::qtui
