#pragma once

// The operator's texts about the state of updates: the version and build
// line, the status sentence and the policy line of a guard, the details
// block of the update dialog and its whole view model. Every text comes from
// the UI text catalogue in the given language.

#include "core/build_info.h"
#include "gui/runtime/update_dialog_view_model.h"
#include "gui/text/ui_language.h"
#include "update/net/update_trust.h"
#include "update/update_manager.h"

#include <optional>
#include <string>

namespace qor::gui::runtime {

// "<version> (build <build id>)", "<unknown>" and "<none>" standing in for
// an empty version and build id.
std::string version_build_text(const std::string& version, const std::string& build_id, qtui::UiLanguage language);

// The status sentence and the policy line of the guard's state (a newer
// build of the same version has sentences of its own).
std::string update_guard_status_text(const UpdateGuardResult& guard, qtui::UiLanguage language);
std::string update_availability_text(const UpdateGuardResult& guard, qtui::UiLanguage language);

// The dialog's details, lines joined with "\r\n": the running build, and
// with a guard the latest build, policy, status and what the check says of
// the package; without one "Last check: not started.".
std::string build_whats_new_text(const BuildInfo& build, const std::optional<UpdateGuardResult>& guard,
                                 qtui::UiLanguage language);

// What the update dialog shows for the manager's state. The caller holds the
// lock that guards the manager.
UpdateDialogViewModel make_update_dialog_view_model(const UpdateManager& manager, const net::UpdateTrust& trust,
                                                    qtui::UiLanguage language);

}  // namespace qor::gui::runtime
