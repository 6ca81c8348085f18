/*
 * Holds the wizard's progress and keeps corrections away from the caller's settings until commit.
 * A session starts with neutral curves; then draft files, draft acceptance, final files and final
 * acceptance follow, with `step` going 1, 2, 3 and staying at 3 for the last. The setters do not
 * check the current step, so the caller must keep that order; only commit tests the state.
 */
#include "color/linearization_wizard.h"

#include "color/channel_curves.h"

#include <utility>

namespace qor {

// The members get their defaults first, then the assignment moves everything. That assignment
// names each field by hand, so a new field must be added there or it is lost in a move.
LinearizationWizardSession::LinearizationWizardSession(LinearizationWizardSession&& other) noexcept {
  *this = std::move(other);
}

LinearizationWizardSession& LinearizationWizardSession::operator=(LinearizationWizardSession&& other) noexcept {
  // Without this, moving a session onto itself would clear its own file lists below.
  if (this == &other) return *this;
  step = other.step;
  initial_settings = std::move(other.initial_settings);
  job_settings = std::move(other.job_settings);
  draft_print_settings = std::move(other.draft_print_settings);
  working_settings = std::move(other.working_settings);
  final_print_settings = std::move(other.final_print_settings);
  draft_source_files = std::move(other.draft_source_files);
  final_source_files = std::move(other.final_source_files);
  draft_output_files = std::move(other.draft_output_files);
  final_output_files = std::move(other.final_output_files);
  // A moved-from vector is only "valid but unspecified"; the source must not
  // keep naming files it no longer owns.
  other.draft_source_files.clear();
  other.final_source_files.clear();
  other.draft_output_files.clear();
  other.final_output_files.clear();
  final_printed = other.final_printed;
  draft_accepted = other.draft_accepted;
  final_accepted = other.final_accepted;
  committed = other.committed;
  return *this;
}

void LinearizationWizardSession::set_draft_print_files(std::vector<std::string> files) {
  draft_output_files = std::move(files);
  step = 1;
}

void LinearizationWizardSession::accept_draft_settings(const RipSettings& settings) {
  working_settings = settings;
  final_printed = false;
  draft_accepted = true;
  // Going back to step 2 also blocks commit until final print files are set again.
  step = 2;
}

void LinearizationWizardSession::set_final_print_files(std::vector<std::string> files) {
  final_output_files = std::move(files);
  // Copied now because accept_final_settings later overwrites working_settings, and the curves
  // that printed the charts would be gone.
  final_print_settings = working_settings;
  final_printed = true;
  step = 3;
}

void LinearizationWizardSession::accept_final_settings(const RipSettings& settings) {
  working_settings = settings;
  final_accepted = true;
}

bool LinearizationWizardSession::can_commit() const { return step == 3 && draft_accepted && final_accepted; }

RipSettings& LinearizationWizardSession::commit(RipSettings& target) {
  // After a commit the step is 4, so a second call changes nothing.
  if (!can_commit()) return target;
  target = working_settings;
  committed = true;
  step = 4;
  return target;
}

LinearizationWizardSession start_linearization_wizard_session(const RipSettings& current, const JobSettings& job) {
  LinearizationWizardSession session;
  session.initial_settings = current;
  session.job_settings = job;
  session.draft_print_settings = current;
  // Only the draft copy is made neutral; initial_settings keeps the curves as they were.
  reset_channel_curves(session.draft_print_settings.channel_curves);
  session.working_settings = session.draft_print_settings;
  return session;
}

}  // namespace qor
