#pragma once

// The final linearization dialog ("Linearization Settings"): the operator
// imports the measurement of a printed chart, picks per ink channel the
// measured curve that drives it, reviews the measured and the predicted
// corrected response, edits limit and gamma of channels without a measured
// table, and applies 256-entry correction tables to the settings it was
// given. The panel does the work; the wizard embeds it on its final page.

#include "color/linearization_graphs.h"
#include "color/measurement.h"
#include "gui/common/dialog_helpers.h"
#include "gui/qtui/linearization/measurement_choices.h"
#include "gui/text/ui_language.h"
#include "settings/job_settings.h"
#include "settings/rip_settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

class QGridLayout;
class QHBoxLayout;

namespace qor::qtui {

class LinearizationGraphWidget;

// Per ink channel: what the file assigned, no measured data, or (0 and up)
// that named curve of the measurement.
inline constexpr int kFinalChoiceAuto = -1000;
inline constexpr int kFinalChoiceIgnore = -1001;
inline constexpr MeasurementChoiceCodes kFinalChoiceCodes{kFinalChoiceAuto, kFinalChoiceIgnore};

// The panels' spin boxes: reported on every keystroke, arrows shown, step
// 0.1 below 2 decimals else 0.01, width 100 or 110; the value is set last.
QDoubleSpinBox* make_double_spin_box(QWidget* parent, double minimum, double maximum, double value, int decimals);

class LinearizationPanel : public QWidget {
 public:
  // Edits go to a working copy of `target`; only the apply paths write it.
  // `baseline`: the settings the measured chart was printed under, when known.
  LinearizationPanel(RipSettings& target, UiLanguage language, QWidget* parent,
                     std::optional<RipSettings> baseline = std::nullopt,
                     std::optional<JobSettings> job = std::nullopt);
  ~LinearizationPanel() override;
  LinearizationPanel(const LinearizationPanel&) = delete;
  LinearizationPanel& operator=(const LinearizationPanel&) = delete;

  // Spin box values into the working curves.
  void commit_row_values();
  // commit_row_values, then the working settings into the target.
  void apply_to_target();
  // Asks first; then every curve 255 / 1.0 without tables and no measurement.
  void reset_linearization();
  // A loaded measurement or any table in the working settings.
  bool has_correction() const;

  const RipSettings& working_settings() const { return working_; }
  const LinearizationGraphModel& graph_model() const { return model_; }
  const std::optional<RipSettings>& baseline() const { return baseline_; }
  const std::vector<std::int32_t>& channels() const { return channels_; }
  LinearizationGraphWidget* graph(LinearizationGraphKind kind) const;
  QLabel* status_label() const { return status_label_.data(); }
  QLineEdit* path_edit() const { return path_edit_.data(); }
  QComboBox* measurement_combo(std::int32_t channel) const { return channel_widget(measurement_combos_, channel); }
  QCheckBox* show_box(std::int32_t channel) const { return channel_widget(show_boxes_, channel); }
  QDoubleSpinBox* limit_box(std::int32_t channel) const { return channel_widget(limit_boxes_, channel); }
  QDoubleSpinBox* gamma_box(std::int32_t channel) const { return channel_widget(gamma_boxes_, channel); }
  QLabel* notes_label(std::int32_t channel) const { return channel_widget(notes_labels_, channel); }

 private:

  LinearizationGraphWidget* add_graph_box(QHBoxLayout* row, const QString& title, const QString& description,
                                          LinearizationGraphKind kind);
  void add_channel_row(QGridLayout* grid, std::int32_t channel, int position);
  void browse_measurement();
  void reanalyze_measurement();
  void refresh_rows();
  void fill_measurement_choices(std::int32_t channel);
  void rebuild_samples();
  void refresh_graphs();
  void refresh_hover_label();
  void zoom_graph(LinearizationGraphKind kind);
  void clear_graph_hover();
  QString text(const char* english) const;

  RipSettings& target_;
  RipSettings working_;
  std::vector<std::int32_t> channels_;
  LinearizationGraphModel model_;
  std::optional<RipSettings> baseline_;
  UiLanguage language_;
  QPointer<QLineEdit> path_edit_;
  QPointer<LinearizationGraphWidget> measured_graph_;
  QPointer<LinearizationGraphWidget> final_graph_;
  QPointer<QLabel> status_label_;
  ChannelWidgets<QComboBox> measurement_combos_;
  ChannelWidgets<QCheckBox> show_boxes_;
  ChannelWidgets<QDoubleSpinBox> limit_boxes_;
  ChannelWidgets<QDoubleSpinBox> gamma_boxes_;
  ChannelWidgets<QLabel> notes_labels_;
  RxfParseResult measurement_;
  std::string measurement_path_;
  MeasurementChoices measurement_choice_{};
  bool measurement_loaded_ = false;
  bool refreshing_ = false;
};

class LinearizationDialog : public QDialog {
 public:
  // Parentless: the window set-up parents it to the active window.
  LinearizationDialog(RipSettings& target, UiLanguage language, std::optional<JobSettings> job);
  ~LinearizationDialog() override;

  LinearizationPanel* panel() const { return panel_.data(); }

 private:
  UiLanguage language_;
  QPointer<LinearizationPanel> panel_;
};

// The dialog over the native window `parent` (out of use while it runs):
// 0 applied, 1 cancelled, 2 no QApplication. Without a job the rows are C, M,
// Y, K, W; with one, also the job's extra inks.
int run_linearization_dialog(NativeWindowHandle parent, RipSettings& settings, UiLanguage language);
int run_linearization_dialog_with_job(NativeWindowHandle parent, RipSettings& settings, const JobSettings& job,
                                      UiLanguage language);

// For the wizard's final page: a panel over `target` measured against
// `baseline` (rows C, M, Y, K, W), owned by `parent`; its apply, and whether
// it holds a correction (both false for anything that is not a final panel).
LinearizationPanel* make_linearization_panel(RipSettings& target, const RipSettings& baseline, QWidget* parent,
                                             UiLanguage language);
bool apply_linearization_panel(QObject* object);
bool linearization_panel_has_correction(QObject* object);

}  // namespace qor::qtui
