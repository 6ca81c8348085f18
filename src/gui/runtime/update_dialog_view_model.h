#pragma once

// What the Update dialog shows, in the order of its rows. Built by the
// update client from the running build and the last check; the dialog only
// displays it and redraws from a fresh copy after every action.

#include <string>

namespace qor::gui::runtime {

struct UpdateDialogViewModel {
  std::string server;  // service origin, with " (fallback: <mirror>)" when a mirror exists
  std::string current_version;
  std::string current_build;
  std::string latest_version;
  std::string latest_build;
  std::string policy;
  std::string details;
  std::string release_notes;
  bool update_available = false;  // the release-notes area is shown
  bool can_update_now = false;    // "Update now" is enabled
};

}  // namespace qor::gui::runtime
