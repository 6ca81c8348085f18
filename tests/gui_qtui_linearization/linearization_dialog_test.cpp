// The final linearization dialog: rows and values, an import that builds
// tables (with the mapping of unknown inks and the baseline kept across
// imports), the channel choices, reset, and what reaches the settings.

#include "gui/qtui/linearization/graph_plot.h"
#include "gui/qtui/linearization/linearization_dialog.h"
#include "gui/qtui/linearization/linearization_graph_widget.h"
#include "gui_qtui_linearization/linearization_fixture.h"
#include "support/log_capture.h"
#include "support/qt/screenshot.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>

#include <algorithm>
#include <optional>

namespace qor::test {
namespace {

using qtui::LinearizationDialog;
using qtui::LinearizationPanel;
using qtui::UiLanguage;

// Drives the modal linearization dialog through scripted steps and checks both what it shows and
// what it leaves in the caller's settings. A test lists its steps, run() starts the dialog, and
// the steps press buttons, type values and read the panel while the dialog is open. Edits collect
// in the panel's working settings: Apply ends with 0 and writes them back, Cancel ends with 1 and
// leaves the caller's copy alone. Limits are stored on a 0 to 255 scale but shown as percentages,
// so many expected numbers come in pairs, such as 127.5 and 50. The last test builds the panel
// without its dialog.
const QString kTitle = "Linearization Settings";
const QString kNoData = "No measurement data loaded; edit manually if this channel is used.";

LinearizationPanel* panel_of(QWidget* dialog) {
  auto* final_dialog = dynamic_cast<LinearizationDialog*>(dialog);
  // EXPECT rather than ASSERT, because ASSERT returns without a value and does not compile in a
  // function that returns a pointer.
  EXPECT_NE(final_dialog, nullptr);
  return final_dialog == nullptr ? nullptr : final_dialog->panel();
}

// The share of the rows of column x (or its neighbours) that are `rgb`,
// over the height of `plot` in `image`.
double column_share(const RgbImage& image, int x, const QRect& plot, std::uint32_t rgb) {
  // Counts rows, not pixels: a row scores once however many of its three columns match. The caller
  // must keep x - 1 and x + 1 inside the image, since the index is not checked.
  int hits = 0;
  for (int y = plot.top() + 1; y < plot.bottom(); ++y) {
    bool hit = false;
    for (int dx = -1; dx <= 1; ++dx) {
      hit = hit || image.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) +
                                static_cast<std::size_t>(x + dx)] == rgb;
    }
    if (hit) ++hits;
  }
  // QRect::bottom() is top + height - 1, so the loop visits height - 2 rows: a plot 100 high gives
  // 98. The max keeps a very flat plot from dividing by zero.
  return static_cast<double>(hits) / std::max(1, plot.height() - 2);
}

class FinalDialogTest : public LinearizationTest {
 protected:
  // Returns the dialog's own result. The call blocks until the dialog closes, so steps may capture
  // the test's locals by reference.
  int run(std::vector<ModalStep> steps, RipSettings& settings, std::optional<JobSettings> job = std::nullopt) {
    // Must exist before the dialog opens: nothing after the call runs until the dialog has closed,
    // so the steps have to be waiting already.
    ModalSteps driver(std::move(steps));
    const int result = job ? qtui::run_linearization_dialog_with_job(0, settings, *job, UiLanguage::english)
                           : qtui::run_linearization_dialog(0, settings, UiLanguage::english);
    // Fails the test when the dialog closed with steps left over; without it, expectations inside
    // a step that never ran would pass unnoticed.
    EXPECT_TRUE(driver.finished()) << driver.done() << " steps ran";
    return result;
  }
  static ModalStep on_dialog(std::function<void(QWidget*)> action) { return on_window(kTitle, std::move(action)); }
  static ModalStep press_import() {
    return on_dialog([](QWidget* d) { click_button(d, "Import Measurement..."); });
  }
};

TEST_F(FinalDialogTest, RowsShowTheSettingsAndEditsGoThroughTheShownPrecision) {
  RipSettings settings;
  // 191.25 is exactly 75.0 % of 255 and survives the round trip. 200 is 78.43 %, which one decimal
  // cannot hold, so it comes back changed.
  settings.channel_curves[0].limit = 191.25f;
  settings.channel_curves[1].limit = 200.0f;
  settings.channel_curves[9].limit = 17.0f;  // no row: written back as it was
  std::vector<QString> notes;
  const int result = run({on_dialog([&](QWidget* d) {
                           EXPECT_GE(d->minimumWidth(), 1180);
                           LinearizationPanel* panel = panel_of(d);
                           for (int channel = 0; channel < 20; ++channel)
                             EXPECT_EQ(panel->limit_box(channel) != nullptr, channel <= 4) << channel;
                           EXPECT_DOUBLE_EQ(panel->limit_box(0)->value(), 75.0);
                           EXPECT_DOUBLE_EQ(panel->limit_box(1)->value(), 78.4);
                           // The texts are copied out because the labels belong to a dialog that
                           // is gone by the time they are compared.
                           for (int channel : {0, 4}) notes.push_back(panel->notes_label(channel)->text());
                           type_into(panel->limit_box(2), "50");
                           EXPECT_FLOAT_EQ(panel->working_settings().channel_curves[2].limit, 127.5f);
                           type_into(panel->gamma_box(3), "1.87");
                           // With no measurement loaded there is no curve to choose from, so the
                           // combo is disabled.
                           EXPECT_FALSE(panel->measurement_combo(0)->isEnabled());
                           click_button(d, "Apply");
                         })},
                         settings);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(notes, (std::vector<QString>{"Manual limit + gamma", "Manual limit + gamma"}));
  EXPECT_FLOAT_EQ(settings.channel_curves[0].limit, 191.25f);
  // Shown as 78.4 %, and 78.4 * 2.55 = 199.92: Apply stores what the box displays, not the 200 it
  // was loaded with.
  EXPECT_FLOAT_EQ(settings.channel_curves[1].limit, 199.92f);
  EXPECT_FLOAT_EQ(settings.channel_curves[2].limit, 127.5f);
  EXPECT_FLOAT_EQ(settings.channel_curves[3].gamma, 1.87f);
  EXPECT_FLOAT_EQ(settings.channel_curves[9].limit, 17.0f);

  RipSettings untouched;
  const RipSettings before = untouched;
  EXPECT_EQ(run({on_dialog([](QWidget* d) {
                   type_into(panel_of(d)->limit_box(0), "10");
                   click_button(d, "Cancel");
                 })},
                untouched),
            1);
  EXPECT_TRUE(untouched == before);
}

TEST_F(FinalDialogTest, AnImportBuildsTablesAndTheScreenLooksRight) {
  const std::string chart = unknown_ink_chart();
  RipSettings settings;
  LogCapture log;
  RgbImage shot;
  // Both rectangles are filled in while the widgets exist and used on the screenshot after the
  // dialog has closed.
  QRect plot_in_dialog;
  QRect grid_column;
  std::vector<QString> channel_labels;
  // The order follows the windows as they open: Import raises the file dialog, the unknown TEAL
  // ink raises the mapping dialog, and the next step finds the main dialog again with the tables
  // built.
  const int result = run(
      {press_import(), choose_file_step(chart), map_channels_step({{"TEAL (TEAL)", "W"}}), on_dialog([&](QWidget* d) {
         LinearizationPanel* panel = panel_of(d);
         for (int channel = 0; channel <= 4; ++channel) {
           SCOPED_TRACE(channel);
           EXPECT_EQ(panel->notes_label(channel)->text(), "Measurement LUT loaded.");
           // A loaded table takes the place of manual values, so limit and gamma are locked until
           // the table goes.
           EXPECT_FALSE(panel->limit_box(channel)->isEnabled());
           EXPECT_FALSE(panel->gamma_box(channel)->isEnabled());
           EXPECT_EQ(panel->working_settings().channel_curves[channel].lut.size(), 256u);
         }
         EXPECT_EQ(panel->measurement_combo(4)->currentText(), "TEAL");
         // The screen after the import.
         for (QLabel* label : d->findChildren<QLabel*>()) {
           // Picks out the channel names by their coloured style sheet; the comparison at the end
           // also fixes their order.
           if (label->styleSheet().startsWith("color:")) channel_labels.push_back(label->text());
         }
         qtui::LinearizationGraphWidget* graph = panel->graph(LinearizationGraphKind::measured_current);
         const QRectF plot = qtui::graph_plot_area(graph->rect()).plot;
         // The plot area is in the graph's own coordinates while the screenshot covers the whole
         // dialog, so both rectangles are shifted by the graph's position in it.
         const QPoint origin = graph->mapTo(d, QPoint(0, 0));
         plot_in_dialog = plot.toAlignedRect().translated(origin);
         // The cast drops the fraction of the x position, so the line may be drawn one pixel away;
         // column_share therefore looks at the neighbours too.
         grid_column = QRect(origin.x() + static_cast<int>(qtui::graph_x_for_percent(plot, 25.0)), plot_in_dialog.top(),
                             1, plot_in_dialog.height());
         shot = grab_widget(*d, "final_linearization_dialog");

         // "Ignore" empties that channel's table at once.
         QComboBox* c = panel->measurement_combo(0);
         c->setCurrentIndex(c->findText("Ignore"));
         EXPECT_TRUE(panel->working_settings().channel_curves[0].lut.empty());
         EXPECT_TRUE(panel->limit_box(0)->isEnabled());
         EXPECT_EQ(panel->notes_label(0)->text(), kNoData);
         EXPECT_EQ(panel->working_settings().channel_curves[1].lut.size(), 256u);
         click_button(d, "Apply");
       })},
      settings);
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(settings.channel_curves[0].lut.empty());
  EXPECT_EQ(settings.channel_curves[4].lut.size(), 256u);  // W from the mapped curve
  // An import remembers the chart's folder in the configuration file, read back here from the
  // fixture's own configuration folder.
  EXPECT_EQ(remembered_folder("linearization"), QString::fromStdString(charts_.string()));
  const auto lines = log.messages();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "[Linearization] measurement browse requested."), 1);

  keep_beside_test_programs(shot, "final_linearization_dialog");
  EXPECT_FALSE(is_single_colour(shot));
  // Half the rows are enough, which leaves room for whatever is drawn over the grid line.
  EXPECT_GT(column_share(shot, grid_column.x(), plot_in_dialog, 0x272F38u), 0.5);  // the 25 % grid line
  EXPECT_GT(pixels_in(shot, plot_in_dialog, 0x00BEFFu), 20);  // the C curve
  EXPECT_GT(pixels_in(shot, plot_in_dialog, 0xFF3CA0u), 20);  // the M curve
  EXPECT_EQ(channel_labels, (std::vector<QString>{"C", "M", "Y", "K", "W"}));
}

TEST_F(FinalDialogTest, ASecondImportKeepsTheFirstBaseline) {
  const std::string first = cmyk_chart();
  const std::string second = write_chart("second.txt", cgats_text(cmyk_lab_chart()));
  RipSettings settings;
  settings.channel_curves[0].limit = 204.0f;  // printed under 80 % cyan
  LogCapture log;
  std::optional<RipSettings> baseline_after_first;
  const int result = run({press_import(), choose_file_step(first), on_dialog([&](QWidget* d) {
                            baseline_after_first = panel_of(d)->baseline();
                            // Changes a working limit after the baseline was taken: 60 % is 153. A
                            // baseline captured again at the second import would hold 153 instead
                            // of the 255 expected below.
                            type_into(panel_of(d)->limit_box(4), "60");
                            click_button(d, "Import Measurement...");
                          }),
                          choose_file_step(second), on_dialog([&](QWidget* d) {
                            LinearizationPanel* panel = panel_of(d);
                            // ASSERT leaves the step here if the baseline is empty, before the
                            // next line dereferences it.
                            ASSERT_TRUE(panel->baseline().has_value());
                            EXPECT_TRUE(*panel->baseline() == *baseline_after_first);
                            EXPECT_FLOAT_EQ(panel->baseline()->channel_curves[0].limit, 204.0f);
                            EXPECT_FLOAT_EQ(panel->baseline()->channel_curves[4].limit, 255.0f);
                            EXPECT_EQ(panel->path_edit()->text().toStdString(), second);
                            click_button(d, "Cancel");
                          })},
                         settings);
  EXPECT_EQ(result, 1);
  const auto lines = log.messages();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "[Linearization] Captured measurement baseline."), 1);
}

TEST_F(FinalDialogTest, ResetAsksThenClearsEveryCurve) {
  const std::string chart = cmyk_chart();
  RipSettings settings;
  for (ChannelCurve& curve : settings.channel_curves) {
    curve.limit = 100.0f;
    curve.gamma = 2.0f;
  }
  // Channel 12 has no row in the dialog, so this table shows whether a reset reaches channels the
  // user cannot see.
  settings.channel_curves[12].lut.assign(256, 1.0f);
  const RipSettings before = settings;
  auto answer = [](const char* button) {
    return on_window("Reset Linearization", [button](QWidget* box) { click_button(box, button); }, true);
  };
  // Declined, then accepted and cancelled: nothing reaches the settings.
  EXPECT_EQ(run({press_import(), choose_file_step(chart),
                 on_dialog([](QWidget* d) { click_button(d, "Reset Linearization"); }), answer("No"),
                 on_dialog([](QWidget* d) {
                   // Answering No must leave the imported measurement in place.
                   EXPECT_TRUE(panel_of(d)->graph_model().has_measurement);
                   click_button(d, "Reset Linearization");
                 }),
                 answer("Yes"), on_dialog([](QWidget* d) {
                   LinearizationPanel* panel = panel_of(d);
                   EXPECT_FALSE(panel->graph_model().has_measurement);
                   EXPECT_FALSE(panel->baseline().has_value());
                   EXPECT_TRUE(panel->path_edit()->text().isEmpty());
                   // This is 100 %, the full limit of 255, and not the raw 100 set above, which
                   // would show as 39.2.
                   EXPECT_DOUBLE_EQ(panel->limit_box(0)->value(), 100.0);
                   EXPECT_TRUE(panel->limit_box(0)->isEnabled());
                   click_button(d, "Cancel");
                 })},
                settings),
            1);
  EXPECT_TRUE(settings == before);

  // The cancelled run left the settings as they were, so this one starts from the same curves, and
  // Apply now has to write the reset back.
  EXPECT_EQ(run({on_dialog([](QWidget* d) { click_button(d, "Reset Linearization"); }), answer("Yes"),
                 on_dialog([](QWidget* d) { click_button(d, "Apply"); })},
                settings),
            0);
  for (const ChannelCurve& curve : settings.channel_curves) {
    EXPECT_FLOAT_EQ(curve.limit, 255.0f);
    EXPECT_FLOAT_EQ(curve.gamma, 1.0f);
    EXPECT_TRUE(curve.lut.empty());
  }
}

TEST_F(FinalDialogTest, AJobAddsItsExtraInkRows) {
  JobSettings job;
  // The map lists K first and W last, yet the rows are expected in rising channel number, with
  // Spot3 as channel 7 after the usual five.
  job.output_channel_map = {OutputChannelCode::K, OutputChannelCode::C, OutputChannelCode::M, OutputChannelCode::Y,
                            OutputChannelCode::Spot3, OutputChannelCode::W};
  job.extra_output_channels_enabled = true;
  RipSettings settings;
  QString spot_note;
  EXPECT_EQ(run({on_dialog([&](QWidget* d) {
                   EXPECT_EQ(panel_of(d)->channels(), (std::vector<std::int32_t>{0, 1, 2, 3, 4, 7}));
                   spot_note = panel_of(d)->notes_label(7)->text();
                   click_button(d, "Cancel");
                 })},
                settings, job),
            1);
  EXPECT_EQ(spot_note, "Extra color: manual limit + gamma");
}

TEST_F(FinalDialogTest, TheWizardPanelAndItsCorrectionTest) {
  RipSettings target;
  RipSettings baseline;
  baseline.channel_curves[1].limit = 180.0f;
  QWidget page;
  LinearizationPanel* panel = qtui::make_linearization_panel(target, baseline, &page, UiLanguage::english);
  EXPECT_EQ(panel->parent(), &page);
  // Here the baseline is handed in by the caller, so it is present before any import.
  ASSERT_TRUE(panel->baseline().has_value());
  EXPECT_FLOAT_EQ(panel->baseline()->channel_curves[1].limit, 180.0f);
  // A baseline limit that differs from the target's does not count as a correction; the case below
  // shows that a table does.
  EXPECT_FALSE(qtui::linearization_panel_has_correction(panel));
  // A widget that is not a linearization panel is accepted and answered with false, here and in
  // the apply call below.
  EXPECT_FALSE(qtui::linearization_panel_has_correction(&page));
  type_into(panel->limit_box(0), "50");
  EXPECT_FALSE(qtui::apply_linearization_panel(&page));
  // The call takes no settings, so the panel itself keeps hold of the target it was made with and
  // writes the edit there.
  EXPECT_TRUE(qtui::apply_linearization_panel(panel));
  EXPECT_FLOAT_EQ(target.channel_curves[0].limit, 127.5f);

  RipSettings with_table;
  with_table.channel_curves[17].lut.assign(256, 5.0f);  // a channel without a row counts too
  LinearizationPanel* second = qtui::make_linearization_panel(with_table, baseline, &page, UiLanguage::english);
  EXPECT_TRUE(qtui::linearization_panel_has_correction(second));

  QDoubleSpinBox* box = qtui::make_double_spin_box(&page, 0.1, 5.0, 1.25, 2);
  EXPECT_DOUBLE_EQ(box->value(), 1.25);
  EXPECT_DOUBLE_EQ(box->singleStep(), 0.01);
  EXPECT_EQ(box->width(), 110);
  // With keyboard tracking on, Qt reports a new value at each keystroke instead of waiting for
  // Enter or loss of focus.
  EXPECT_TRUE(box->keyboardTracking());
}

}  // namespace
}  // namespace qor::test
