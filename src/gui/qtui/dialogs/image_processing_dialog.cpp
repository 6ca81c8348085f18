/*
 * Presents the artwork preparation settings as a modal form, turns the widgets back into settings
 * on OK, and finds the GPUs without blocking the window. Opening the device list starts a detached
 * thread that fills a shared, mutex-guarded GpuProbeState; a timer on the GUI thread collects the
 * result and rebuilds the list. The thread touches no widget. An empty result leaves detection
 * open to another try, while a found list ends it for the life of the dialog. The selection is
 * carried through a rebuild by GPU id, not by row.
 */
#include "ai/upscale/realesrgan_runtime.h"

#include "gui/qtui/dialogs/image_processing_dialog.h"

#include "gui/common/application_style.h"
#include "gui/common/message_boxes.h"
#include "gui/qtui/dialogs/dialog_widgets.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

namespace qor::qtui {
namespace {

std::atomic<bool> g_ai_upscale_available{true};

// Item data of the rows that are not GPUs. Both are negative, so apply treats a selected status
// row like Auto; real device ids must be 0 or more.
constexpr int kAutoItem = -1;
constexpr int kStatusItem = -2;

QDoubleSpinBox* make_double_spin(double min, double max, double step, double value, QWidget* parent) {
  auto* spin = new QDoubleSpinBox(parent);
  // The range comes before the value because setValue clamps to the range in force, and a new spin
  // box stops at 99.99. With no decimals the value is also rounded: a stored 12.4 is held as 12.
  spin->setRange(min, max);
  spin->setDecimals(0);
  spin->setSingleStep(step);
  spin->setValue(value);
  return spin;
}

// A form row of several widgets: a row widget with a horizontal layout.
QHBoxLayout* add_row(QFormLayout* form, const QString& label, QWidget* parent) {
  auto* row = new QWidget(parent);
  // Whatever is added to this layout becomes a child of the row widget, so callers can create
  // widgets without a parent and the dialog still deletes them.
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  form->addRow(label, row);
  return layout;
}

}  // namespace

bool ai_upscale_available_in_build() { return g_ai_upscale_available.load(); }
void set_ai_upscale_available_in_build(bool available) { g_ai_upscale_available.store(available); }

double wave_level_from_length_px(double length_px) {
  // This check comes first because std::clamp passes NaN through. A length of 350 gives (350 -
  // 200) / 10 = 15, which apply turns back into 350; a length of 150 gives -5, raised to 0, and
  // comes back as 200.
  if (!std::isfinite(length_px)) length_px = 200.0;
  return std::clamp((length_px - 200.0) / 10.0, 0.0, 180.0);
}

std::vector<VulkanGpuEntry> probe_gpus_of_located_upscaler() { return probe_vulkan_gpus(RealEsrganRuntime{}); }

// Both arguments are taken by value, so the thread has its own share of the state and its own
// probe and needs nothing from the dialog. The probe runs with the mutex free, so a poll never
// waits for it.
void run_gpu_probe_thread(std::shared_ptr<GpuProbeState> state, GpuProbe probe) {
  std::vector<VulkanGpuEntry> gpus;
  // An exception leaving a thread's function would end the whole program, so whatever the probe
  // throws stops here.
  try {
    if (probe) gpus = probe();
  } catch (...) {
    gpus.clear();  // a failed probe is an empty list
  }
  {
    // The list and done change under one lock, so a poll that sees done also sees the full list.
    // The inner block releases the mutex before the reset below, which may destroy it.
    std::lock_guard<std::mutex> lock(state->mutex);
    state->gpus = std::move(gpus);
    state->done = true;
  }
  // The last reference frees the state, whichever side lets go last.
  state.reset();
}

void AiUpscaleDeviceComboBox::showPopup() {
  if (popup_hook) popup_hook();
  QComboBox::showPopup();
}

// The settings are normalized once here, and both the widgets and apply start from that copy.
// Initial values are set before the checkbox signal is connected, hence the explicit
// sync_ai_upscale_controls call near the end.
ImageProcessingDialog::ImageProcessingDialog(const ImageProcessingSettings& settings, UiLanguage language,
                                             QWidget* parent, GpuProbe probe)
    : QDialog(parent),
      language_(language),
      settings_(normalize_image_processing_settings(settings)),
      probe_(probe ? std::move(probe) : GpuProbe(probe_gpus_of_located_upscaler)) {
  const auto tr = [this](const char* en, const char* ru) { return ui_text_bilingual(language_, en, ru); };
  const ImageProcessingSettings& s = settings_;
  prepare_resizable_dialog_window(this);
  setWindowTitle(tr("Image Processing", "Обработка изображений"));
  setModal(true);
  setMinimumWidth(520);
  auto* main = new QVBoxLayout(this);
  main->setContentsMargins(18, 16, 18, 16);
  main->setSpacing(14);

  auto_crop_ = new QCheckBox(tr("Auto crop transparent margins", "Автоматически обрезать прозрачные поля"), this);
  auto_crop_->setChecked(s.auto_crop_enabled);
  main->addWidget(auto_crop_);

  auto* form = new QFormLayout();
  form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  form->setFormAlignment(Qt::AlignLeft | Qt::AlignTop);
  form->setHorizontalSpacing(16);
  form->setVerticalSpacing(10);

  transparency_ = make_double_spin(0, 100, 1, s.transparency_threshold_pct, this);
  transparency_->setSuffix(QStringLiteral(" %"));
  form->addRow(tr("Semi-transparency warning:", "Порог полупрозрачности:"), transparency_);

  QHBoxLayout* ai_row = add_row(form, tr("AI upscaler:", "ИИ апскейлер:"), this);
  ai_enabled_ = new QCheckBox(tr("Auto AI upscale below DPI", "Автоапскейл ИИ ниже DPI"));
  ai_enabled_->setChecked(ai_upscale_available_in_build() && s.ai_upscale_enabled);
  ai_row->addWidget(ai_enabled_, 1);
  ai_dpi_ = make_double_spin(1, 1200, 10, s.ai_upscale_below_dpi, nullptr);
  ai_dpi_->setSuffix(QStringLiteral(" DPI"));
  ai_row->addWidget(ai_dpi_);

  QHBoxLayout* device_row = add_row(form, tr("Device / timeout:", "Устройство / таймаут:"), this);
  device_ = new AiUpscaleDeviceComboBox();
  device_row->addWidget(device_, 1);
  timeout_ = new QSpinBox();
  timeout_->setRange(1, 3600);
  timeout_->setSingleStep(15);
  timeout_->setSuffix(tr(" sec", " сек"));
  // The limit is applied to the unsigned value before the cast, so a huge number cannot turn
  // negative. A stored 0 becomes 1, the bottom of the range.
  timeout_->setValue(static_cast<int>(std::min<std::uint32_t>(s.ai_upscale_timeout_seconds, 3600)));
  device_row->addWidget(timeout_);

  if (!ai_upscale_available_in_build()) {
    auto* notice = new QLabel(tr("AI upscale is unavailable in this build.", "ИИ апскейл недоступен в этой сборке."));
    notice->setObjectName("aiUpscaleUnavailableNotice");
    notice->setWordWrap(true);
    form->addRow(tr("AI availability:", "Доступность ИИ:"), notice);
  }

  QHBoxLayout* alpha_row = add_row(form, tr("Post-upscale alpha:", "Alpha после апскейла:"), this);
  alpha_cleanup_ = new QCheckBox(tr("Clear alpha below", "Удалять alpha ниже"));
  alpha_cleanup_->setChecked(s.post_upscale_alpha_cleanup_enabled);
  alpha_row->addWidget(alpha_cleanup_, 1);
  alpha_cutoff_ = make_double_spin(0, 100, 1, s.post_upscale_alpha_cutoff_pct, nullptr);
  alpha_cutoff_->setSuffix(QStringLiteral(" %"));
  alpha_row->addWidget(alpha_cutoff_);

  QHBoxLayout* halftone_row = add_row(form, tr("Halftone:", "Халфтон:"), this);
  halftone_ = new QCheckBox(tr("Halftone alpha", "Халфтон alpha"));
  halftone_->setChecked(s.halftone_enabled);
  halftone_row->addWidget(halftone_);
  pattern_ = new QComboBox();
  halftone_row->addWidget(pattern_, 1);
  cell_ = make_double_spin(2, 128, 1, s.halftone_cell_px, nullptr);
  cell_->setSuffix(QStringLiteral(" px"));
  halftone_row->addWidget(cell_);

  QHBoxLayout* angle_row = add_row(form, tr("Halftone angle:", "Угол халфтона:"), this);
  angle_ = make_double_spin(-180, 180, 5, s.halftone_angle_degrees, nullptr);
  angle_->setSuffix(QString::fromUtf8("\u00B0"));
  angle_row->addWidget(angle_);
  from_center_ = new QCheckBox(tr("From center", "От центра"));
  from_center_->setChecked(s.halftone_from_center);
  angle_row->addWidget(from_center_);
  angle_row->addStretch(1);

  QHBoxLayout* wave_row = add_row(form, tr("Halftone wave:", "Волна халфтона:"), this);
  amplitude_ = make_double_spin(0, 128, 1, s.halftone_wave_amplitude_px, nullptr);
  amplitude_->setPrefix(QStringLiteral("A "));
  amplitude_->setSuffix(QStringLiteral(" px"));
  wave_row->addWidget(amplitude_);
  wave_level_ = make_double_spin(0, 180, 1, wave_level_from_length_px(s.halftone_wave_length_px), nullptr);
  wave_level_->setPrefix(QStringLiteral("L "));
  wave_row->addWidget(wave_level_);
  wave_row->addStretch(1);
  main->addLayout(form);

  // From here each opening of the list asks for detection, and start_gpu_detection drops the calls
  // it does not need. The first fill has no GPUs: it shows Auto and, if one is saved, the chosen
  // GPU by number.
  device_->popup_hook = [this] { start_gpu_detection(); };
  fill_gpu_items({});

  const struct {
    const char* en;
    const char* ru;
    const char* key;
  } patterns[] = {{"Grid", "Сетка", "grid"},
                  {"Grid dots", "Точки сеткой", "grid_dots"},
                  {"Lines", "Линии", "lines"},
                  {"Mesh wave", "Волна сетки", "mesh_wave"},
                  {"Dot mesh wave", "Волна точечной сетки", "dot_mesh_wave"},
                  {"Dot wave", "Волна точек", "dot_wave"},
                  {"Line wave", "Волна линий", "line_wave"},
                  {"Noise", "Noise", "noise"}};
  for (const auto& p : patterns) pattern_->addItem(tr(p.en, p.ru), QString::fromLatin1(p.key));
  // A name missing from the table gives -1 and leaves the first row, Grid, current, which apply
  // would then return.
  const int current = pattern_->findData(QString::fromLatin1(halftone_pattern_name(s.halftone_pattern)));
  if (current >= 0) pattern_->setCurrentIndex(current);

  auto* note = new QLabel(tr("Crop is applied before layout and RIP. AI upscale keeps the print size and only "
                             "increases raster detail when the effective DPI is below the threshold.",
                             "Кроп применяется до раскладки и RIP. ИИ апскейл сохраняет физический размер и повышает "
                             "детальность только когда DPI ниже порога."),
                          this);
  note->setWordWrap(true);
  note->setFrameShape(QFrame::StyledPanel);
  note->setContentsMargins(10, 8, 10, 8);
  main->addWidget(note);

  auto* buttons = make_ok_cancel_box(this, language_);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  main->addWidget(buttons);

  connect(ai_enabled_, &QCheckBox::toggled, this, [this] { sync_ai_upscale_controls(); });
  sync_ai_upscale_controls();
  fit_dialog_to_size_hint(this);
}

// The poll timer goes with the dialog; a running detection keeps its own
// reference to the state and frees it when it ends.
ImageProcessingDialog::~ImageProcessingDialog() = default;

// The checkbox depends only on the build flag; the DPI, device and timeout controls also need it
// checked. They are disabled but not cleared, so apply still reads their values.
void ImageProcessingDialog::sync_ai_upscale_controls() {
  const bool available = ai_upscale_available_in_build();
  if (ai_enabled_) {
    ai_enabled_->setEnabled(available);
    ai_enabled_->setToolTip(available ? QString()
                                      : ui_text_bilingual(language_, "AI upscale is unavailable in this build.",
                                                          "ИИ апскейл недоступен в этой сборке."));
  }
  const bool on = available && ai_enabled_ && ai_enabled_->isChecked();
  for (QWidget* w : {static_cast<QWidget*>(ai_dpi_.data()), static_cast<QWidget*>(device_.data()),
                     static_cast<QWidget*>(timeout_.data())}) {
    set_widget_disabled(w, !on);
  }
}

ImageProcessingSettings ImageProcessingDialog::apply() const {
  // Starting from the stored copy keeps the fields that have no widget here. When a widget is gone
  // its QPointer is null, and the helpers return the fallback.
  ImageProcessingSettings s = settings_;
  const auto value = [](const QDoubleSpinBox* spin, float fallback) {
    return spin != nullptr ? static_cast<float>(spin->value()) : fallback;
  };
  const auto checked = [](const QCheckBox* box, bool fallback) { return box != nullptr ? box->isChecked() : fallback; };
  s.auto_crop_enabled = checked(auto_crop_, s.auto_crop_enabled);
  s.transparency_threshold_pct = value(transparency_, s.transparency_threshold_pct);
  s.ai_upscale_below_dpi = value(ai_dpi_, s.ai_upscale_below_dpi);
  if (timeout_) s.ai_upscale_timeout_seconds = static_cast<std::uint32_t>(timeout_->value());
  s.post_upscale_alpha_cleanup_enabled = checked(alpha_cleanup_, s.post_upscale_alpha_cleanup_enabled);
  s.post_upscale_alpha_cutoff_pct = value(alpha_cutoff_, s.post_upscale_alpha_cutoff_pct);
  s.halftone_enabled = checked(halftone_, s.halftone_enabled);
  s.halftone_cell_px = value(cell_, s.halftone_cell_px);
  s.halftone_angle_degrees = value(angle_, s.halftone_angle_degrees);
  s.halftone_from_center = checked(from_center_, s.halftone_from_center);
  s.halftone_wave_amplitude_px = value(amplitude_, s.halftone_wave_amplitude_px);
  s.ai_upscale_enabled = ai_upscale_available_in_build() && checked(ai_enabled_, false);
  s.ai_upscale_preview_enabled = true;
  s.ai_upscale_pre_rip_enabled = true;
  if (pattern_) s.halftone_pattern = parse_halftone_pattern(pattern_->currentData().toString().toStdString());
  // The inverse of wave_level_from_length_px: level 0 gives 200 and 180 gives 2000. The box holds
  // whole levels, so a length of 354 shows as 15 and returns as 350.
  double level = wave_level_ ? wave_level_->value() : wave_level_from_length_px(s.halftone_wave_length_px);
  if (!std::isfinite(level)) level = 0.0;
  s.halftone_wave_length_px = static_cast<float>(std::clamp(level, 0.0, 180.0) * 10.0 + 200.0);
  s.halftone_wave_phase_degrees = 0.0f;
  s.color_knockout_enabled = false;
  // A negative value means Auto or a selected status row, so pressing OK on a "Detecting GPUs..."
  // row saves Auto.
  const int device = combo_data_or(device_, kAutoItem);
  if (device >= 0) {
    s.ai_upscale_device = AiUpscaleDevice::gpu;
    s.ai_upscale_gpu_id = device;
  } else {
    s.ai_upscale_device = AiUpscaleDevice::auto_select;
    s.ai_upscale_gpu_id = -1;
  }
  return normalize_image_processing_settings(s);
}

void ImageProcessingDialog::start_gpu_detection() {
  // probe_started_ is cleared again only after an empty result or when no thread could be started;
  // list_loaded_ stays set once GPUs were found.
  if (list_loaded_ || probe_started_) return;
  probe_started_ = true;
  show_gpu_status_item(ui_text_bilingual(language_, "Detecting GPUs...", "Ищем GPU..."));
  probe_state_ = std::make_shared<GpuProbeState>();
  try {
    // The thread gets copies of the state pointer and the probe. Detaching lets the dialog close
    // without waiting for it.
    std::thread(run_gpu_probe_thread, probe_state_, probe_).detach();
  } catch (const std::system_error&) {
    // No thread: nothing was started, the next opening tries again.
    probe_state_.reset();
    probe_started_ = false;
    show_gpu_status_item(
        ui_text_bilingual(language_, "No GPUs detected. Open again to retry.", "GPU не найдены. Откройте еще раз."));
    return;
  }
  if (!poll_timer_) {
    poll_timer_ = new QTimer(this);
    poll_timer_->setInterval(100);
    connect(poll_timer_, &QTimer::timeout, this, [this] { poll_gpu_detection(); });
  }
  poll_timer_->start();
}

void ImageProcessingDialog::poll_gpu_detection() {
  if (!probe_state_) return;
  std::vector<VulkanGpuEntry> gpus;
  {
    std::lock_guard<std::mutex> lock(probe_state_->mutex);
    if (!probe_state_->done) return;
    gpus = probe_state_->gpus;
  }
  if (poll_timer_) poll_timer_->stop();
  probe_state_.reset();
  // The popup state and the chosen id are read before the rows change, because a rebuild clears
  // the combo and its selection.
  const bool popup_open = device_ && device_->view() != nullptr && device_->view()->isVisible();
  const int current = combo_data_or(device_, kAutoItem);
  remove_gpu_status_items();
  if (gpus.empty()) {
    probe_started_ = false;
    show_gpu_status_item(
        ui_text_bilingual(language_, "No GPUs detected. Open again to retry.", "GPU не найдены. Откройте еще раз."));
    if (current >= 0) select_gpu_id(current);
  } else {
    list_loaded_ = true;
    fill_gpu_items(gpus);
    // fill_gpu_items has just selected the GPU from the stored settings. A user who switched from
    // that GPU to Auto while detection ran must keep that choice, so row 0 is selected again.
    if (current < 0) {
      if (device_) device_->setCurrentIndex(0);
    } else {
      select_gpu_id(current);
    }
  }
  reopen_device_popup(popup_open);
}

void ImageProcessingDialog::fill_gpu_items(const std::vector<VulkanGpuEntry>& gpus) {
  if (!device_) return;
  device_->clear();
  device_->addItem(ui_text_bilingual(language_, "Auto", "Авто"), kAutoItem);
  for (const VulkanGpuEntry& gpu : gpus) {
    device_->addItem(QStringLiteral("GPU %1: %2").arg(gpu.device_id).arg(to_qstring(gpu.name)), gpu.device_id);
  }
  // The saved GPU is selected even when it is not in the list, because select_gpu_id adds a row
  // for it; otherwise accepting the dialog before detection would change the setting to Auto.
  if (settings_.ai_upscale_device == AiUpscaleDevice::gpu && settings_.ai_upscale_gpu_id >= 0) {
    select_gpu_id(settings_.ai_upscale_gpu_id);
  } else {
    device_->setCurrentIndex(0);
  }
}

void ImageProcessingDialog::show_gpu_status_item(const QString& text) {
  if (!device_) return;
  // The row number is enough to restore the selection, since status rows are appended last and
  // removing them moves no row above.
  const int current = device_->currentIndex();
  remove_gpu_status_items();
  device_->addItem(text, kStatusItem);
  if (current >= 0 && current < device_->count()) device_->setCurrentIndex(current);
}

void ImageProcessingDialog::remove_gpu_status_items() {
  if (!device_) return;
  // Backwards, because removing a row moves the later ones up and a forward loop would skip one.
  for (int i = device_->count() - 1; i >= 0; --i) {
    if (device_->itemData(i).toInt() == kStatusItem) device_->removeItem(i);
  }
}

void ImageProcessingDialog::select_gpu_id(int id) {
  if (id < 0 || !device_) return;
  int index = -1;
  for (int i = 0; i < device_->count(); ++i) {
    bool ok = false;
    // toInt returns 0 for data that is no number, so ok keeps such a row from matching GPU 0.
    if (device_->itemData(i).toInt(&ok) == id && ok) {
      index = i;
      break;
    }
  }
  if (index < 0) {
    device_->addItem(QStringLiteral("GPU %1").arg(id), id);
    index = device_->count() - 1;
  }
  device_->setCurrentIndex(index);
}

void ImageProcessingDialog::reopen_device_popup(bool was_open) {
  if (!was_open || !device_) return;
  // The popup is closed and shown again from the event loop, after the new rows are in place.
  // show_plain_popup skips the hook; with it, an empty result would start detection again at each
  // reopening, without end. Being bound to the dialog, the call is dropped if the dialog goes
  // first.
  device_->hidePopup();
  QTimer::singleShot(0, this, [this] {
    if (device_ && device_->isEnabled() && isVisible()) device_->show_plain_popup();
  });
}

bool run_image_processing_dialog(const ImageProcessingSettings& settings, UiLanguage language,
                                 ImageProcessingSettings& out) {
  if (qt_application() == nullptr) return false;
  ImageProcessingDialog dialog(settings, language);
  apply_dark_title_bar(&dialog);
  if (dialog.exec() != QDialog::Accepted) return false;
  // Read while the dialog still exists, since apply takes its values from the widgets.
  out = dialog.apply();
  return true;
}

}  // namespace qor::qtui
