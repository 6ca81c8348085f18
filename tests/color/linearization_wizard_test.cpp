/*
 * These tests take a calibration session from start to commit and check its step number, flags and
 * settings records after each call. Printing the draft gives step 1, accepting its correction 2,
 * printing the final 3 and committing 4. Accepted settings become the working settings, the final
 * print keeps a snapshot of them, and commit copies them to the caller's record only while
 * can_commit holds.
 */
#include "color/linearization_wizard.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace qor {
namespace {

// Both properties are checked at compile time, so a change that makes sessions copyable or lets
// their move constructor throw stops the build.
static_assert(!std::is_copy_constructible_v<LinearizationWizardSession>);
static_assert(std::is_nothrow_move_constructible_v<LinearizationWizardSession>);

// Neutral means limit 255, gamma 1 and no table. Whole curves are compared over all channels, so a
// leftover table or an untouched extra channel fails.
bool all_neutral(const RipSettings& settings) {
  for (const ChannelCurve& c : settings.channel_curves) {
    if (!(c == ChannelCurve{255.0f, 1.0f, {}})) return false;
  }
  return true;
}

RipSettings operator_settings() {
  RipSettings s;  // defaults already shape C, M, Y and K
  // Shaping a channel beyond the first five makes a reset that covers only those visible.
  s.channel_curves[5] = {200.0f, 1.7f, std::vector<float>(256, 9.0f)};
  s.ui_language = "ru";
  return s;
}

// The limit works as a label: 200, 180 and 190 tell the accepted records apart in the tests below.
RipSettings with_limit(float limit) {
  RipSettings s;
  for (ChannelCurve& c : s.channel_curves) c.limit = limit;
  return s;
}

TEST(LinearizationWizard, StartNeutralisesTheCurvesOfBothPrintRecords) {
  JobSettings job;
  job.sheet_width_in = 31.0f;
  const RipSettings current = operator_settings();
  const LinearizationWizardSession s = start_linearization_wizard_session(current, job);
  EXPECT_EQ(s.step, 0);
  // The operator's own curves stay in the initial record, while the two records used for printing
  // are made neutral.
  EXPECT_EQ(s.initial_settings, current);
  EXPECT_FLOAT_EQ(s.job_settings.sheet_width_in, 31.0f);
  EXPECT_TRUE(all_neutral(s.draft_print_settings));
  EXPECT_TRUE(all_neutral(s.working_settings));
  EXPECT_EQ(s.draft_print_settings.ui_language, "ru");  // only the curves change
  EXPECT_TRUE(s.draft_output_files.empty());
  EXPECT_FALSE(s.draft_accepted || s.final_accepted || s.final_printed || s.committed || s.can_commit());

  // A default-constructed session keeps the default curves; only the start function neutralises
  // them.
  const LinearizationWizardSession blank;
  EXPECT_EQ(blank.step, 0);
  EXPECT_EQ(blank.working_settings, RipSettings{});
}

TEST(LinearizationWizard, StepsCommitOnlyAfterBothCorrections) {
  LinearizationWizardSession s = start_linearization_wizard_session(operator_settings(), JobSettings{});
  s.set_draft_print_files({"/out/a_wiz_draft.prn"});
  EXPECT_EQ(s.step, 1);
  EXPECT_EQ(s.draft_output_files, (std::vector<std::string>{"/out/a_wiz_draft.prn"}));
  s.accept_draft_settings(with_limit(200));
  EXPECT_EQ(s.step, 2);
  EXPECT_TRUE(s.draft_accepted);
  s.set_final_print_files({"/out/a_wiz_final.prn"});
  EXPECT_EQ(s.step, 3);
  EXPECT_TRUE(s.final_printed);
  // The snapshot is taken when the final files are set, so it holds the settings accepted from the
  // draft.
  EXPECT_EQ(s.final_print_settings, with_limit(200));

  // Without the final correction nothing is committed, and the record given stays.
  RipSettings target = operator_settings();
  EXPECT_FALSE(s.can_commit());
  // Commit returns the record it was given, even when it refuses to change it.
  EXPECT_EQ(&s.commit(target), &target);
  EXPECT_EQ(target, operator_settings());
  EXPECT_EQ(s.step, 3);
  EXPECT_FALSE(s.committed);

  s.accept_final_settings(with_limit(180));
  // Accepting the final correction opens the way to commit but does not advance the step.
  EXPECT_EQ(s.step, 3);
  EXPECT_TRUE(s.can_commit());
  s.commit(target);
  EXPECT_EQ(target, with_limit(180));
  EXPECT_EQ(s.step, 4);
  EXPECT_TRUE(s.committed);
  // A second commit has no effect: the new record keeps the operator's curves although the session
  // holds accepted ones.
  RipSettings again = operator_settings();
  s.commit(again);
  EXPECT_EQ(again, operator_settings());
  EXPECT_EQ(s.step, 4);
}

TEST(LinearizationWizard, NewDraftAfterTheFinalPrintGoesBackToIt) {
  LinearizationWizardSession s = start_linearization_wizard_session(RipSettings{}, JobSettings{});
  // No draft files were set before this call, so the step goes straight from 0 to 2.
  s.accept_draft_settings(with_limit(200));
  s.set_final_print_files({"/out/f.prn"});
  s.accept_final_settings(with_limit(180));
  s.accept_draft_settings(with_limit(190));
  EXPECT_EQ(s.step, 2);
  EXPECT_FALSE(s.final_printed);
  // The old acceptance flag survives the new draft, so the flag alone must not allow a commit; the
  // final print has to be made again.
  EXPECT_TRUE(s.final_accepted);
  EXPECT_FALSE(s.can_commit());
  EXPECT_EQ(s.working_settings, with_limit(190));
  EXPECT_EQ(s.final_print_settings, with_limit(200));  // the snapshot of the earlier print
}

TEST(LinearizationWizard, MoveTakesFilesAndKeepsStepAndFlags) {
  LinearizationWizardSession s = start_linearization_wizard_session(operator_settings(), JobSettings{});
  s.draft_source_files = {"/charts/c.tif"};
  s.final_source_files = {"/charts/c2.tif"};
  s.set_draft_print_files({"/out/d.prn"});
  s.accept_draft_settings(with_limit(200));
  // Two files here against one in the draft list, so a mix-up of the lists would change the count
  // checked after the move.
  s.set_final_print_files({"/out/f.prn", "/out/f2.prn"});

  LinearizationWizardSession moved(std::move(s));
  EXPECT_EQ(moved.step, 3);
  EXPECT_TRUE(moved.draft_accepted && moved.final_printed);
  EXPECT_EQ(moved.final_output_files.size(), 2u);
  EXPECT_EQ(moved.draft_source_files, (std::vector<std::string>{"/charts/c.tif"}));
  EXPECT_EQ(moved.initial_settings, operator_settings());
  // The source is read after the move because its four file lists have to be empty, leaving the
  // files with the new session only.
  for (const auto* list : {&s.draft_source_files, &s.final_source_files, &s.draft_output_files,
                           &s.final_output_files}) {
    EXPECT_TRUE(list->empty());
  }

  // Move assignment has to follow the same rules as move construction, so the session is passed on
  // once more.
  LinearizationWizardSession assigned;
  assigned = std::move(moved);
  EXPECT_EQ(assigned.step, 3);
  EXPECT_EQ(assigned.final_output_files.size(), 2u);
  EXPECT_EQ(assigned.working_settings, with_limit(200));
  EXPECT_TRUE(moved.final_output_files.empty());
  EXPECT_TRUE(moved.draft_source_files.empty());
}

}  // namespace
}  // namespace qor
