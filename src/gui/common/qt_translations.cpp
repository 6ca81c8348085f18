/*
 * Keeps at most one Qt base translator installed on the application and remembers the language
 * last asked for. A request is recorded first and then mapped to a file name; that name decides
 * whether the present translator stays, is replaced or is merely taken away. The record is atomic,
 * the translator pointer is not.
 */
#include "gui/common/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QPointer>
#include <QTranslator>

#include <atomic>

namespace qor::qtui {
namespace {

std::atomic<int> chosen_language{static_cast<int>(UiLanguage::english)};

}  // namespace

QString qt_translation_name(UiLanguage language) {
  switch (ui_language_resolve(language)) {
    case UiLanguage::russian: return QStringLiteral("qtbase_ru");
    case UiLanguage::french: return QStringLiteral("qtbase_fr");
    case UiLanguage::spanish: return QStringLiteral("qtbase_es");
    case UiLanguage::chinese: return QStringLiteral("qtbase_zh_CN");
    default: return {};
  }
}

bool use_qt_translations(UiLanguage language) {
  // Recorded before the application check, so the choice is kept even when nothing can be
  // installed.
  chosen_language.store(static_cast<int>(language));
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return false;
  // A child of the application it is installed on, so it goes with it; its
  // object name is the file it holds.
  static QPointer<QTranslator> installed;
  const QString name = qt_translation_name(language);
  // Deleting the application deletes its translator and leaves the QPointer null, so a later
  // application gets a fresh one.
  if (installed != nullptr && installed->parent() == app && installed->objectName() == name) return true;
  if (installed != nullptr) {
    QCoreApplication::removeTranslator(installed);
    delete installed;
  }
  if (name.isEmpty()) return false;
  auto* translator = new QTranslator(app);
  if (!translator->load(name, QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return false;
  }
  translator->setObjectName(name);
  QCoreApplication::installTranslator(translator);
  installed = translator;
  return true;
}

UiLanguage qt_translations_language() { return sanitize_ui_language(chosen_language.load()); }

}  // namespace qor::qtui
