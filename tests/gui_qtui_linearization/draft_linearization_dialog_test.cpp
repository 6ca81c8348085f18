// The draft linearization dialog as the operator meets it: its rows and
// values from the settings, loading a chart (with the channel mapping),
// choices, reset, and what Apply and Cancel leave in the settings.

#include "gui/qtui/linearization/draft_graph_widget.h"
#include "gui/qtui/linearization/draft_linearization_dialog.h"
#include "gui/qtui/linearization/measurement_folder.h"
#include "gui_qtui_linearization/linearization_fixture.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include <optional>

namespace qor::test {
namespace {

using qtui::DraftLinearizationDialog;
using qtui::DraftLinearizationPanel;
using qtui::UiLanguage;

// Plays the operator against the real dialog. The dialog call blocks, so a test hands over a list
// of steps beforehand, and each step acts on the window that is due next: the dialog itself, the
// file picker, the channel mapping, a message box or a zoom window. Values needed after the dialog
// has closed are copied out inside a step. A run returns 0 after Apply and 1 after Cancel, and the
// settings passed in are then compared. Tests that need no interaction build the dialog or its
// panel directly. The boxes show limits in percent, while the settings hold them on a scale of 0
// to 255.
const QString kDraftTitle = "Draft Linearization";
const QString kFreshStatus = "Load measurement file. Recommendations come from single-channel measurement data.";

// The error box has the same title as the dialog, so the cast is what tells the two apart. A wrong
// window is recorded as a failure and gives null. EXPECT is used because a fatal ASSERT cannot
// stand in a function that returns a value.
DraftLinearizationPanel* draft_panel_of(QWidget* dialog) {
  auto* draft = dynamic_cast<DraftLinearizationDialog*>(dialog);
  EXPECT_NE(draft, nullptr);
  return draft == nullptr ? nullptr : draft->panel();
}

QString status_of(QWidget* dialog) { return draft_panel_of(dialog)->status_label()->text(); }

// Keeps the order of the entries, so a comparison checks their order and number as well as their
// texts.
std::vector<QString> combo_items(QComboBox* combo) {
  std::vector<QString> out;
  for (int i = 0; i < combo->count(); ++i) out.push_back(combo->itemText(i));
  return out;
}

// Adds the scripted run of the dialog to the linearization fixture, along with the steps that
// several tests share.
class DraftDialogTest : public LinearizationTest {
 protected:
  // Runs the dialog while the steps answer it and its nested windows.
  int run(std::vector<ModalStep> steps, RipSettings& settings, std::optional<JobSettings> job = std::nullopt) {
    // The driver has to exist before the dialog call, which does not return until the dialog is
    // closed.
    ModalSteps driver(std::move(steps));
    const int result = qtui::run_draft_linearization_dialog(0, settings, UiLanguage::english, std::move(job));
    // Fails when the dialog closed before all steps had their turn, so expectations inside a
    // skipped step cannot go unnoticed. The message tells how many steps ran.
    EXPECT_TRUE(driver.finished()) << driver.done() << " steps ran";
    return result;
  }

  static ModalStep on_dialog(std::function<void(QWidget*)> action) { return on_window(kDraftTitle, std::move(action)); }
  // The click opens the file picker, so each use is followed by a step that chooses a file.
  static ModalStep press_load() {
    return on_dialog([](QWidget* d) { click_button(d, "Load Measurement..."); });
  }
};

TEST_F(DraftDialogTest, AFreshDialogShowsTheSettingsRows) {
  RipSettings settings;
  // The values are chosen for the conversion and the box ranges: 191.25 of 255 is 75 percent, 0
  // lies below what the limit box takes, gamma 9 is shown as 5, and 255 is 100 percent.
  settings.channel_curves[0].limit = 191.25f;
  settings.channel_curves[1].limit = 0.0f;
  settings.channel_curves[2].gamma = 9.0f;
  settings.channel_curves[3].limit = 255.0f;
  DraftLinearizationDialog dialog(settings, UiLanguage::english, std::nullopt);
  EXPECT_EQ(dialog.windowTitle(), kDraftTitle);
  EXPECT_EQ(dialog.minimumWidth(), 1020);
  DraftLinearizationPanel* panel = dialog.panel();
  ASSERT_NE(panel, nullptr);
  // Without a job only channels 0 to 4 get a row. The loop runs on to 19 to show that the others
  // have no box.
  for (int channel = 0; channel < 20; ++channel) {
    EXPECT_EQ(panel->limit_box(channel) != nullptr, channel <= 4) << channel;
  }
  EXPECT_DOUBLE_EQ(panel->limit_box(0)->value(), 75.0);
  EXPECT_DOUBLE_EQ(panel->limit_box(1)->value(), 0.1);  // the box's minimum ...
  EXPECT_FLOAT_EQ(panel->data().channels[1].limit_percent, 0.0f);  // ... while the row keeps 0
  EXPECT_DOUBLE_EQ(panel->gamma_box(2)->value(), 5.0);
  EXPECT_DOUBLE_EQ(panel->limit_box(3)->value(), 100.0);
  EXPECT_EQ(panel->status_label()->text(), kFreshStatus);
  // The two fixed entries are there even without a measurement, but the combo stays disabled as
  // there is no curve to choose.
  EXPECT_EQ(combo_items(panel->measurement_combo(0)), (std::vector<QString>{"Auto", "Ignore"}));
  EXPECT_FALSE(panel->measurement_combo(0)->isEnabled());
  EXPECT_EQ(panel->notes_label(4)->text(), "No measurement data loaded; edit manually if this channel is used.");
  EXPECT_FALSE(panel->data().analysed);  // both graphs show their placeholder
  EXPECT_NE(panel->graph(DraftLinearizationGraphKind::measurement_sample), nullptr);

  JobSettings job;
  // The map starts with K and mixes in spot and fluorescent inks, yet the rows come out in
  // ascending channel index: seven codes give 0, 1, 2, 3, 4, 7 and 15.
  job.output_channel_map = {OutputChannelCode::K, OutputChannelCode::C, OutputChannelCode::M, OutputChannelCode::Y,
                            OutputChannelCode::Spot3, OutputChannelCode::FlRed, OutputChannelCode::W};
  job.extra_output_channels_enabled = true;
  DraftLinearizationDialog with_job(settings, UiLanguage::english, job);
  EXPECT_EQ(with_job.panel()->data().channel_indices, (std::vector<std::int32_t>{0, 1, 2, 3, 4, 7, 15}));
  EXPECT_NE(with_job.panel()->limit_box(7), nullptr);
  EXPECT_NE(with_job.panel()->limit_box(15), nullptr);
  // Index 8 is not in the job's map, so the extra channels add only the rows the job uses.
  EXPECT_EQ(with_job.panel()->limit_box(8), nullptr);
}

TEST_F(DraftDialogTest, ApplyWithoutAMeasurementWritesTheEditedRows) {
  RipSettings settings;
  // Channels 0 and 4 carry a lookup table from earlier. Only channel 0 is edited below, so channel
  // 4 shows that Apply clears the table of a listed row nobody touched.
  settings.channel_curves[0].lut.assign(256, 10.0f);
  settings.channel_curves[4].lut.assign(256, 20.0f);
  settings.channel_curves[6].limit = 33.0f;  // not listed: untouched
  settings.channel_curves[6].lut.assign(256, 30.0f);
  // The run changes the settings in place, so the comparison needs a copy taken before it.
  const RipSettings before = settings;
  QString status;
  const int result = run({on_dialog([&](QWidget* d) {
                           DraftLinearizationPanel* panel = draft_panel_of(d);
                           type_into(panel->limit_box(0), "50");
                           type_into(panel->gamma_box(0), "2.2");
                           click_button(d, "Apply");
                           // Read in the same step as the click, while the panel is still there.
                           // The pointer must not be used once the run has returned.
                           status = panel->status_label()->text();
                         })},
                         settings);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(status, "Manual draft limit/gamma values applied to settings.");
  // 50 percent of 255 is 127.5.
  EXPECT_FLOAT_EQ(settings.channel_curves[0].limit, 127.5f);
  EXPECT_FLOAT_EQ(settings.channel_curves[0].gamma, 2.2f);
  for (int channel = 0; channel <= 4; ++channel) EXPECT_TRUE(settings.channel_curves[channel].lut.empty()) << channel;
  // An unedited row goes through the conversion to percent and back, and must come out with the
  // limit it had.
  EXPECT_FLOAT_EQ(settings.channel_curves[1].limit, before.channel_curves[1].limit);
  // Channel 6 has no row in this dialog, so neither its table nor its limit may change.
  EXPECT_EQ(settings.channel_curves[6].lut.size(), 256u);
  EXPECT_FLOAT_EQ(settings.channel_curves[6].limit, 33.0f);
}

TEST_F(DraftDialogTest, LoadingAChartMapsItsUnknownInkAndRecommends) {
  // The chart holds an ink called TEAL that cannot be matched to a channel by name, which is why a
  // mapping step follows the file choice.
  const std::string chart = unknown_ink_chart();
  RipSettings settings;
  QString loaded_status;
  std::vector<QString> c_choices;
  // Starts as true, so the check after the run fails if the step never sets it.
  bool w_measured = true;
  std::vector<DraftChannelData> rows;
  const int result = run({press_load(), choose_file_step(chart), map_channels_step({{"TEAL (TEAL)", "C"}}),
                          on_dialog([&](QWidget* d) {
                            DraftLinearizationPanel* panel = draft_panel_of(d);
                            loaded_status = panel->status_label()->text();
                            c_choices = combo_items(panel->measurement_combo(0));
                            EXPECT_EQ(panel->measurement_combo(0)->currentText(), "TEAL");
                            EXPECT_TRUE(panel->measurement_combo(0)->isEnabled());
                            EXPECT_EQ(panel->notes_label(0)->text(), "Measurement data loaded.");
                            w_measured = panel->data().channels[4].has_data;
                            // The rows are copied before Apply is clicked. They are the reference
                            // for what has to arrive in the settings.
                            for (int channel = 0; channel <= 4; ++channel) rows.push_back(panel->data().channels[channel]);
                            EXPECT_TRUE(panel->data().analysed);
                            EXPECT_EQ(panel->path_edit()->text().toStdString(), chart);
                            click_button(d, "Apply");
                            EXPECT_EQ(panel->status_label()->text(),
                                      "Draft measurement recommendations applied to settings.");
                          })},
                         settings);
  EXPECT_EQ(result, 0);
  // Five rows are listed but only four count as active, because W has no data in this chart.
  EXPECT_EQ(loaded_status, "Loaded teal_chart.txt. Draft recommendations computed for 4 active channel(s).");
  EXPECT_EQ(c_choices, (std::vector<QString>{"Auto", "Ignore", "TEAL"}));
  EXPECT_FALSE(w_measured);
  // A successful load also stores the chart's folder, under a key of the draft panel's own.
  EXPECT_EQ(remembered_folder("draftLinearization"), QString::fromStdString(charts_.string()));
  ASSERT_EQ(rows.size(), 5u);
  for (int channel = 0; channel <= 4; ++channel) {
    const DraftChannelData& row = rows[static_cast<std::size_t>(channel)];
    // The same conversion as for typed values: a recommendation of 80 percent would be stored as
    // 204. Row 4 is written too, although it was not measured.
    EXPECT_FLOAT_EQ(settings.channel_curves[channel].limit, row.limit_percent / 100.0f * 255.0f) << channel;
    EXPECT_FLOAT_EQ(settings.channel_curves[channel].gamma, row.gamma) << channel;
    EXPECT_EQ(row.has_data, channel <= 3) << channel;
  }
}

TEST_F(DraftDialogTest, IgnoringEveryCurveAsksForAChoiceAndResetClearsTheLoad) {
  const std::string chart = cmyk_chart();  // names all known: no mapping dialog
  RipSettings settings;
  const RipSettings before = settings;
  // Collects six texts: one after the load, one after each of the four Ignore choices and one
  // after Reset.
  std::vector<QString> statuses;
  const int result = run({press_load(), choose_file_step(chart), on_dialog([&](QWidget* d) {
                            DraftLinearizationPanel* panel = draft_panel_of(d);
                            statuses.push_back(status_of(d));
                            for (int channel = 0; channel <= 3; ++channel) {
                              QComboBox* combo = panel->measurement_combo(channel);
                              // Choosing an entry recomputes the recommendations at once, so the
                              // status can be read right after it.
                              combo->setCurrentIndex(combo->findText("Ignore"));
                              statuses.push_back(status_of(d));
                            }
                            // With every curve ignored there is nothing to analyse, but the parsed
                            // measurement is kept until Reset drops it.
                            EXPECT_FALSE(panel->data().analysed);
                            EXPECT_TRUE(panel->measurement_loaded());
                            click_button(d, "Reset");
                            statuses.push_back(status_of(d));
                            EXPECT_FALSE(panel->measurement_loaded());
                            // Reset goes to 100 percent and gamma 1.0 and not back to the
                            // settings, whose defaults show as 85 and 1.5.
                            EXPECT_DOUBLE_EQ(panel->limit_box(0)->value(), 100.0);
                            EXPECT_DOUBLE_EQ(panel->gamma_box(0)->value(), 1.0);
                            EXPECT_EQ(combo_items(panel->measurement_combo(0)), (std::vector<QString>{"Auto", "Ignore"}));
                            EXPECT_TRUE(panel->path_edit()->text().isEmpty());
                            click_button(d, "Cancel");
                          })},
                         settings);
  EXPECT_EQ(result, 1);
  // The choices and the Reset stay inside the dialog. After Cancel the caller's settings are equal
  // in every compared field.
  EXPECT_TRUE(settings == before);
  ASSERT_EQ(statuses.size(), 6u);
  EXPECT_EQ(statuses[0], "Loaded cmyk_chart.txt. Draft recommendations computed for 4 active channel(s).");
  // The text after the third Ignore, when only one of the four channels is left.
  EXPECT_EQ(statuses[3], "Loaded cmyk_chart.txt. Draft recommendations computed for 1 active channel(s).");
  EXPECT_EQ(statuses[4], "Measurement parsed. Choose measurement channels in the table below.");
  EXPECT_EQ(statuses[5],
            "Reset draft limit/gamma values to 100%, gamma 1.00. Load measurement data or edit values manually.");
}

TEST_F(DraftDialogTest, AnUnreadableFileIsReportedAndLeavesNoMeasurement) {
  const std::string bad = write_chart("broken.txt", "not a measurement\n");
  RipSettings settings;
  std::string box_text;
  // The message box bears the dialog's title, so this step and the one after it look for the same
  // title but act on different windows.
  const int result = run({press_load(), choose_file_step(bad), on_window(kDraftTitle,
                                                                         [&](QWidget* box) {
                                                                           box_text = qobject_cast<QMessageBox*>(box)->text().toStdString();
                                                                           click_button(box, "OK");
                                                                         },
                                                                         true),
                          on_dialog([&](QWidget* d) {
                            DraftLinearizationPanel* panel = draft_panel_of(d);
                            // The status line repeats the text of the box, so the reason can still
                            // be read after the box is closed.
                            EXPECT_EQ(panel->status_label()->text().toStdString(), box_text);
                            EXPECT_FALSE(panel->measurement_loaded());
                            // A failed load leaves the rows at the values that default settings
                            // give, 85 percent and gamma 1.5, and does not reset them to 100 and
                            // 1.0.
                            EXPECT_DOUBLE_EQ(panel->limit_box(0)->value(), 85.0);
                            EXPECT_DOUBLE_EQ(panel->gamma_box(0)->value(), 1.5);
                            click_button(d, "Cancel");
                          })},
                         settings);
  EXPECT_EQ(result, 1);
  EXPECT_FALSE(box_text.empty());
}

TEST_F(DraftDialogTest, TheOpenDialogStartsInTheRememberedFolder) {
  const QString home = QDir::homePath();
  // An empty path gives no folder to start from, so the remembered folder is tried next and the
  // home folder last.
  EXPECT_EQ(qtui::initial_measurement_dir(""), home);  // nothing remembered yet
  const std::string chart = cmyk_chart();
  const QString charts = QString::fromStdString(charts_.string());
  // The folder of an existing file comes first. Asking does not store it, as the home folder
  // returned further down shows.
  EXPECT_EQ(qtui::initial_measurement_dir(QString::fromStdString(chart)), charts);
  qtui::remember_measurement_dir("/no/such/file.txt");  // ignored
  EXPECT_EQ(qtui::initial_measurement_dir(""), home);
  qtui::remember_measurement_dir(QString::fromStdString(chart));
  EXPECT_EQ(qtui::initial_measurement_dir(""), charts);
  // The folder in this path does not exist, so the remembered one is used in its place.
  EXPECT_EQ(qtui::initial_measurement_dir("/gone/chart.txt"), charts);
  EXPECT_EQ(qtui::initial_final_measurement_dir(""), home);  // the final panel keeps its own
  // The remembered folder is checked again when it is read. Once it has been deleted, the answer
  // goes back to the home folder.
  std::filesystem::remove_all(charts_);
  EXPECT_EQ(qtui::initial_measurement_dir(""), home);
}

TEST_F(DraftDialogTest, ZoomShowsTheSameDataAndLogs) {
  const std::string chart = cmyk_chart();
  RipSettings settings;
  // Has to be in place before the run, since both expected log lines are written while the dialog
  // is open.
  LogCapture log;
  QString zoom_label;
  const int result = run({press_load(), choose_file_step(chart),
                          on_dialog([](QWidget* d) {
                            auto buttons = d->findChildren<QPushButton*>();
                            for (QPushButton* b : buttons) {
                              // More than one graph can have a button with this text. The first
                              // one found belongs to the measured graph, and returning after the
                              // click keeps a second zoom window from opening.
                              if (b->text() == "Zoom") {
                                b->click();
                                return;
                              }
                            }
                            ADD_FAILURE() << "no Zoom button";
                          }),
                          on_window("Draft Linearization - Measurement File Response",
                                    [&](QWidget* zoom) {
                                      auto* dialog = dynamic_cast<qtui::DraftGraphZoomDialog*>(zoom);
                                      ASSERT_NE(dialog, nullptr);
                                      // The zoom window starts with the panel's status text in its
                                      // hover label. It is copied here because the window is
                                      // closed next.
                                      zoom_label = dialog->hover_label()->text();
                                      click_button(zoom, "Close");
                                    }),
                          on_dialog([](QWidget* d) { click_button(d, "Cancel"); })},
                         settings);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(zoom_label, "Loaded cmyk_chart.txt. Draft recommendations computed for 4 active channel(s).");
  const auto lines = log.messages();
  // Each line is looked for anywhere in the log, so other messages may come before, between or
  // after them.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[DraftLinearization] measurement browse requested."), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[DraftLinearization] Zoom requested: measured"), lines.end());
}

TEST_F(DraftDialogTest, TheWizardPanelAppliesThroughItsFreeFunction) {
  RipSettings settings;
  // The page is the panel's parent and deletes it. It is declared after the settings, so it is
  // destroyed first and the panel never outlives the settings it was made with.
  QWidget page;
  DraftLinearizationPanel* panel =
      qtui::make_draft_linearization_panel(settings, &page, UiLanguage::english, std::nullopt);
  EXPECT_EQ(panel->parent(), &page);
  const float before = settings.channel_curves[2].limit;
  type_into(panel->limit_box(2), "40");
  // The page is not a panel itself. The function answers false and does not search its children,
  // so the typed value stays unapplied.
  EXPECT_FALSE(qtui::apply_draft_linearization_panel(&page));
  EXPECT_FLOAT_EQ(settings.channel_curves[2].limit, before);
  EXPECT_TRUE(qtui::apply_draft_linearization_panel(panel));
  // 40 percent of 255 is 102.
  EXPECT_FLOAT_EQ(settings.channel_curves[2].limit, 102.0f);
  EXPECT_FALSE(qtui::apply_draft_linearization_panel(nullptr));
}

}  // namespace
}  // namespace qor::test
