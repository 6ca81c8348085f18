#pragma once

// The draft linearization dialog: the operator loads the measurement of a
// printed draft chart, compares the measured and the predicted tone response
// per channel, adjusts or accepts the recommended ink limit and gamma, and
// applies them to the channel curves of the settings it was given. The panel
// does the work; the wizard embeds it on its own page.

#include "color/draft_linearization.h"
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

class QGroupBox;

namespace qor::qtui {

class DraftGraphWidget;

// Per ink channel: keep what the reader matched, drop the channel's curve, or
// (0 and up) use that named curve of the measurement.
inline constexpr int kDraftChoiceAuto = -2;
inline constexpr int kDraftChoiceIgnore = -1;
inline constexpr MeasurementChoiceCodes kDraftChoiceCodes{kDraftChoiceAuto, kDraftChoiceIgnore};

class DraftLinearizationPanel : public QWidget {
 public:
  // Only apply_to_settings writes to `settings`, which must outlive the panel.
  DraftLinearizationPanel(RipSettings& settings, UiLanguage language, std::optional<JobSettings> job_settings,
                          QWidget* parent = nullptr);
  ~DraftLinearizationPanel() override;
  DraftLinearizationPanel(const DraftLinearizationPanel&) = delete;
  DraftLinearizationPanel& operator=(const DraftLinearizationPanel&) = delete;

  // Writes every listed row's limit and gamma (tables emptied); true.
  bool apply_to_settings();
  // Back to no measurement with 100 % / 1.00 rows; the settings stay.
  void reset_values();

  const DraftLinearizationData& data() const { return data_; }
  const RxfParseResult& measurement() const { return measurement_; }
  bool measurement_loaded() const { return measurement_loaded_; }
  DraftGraphWidget* graph(DraftLinearizationGraphKind kind) const;
  QLabel* status_label() const { return status_label_.data(); }
  QLineEdit* path_edit() const { return path_edit_.data(); }
  QComboBox* measurement_combo(std::int32_t channel) const { return channel_widget(measurement_combos_, channel); }
  QCheckBox* show_box(std::int32_t channel) const { return channel_widget(show_boxes_, channel); }
  QDoubleSpinBox* limit_box(std::int32_t channel) const { return channel_widget(limit_boxes_, channel); }
  QDoubleSpinBox* gamma_box(std::int32_t channel) const { return channel_widget(gamma_boxes_, channel); }
  QLabel* notes_label(std::int32_t channel) const { return channel_widget(notes_labels_, channel); }

 private:

  void browse_measurement();
  QGroupBox* build_channel_table();
  QGroupBox* build_graph_box(const QString& title, const QString& description, DraftGraphWidget* graph,
                             DraftLinearizationGraphKind kind);
  void zoom_graph(DraftLinearizationGraphKind kind);
  void refresh_from_data();
  void fill_measurement_choices(std::int32_t channel);
  void measurement_choice_changed(std::int32_t channel);
  void reanalyze_measurement();
  void refresh_graphs();
  void rebuild_data_from_settings();
  void refresh_hover_label();
  void clear_graph_hover();
  QString text(const char* english) const;

  RipSettings& settings_;
  UiLanguage language_;
  std::optional<JobSettings> job_settings_;
  DraftLinearizationData data_;
  QPointer<QLineEdit> path_edit_;
  QPointer<DraftGraphWidget> measured_graph_;
  QPointer<DraftGraphWidget> predicted_graph_;
  QPointer<QLabel> status_label_;
  ChannelWidgets<QComboBox> measurement_combos_;
  ChannelWidgets<QCheckBox> show_boxes_;
  ChannelWidgets<QDoubleSpinBox> limit_boxes_;
  ChannelWidgets<QDoubleSpinBox> gamma_boxes_;
  ChannelWidgets<QLabel> notes_labels_;
  RxfParseResult measurement_;
  MeasurementChoices measurement_choice_{};
  bool measurement_loaded_ = false;
  bool refreshing_ = false;
};

class DraftLinearizationDialog : public QDialog {
 public:
  // Parentless: the window set-up parents it to the active window.
  DraftLinearizationDialog(RipSettings& settings, UiLanguage language, std::optional<JobSettings> job_settings);
  ~DraftLinearizationDialog() override;

  DraftLinearizationPanel* panel() const { return panel_.data(); }

 private:
  UiLanguage language_;
  std::optional<JobSettings> job_settings_;
  QPointer<DraftLinearizationPanel> panel_;
};

// The dialog over the native window `parent` (out of use while it runs):
// 0 applied, 1 cancelled, 2 no QApplication.
int run_draft_linearization_dialog(NativeWindowHandle parent, RipSettings& settings, UiLanguage language,
                                   std::optional<JobSettings> job_settings);
// True when applied; without a QApplication false, with a logged warning.
bool show_draft_linearization_dialog(NativeWindowHandle parent, RipSettings& settings, UiLanguage language,
                                     std::optional<JobSettings> job_settings);

// For the wizard's page: a panel owned by `parent`, and its apply (false for
// anything that is not a draft panel).
DraftLinearizationPanel* make_draft_linearization_panel(RipSettings& settings, QWidget* parent, UiLanguage language,
                                                        std::optional<JobSettings> job_settings);
bool apply_draft_linearization_panel(QObject* object);

}  // namespace qor::qtui
