// The draft and final linearization as an operator runs them: the real main
// window over the real runtime, Color > Draft Linearization... and
// Color > Linearization..., a measured chart loaded through the file dialog
// (its unknown ink mapped in the mapping dialog), then Apply or Cancel.
// What reaches "settings.json" is compared byte for byte with the stored
// settings plus exactly the applied curves.

#include "gui/common/native_window.h"
#include "gui/qtui/dialogs/settings_dialog_launchers.h"
#include "gui/qtui/linearization/draft_linearization_dialog.h"
#include "gui/qtui/linearization/linearization_dialog.h"
#include "gui/qtui/main_window/main_window_parts.h"
#include "gui/runtime/product_qt_callbacks.h"
#include "gui/runtime/settings_in_force.h"
#include "gui_qtui/main_window_harness.h"
#include "gui_qtui_linearization/linearization_fixture.h"
#include "settings/job_settings_file.h"
#include "settings/rip_settings_file.h"

#include <gtest/gtest.h>

#include <QDoubleSpinBox>
#include <QLabel>
#include <QTimer>

#include <array>
#include <optional>

namespace qor::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace rt = gui::runtime;

constexpr std::array<int, 6> kListed{0, 1, 2, 3, 4, 7};  // C, M, Y, K, W and the job's Spot3

std::optional<std::string> bytes_of(const std::string& path) {
  if (!fs::is_regular_file(path)) return std::nullopt;
  return read_text(path);
}

// A table that no linearization here would produce, so a kept one is recognisable.
std::vector<float> marked_table(float offset) {
  std::vector<float> table(256);
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = std::min(255.0f, static_cast<float>(i) * 0.9f + offset);
  return table;
}

class LinearizationOperatorTest : public LinearizationTest {
 protected:
  void SetUp() override {
    LinearizationTest::SetUp();
    qtui::install_settings_dialogs();
    styled_app();
    // Curves the dialogs must rewrite (listed) and must keep (not listed),
    // and settings beside the curves that no linearization touches.
    stored_.channel_curves[0] = {191.25f, 1.4f, marked_table(3.0f)};
    stored_.channel_curves[1].limit = 200.0f;
    stored_.channel_curves[4].gamma = 2.0f;
    stored_.channel_curves[6] = {150.0f, 1.2f, marked_table(5.0f)};
    stored_.channel_curves[7] = {120.0f, 1.1f, marked_table(7.0f)};
    stored_.channel_curves[12] = {90.0f, 0.8f, {}};
    stored_.sheet_annotations.label_color_rgb = 0x4080C0u;
    ASSERT_TRUE(save_rip_settings(stored_));
    JobSettings job;
    job.output_channel_map = {OutputChannelCode::C, OutputChannelCode::M, OutputChannelCode::Y,
                              OutputChannelCode::K, OutputChannelCode::Spot3, OutputChannelCode::W};
    job.extra_output_channels_enabled = true;
    ASSERT_TRUE(save_job_settings(job));
    job_bytes_ = bytes_of(job_settings_path());
    ASSERT_TRUE(job_bytes_.has_value());
  }

  // The bytes "settings.json" holds when `settings` are saved.
  std::string saved_bytes_of(const RipSettings& settings) const {
    const std::string path = (make_temp_dir("expected_settings") / "settings.json").string();
    EXPECT_TRUE(write_rip_settings_file(settings, path));
    return read_text(path);
  }

  // Runs the real window over the real runtime while `scenario` works it.
  void run_window(const std::function<void(qtui::QtMainWindowPreview&, gui::runtime::RuntimeAreas&)>& scenario) {
    qtui::MainWindowCallbacks callbacks = rt::make_product_qt_callbacks(false);
    const auto service = std::dynamic_pointer_cast<gui::runtime::RuntimeAreas>(callbacks.runtime);
    ASSERT_NE(service, nullptr);
    const qtui::MainWindowSnapshot initial = callbacks.runtime->snapshot();
    QTimer::singleShot(0, [&] {
      qtui::QtMainWindowPreview* found = nullptr;
      if (wait_with_events([&] { return (found = shown_main_window()) != nullptr; }, 5s)) {
        EXPECT_TRUE(QTest::qWaitForWindowExposed(found));
        scenario(*found, *service);
      } else {
        ADD_FAILURE() << "the main window was not shown";
      }
      if (auto* w = shown_main_window()) w->close();
    });
    EXPECT_EQ(qtui::run_main_window(initial, std::move(callbacks)), 0);
  }

  // Chooses the Color menu's entry and answers its windows.
  static void through_color_menu(qtui::QtMainWindowPreview& w, const QString& entry, std::vector<ModalStep> steps) {
    ModalSteps driver(std::move(steps));
    choose_menu_entry(w, qtui::UiTextId::MenuColor, entry);
    EXPECT_TRUE(wait_with_events([&] { return driver.finished() && QApplication::activeModalWidget() == nullptr; }, 20s))
        << entry.toStdString() << ": " << driver.done() << " steps ran";
  }
  // A command that applied reports it in the window's log (a cancelled one
  // reports nothing).
  static bool logged(qtui::QtMainWindowPreview& w, const QString& answer) {
    return wait_with_events([&] { return w.log_text().contains(answer); }, 5s);
  }

  // The window is out of use while its dialog runs.
  static void expect_window_out_of_use(qtui::QtMainWindowPreview& w) {
    EXPECT_FALSE(w.centralWidget()->isEnabled());
    EXPECT_FALSE(qtui::native_window_enabled(static_cast<std::uintptr_t>(w.winId())));
  }
  static void expect_window_back_in_use(qtui::QtMainWindowPreview& w) {
    EXPECT_TRUE(w.centralWidget()->isEnabled());
    EXPECT_TRUE(qtui::native_window_enabled(static_cast<std::uintptr_t>(w.winId())));
  }

  RipSettings stored_;
  std::optional<std::string> job_bytes_;
};

ModalStep on_draft(std::function<void(QWidget*, qtui::DraftLinearizationPanel&)> action) {
  return on_window("Draft Linearization", [action](QWidget* dialog) {
    auto* draft = dynamic_cast<qtui::DraftLinearizationDialog*>(dialog);
    ASSERT_NE(draft, nullptr);
    ASSERT_NE(draft->panel(), nullptr);
    action(dialog, *draft->panel());
  });
}

ModalStep on_final(std::function<void(QWidget*, qtui::LinearizationPanel&)> action) {
  return on_window("Linearization Settings", [action](QWidget* dialog) {
    auto* final_dialog = dynamic_cast<qtui::LinearizationDialog*>(dialog);
    ASSERT_NE(final_dialog, nullptr);
    ASSERT_NE(final_dialog->panel(), nullptr);
    action(dialog, *final_dialog->panel());
  });
}

TEST_F(LinearizationOperatorTest, DraftFromTheColorMenuCancelledKeepsTheFileAndAppliedWritesTheListedChannels) {
  const std::string chart = unknown_ink_chart();
  const std::optional<std::string> before = bytes_of(rip_settings_path());
  ASSERT_TRUE(before.has_value());
  std::array<std::optional<DraftChannelData>, 20> rows;
  QString loaded_status;

  run_window([&](qtui::QtMainWindowPreview& w, gui::runtime::RuntimeAreas& areas) {
    // Loaded, edited, then cancelled: nothing reaches the file or the runtime.
    through_color_menu(
        w, "&Draft Linearization...",
        {on_draft([&](QWidget* dialog, qtui::DraftLinearizationPanel& panel) {
           expect_window_out_of_use(w);
           for (const int channel : kListed) EXPECT_NE(panel.limit_box(channel), nullptr) << channel;
           EXPECT_EQ(panel.limit_box(5), nullptr);
           EXPECT_DOUBLE_EQ(panel.limit_box(0)->value(), 75.0);
           click_button(dialog, "Load Measurement...");
         }),
         choose_file_step(chart), map_channels_step({{"TEAL (TEAL)", "C"}}),
         on_draft([](QWidget* dialog, qtui::DraftLinearizationPanel& panel) {
           EXPECT_TRUE(panel.data().analysed);
           type_into(panel.limit_box(1), "33");
           click_button(dialog, "Cancel");
         })});
    expect_window_back_in_use(w);
    EXPECT_FALSE(w.log_text().contains("Draft linearization applied."));
    EXPECT_EQ(bytes_of(rip_settings_path()), before);
    EXPECT_EQ(areas.settings().rip_settings().channel_curves, stored_.channel_curves);

    // Loaded again, W edited by hand, applied.
    through_color_menu(
        w, "&Draft Linearization...",
        {on_draft([](QWidget* dialog, qtui::DraftLinearizationPanel&) { click_button(dialog, "Load Measurement..."); }),
         choose_file_step(chart), map_channels_step({{"TEAL (TEAL)", "C"}}),
         on_draft([&](QWidget* dialog, qtui::DraftLinearizationPanel& panel) {
           loaded_status = panel.status_label()->text();
           EXPECT_EQ(panel.measurement_combo(0)->currentText(), "TEAL");
           type_into(panel.limit_box(4), "40");
           type_into(panel.gamma_box(4), "1.8");
           for (const int channel : kListed) rows[static_cast<std::size_t>(channel)] = panel.data().channels[channel];
           click_button(dialog, "Apply");
         })});
    EXPECT_TRUE(logged(w, "Draft linearization applied.")) << w.log_text().toStdString();
    expect_window_back_in_use(w);
    const RipSettings saved = load_rip_settings();
    EXPECT_EQ(areas.settings().rip_settings().channel_curves, saved.channel_curves);
  });

  EXPECT_EQ(loaded_status, "Loaded teal_chart.txt. Draft recommendations computed for 4 active channel(s).");
  // The listed channels carry the dialog's limit and gamma without a table;
  // every other byte of the file is as it was stored.
  RipSettings expected = stored_;
  for (const int channel : kListed) [&] {
    const std::optional<DraftChannelData>& row = rows[static_cast<std::size_t>(channel)];
    ASSERT_TRUE(row.has_value()) << channel;
    EXPECT_EQ(row->has_data, channel <= 3) << channel;
    expected.channel_curves[static_cast<std::size_t>(channel)] = {row->limit_percent / 100.0f * 255.0f, row->gamma, {}};
  }();
  EXPECT_FLOAT_EQ(expected.channel_curves[4].limit, 102.0f);
  EXPECT_FLOAT_EQ(expected.channel_curves[4].gamma, 1.8f);
  EXPECT_NE(expected.channel_curves[0].limit, stored_.channel_curves[0].limit);  // a recommendation, not the stored value
  EXPECT_EQ(bytes_of(rip_settings_path()), saved_bytes_of(expected));
  EXPECT_EQ(bytes_of(job_settings_path()), job_bytes_);
  EXPECT_EQ(remembered_folder("draftLinearization"), QString::fromStdString(charts_.string()));
}

TEST_F(LinearizationOperatorTest, FinalFromTheColorMenuWritesTheMeasuredTablesAndKeepsTheRest) {
  const std::string chart = unknown_ink_chart();
  const std::optional<std::string> before = bytes_of(rip_settings_path());
  std::optional<RipSettings> working;
  std::array<QString, 20> notes;

  run_window([&](qtui::QtMainWindowPreview& w, gui::runtime::RuntimeAreas& areas) {
    through_color_menu(w, "&Linearization...", {on_final([&](QWidget* dialog, qtui::LinearizationPanel&) {
                         expect_window_out_of_use(w);
                         click_button(dialog, "Cancel");
                       })});
    expect_window_back_in_use(w);
    EXPECT_EQ(bytes_of(rip_settings_path()), before);

    through_color_menu(
        w, "&Linearization...",
        {on_final([&](QWidget* dialog, qtui::LinearizationPanel& panel) {
           EXPECT_EQ(panel.channels(), std::vector<std::int32_t>(kListed.begin(), kListed.end()));
           EXPECT_DOUBLE_EQ(panel.limit_box(1)->value(), 78.4);
           click_button(dialog, "Import Measurement...");
         }),
         choose_file_step(chart), map_channels_step({{"TEAL (TEAL)", "W"}}),
         on_final([&](QWidget* dialog, qtui::LinearizationPanel& panel) {
           for (const int channel : kListed) notes[static_cast<std::size_t>(channel)] = panel.notes_label(channel)->text();
           working = panel.working_settings();
           click_button(dialog, "Apply");
         })});
    EXPECT_TRUE(logged(w, "Linearization applied.")) << w.log_text().toStdString();
    expect_window_back_in_use(w);
    EXPECT_EQ(areas.settings().rip_settings().channel_curves, load_rip_settings().channel_curves);
  });

  ASSERT_TRUE(working.has_value());
  const RipSettings saved = load_rip_settings();
  // C, M, Y, K and W (the mapped ink) got measured tables; the Spot3 row had
  // no data, so its stored table is gone.
  for (const int channel : kListed) {
    const auto c = static_cast<std::size_t>(channel);
    const bool measured = channel != 7;
    EXPECT_EQ(notes[c], measured ? "Measurement LUT loaded." : "No measurement data loaded; edit manually if this channel is used.")
        << channel;
    EXPECT_EQ(saved.channel_curves[c].lut.size(), measured ? 256u : 0u) << channel;
  }
  EXPECT_NE(saved.channel_curves[0].lut, stored_.channel_curves[0].lut);
  // Limits went through the shown precision: 200 is shown as 78.4 %.
  EXPECT_FLOAT_EQ(saved.channel_curves[1].limit, 199.92f);
  EXPECT_FLOAT_EQ(saved.channel_curves[0].limit, 191.25f);
  // Apart from the listed channels' curves the file is byte for byte the stored one.
  RipSettings expected = stored_;
  for (const int channel : kListed) {
    const auto c = static_cast<std::size_t>(channel);
    expected.channel_curves[c] = saved.channel_curves[c];
  }
  EXPECT_EQ(bytes_of(rip_settings_path()), saved_bytes_of(expected));
  EXPECT_EQ(saved.channel_curves, working->channel_curves);
  EXPECT_EQ(bytes_of(job_settings_path()), job_bytes_);
  EXPECT_EQ(remembered_folder("linearization"), QString::fromStdString(charts_.string()));
}

}  // namespace
}  // namespace qor::test
