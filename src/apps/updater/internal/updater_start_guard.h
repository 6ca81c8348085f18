#pragma once

// What a start without arguments does: an archive copy asks to migrate (18),
// otherwise the main program beside the updater is opened on its update
// status (0), and anything else is an error box (2).

namespace qor::updater {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 2;
inline constexpr int kExitArchiveMigration = 18;

int updater_start_guard();

}  // namespace qor::updater
