// The linearization wizard as the operator meets it: opened by the runtime's
// wizard command with its real callbacks, in the program's style. The whole
// road: a PNG chart ripped by the real engine at Draft Print, a CGATS
// measurement on Draft Analyze, the chart ripped again with the draft
// correction at Final Print, the measurement on Final Analyze, and Apply,
// after which "settings.json" holds the result. Screens are captured as PNG
// and checked in code.

#include "gui/qtui/dialogs/settings_dialog_launchers.h"
#include "gui/qtui/linearization/draft_linearization_dialog.h"
#include "gui/qtui/linearization/linearization_dialog.h"
#include "gui/qtui/linearization/linearization_wizard_dialog.h"
#include "gui/runtime/rip_jobs/rip_outputs.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/settings_dialog_calls.h"
#include "gui/runtime/settings_in_force.h"
#include "gui_common/styled_app.h"
#include "gui_qtui_linearization/linearization_fixture.h"
#include "gui_runtime/rip_road.h"
#include "rip/stream/print_file_set.h"
#include "settings/job_settings_file.h"
#include "settings/rip_settings_file.h"
#include "support/print_file_check.h"
#include "support/qt/screenshot.h"
#include "support/runtime/runtime_under_test.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace qor::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qtui::LinearizationWizardQtDialog;

constexpr std::uint32_t kPrimary = 0x3f7fd6u;

// Where `child` lies in a grab of `window`.
QRect area_in(const QWidget& window, const QWidget& child) {
  return {child.mapTo(&window, QPoint(0, 0)), child.size()};
}

// The label of `window` that shows exactly `text`; null when there is none.
QLabel* label_with_text(QWidget& window, const QString& text) {
  for (QLabel* label : window.findChildren<QLabel*>()) {
    if (label->isVisible() && label->text() == text) return label;
  }
  return nullptr;
}

// Pixels of `area` that differ from its top left corner: text drawn there.
int drawn_pixels(const RgbImage& shot, const QRect& area) {
  const std::uint32_t background =
      shot.pixels[static_cast<std::size_t>(area.top()) * static_cast<std::size_t>(shot.width) +
                  static_cast<std::size_t>(area.left())];
  return area.width() * area.height() - pixels_in(shot, area, background);
}

LinearizationWizardQtDialog* open_wizard() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* wizard = dynamic_cast<LinearizationWizardQtDialog*>(widget)) return wizard;
  }
  return nullptr;
}

double share_of(const RgbImage& shot, const QRect& area, std::uint32_t rgb) {
  return static_cast<double>(pixels_in(shot, area, rgb)) / (area.width() * area.height());
}

// A step on the wizard window itself.
ModalStep on_wizard(std::function<void(LinearizationWizardQtDialog*)> action) {
  return {[](QWidget* modal) { return dynamic_cast<LinearizationWizardQtDialog*>(modal) != nullptr; },
          [action = std::move(action)](QWidget* modal) { action(dynamic_cast<LinearizationWizardQtDialog*>(modal)); }};
}

// Picks `path` in the next file dialog and notes the dialog's title.
ModalStep choose_titled(const std::string& path, QString& title) {
  ModalStep step = choose_file_step(path);
  step.action = [inner = std::move(step.action), &title](QWidget* modal) {
    title = modal->windowTitle();
    inner(modal);
  };
  return step;
}

// Notes the next message box's text and closes it with `button`.
ModalStep answer_box(const QString& button, QString& text) {
  return on_message_box([button, &text](QWidget* box) {
    text = qobject_cast<QMessageBox*>(box)->text();
    click_button(box, button);
  });
}

// Every regular file under `folder` whose name contains `part`, but for the
// record a print job keeps of its set.
std::vector<std::string> files_named(const fs::path& folder, const std::string& part) {
  std::vector<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && name.find(part) != std::string::npos && !is_print_file_set_record_name(name))
      out.push_back(entry.path().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

class WizardOperatorTest : public LinearizationTest {
 protected:
  void SetUp() override {
    LinearizationTest::SetUp();
    qtui::install_settings_dialogs();
    styled_app();
  }
};

TEST_F(WizardOperatorTest, TheWizardCommandOpensTheWizardAtDraftPrintAndCloseEndsIt) {
  auto service = std::make_unique<RuntimeUnderTest>();
  ASSERT_TRUE(save_rip_settings(service->settings().rip_settings()));
  const std::string before = read_text(rip_settings_path());

  bool seen = false;
  ModalSteps steps({on_window("Linearization Wizard", [&](QWidget* modal) {
    auto* wizard = dynamic_cast<LinearizationWizardQtDialog*>(modal);
    ASSERT_NE(wizard, nullptr);
    seen = true;
    EXPECT_EQ(wizard->parentWidget(), nullptr);
    EXPECT_EQ(wizard->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(wizard->size(), QSize(960, 340));
    EXPECT_EQ(wizard->status_label()->text(), "Draft print is not complete.");
    QLabel* title = label_with_text(*wizard, "Step 1/4: Draft Print");
    ASSERT_NE(title, nullptr);

    const RgbImage shot = grab_widget(*wizard, "linearization_wizard_draft_print");
    keep_beside_test_programs(shot, "linearization_wizard_draft_print");
    EXPECT_FALSE(is_single_colour(shot));
    EXPECT_GT(drawn_pixels(shot, area_in(*wizard, *title)), 40);  // the step title's letters
    // The checked step button is filled with the primary colour, the others are not.
    for (int i = 0; i < 4; ++i) {
      QPushButton* step = wizard->step_button(i);
      const QRect area = area_in(*wizard, *step);
      const double share = static_cast<double>(pixels_in(shot, area, kPrimary)) / (area.width() * area.height());
      EXPECT_EQ(step->isChecked(), i == 0) << i;
      if (i == 0) {
        EXPECT_GT(share, 0.5) << "the checked step button";
      } else {
        EXPECT_LT(share, 0.1) << "step button " << i;
      }
    }
    click_button(wizard, "Close");
  })});
  const qtui::CommandResult result = show_linearization_wizard_with_result(*service, {});
  EXPECT_TRUE(steps.finished());
  EXPECT_TRUE(seen);
  // Closed untouched: nothing written, and the answer says so.
  EXPECT_EQ(result.status, 5);
  EXPECT_EQ(result.key, "product_gui_runtime.linearization_wizard_cancelled");
  EXPECT_EQ(result.message, "Linearization wizard closed; nothing was applied.");
  EXPECT_EQ(open_wizard(), nullptr);
  EXPECT_EQ(read_text(rip_settings_path()), before);
}

TEST_F(WizardOperatorTest, AChartRippedForBothStepsAndMeasuredTwiceEndsInTheSettings) {
  const fs::path out = make_temp_dir("wizard_prints");
  const std::string chart = (make_temp_dir("wizard chart") / "ink_chart.png").string();
  write_design(chart, 0, 160, 230, 150);  // half an inch at 300 dpi
  const std::string measurement = cmyk_chart();

  auto service = std::make_unique<RuntimeUnderTest>();
  service->settings().update_rip_settings([&](RipSettings& s) {
    s.custom_output_folder_enabled = true;
    s.custom_output_folder_path = out.string();
    s.channel_curves[0].limit = 200.0f;  // the wizard prints its drafts without it
  });
  const RipSettings before = service->settings().rip_settings();
  ASSERT_TRUE(save_rip_settings(before));

  QString draft_chooser, final_chooser, draft_done, final_done, question, applied;
  std::vector<std::string> draft_prints, final_prints;
  RipSettings draft_result, result;
  RgbImage final_shot;
  QRect fourth_step, apply_area;
  const auto click = [](QWidget* window, const QString& caption) { click_button(window, caption); };
  ModalSteps steps(
      {on_wizard([&](LinearizationWizardQtDialog* w) {
         EXPECT_EQ(w->session.step, 0);
         click(w, "Select files...");
       }),
       choose_titled(chart, draft_chooser),
       on_wizard([&](LinearizationWizardQtDialog* w) {
         ASSERT_EQ(w->file_list()->count(), 1);
         EXPECT_EQ(w->file_list()->item(0)->text().toStdString(), chart);
         click(w, "Print draft");  // rips before the completion box opens
       }),
       answer_box("OK", draft_done),
       on_wizard([&](LinearizationWizardQtDialog* w) {
         draft_prints = w->session.draft_output_files;
         EXPECT_EQ(w->session.step, 1);
         EXPECT_NE(dynamic_cast<qtui::DraftLinearizationPanel*>(w->analysis_panel()), nullptr);
         EXPECT_EQ(w->size(), QSize(1240, 820));
         EXPECT_EQ(w->status_label()->text(), "Draft analyze is not complete.");
         click(w, "Load Measurement...");
       }),
       choose_file_step(measurement),
       on_wizard([&](LinearizationWizardQtDialog* w) {
         auto* panel = dynamic_cast<qtui::DraftLinearizationPanel*>(w->analysis_panel());
         ASSERT_NE(panel, nullptr);
         EXPECT_TRUE(panel->data().analysed);
         click(w, "Save draft correction -> Step 3");
         EXPECT_EQ(w->session.step, 2);
         EXPECT_TRUE(w->session.draft_accepted);
         draft_result = w->session.working_settings;
         click(w, "Select files...");
       }),
       choose_titled(chart, final_chooser),
       on_wizard([&](LinearizationWizardQtDialog* w) { click(w, "Print final"); }),
       answer_box("OK", final_done),
       on_wizard([&](LinearizationWizardQtDialog* w) {
         final_prints = w->session.final_output_files;
         EXPECT_EQ(w->session.step, 3);
         EXPECT_NE(dynamic_cast<qtui::LinearizationPanel*>(w->analysis_panel()), nullptr);
         click(w, "Import Measurement...");
       }),
       choose_file_step(measurement),
       on_wizard([&](LinearizationWizardQtDialog* w) {
         // The apply timer alone brings the highlight.
         QElapsedTimer waited;
         waited.start();
         while (!w->apply_button()->property("primaryAction").toBool() && waited.elapsed() < 5000)
           QApplication::processEvents(QEventLoop::AllEvents, 20);
         EXPECT_TRUE(w->apply_button()->property("primaryAction").toBool());
         EXPECT_EQ(w->apply_button()->toolTip(), "Final LUT/correction is ready. Apply it to system settings.");
         final_shot = grab_widget(*w, "linearization_wizard_final_analyze");
         keep_beside_test_programs(final_shot, "linearization_wizard_final_analyze");
         fourth_step = area_in(*w, *w->step_button(3));
         apply_area = area_in(*w, *w->apply_button());
         click(w, "Apply to system");
       }),
       answer_box("Yes", question),
       on_message_box([&](QWidget* box) {
         applied = qobject_cast<QMessageBox*>(box)->text();
         LinearizationWizardQtDialog* w = open_wizard();
         ASSERT_NE(w, nullptr);
         EXPECT_TRUE(w->session.committed);
         result = w->session.working_settings;
         click_button(box, "OK");
       })},
      180s);
  const qtui::CommandResult command = show_linearization_wizard_with_result(*service, {});
  EXPECT_TRUE(steps.finished()) << steps.done() << " steps ran";
  EXPECT_EQ(command.key, "product_gui_runtime.linearization_wizard");
  EXPECT_EQ(open_wizard(), nullptr);

  // The two prints: the real engine's files, named by their step.
  EXPECT_EQ(draft_chooser, "Select files for Draft Print");
  EXPECT_EQ(final_chooser, "Select files for Final Print");
  EXPECT_EQ(draft_prints, files_named(out, "_wiz_draft"));
  EXPECT_EQ(final_prints, files_named(out, "_wiz_final"));
  ASSERT_EQ(draft_prints.size(), 1u);
  ASSERT_EQ(final_prints.size(), 1u);
  EXPECT_NE(fs::path(draft_prints[0]).filename().string().find("ink_chart_wiz_draft"), std::string::npos);
  for (const std::string& path : {draft_prints[0], final_prints[0]}) expect_valid_print_file(path);
  EXPECT_EQ(service->rip_outputs().records().size(), 2u);
  EXPECT_NE(draft_done.indexOf("go to Step 2 and load the measurement results."), -1) << draft_done.toStdString();
  EXPECT_NE(draft_done.indexOf(QString::fromStdString(out.string())), -1) << draft_done.toStdString();
  EXPECT_NE(final_done.indexOf("go to Step 4 and load the measurement results."), -1) << final_done.toStdString();
  EXPECT_TRUE(question.startsWith("Apply final wizard result to system settings now?")) << question.toStdString();
  EXPECT_EQ(applied, "Linearization wizard completed and applied.");

  // Final Analyze in the program's style: its step button and Apply drawn in the primary colour.
  EXPECT_FALSE(is_single_colour(final_shot));
  EXPECT_GT(share_of(final_shot, fourth_step, kPrimary), 0.5);
  EXPECT_GT(share_of(final_shot, apply_area, kPrimary), 0.5);

  // The result: the final tables over the draft correction, and nothing else changed.
  for (int channel = 0; channel < 4; ++channel) {
    EXPECT_EQ(result.channel_curves[channel].lut.size(), 256u) << channel;
    EXPECT_NEAR(result.channel_curves[channel].limit, draft_result.channel_curves[channel].limit, 1.0f) << channel;
  }
  RipSettings expected = before;
  expected.channel_curves = result.channel_curves;
  EXPECT_TRUE(expected == result);
  const fs::path reference = make_temp_dir("expected") / "settings.json";
  ASSERT_TRUE(write_rip_settings_file(expected, reference.string()));
  EXPECT_EQ(read_text(rip_settings_path()), read_text(reference));
  EXPECT_TRUE(fs::is_regular_file(job_settings_path()));
  EXPECT_TRUE(service->settings().rip_settings() == expected);
  const std::vector<std::string> log = service->runtime_state().messages();
  EXPECT_NE(std::find(log.begin(), log.end(), "[INFO] Linearization wizard: final result applied to system."),
            log.end());
}

}  // namespace
}  // namespace qor::test
