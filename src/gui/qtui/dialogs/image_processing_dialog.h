#pragma once

// How artwork is prepared before layout and RIP: transparent margins, the
// semi-transparency warning, AI upscaling below a DPI threshold with the GPU
// to use, alpha clean-up after an upscale and the halftone of alpha. The one
// resizable settings dialog. Its GPU list is detected in the background: the
// first opening of the device list runs the upscaler once on a detached
// thread, which touches only its shared GpuProbeState; the dialog polls it
// every 100 ms and may close at any moment.

#include "ai/upscale/vulkan_gpu_probe.h"
#include "settings/image_processing_settings.h"

#include "gui/qtui/dialogs/dialog_frame.h"

#include <QComboBox>
#include <QDialog>
#include <QPointer>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QCheckBox;
class QDoubleSpinBox;
class QSpinBox;
#include <QTimer>

namespace qor::qtui {

// Set once at start; true in the delivered build.
bool ai_upscale_available_in_build();
void set_ai_upscale_available_in_build(bool available);

// The level the wave spin box shows: (length - 200) / 10 in 0..180; a
// length that is not finite counts as 200.
double wave_level_from_length_px(double length_px);

// One detection: filled by its thread under the mutex, read by the dialog.
struct GpuProbeState {
  std::mutex mutex;
  bool done = false;
  std::vector<VulkanGpuEntry> gpus;
};

// What a detection runs; by default the upscaler located by itself.
using GpuProbe = std::function<std::vector<VulkanGpuEntry>()>;
std::vector<VulkanGpuEntry> probe_gpus_of_located_upscaler();

// The detection thread's body: the probe's list into the state, then done.
void run_gpu_probe_thread(std::shared_ptr<GpuProbeState> state, GpuProbe probe);

// A device combo whose popup first calls its hook.
class AiUpscaleDeviceComboBox : public QComboBox {
 public:
  using QComboBox::QComboBox;
  void showPopup() override;
  // Opens the popup without the hook.
  void show_plain_popup() { QComboBox::showPopup(); }
  std::function<void()> popup_hook;
};

class ImageProcessingDialog : public QDialog {
 public:
  ImageProcessingDialog(const ImageProcessingSettings& settings, UiLanguage language, QWidget* parent = nullptr,
                        GpuProbe probe = {});
  ~ImageProcessingDialog() override;

  ImageProcessingSettings apply() const;
  void sync_ai_upscale_controls();

  // GPU detection.
  void start_gpu_detection();
  void poll_gpu_detection();
  void fill_gpu_items(const std::vector<VulkanGpuEntry>& gpus);
  void show_gpu_status_item(const QString& text);
  void remove_gpu_status_items();
  void select_gpu_id(int id);
  void reopen_device_popup(bool was_open);

  AiUpscaleDeviceComboBox* device_combo() const { return device_; }
  QTimer* gpu_poll_timer() const { return poll_timer_; }
  std::weak_ptr<GpuProbeState> pending_gpu_probe() const { return probe_state_; }

 private:
  UiLanguage language_;
  ImageProcessingSettings settings_;
  GpuProbe probe_;
  QPointer<QCheckBox> auto_crop_;
  QPointer<QDoubleSpinBox> transparency_;
  QPointer<QCheckBox> ai_enabled_;
  QPointer<QDoubleSpinBox> ai_dpi_;
  QPointer<AiUpscaleDeviceComboBox> device_;
  QPointer<QSpinBox> timeout_;
  QPointer<QCheckBox> alpha_cleanup_;
  QPointer<QDoubleSpinBox> alpha_cutoff_;
  QPointer<QCheckBox> halftone_;
  QPointer<QComboBox> pattern_;
  QPointer<QDoubleSpinBox> cell_;
  QPointer<QDoubleSpinBox> angle_;
  QPointer<QCheckBox> from_center_;
  QPointer<QDoubleSpinBox> amplitude_;
  QPointer<QDoubleSpinBox> wave_level_;
  bool probe_started_ = false;
  bool list_loaded_ = false;
  std::shared_ptr<GpuProbeState> probe_state_;
  QPointer<QTimer> poll_timer_;
};

// False without a QApplication or when cancelled; `out` is written only on OK.
bool run_image_processing_dialog(const ImageProcessingSettings& settings, UiLanguage language,
                                 ImageProcessingSettings& out);

}  // namespace qor::qtui
