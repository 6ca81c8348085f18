// The Image Processing command: what the dialog shows and hands back (wave
// levels, the knockout switched off, the device choice), and how much of the
// previews the launcher redoes for what changed.

#include "gui/runtime/settings_in_force.h"
#include "gui/runtime/workspace/preparation_list.h"
#include "gui/runtime/workspace/previews/workspace_previews.h"
#include "gui/runtime/workspace/row_stores.h"
#include "gui_qtui_dialogs/dialog_fixture.h"

#include "gui/qtui/dialogs/image_processing_dialog.h"
#include "gui/runtime/settings_dialog_calls.h"
#include "support/png_fixtures.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QSpinBox>

#include <cmath>

namespace qor::test {
namespace {

const QString kImageProcessingTitle = "Image Processing";

// Finds the wave box by its "L " prefix, as the dialog has other QDoubleSpinBox children that type
// alone would not tell apart. Returns null when no box has that prefix, so the caller asserts on
// the pointer before reading a value.
QDoubleSpinBox* wave_level(QWidget* dialog) {
  for (auto* spin : dialog->findChildren<QDoubleSpinBox*>()) {
    if (spin->prefix() == "L ") return spin;
  }
  return nullptr;
}

TEST(ImageProcessingDialog, WaveLevelsKnockoutAndPhaseAreShownAndReadBackAsStored) {
  // The four cases fit length = 200 + 10 x level, with levels from 0 to 180. 1234 px gives (1234 -
  // 200) / 10 = 103.4, shown as 103 and read back as 200 + 1030 = 1230. 5000 px lies above the
  // range, so it shows as 180 and is saved as 2000.
  const struct {
    float stored;
    double level;  // shown with no decimals
    float saved;
  } cases[] = {{200.0f, 0.0, 200.0f}, {2000.0f, 180.0, 2000.0f}, {5000.0f, 180.0, 2000.0f}, {1234.0f, 103.0, 1230.0f}};
  // Each case runs in a lambda called on the spot: a failed ASSERT returns from that lambda only,
  // and the remaining cases still run.
  for (const auto& c : cases) [&] {
    SCOPED_TRACE(c.stored);
    ImageProcessingSettings stored;
    stored.halftone_wave_length_px = c.stored;
    stored.color_knockout_enabled = true;
    stored.knockout_color_rgb = 0x12AB34;
    stored.knockout_tolerance_pct = 21.0f;
    stored.halftone_wave_phase_degrees = 30.0f;
    stored.preview_background_mode = PreviewBackgroundMode::solid;
    qtui::ImageProcessingDialog dialog(stored, qtui::UiLanguage::english);
    ASSERT_NE(wave_level(&dialog), nullptr);
    EXPECT_DOUBLE_EQ(wave_level(&dialog)->value(), c.level);
    const ImageProcessingSettings read = dialog.apply();
    EXPECT_FLOAT_EQ(read.halftone_wave_length_px, c.saved);
    // Only the switch is dropped. The knockout colour and tolerance come back as stored, while the
    // phase of 30 degrees comes back as 0.
    EXPECT_FALSE(read.color_knockout_enabled);
    EXPECT_EQ(read.knockout_color_rgb, 0x12AB34u);
    EXPECT_FLOAT_EQ(read.knockout_tolerance_pct, 21.0f);
    EXPECT_FLOAT_EQ(read.halftone_wave_phase_degrees, 0.0f);
    EXPECT_EQ(read.preview_background_mode, PreviewBackgroundMode::solid);
    EXPECT_TRUE(read.ai_upscale_preview_enabled);
  }();
  // NaN fails every ordered comparison, so a plain std::clamp would hand it back unchanged; the
  // conversion has to catch it and give level 0. A negative length also ends at the lowest level.
  EXPECT_DOUBLE_EQ(qtui::wave_level_from_length_px(std::nan("")), 0.0);
  EXPECT_DOUBLE_EQ(qtui::wave_level_from_length_px(-50.0), 0.0);
}

TEST(ImageProcessingDialog, TheAiBoxDrivesItsControlsAndTheDeviceChoiceGivesDeviceAndGpuId) {
  ImageProcessingSettings stored;
  stored.ai_upscale_enabled = true;
  stored.ai_upscale_below_dpi = 150.0f;
  qtui::ImageProcessingDialog dialog(stored, qtui::UiLanguage::english);
  auto* ai = child_with_text<QCheckBox>(&dialog, "Auto AI upscale below DPI");
  auto* device = dialog.device_combo();
  QDoubleSpinBox* dpi = nullptr;
  for (auto* spin : dialog.findChildren<QDoubleSpinBox*>()) {
    if (spin->suffix() == " DPI") dpi = spin;
  }
  // QDoubleSpinBox does not derive from QSpinBox, so this search passes over the DPI and wave
  // boxes. The timeout is found by type alone here and in the command tests below; another
  // QSpinBox in the dialog could make them pick the wrong one.
  auto* timeout = dialog.findChild<QSpinBox*>();
  ASSERT_TRUE(ai != nullptr && device != nullptr && dpi != nullptr && timeout != nullptr);
  EXPECT_TRUE(dpi->isEnabled() && device->isEnabled() && timeout->isEnabled());
  // Before any GPU is chosen the list holds a single entry, "Auto", which reads back as
  // auto_select with the id -1.
  EXPECT_EQ(device->count(), 1);
  EXPECT_EQ(device->currentText(), "Auto");
  ImageProcessingSettings read = dialog.apply();
  EXPECT_EQ(read.ai_upscale_device, AiUpscaleDevice::auto_select);
  EXPECT_EQ(read.ai_upscale_gpu_id, -1);

  // The list held only "Auto" until now, so choosing id 1 has to make an entry for it as well as
  // select it. Reading back then gives both the device kind and the id.
  dialog.select_gpu_id(1);
  EXPECT_EQ(device->currentText(), "GPU 1");
  read = dialog.apply();
  EXPECT_EQ(read.ai_upscale_device, AiUpscaleDevice::gpu);
  EXPECT_EQ(read.ai_upscale_gpu_id, 1);

  // Unticking disables the three controls but does not clear them: apply() still returns the 150
  // DPI, so the limit is kept for when the box is ticked again.
  ai->setChecked(false);
  EXPECT_FALSE(dpi->isEnabled() || device->isEnabled() || timeout->isEnabled());
  read = dialog.apply();
  EXPECT_FALSE(read.ai_upscale_enabled);
  EXPECT_FLOAT_EQ(read.ai_upscale_below_dpi, 150.0f);

  // A build without AI: the box is off and cannot be ticked.
  qtui::set_ai_upscale_available_in_build(false);
  // The dialog is built while the flag is false, and the flag is put back straight after. The
  // checks below therefore rely on the dialog having taken the flag in during construction. The
  // stored settings still ask for AI upscaling, so the unticked box and the false from apply()
  // come from the build flag.
  qtui::ImageProcessingDialog without(stored, qtui::UiLanguage::english);
  qtui::set_ai_upscale_available_in_build(true);
  auto* off = child_with_text<QCheckBox>(&without, "Auto AI upscale below DPI");
  EXPECT_FALSE(off->isChecked());
  EXPECT_FALSE(off->isEnabled());
  EXPECT_EQ(off->toolTip(), "AI upscale is unavailable in this build.");
  EXPECT_NE(without.findChild<QWidget*>("aiUpscaleUnavailableNotice"), nullptr);
  EXPECT_FALSE(without.apply().ai_upscale_enabled);
}

// A row whose file is 30 x 20 pixels, with metadata of an older probe that
// recorded 7 pixels: a new probe of the rows shows in the width.
class ImageProcessingCommandTest : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    qtui::install_settings_dialogs();
    PngFixture png;
    png.width = 30;
    png.height = 20;
    // Four bytes per pixel, all 0xFF: 30 x 20 x 4 = 2400 bytes of opaque white. The picture has no
    // transparent pixels of its own.
    png.data.assign(std::size_t{30} * 20 * 4, 0xFF);
    write_png_fixture(art_, png);
  }
  std::uint32_t probed_width(const gui::runtime::RuntimeAreas& areas) const {
    return areas.row_stores().row_file_meta().at("f1").width_px;
  }
  // Builds the state in which each kind of refresh leaves its own trace: a recorded width that
  // differs from the file, a threshold of 5 per row state, one image in the processed cache and a
  // preview marked stale. Only "f1" is pushed to the preparation list; "f2" has effect settings
  // alone, which shows that a change reaches the stored states and not just the listed rows.
  std::unique_ptr<RuntimeUnderTest> service_with_rows() {
    auto service = make_service();
    auto row = preparation_row("f1", "file");
    row.thumbnail_path = art_;
    service->preparation().push(row);
    // The metadata is marked valid, so the 7 stands as a finished probe. The width stays 7 until
    // something probes the file again, and then becomes 30.
    service->row_stores().edit_file_meta("f1").valid = true;
    service->row_stores().edit_file_meta("f1").width_px = 7;
    for (const char* id : {"f1", "f2"}) {
      service->row_stores()
          .edit_effect_settings(id, [] { return gui::runtime::PreviewEffectState{}; })
          .image_processing.transparency_threshold_pct = 5;
    }
    service->workspace().images().processed().store("f1|processed", qtui::PreviewImage{});
    mark_preview_stale(*service);
    return service;
  }
  // Opens the dialog through the runtime command and lets act work on it while it is up. act has
  // to close the window, with OK or Cancel, for the command to return its result.
  qtui::CommandResult run(gui::runtime::RuntimeAreas& areas, std::function<void(QWidget*)> act) {
    return run_with_steps({on_window(kImageProcessingTitle, std::move(act))},
                          [&] { return show_image_processing_with_result(areas, {}); });
  }
  std::string art_ = (make_temp_dir("processing_rows") / "one.png").string();
};

TEST_F(ImageProcessingCommandTest, OnlyTheTimeoutChangedEmptiesTheProcessedCacheAndRebuildsButKeepsStatesAndMetadata) {
  auto service = service_with_rows();
  bool resizable = false;
  RgbImage shot;
  const auto result = run(*service, [&](QWidget* dialog) {
    resizable = dialog->minimumSize() != dialog->maximumSize();
    // setValue works on a disabled widget, since being disabled blocks only the operator's input.
    // This makes the timeout the one setting that differs when OK is pressed.
    dialog->findChild<QSpinBox*>()->setValue(240);  // disabled while AI upscaling is off
    shot = grab_widget(*dialog, "image_processing_dialog");
    click_ok(dialog);
  });
  EXPECT_TRUE(resizable);
  EXPECT_FALSE(is_single_colour(shot));
  EXPECT_EQ(result.status, 0) << result.message;
  EXPECT_EQ(result.key, "product_gui_runtime.settings_image_processing");
  EXPECT_EQ(result.message, "Image processing settings saved.");
  EXPECT_EQ(load_rip_settings().image_processing.ai_upscale_timeout_seconds, 240u);
  EXPECT_EQ(service->settings().image_processing().ai_upscale_timeout_seconds, 240u);
  EXPECT_TRUE(service->workspace().images().processed().empty());
  EXPECT_TRUE(preview_rebuilt(*service));
  EXPECT_EQ(probed_width(*service), 7u);  // not probed again
  // The state still holds the 5 from service_with_rows: a changed timeout does not write the image
  // settings into the rows.
  EXPECT_FLOAT_EQ(service->row_stores().row_effect_settings().at("f2").image_processing.transparency_threshold_pct, 5.0f);

  // Nothing changed: only the row subtitles.
  service->workspace().images().processed().store("f1|processed", qtui::PreviewImage{});
  // The first OK emptied the cache and rebuilt the preview, so both marks are set up again.
  // Without this the checks after the second OK would say nothing about that run.
  mark_preview_stale(*service);
  EXPECT_EQ(run(*service, [](QWidget* dialog) { click_ok(dialog); }).status, 0);
  EXPECT_FALSE(service->workspace().images().processed().empty());
  EXPECT_FALSE(preview_rebuilt(*service));
}

TEST_F(ImageProcessingCommandTest, ANewThresholdReachesEveryRowsStateAndReprobesTheRows) {
  auto service = service_with_rows();
  const auto result = run(*service, [](QWidget* dialog) {
    // The threshold moves from 5 to 40, and auto crop is switched on in the same OK. Both values
    // must arrive in the state of "f2" too, although it is not in the preparation list.
    type_into(field_after_label<QDoubleSpinBox>(dialog, "Semi-transparency warning:"), "40");
    child_with_text<QCheckBox>(dialog, "Auto crop transparent margins")->setChecked(true);
    click_ok(dialog);
  });
  EXPECT_EQ(result.status, 0) << result.message;
  for (const char* id : {"f1", "f2"}) {
    SCOPED_TRACE(id);
    const auto& state = service->row_stores().row_effect_settings().at(id);
    EXPECT_FLOAT_EQ(state.image_processing.transparency_threshold_pct, 40.0f);
    EXPECT_TRUE(state.image_processing.auto_crop_enabled);
  }
  // 30 is the real width of the PNG; the 7 recorded earlier could only be replaced by reading the
  // file again.
  EXPECT_EQ(probed_width(*service), 30u);  // probed again
  EXPECT_TRUE(preview_rebuilt(*service));
  EXPECT_TRUE(service->workspace().images().processed().empty());
}

TEST_F(ImageProcessingCommandTest, CancelAndAFailedSaveLeaveTheRuntimesValuesAndPreviews) {
  auto service = service_with_rows();
  const auto cancelled = run(*service, [](QWidget* dialog) { click_cancel(dialog); });
  EXPECT_EQ(cancelled.status, 5);
  EXPECT_EQ(cancelled.key, "product_gui_runtime.image_processing_cancelled");
  EXPECT_EQ(cancelled.message, "Image processing dialog cancelled.");
  // bytes_of gives no value for an absent file, so Cancel has not even created the settings file
  // with defaults.
  EXPECT_FALSE(bytes_of(settings_path()).has_value());

  // From here on the save fails, while the dialog itself still opens and accepts OK.
  block_file(settings_path());
  const ImageProcessingSettings before = service->settings().image_processing();
  const auto failed = run(*service, [](QWidget* dialog) {
    dialog->findChild<QSpinBox*>()->setValue(600);
    click_ok(dialog);
  });
  EXPECT_EQ(failed.status, 3);
  EXPECT_EQ(failed.key, "product_gui_runtime.image_processing_save_failed");
  EXPECT_EQ(failed.message, "Image processing settings could not be saved.");
  EXPECT_EQ(service->settings().image_processing(), before);
  // The cached image and the stale mark date from service_with_rows and have been through both
  // runs, so these two checks cover the cancel as well as the failed save.
  EXPECT_FALSE(service->workspace().images().processed().empty());
  EXPECT_FALSE(preview_rebuilt(*service));
}

}  // namespace
}  // namespace qor::test
