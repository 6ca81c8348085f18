/*
 * Picks the folder in which a measurement open dialog starts and stores the last one used. The
 * draft and final forms differ only in their settings key and share one pair of functions, so the
 * two panels remember their folders independently.
 */
#include "gui/qtui/linearization/measurement_folder.h"

#include "gui/common/dialog_helpers.h"
#include "gui/common/file_dialogs.h"
#include "gui/qtui/main_window/main_window.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <memory>

namespace qor::qtui {
namespace {

// The location is set before the object is constructed, since a QSettings object that already
// exists does not follow a later path change.
std::unique_ptr<QSettings> window_state_store() {
  point_window_settings_into_config_root();
  return std::make_unique<QSettings>(QStringLiteral("ZELVO"), QStringLiteral("ZELVO"));
}

}  // namespace

QString initial_measurement_folder(const char* key, const QString& current_path) {
  if (!current_path.isEmpty()) {
    const QFileInfo current(current_path);
    // A file that no longer exists is passed over, even when its folder is still there.
    if (current.exists()) return current.absolutePath();
  }
  const QString remembered = window_state_store()->value(QString::fromLatin1(key)).toString();
  // The stored folder may have been deleted or its drive removed since, so it is checked again
  // before use.
  if (!remembered.isEmpty() && QDir(remembered).exists()) return remembered;
  return QDir::homePath();
}

void remember_measurement_folder(const char* key, const QString& path) {
  const QFileInfo file(path);
  if (path.isEmpty() || !file.exists()) return;
  // The temporary store is destroyed at the end of this statement, and that writes the value out.
  window_state_store()->setValue(QString::fromLatin1(key), file.absolutePath());
}

QString initial_measurement_dir(const QString& current_path) {
  return initial_measurement_folder(kDraftMeasurementDirKey, current_path);
}
void remember_measurement_dir(const QString& path) { remember_measurement_folder(kDraftMeasurementDirKey, path); }
QString initial_final_measurement_dir(const QString& current_path) {
  return initial_measurement_folder(kFinalMeasurementDirKey, current_path);
}
void remember_final_measurement_dir(const QString& path) {
  remember_measurement_folder(kFinalMeasurementDirKey, path);
}

QString measurement_file_filters(UiLanguage language) {
  return file_dialog_filters({gui::FileFilterKind::measurement_files, gui::FileFilterKind::xrite_linearization,
                              gui::FileFilterKind::colorant_cgats, gui::FileFilterKind::all_files},
                             language);
}

}  // namespace qor::qtui
