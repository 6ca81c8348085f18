// The Default Job Settings command and the per-row override command: the
// lengths in the operator's unit, the validations, the overrides kept in the
// runtime, the white-limit note and the mapping of extra profile channels.

#include "gui/runtime/workspace/preparation_list.h"
#include "gui/runtime/workspace/row_stores.h"
#include "gui_qtui_dialogs/dialog_fixture.h"

#include "gui/qtui/dialogs/job_settings_dialog.h"
#include "gui/runtime/settings_dialog_calls.h"
#include "support/icc_fixtures.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

namespace qor::test {
namespace {

const QString kDefaultTitle = "Default Job Settings";

// Loads the settings before changing them, so the other stored values survive. The ASSERT is
// allowed because the function returns void, but it leaves only this helper, not the calling test.
void use_units(const std::string& units) {
  RipSettings settings = load_rip_settings();
  settings.display_units = units;
  ASSERT_TRUE(save_rip_settings(settings));
}

// Matches the start of the text only, since what follows it, such as a percentage or a channel
// list, is what the tests want to read. The first match wins; a miss is recorded as a test failure
// here, with the text that was looked for.
QLabel* label_starting(QWidget* dialog, const QString& start) {
  for (auto* label : dialog->findChildren<QLabel*>()) {
    if (label->text().startsWith(start)) return label;
  }
  ADD_FAILURE() << "no label " << start.toStdString();
  return nullptr;
}

// The margin boxes sit under (or over) their caption in a cell of their own.
QDoubleSpinBox* margin_box(QWidget* dialog, const QString& caption) {
  for (auto* label : dialog->findChildren<QLabel*>()) {
    // The search goes no further than the caption's direct parent. That finds the right box only
    // while each caption and its box share a cell widget: with all captions under one parent,
    // findChild would return the same box for each of them.
    if (label->text() == caption) return label->parentWidget()->findChild<QDoubleSpinBox*>();
  }
  ADD_FAILURE() << "no margin " << caption.toStdString();
  return nullptr;
}

class JobSettingsTest : public DialogTest {
 protected:
  // The steps are used in the order in which windows open, so a test lists a step for each dialog
  // and message box it expects, including a dialog that comes back to the front after a box is
  // closed.
  qtui::CommandResult run_default(gui::runtime::RuntimeAreas& areas, std::vector<ModalStep> steps) {
    return run_with_steps(std::move(steps), [&] { return show_default_job_settings_with_result(areas, {}); });
  }
  // For the cases in which the row's override dialog opens. Rows that are refused before any
  // window appears are tested by calling the command directly.
  qtui::CommandResult run_row(gui::runtime::RuntimeAreas& areas, const std::string& row,
                              std::vector<ModalStep> steps) {
    return run_with_steps(std::move(steps), [&] { return show_job_settings_for_row_with_result(areas, row, {}); });
  }
};

TEST_F(JobSettingsTest, InMillimetresTypedLengthsAreWholeMillimetresAndUntouchedOnesKeepTheirInches) {
  use_units("mm");
  ASSERT_TRUE(save_job_settings(JobSettings{}));
  auto service = make_service();
  QString gap_text;
  RgbImage shot;
  const auto result = run_default(*service, {on_window(kDefaultTitle, [&](QWidget* dialog) {
                                    auto* gap = field_after_label<QDoubleSpinBox>(dialog, "Nest gap:");
                                    // The text is read before typing, so it shows how the stored
                                    // inches are rounded for display.
                                    gap_text = gap->text();
                                    // The box already reads 13 mm, yet typing 13 must count as an
                                    // entry: the gap is then exactly 13 mm, saved as 13 / 25.4 =
                                    // 0.5118 in.
                                    type_into(gap, "13");
                                    auto* mode = field_after_label<QComboBox>(dialog, "Choke mode:");
                                    mode->setCurrentIndex(mode->findText("Adaptive"));
                                    type_into(field_after_label<QSpinBox>(dialog, "Min width (dots):"), "20");
                                    shot = grab_widget(*dialog, "job_settings_default");
                                    click_ok(dialog);
                                  })});
  EXPECT_EQ(gap_text, "13 mm");
  EXPECT_FALSE(is_single_colour(shot));
  EXPECT_EQ(result.status, 0) << result.message;
  EXPECT_EQ(result.key, "product_gui_runtime.default_job_settings");
  EXPECT_EQ(result.message, "Default job settings saved.");
  const JobSettings saved = load_job_settings(load_rip_settings());
  EXPECT_FLOAT_EQ(saved.nesting_gap_in, static_cast<float>(13 / 25.4));
  // 23 in is 584.2 mm, shown as 584. Turning the shown number back would give 584 / 25.4 = 22.992
  // in, so an untouched box must hand back the stored inches and not its own value. The comparison
  // is exact to catch that drift.
  EXPECT_EQ(saved.sheet_width_in, 23.0f);  // shown as 584 mm, stored exactly as before
  EXPECT_EQ(saved.max_length_in, 120.0f);
  // The 20 typed above comes back as 16: a width that is too large is cut down, and OK still
  // succeeds.
  EXPECT_EQ(saved.white_choke_adaptive_min_width_dots, 16);
}

TEST_F(JobSettingsTest, MarginsMustLeaveSomeSheetWidth) {
  JobSettings stored;
  stored.sheet_width_in = 10.0f;
  ASSERT_TRUE(save_job_settings(stored));
  auto service = make_service();
  std::string warning;
  const auto result = run_default(
      *service, {on_window(kDefaultTitle,
                           [&](QWidget* dialog) {
                             // 5 + 5 equals the sheet width of 10, and the sum has to be strictly
                             // less, so this OK is refused and the dialog stays open behind the
                             // warning. In the last step 5 + 4.9 = 9.9 leaves 0.1 in and passes.
                             // Only the right margin is typed again there, so the saved left
                             // margin of 5 also shows that the refusal kept the entries.
                             type_into(margin_box(dialog, "Left margin"), "5");
                             type_into(margin_box(dialog, "Right margin"), "5");
                             click_ok(dialog);
                           }),
                 on_window(kDefaultTitle, [&](QWidget* box) { warning = read_and_close(box); }, true),
                 on_window(kDefaultTitle, [&](QWidget* dialog) {
                   type_into(margin_box(dialog, "Right margin"), "4.9");
                   click_ok(dialog);
                 })});
  EXPECT_EQ(warning, "Left + right margins must be less than sheet width.");
  ASSERT_EQ(result.status, 0) << result.message;
  const JobSettings saved = load_job_settings(load_rip_settings());
  EXPECT_FLOAT_EQ(saved.sheet_margin_left_in, 5.0f);
  EXPECT_FLOAT_EQ(saved.sheet_margin_right_in, 4.9f);
}

TEST_F(JobSettingsTest, CancelAndAFailedSaveLeaveTheFilesAlone) {
  ASSERT_TRUE(save_job_settings(JobSettings{}));
  // Comparing the raw bytes is stricter than comparing loaded settings: it also notices a file
  // that was written again with the same values in another form.
  const auto before = bytes_of(job_path());
  auto service = make_service();
  auto result = run_default(*service, {on_window(kDefaultTitle, [&](QWidget* dialog) {
                              // A value is changed before Cancel, so there is something that could
                              // wrongly reach the file.
                              type_into(field_after_label<QDoubleSpinBox>(dialog, "Nest gap:"), "2");
                              click_cancel(dialog);
                            })});
  EXPECT_EQ(result.status, 5);
  EXPECT_EQ(result.key, "product_gui_runtime.default_job_cancelled");
  EXPECT_EQ(bytes_of(job_path()), before);

  block_file(job_path());
  // Nothing is edited here and the save is still attempted, since the blocked file turns a plain
  // OK into a failure with status 3.
  result = run_default(*service, {on_window(kDefaultTitle, [&](QWidget* dialog) { click_ok(dialog); })});
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.key, "product_gui_runtime.default_job_save_failed");
  EXPECT_EQ(result.message, "Default job settings could not be saved.");
  // The same service went through the cancel and the failed save, and one notice is expected in
  // total. The failure has to be reported to the operator, not just returned.
  EXPECT_EQ(notices_titled(*service, "Runtime command unavailable"), 1);
}

TEST_F(JobSettingsTest, ARowOverrideLivesInTheRuntimeAndNeverOnDisk) {
  ASSERT_TRUE(save_job_settings(JobSettings{}));
  const auto before = bytes_of(job_path());
  auto service = make_service();
  // Three kinds of row: a plain file, a nest, and a file inside that nest, tied to it by the id
  // "nest:2". The kind decides both whether an override is allowed and which title the dialog
  // carries.
  service->preparation().push(preparation_row("file:1", "file", {}, "logo.png"));
  service->preparation().push(preparation_row("nest:2", "nest", {}, "Nest"));
  service->preparation().push(preparation_row("nest_file:3", "nest_file", "nest:2", "inner.png"));

  // No steps are given, because the command must answer before any dialog opens. A file inside a
  // nest takes its settings from the nest, so it is refused, and an id that is not in the list
  // gets a key of its own.
  auto result = show_job_settings_for_row_with_result(*service, "nest_file:3", {});
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.key, "product_gui_runtime.job_settings_nested_file_unsupported");
  EXPECT_EQ(result.message, "Nested files use the nest job settings override.");
  result = show_job_settings_for_row_with_result(*service, "file:404", {});
  EXPECT_EQ(result.key, "product_gui_runtime.job_settings_target_missing");

  // Without an override the groups are off; OK keeps it that way.
  bool groups_enabled = true;
  result = run_row(*service, "file:1", {on_window("File Job Settings Override", [&](QWidget* dialog) {
                     groups_enabled = field_after_label<QDoubleSpinBox>(dialog, "Nest gap:")->isEnabled();
                     EXPECT_FALSE(child_with_text<QCheckBox>(dialog, "Use custom settings")->isChecked());
                     click_ok(dialog);
                   })});
  // The variable starts as true, the opposite of what is expected, so a step that did not run
  // would fail here.
  EXPECT_FALSE(groups_enabled);
  EXPECT_EQ(result.status, 0) << result.message;
  EXPECT_EQ(result.message, "Job settings override removed.");
  // OK without the tick counts as removing the override, even when there was none, and must not
  // leave an empty entry for the row.
  EXPECT_TRUE(service->row_stores().row_job_settings().empty());

  result = run_row(*service, "nest:2", {on_window("Nest Job Settings Override", [&](QWidget* dialog) {
                     child_with_text<QCheckBox>(dialog, "Use custom settings")->setChecked(true);
                     type_into(field_after_label<QDoubleSpinBox>(dialog, "Sheet width:"), "30");
                     click_ok(dialog);
                   })});
  EXPECT_EQ(result.message, "Job settings override applied.");
  ASSERT_EQ(service->row_stores().row_job_settings().count("nest:2"), 1u);
  // The stored width is reached through a dereference, as an override holds a value only for the
  // settings it changes. The ASSERT above comes first because at() throws for a row that has no
  // entry.
  EXPECT_FLOAT_EQ(*service->row_stores().row_job_settings().at("nest:2").sheet_width_in, 30.0f);
  // Ticked but unchanged: nothing differs, so nothing is stored.
  result = run_row(*service, "file:1", {on_window("File Job Settings Override", [&](QWidget* dialog) {
                     child_with_text<QCheckBox>(dialog, "Use custom settings")->setChecked(true);
                     click_ok(dialog);
                   })});
  EXPECT_EQ(result.message, "Job settings override removed.");
  EXPECT_EQ(service->row_stores().row_job_settings().count("file:1"), 0u);
  // One override was applied and two OKs ended in a removal since the bytes were taken, and the
  // job file is still the same: overrides live in the runtime's row stores only.
  EXPECT_EQ(bytes_of(job_path()), before);
}

TEST_F(JobSettingsTest, TheWhiteLimitNoteCountsTheColourChannels) {
  JobSettings stored;
  // K, C, M, Y, Spot1 and Spot2 are colour channels, six at 100 % each, which gives the 600 %. W
  // and Off take up slots but are not counted. The channel list still shows all eight slots in
  // their order, with Spot1 and Spot2 under their colour names.
  stored.output_channel_map = {OutputChannelCode::K, OutputChannelCode::C,     OutputChannelCode::M,
                               OutputChannelCode::Y, OutputChannelCode::W,     OutputChannelCode::Off,
                               OutputChannelCode::Spot1, OutputChannelCode::Spot2};
  ASSERT_TRUE(save_job_settings(stored));
  auto service = make_service();
  QString note, channels;
  run_default(*service, {on_window(kDefaultTitle, [&](QWidget* dialog) {
                note = label_starting(dialog, "Color 100%")->text();
                channels = label_starting(dialog, "Channels: ")->text();
                click_cancel(dialog);
              })});
  EXPECT_EQ(note, "Color 100%: channels 600 %");
  EXPECT_EQ(channels, "Channels: K / C / M / Y / W / Off / Orange / Green");
}

TEST_F(JobSettingsTest, TheProfileMapOffersOneRowPerExtraProfileChannelUpToFour) {
  const auto profiles = make_temp_dir("profiles");
  const auto six = (profiles / "six.icc").string();
  const auto twelve = (profiles / "twelve.icc").string();
  // The first profile names its channels, so the extra ones can be matched to the printer by name;
  // the second is written without names. Beyond CMYK they have 6 - 4 = 2 and 12 - 4 = 8 channels.
  write_output_profile(six, 6, {"Cyan", "Magenta", "Yellow", "Black", "Orange", "Violet"});
  write_output_profile(twelve, 12);
  JobSettings stored;
  stored.icc.enabled = true;
  stored.icc.output_profile = six;
  // Slots are counted from 1, with Off and white included: Spot1 stands in slot 6 and Violet in
  // slot 7. These are the channel numbers shown in the map's choices.
  stored.output_channel_map = {OutputChannelCode::K, OutputChannelCode::C,     OutputChannelCode::M,
                               OutputChannelCode::Y, OutputChannelCode::W,     OutputChannelCode::Spot1,
                               OutputChannelCode::Violet};
  ASSERT_TRUE(save_job_settings(stored));
  auto service = make_service();
  const QString map_title = "Map extra profile channels";
  std::vector<int> rows;
  std::vector<QString> preselected;
  // Runs once for each opening of the map and adds to the same two lists. The row counts of both
  // openings stay apart in rows, while the preselected texts follow one another.
  const auto count_rows = [&](QWidget* map) {
    int n = 0;
    for (auto* combo : map->findChildren<QComboBox*>()) {
      preselected.push_back(combo->currentText());
      ++n;
    }
    rows.push_back(n);
  };
  // The steps follow the windows as they come up: dialog, map, dialog, map, dialog. Each click on
  // the button opens the map on top of the dialog, and closing the map returns to the dialog,
  // which needs a step of its own to go on.
  const auto result = run_default(
      *service,
      {on_window(kDefaultTitle,
                 [&](QWidget* dialog) {
                   EXPECT_TRUE(child_with_text<QPushButton>(dialog, "Map extra profile channels...")->isEnabled());
                   QTest::mouseClick(child_with_text<QPushButton>(dialog, "Map extra profile channels..."), Qt::LeftButton);
                 }),
       on_window(map_title,
                 [&](QWidget* map) {
                   count_rows(map);
                   click_ok(map);
                 }),
       on_window(kDefaultTitle,
                 [&](QWidget* dialog) {
                   // The new path is only typed into the field, not saved. The four rows of the
                   // second map show that the button works from the field's current text and not
                   // from the stored profile.
                   field_after_label<QLineEdit>(dialog, "Output profile:")->setText(QString::fromStdString(twelve));
                   QTest::mouseClick(child_with_text<QPushButton>(dialog, "Map extra profile channels..."), Qt::LeftButton);
                 }),
       on_window(map_title,
                 [&](QWidget* map) {
                   count_rows(map);
                   click_ok(map);
                 }),
       on_window(kDefaultTitle, [&](QWidget* dialog) { click_ok(dialog); })});
  // Two extra channels give two rows; eight are cut to the limit of four.
  EXPECT_EQ(rows, (std::vector<int>{2, 4}));
  // Channel 5 is named "Orange" and the printer carries Orange (code 5) in slot 6.
  ASSERT_GE(preselected.size(), 2u);
  // The first two texts belong to the first map, the only one of the two whose profile has channel
  // names.
  EXPECT_EQ(preselected[0], "Orange (channel 6)");
  EXPECT_EQ(preselected[1], "Violet (channel 7)");
  ASSERT_EQ(result.status, 0) << result.message;
  const JobSettings saved = load_job_settings(load_rip_settings());
  EXPECT_EQ(saved.icc.output_profile, twelve);
  // The saved map has one entry per row of the second opening, so the map accepted for the
  // six-channel profile has been replaced.
  EXPECT_EQ(saved.icc.output_profile_extra_channel_map.size(), 4u);
}

TEST_F(JobSettingsTest, AFourChannelProfileDisablesTheMapAndOkEmptiesAnOldMap) {
  const auto profiles = make_temp_dir("profiles");
  const auto cmyk = (profiles / "cmyk.icc").string();
  write_output_profile(cmyk, 4);
  JobSettings stored;
  stored.icc.enabled = true;
  stored.icc.output_profile = cmyk;
  // A leftover from a profile with extra channels; the four-channel profile has nothing that it
  // could apply to.
  stored.icc.output_profile_extra_channel_map = {"Spot1"};
  stored.output_channel_map = {OutputChannelCode::K, OutputChannelCode::C, OutputChannelCode::M,
                               OutputChannelCode::Y, OutputChannelCode::W, OutputChannelCode::Spot1};
  ASSERT_TRUE(save_job_settings(stored));
  // Makes sure that saving and loading keep the old map. Otherwise the empty map at the end might
  // come from the file handling and not from OK.
  ASSERT_EQ(load_job_settings(load_rip_settings()).icc.output_profile_extra_channel_map.size(), 1u);
  auto service = make_service();
  bool map_enabled = true;
  const auto result = run_default(*service, {on_window(kDefaultTitle, [&](QWidget* dialog) {
                                    map_enabled = child_with_text<QPushButton>(dialog, "Map extra profile channels...")->isEnabled();
                                    click_ok(dialog);
                                  })});
  EXPECT_FALSE(map_enabled);
  ASSERT_EQ(result.status, 0) << result.message;
  EXPECT_TRUE(load_job_settings(load_rip_settings()).icc.output_profile_extra_channel_map.empty());
}

// The mapping driver behind the button and behind OK: its messages, the
// stored map it prefers, Cancel, and "Off" everywhere.
TEST_F(JobSettingsTest, TheProfileMapDriverAnswersMessagesCancelAndTheStoredMap) {
  using C = OutputChannelCode;
  const auto profiles = make_temp_dir("profiles");
  const std::string six = (profiles / "six.icc").string();
  const std::string cmyk = (profiles / "cmyk.icc").string();
  // No profile is written to this path, so opening it fails.
  const std::string missing = (profiles / "missing.icc").string();
  // "Orange" has a counterpart among the printer's channels; "Teal" has none, and its row
  // therefore falls back to Off.
  write_output_profile(six, 6, {"Cyan", "Magenta", "Yellow", "Black", "Orange", "Teal"});
  write_output_profile(cmyk, 4);
  // Orange (Spot1) in slot 6, Blue (Spot3) in slot 7.
  const OutputChannelMap extras = {C::K, C::C, C::M, C::Y, C::W, C::Spot1, C::Spot3};
  const OutputChannelMap plain = {C::K, C::C, C::M, C::Y, C::W, C::Off};
  const std::string no_extras =
      "The current printer setup has no extra color channels. Extra profile channels will be ignored and the "
      "profile will be used as CMYK.";
  // What the test does with the map window. none means that the window is not expected, so no step
  // is prepared for it.
  enum class Map { none, cancel, ok, all_off };
  // A row first takes its stored code if the printer still has it: Spot3 is in slot 7, hence "Blue
  // (channel 7)". Spot4 is in no slot, so the first row goes by the profile's name "Orange" to
  // slot 6, and the second, "Teal", ends at Off. A profile or printer without extras empties the
  // map and answers true; Cancel answers false and leaves the map as it was.
  const struct {
    const char* name;
    std::string profile;
    OutputChannelMap printer;
    std::vector<std::string> stored;
    bool interactive;
    std::string message;  // the start of the one message shown; empty: none
    Map map;
    std::vector<QString> preselected;
    bool answer;
    std::vector<std::string> after;
  } cases[] = {
      {"no profile", "", extras, {"Spot3"}, true, "Select an output profile first.", Map::none, {}, false, {"Spot3"}},
      {"unreadable", missing, extras, {"Spot3"}, true, "Cannot open output profile: " + missing, Map::none, {}, false,
       {"Spot3"}},
      {"unreadable, from OK", missing, extras, {"Spot3"}, false, "", Map::none, {}, true, {"Spot3"}},
      {"CMYK profile", cmyk, extras, {"Spot1"}, true, "Selected output profile has only CMYK output channels.",
       Map::none, {}, true, {}},
      {"CMYK profile, from OK", cmyk, extras, {"Spot1"}, false, "", Map::none, {}, true, {}},
      {"printer without extras", six, plain, {"Spot1"}, true, no_extras, Map::none, {}, true, {}},
      {"stored map wins over the names", six, extras, {"Spot3", "Off"}, true, "", Map::ok,
       {"Blue (channel 7)", "Off"}, true, {"Spot3", "Off"}},
      {"stored code no longer carried: name match, then Off", six, extras, {"Spot4", "Spot4"}, true, "", Map::cancel,
       {"Orange (channel 6)", "Off"}, false, {"Spot4", "Spot4"}},
      {"every row Off", six, extras, {}, true, "", Map::all_off, {"Orange (channel 6)", "Off"}, true, {"Off", "Off"}},
      {"from OK the map still opens, silently", six, extras, {"Spot4"}, false, "", Map::cancel,
       {"Orange (channel 6)", "Off"}, false, {"Spot4"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qtui::JobSettingsDialogRequest request;
    request.settings.output_channel_map = c.printer;
    request.settings.extra_output_channels_enabled = true;
    qtui::JobSettingsQtDialog dialog(request);
    IccSettings icc;
    icc.enabled = true;
    icc.output_profile = c.profile;
    icc.output_profile_extra_channel_map = c.stored;

    std::vector<ModalStep> steps;
    std::string shown;
    std::vector<QString> preselected;
    // A case in the table expects either a message or the map, or neither, so at most one step is
    // queued. Running from OK (interactive false) silences the messages, but the map can still
    // open.
    if (!c.message.empty()) steps.push_back(on_message_box([&](QWidget* box) { shown = read_and_close(box); }));
    if (c.map != Map::none) {
      steps.push_back(on_window("Map extra profile channels", [&](QWidget* map) {
        for (auto* combo : map->findChildren<QComboBox*>()) {
          preselected.push_back(combo->currentText());
          // Entry 0 is "Off". Choosing it in each row stores one "Off" per row, not an empty map.
          // The text is noted beforehand, so preselected still holds what the dialog itself had
          // chosen.
          if (c.map == Map::all_off) combo->setCurrentIndex(0);
        }
        if (c.map == Map::cancel) {
          click_cancel(map);
        } else {
          click_ok(map);
        }
      }));
    }
    // Starts as the opposite of the expected answer, so the check fails if the call below did not
    // set it.
    bool answer = !c.answer;
    // run_with_steps works with commands, whereas the driver answers with a bool. The bool goes
    // out through the capture, and the empty result only satisfies the signature.
    run_with_steps(std::move(steps), [&] {
      answer = dialog.edit_profile_extra_channel_map(icc, c.interactive);
      return qtui::CommandResult{};
    });
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(icc.output_profile_extra_channel_map, c.after);
    // rfind with position 0 looks at the start of the text only, so this is a "starts with" test.
    // An empty message matches any text, which is why the next check demands that nothing was
    // shown.
    EXPECT_EQ(shown.rfind(c.message, 0), 0u) << shown;
    if (c.message.empty()) {
      EXPECT_TRUE(shown.empty()) << shown;
    }
    EXPECT_EQ(preselected, c.preselected);
  }
}

TEST(JobSettingsGeometry, LengthsDifferBeyondATenThousandthAndNotANumberNeverMatches) {
  JobSettings a, b;
  EXPECT_FALSE(qtui::job_settings_geometry_differs(a, b));
  // 0.00005 is below the tolerance of 0.0001. The next step adds to the same field, making the
  // difference 0.00105, which is above it.
  b.sheet_margin_top_in += 0.00005f;
  EXPECT_FALSE(qtui::job_settings_geometry_differs(a, b));
  b.sheet_margin_top_in += 0.001f;
  EXPECT_TRUE(qtui::job_settings_geometry_differs(a, b));
  // Sets the margin back, so the placement mode is the only difference left.
  b = a;
  b.sheet_placement_mode = SheetPlacementMode::AlignRight;
  EXPECT_TRUE(qtui::job_settings_geometry_differs(a, b));
  b = a;
  // Both sides hold NaN and still count as different. Any comparison with NaN is false, so the
  // code has to ask whether the lengths are within the tolerance; asking whether they are beyond
  // it would call two NaNs equal.
  a.max_length_in = b.max_length_in = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(qtui::job_settings_geometry_differs(a, b));
}

}  // namespace
}  // namespace qor::test
