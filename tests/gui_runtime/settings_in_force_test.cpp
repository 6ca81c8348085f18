// The settings in force: what is taken from the RIP settings follows them
// when they are replaced or the preview background is chosen, and not when a
// field is edited by hand; a broken settings file is told of once per problem,
// each file on its own.

#include "gui/runtime/settings_in_force.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qor::gui::runtime {
namespace {

TEST(SettingsInForce, WhatIsTakenFromTheRipSettingsFollowsThem) {
  struct Case {
    const char* nesting_mode;
    PreviewBackgroundMode background;
    std::uint32_t rgb;
    const char* nest_mode_taken;
    const char* background_taken;
    std::uint32_t rgb_taken;
  };
  const std::vector<Case> cases{
      {"vector", PreviewBackgroundMode::solid, 0xAB223344u, "vector", "solid", 0x223344u},
      {"Grouped", PreviewBackgroundMode::checkerboard, 0x00FFFFFFu, "vector_grouped", "checkerboard", 0xFFFFFFu},
      {"no such mode", PreviewBackgroundMode::solid, 0, "box", "solid", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nesting_mode);
    SettingsInForce settings;
    settings.note_rip_settings_defaults_unchosen("/config/settings.json");
    RipSettings chosen;
    chosen.default_nesting_mode = c.nesting_mode;
    chosen.image_processing.preview_background_mode = c.background;
    chosen.image_processing.preview_background_color_rgb = c.rgb;
    chosen.image_processing.halftone_cell_px = 0.5f;  // below the least cell
    settings.replace_rip_settings(chosen);

    EXPECT_EQ(settings.rip_settings(), chosen);
    EXPECT_EQ(settings.image_processing(), normalize_image_processing_settings(chosen.image_processing));
    EXPECT_NE(settings.image_processing().halftone_cell_px, 0.5f);
    EXPECT_EQ(settings.default_nest_mode(), c.nest_mode_taken);
    EXPECT_EQ(settings.preview_background(), c.background_taken);
    EXPECT_EQ(settings.preview_background_color(), c.rgb_taken);
    EXPECT_EQ(settings.rip_settings_defaults_unchosen(), "");

    // A field edited by hand takes nothing else along.
    settings.update_rip_settings([&](RipSettings& s) {
      s.image_processing.preview_background_mode = PreviewBackgroundMode::checkerboard;
      s.default_nesting_mode = "box";
    });
    EXPECT_EQ(settings.preview_background(), c.background_taken);
    EXPECT_EQ(settings.default_nest_mode(), c.nest_mode_taken);
  }
}

TEST(SettingsInForce, TheChosenPreviewBackgroundReachesTheSettingsThatAreSaved) {
  SettingsInForce settings;
  RipSettings chosen;
  chosen.display_units = "mm";
  chosen.image_processing.halftone_cell_px = 0.5f;
  settings.replace_rip_settings(chosen);

  settings.set_preview_background(true, 0xFF00FF10u);
  EXPECT_EQ(settings.preview_background(), "solid");
  EXPECT_EQ(settings.preview_background_color(), 0x00FF10u);
  EXPECT_EQ(settings.image_processing().preview_background_mode, PreviewBackgroundMode::solid);
  EXPECT_EQ(settings.image_processing().preview_background_color_rgb, 0x00FF10u);
  // The RIP settings carry the normalized image processing from then on.
  EXPECT_EQ(settings.rip_settings().image_processing, settings.image_processing());
  EXPECT_EQ(settings.rip_settings().display_units, "mm");

  settings.set_preview_background(false, 0x123456u);
  EXPECT_EQ(settings.preview_background(), "checkerboard");
  EXPECT_EQ(settings.rip_settings().image_processing.preview_background_mode, PreviewBackgroundMode::checkerboard);
  EXPECT_EQ(settings.rip_settings().image_processing.preview_background_color_rgb, 0x123456u);
}

TEST(SettingsInForce, AFileProblemIsToldOfOncePerProblemAndFile) {
  using File = SettingsInForce::SettingsFile;
  struct Step {
    File file;
    std::uint64_t serial;
    bool told;
  };
  const std::vector<Step> steps{
      {File::rip, 0, false},       // the file is usable
      {File::rip, 4, true},        // a new problem
      {File::rip, 4, false},       // the same one, on the next poll
      {File::hotfolder, 4, true},  // another file's problem of the same serial
      {File::job, 4, true},
      {File::job, 0, false},
      {File::job, 4, false},       // a usable file in between forgets nothing
      {File::rip, 7, true},        // the file broke again
      {File::rip, 4, true},        // and the earlier problem is new again
  };
  SettingsInForce settings;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(settings.note_file_problem(steps[i].file, steps[i].serial), steps[i].told);
  }
  EXPECT_EQ(settings.rip_settings_problem_seen(), 4u);
  EXPECT_EQ(settings.hotfolder_settings_problem_seen(), 4u);
  EXPECT_EQ(settings.job_settings_problem_seen(), 4u);
}

}  // namespace
}  // namespace qor::gui::runtime
