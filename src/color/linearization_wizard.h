#pragma once

// The state the four-step linearization wizard carries: draft print with
// neutral curves, draft analysis, final print with the draft correction,
// final analysis. The corrections reach the caller's settings only through
// commit, and only once both were accepted. Moved, never copied.

#include "settings/job_settings.h"
#include "settings/rip_settings.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qor {

struct LinearizationWizardSession {
  LinearizationWizardSession() = default;
  LinearizationWizardSession(const LinearizationWizardSession&) = delete;
  LinearizationWizardSession& operator=(const LinearizationWizardSession&) = delete;
  // The source keeps its step and flags but no file lists.
  LinearizationWizardSession(LinearizationWizardSession&& other) noexcept;
  LinearizationWizardSession& operator=(LinearizationWizardSession&& other) noexcept;
  ~LinearizationWizardSession() = default;

  std::int32_t step = 0;  // 0 draft print, 1 draft analyse, 2 final print, 3 final analyse, 4 committed
  RipSettings initial_settings;
  JobSettings job_settings;
  RipSettings draft_print_settings;  // the initial settings with every curve neutral
  RipSettings working_settings;      // carries the corrections accepted so far
  std::vector<std::string> draft_source_files;
  std::vector<std::string> final_source_files;
  std::vector<std::string> draft_output_files;
  std::vector<std::string> final_output_files;
  RipSettings final_print_settings;  // working_settings as the final charts were printed
  bool final_printed = false;        // since the last draft acceptance
  bool draft_accepted = false;
  bool final_accepted = false;
  bool committed = false;

  void set_draft_print_files(std::vector<std::string> files);
  // A new draft correction invalidates a final print made before it.
  void accept_draft_settings(const RipSettings& settings);
  void set_final_print_files(std::vector<std::string> files);
  void accept_final_settings(const RipSettings& settings);
  // At the final analysis with both corrections accepted.
  bool can_commit() const;
  // Copies the working settings into `target` when can_commit; otherwise
  // neither the state nor `target` changes.
  RipSettings& commit(RipSettings& target);
};

LinearizationWizardSession start_linearization_wizard_session(const RipSettings& current, const JobSettings& job);

}  // namespace qor
