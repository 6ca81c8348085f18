#pragma once

// The folder the open dialogs of the linearization panels start in: the
// current file's, else the one remembered in the window-state store
// (QSettings "ZELVO"/"ZELVO") under the panel's key, else the home folder.

#include "gui/text/ui_language.h"

#include <QString>

namespace qor::qtui {

inline constexpr char kDraftMeasurementDirKey[] = "draftLinearization/lastMeasurementDir";
inline constexpr char kFinalMeasurementDirKey[] = "linearization/lastMeasurementDir";

QString initial_measurement_folder(const char* key, const QString& current_path);
// Remembers the folder of an existing file; anything else is ignored.
void remember_measurement_folder(const char* key, const QString& path);

// The draft panel's and the final panel's forms of the two.
QString initial_measurement_dir(const QString& current_path);
void remember_measurement_dir(const QString& path);
QString initial_final_measurement_dir(const QString& current_path);
void remember_final_measurement_dir(const QString& path);

// The filter list of both panels' open dialogs, each description worded in
// `language`.
QString measurement_file_filters(UiLanguage language);

}  // namespace qor::qtui
