/*
 * Builds the linearization panel, the modal dialog around it and the free functions through which
 * callers open or embed them. Edits and imported tables go into a working copy of the settings,
 * and the target is written when the panel is applied. The graphs hold pointers to the panel's
 * model and working copy, so a change shows after a repaint. A successful import, a changed
 * measurement choice and a reset all end in refresh_rows, which copies the state back into the
 * widgets without triggering their handlers. A baseline, passed in or captured at the first
 * analysis, fixes the curves the measurement is evaluated against.
 */
#include "gui/qtui/linearization/linearization_dialog.h"

#include "color/cgats_reader.h"
#include "color/channel_curves.h"
#include "color/measurement_luts.h"
#include "core/logger.h"
#include "gui/common/message_boxes.h"
#include "gui/qtui/dialogs/dialog_frame.h"
#include "gui/qtui/linearization/graph_plot.h"
#include "gui/qtui/linearization/linearization_graph_widget.h"
#include "gui/qtui/linearization/measurement_channel_mapping.h"
#include "gui/qtui/linearization/measurement_folder.h"
#include "gui/qtui/linearization/modal_run.h"

#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace qor::qtui {
namespace {

// Must hold before a channel is cast to an array slot: a negative number would wrap to a huge
// std::size_t index.
bool valid_channel(std::int32_t channel) {
  return channel >= 0 && channel < static_cast<std::int32_t>(kInkCurveChannelCount);
}

// Maps the stored 0 to 255 limit to percent, so 127.5 shows as 50. The clamp keeps a stored value
// outside that range displayable.
double shown_limit_percent(const ChannelCurve& curve) {
  return std::clamp(static_cast<double>(curve.limit) / 255.0 * 100.0, 0.0, 100.0);
}

// Inverse of shown_limit_percent: 80 percent becomes 204. The percent is clamped first, so the
// result stays within 0 to 255.
float limit_from_percent(double percent) {
  return static_cast<float>(std::clamp(percent, 0.0, 100.0) / 100.0 * 255.0);
}

}  // namespace

QDoubleSpinBox* make_double_spin_box(QWidget* parent, double minimum, double maximum, double value, int decimals) {
  auto* box = new QDoubleSpinBox(parent);
  box->setRange(minimum, maximum);
  box->setDecimals(decimals);
  box->setSingleStep(decimals < 2 ? 0.1 : 0.01);
  box->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
  box->setKeyboardTracking(true);
  box->setFixedWidth(decimals < 2 ? 100 : 110);
  // QDoubleSpinBox clamps and rounds to its current range and decimals, so both must be in place
  // by now. With the default maximum of 99.99, a limit of 100 would be cut.
  box->setValue(value);
  return box;
}

// Keeps a reference to the target, which must therefore outlive the panel, and takes its working
// copy here. Without a job the rows are channels 0 to 4. The channel list must be ready before the
// rows are built, and all widgets must exist before the closing refresh fills them.
LinearizationPanel::LinearizationPanel(RipSettings& target, UiLanguage language, QWidget* parent,
                                       std::optional<RipSettings> baseline, std::optional<JobSettings> job)
    : QWidget(parent),
      target_(target),
      working_(target),
      channels_(unique_channel_indices(job ? linearization_channel_list(*job) : std::vector<std::int32_t>{0, 1, 2, 3, 4})),
      baseline_(std::move(baseline)),
      language_(language) {
  // Value initialization leaves zeros here, and 0 is a valid choice that means the first named
  // curve, so the automatic code has to be written explicitly.
  measurement_choice_.fill(kFinalChoiceAuto);
  model_.set_channel_indices(channels_);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);

  auto* file_row = new QHBoxLayout();
  file_row->addWidget(new QLabel(text("Measurement File:"), this));
  path_edit_ = new QLineEdit(this);
  path_edit_->setReadOnly(true);
  path_edit_->setPlaceholderText(text("Import X-Rite measurement to review measured response"));
  file_row->addWidget(path_edit_, 1);
  auto* import = new QPushButton(text("Import Measurement..."), this);
  connect(import, &QPushButton::clicked, this, [this] { browse_measurement(); });
  file_row->addWidget(import);
  auto* reset = new QPushButton(text("Reset Linearization"), this);
  connect(reset, &QPushButton::clicked, this, [this] { reset_linearization(); });
  file_row->addWidget(reset);
  layout->addLayout(file_row);

  auto* graphs = new QHBoxLayout();
  graphs->setSpacing(12);
  measured_graph_ = add_graph_box(graphs, text("Measurement File Response"),
                                  text("Left graph: values read from the measurement file. Hover shows ink %, L*, "
                                       "and tone."),
                                  LinearizationGraphKind::measured_current);
  final_graph_ = add_graph_box(graphs, text("Final Corrected Response"),
                               text("Right graph: predicted output after current LUT/limit/gamma correction."),
                               LinearizationGraphKind::after_final);
  layout->addLayout(graphs);

  // Created without a parent because setWidget below hands ownership to the scroll area.
  auto* table = new QGroupBox(text("Channels"));
  table->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto* grid = new QGridLayout(table);
  grid->setHorizontalSpacing(14);
  grid->setVerticalSpacing(8);
  // Both arrays are indexed by the column numbers add_channel_row uses, 0 to 5. A new column needs
  // an entry in each, a higher loop bound and a new index for the stretch column.
  const int widths[] = {64, 150, 52, 112, 112, 360};
  const char* headers[] = {"Channel", "Measurement", "Show", "Limit %", "Gamma", "Notes"};
  for (int column = 0; column < 6; ++column) {
    grid->setColumnMinimumWidth(column, widths[column]);
    grid->setColumnStretch(column, 0);
    grid->addWidget(new QLabel(text(headers[column]), table), 0, column);
  }
  // An empty seventh column takes the spare width, so the real columns stay packed to the left.
  grid->setColumnStretch(6, 1);
  for (std::size_t i = 0; i < channels_.size(); ++i) add_channel_row(grid, channels_[i], static_cast<int>(i));
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setMinimumHeight(180);
  scroll->setMaximumHeight(360);
  scroll->setWidget(table);
  layout->addWidget(scroll);

  status_label_ = new QLabel(this);
  status_label_->setFrameShape(QFrame::StyledPanel);
  status_label_->setWordWrap(true);
  status_label_->setMinimumHeight(34);
  layout->addWidget(status_label_);

  // Brings the rows in line with the copied settings: a curve that does not use limit and gamma
  // starts with those two boxes disabled.
  refresh_rows();
  refresh_hover_label();
}

LinearizationPanel::~LinearizationPanel() = default;

QString LinearizationPanel::text(const char* english) const { return ui_text_bilingual(language_, english, nullptr); }

// Every kind other than after_final yields the measured graph. The result is null once that widget
// has been destroyed.
LinearizationGraphWidget* LinearizationPanel::graph(LinearizationGraphKind kind) const {
  return kind == LinearizationGraphKind::after_final ? final_graph_.data() : measured_graph_.data();
}

// The graph receives the addresses of model_ and working_, so both must stay the same objects for
// the panel's lifetime; their contents are replaced by assignment. The hover callback lets the
// graph update the shared status line.
LinearizationGraphWidget* LinearizationPanel::add_graph_box(QHBoxLayout* row, const QString& title,
                                                            const QString& description, LinearizationGraphKind kind) {
  auto* box = new QGroupBox(title, this);
  auto* layout = new QVBoxLayout(box);
  auto* header = new QHBoxLayout();
  auto* about = new QLabel(description, box);
  about->setWordWrap(true);
  header->addWidget(about, 1);
  auto* zoom = new QPushButton(text("Zoom"), box);
  connect(zoom, &QPushButton::clicked, this, [this, kind] { zoom_graph(kind); });
  header->addWidget(zoom);
  layout->addLayout(header);
  auto* graph =
      new LinearizationGraphWidget(kind, &model_, &working_, [this] { refresh_hover_label(); }, language_, box);
  layout->addWidget(graph);
  row->addWidget(box, 1);
  return graph;
}

// Creates one table row and files its widgets under the channel's slot, where the handlers and
// refresh_rows find them. Initial values are set before the signals are connected, so building a
// row triggers no edit or analysis.
void LinearizationPanel::add_channel_row(QGridLayout* grid, std::int32_t channel, int position) {
  if (!valid_channel(channel)) return;
  const auto slot = static_cast<std::size_t>(channel);
  QWidget* owner = grid->parentWidget();
  // Grid row 0 holds the headers, so position 0 goes to row 1.
  const int row = position + 1;
  const ChannelCurve& curve = working_.channel_curves[slot];

  auto* name = make_bold_label(QString::fromUtf8(ink_curve_channel_name(channel)), owner);
  name->setStyleSheet(QStringLiteral("color: %1").arg(linearization_channel_color_name(channel)));
  grid->addWidget(name, row, 0);

  auto* combo = new QComboBox(owner);
  combo->setMinimumWidth(145);
  // Stored before the fill, which looks the combo up through this array.
  measurement_combos_[slot] = combo;
  fill_measurement_choices(channel);
  connect(combo, &QComboBox::currentIndexChanged, this, [this, slot] {
    // Refilling the combo from refresh_rows can change its index. Without this check that would
    // start another analysis, which ends in refresh_rows again.
    if (refreshing_ || measurement_combos_[slot].isNull()) return;
    measurement_choice_[slot] = combo_data_or(measurement_combos_[slot], kFinalChoiceAuto);
    reanalyze_measurement();
  });
  grid->addWidget(combo, row, 1);

  auto* show = new QCheckBox(owner);
  show->setChecked(true);
  connect(show, &QCheckBox::toggled, this, [this, slot](bool on) {
    // Visibility is kept in the graph model, not in the settings, so hiding a channel does not
    // change what apply writes.
    model_.channel_visible[slot] = on;
    refresh_graphs();
  });
  show_boxes_[slot] = show;
  grid->addWidget(show, row, 2, Qt::AlignHCenter);

  auto* limit = make_double_spin_box(owner, 0.0, 100.0, shown_limit_percent(curve), 1);
  connect(limit, &QDoubleSpinBox::valueChanged, this, [this, slot](double value) {
    working_.channel_curves[slot].limit = limit_from_percent(value);
    rebuild_samples();
    refresh_graphs();
  });
  limit_boxes_[slot] = limit;
  grid->addWidget(limit, row, 3);

  // A stored gamma outside 0.1 to 5.0 appears clamped, and commit_row_values stores the shown
  // number: 6.0 becomes 5.0.
  auto* gamma = make_double_spin_box(owner, 0.1, 5.0, curve.gamma, 2);
  connect(gamma, &QDoubleSpinBox::valueChanged, this, [this, slot](double value) {
    working_.channel_curves[slot].gamma = static_cast<float>(value);
    rebuild_samples();
    refresh_graphs();
  });
  gamma_boxes_[slot] = gamma;
  grid->addWidget(gamma, row, 4);

  auto* notes = new QLabel(owner);
  notes->setWordWrap(true);
  notes->setMinimumWidth(340);
  notes->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  notes_labels_[slot] = notes;
  grid->addWidget(notes, row, 5);
}

// Rebuilds the sample sets against the baseline curves when there is a baseline, so manual edits
// in working_ do not move the basis of the measurement. Does nothing until the model has a
// measurement.
void LinearizationPanel::rebuild_samples() {
  if (!model_.has_measurement) return;
  build_graph_sample_sets(model_, baseline_ ? baseline_->channel_curves : working_.channel_curves);
}

// Passes null until a file has been accepted, so the default-constructed measurement_ is not
// offered as data.
void LinearizationPanel::fill_measurement_choices(std::int32_t channel) {
  if (!valid_channel(channel)) return;
  fill_measurement_choice_combo(measurement_combo(channel), measurement_loaded_ ? &measurement_ : nullptr,
                                measurement_choice_[static_cast<std::size_t>(channel)], kFinalChoiceCodes, language_);
}

// Reads disabled boxes too, and leaves the curves of channels without a row alone. The value
// stored is the one displayed: a limit of 200 shows as 78.4 and comes back as 199.92.
void LinearizationPanel::commit_row_values() {
  for (std::int32_t channel : channels_) {
    QDoubleSpinBox* limit = limit_box(channel);
    QDoubleSpinBox* gamma = gamma_box(channel);
    if (limit == nullptr || gamma == nullptr) continue;
    ChannelCurve& curve = working_.channel_curves[static_cast<std::size_t>(channel)];
    curve.limit = limit_from_percent(limit->value());
    curve.gamma = static_cast<float>(gamma->value());
  }
}

void LinearizationPanel::apply_to_target() {
  commit_row_values();
  // Copies the whole settings object, so anything changed in the target since the panel took its
  // copy is overwritten.
  target_ = working_;
}

// Looks at every working curve, including channels that have no row. Limit and gamma edits alone
// do not count as a correction.
bool LinearizationPanel::has_correction() const {
  if (model_.has_measurement) return true;
  return std::any_of(working_.channel_curves.begin(), working_.channel_curves.end(),
                     [](const ChannelCurve& curve) { return !curve.lut.empty(); });
}

// Runs the import in stages on a local result. Members are replaced after both parsing and channel
// mapping have succeeded, so a cancelled or failed import leaves the previous measurement in use.
void LinearizationPanel::browse_measurement() {
  Logger::info("[Linearization] measurement browse requested.");
  const QString start = initial_final_measurement_dir(path_edit_.isNull() ? QString() : path_edit_->text());
  const QString chosen =
      QFileDialog::getOpenFileName(this, text("Open Measurement File"), start, measurement_file_filters(language_));
  if (chosen.isEmpty()) return;
  // Remembered before parsing, so the next browse can start in this folder even if the file turns
  // out to be unreadable.
  remember_final_measurement_dir(chosen);
  // The box values must be in working_ before refresh_rows runs, because it rewrites the boxes
  // from there.
  commit_row_values();

  const std::string path = chosen.toUtf8().toStdString();
  RxfParseResult parsed;
  if (!parse_measurement_file(path, parsed)) {
    show_message(this, text("Linearization"), to_qstring(parsed.error), kMessageError);
    return;
  }
  if (!map_measurement_channels(this, language_, channels_, parsed)) {
    refresh_rows();
    return;
  }
  measurement_path_ = path;
  measurement_ = std::move(parsed);
  measurement_loaded_ = true;
  // Needs the new measurement in place and must precede the analysis, which builds its tables from
  // these choices.
  preselect_measurement_choices(measurement_, channels_, kFinalChoiceCodes, measurement_choice_);
  if (!path_edit_.isNull()) path_edit_->setText(chosen);
  reanalyze_measurement();
}

// Derives the tables again from the stored file and the current choices on each call, so switching
// a choice back and forth does not stack corrections. The steps are commit, baseline, tables,
// model, then widgets.
void LinearizationPanel::reanalyze_measurement() {
  if (!measurement_loaded_) return;
  commit_row_values();
  // Captured once, before any table from this measurement enters working_. Capturing on later
  // calls would take the new tables for the conditions the chart was printed under. The baseline
  // stays until a reset.
  if (!baseline_) {
    baseline_ = working_;
    Logger::info("[Linearization] Captured measurement baseline.");
  }
  const RipSettings basis = *baseline_;
  // A separate result with the choices applied; measurement_ keeps the file's data for the next
  // change of choice.
  RxfParseResult effective = effective_measurement(measurement_, channels_, measurement_choice_, kFinalChoiceCodes);
  const MeasurementLutResult tables = build_channel_luts_from_measurement(effective, basis.channel_curves);
  int counted = 0;
  for (std::int32_t channel : channels_) {
    const auto slot = static_cast<std::size_t>(channel);
    // Cleared first, so a channel that no longer has measured data loses its old table. If
    // building the tables failed, all listed channels end up without one.
    working_.channel_curves[slot].lut.clear();
    if (tables.ok && !tables.luts[slot].empty()) {
      working_.channel_curves[slot].lut = tables.luts[slot];
      ++counted;
    }
  }
  // The effective measurement is moved away here, so the tables have to be built from it
  // beforehand.
  model_.load_measurement(measurement_path_, std::move(effective), basis.channel_curves);
  model_.set_channel_indices(channels_);
  clear_graph_hover();
  refresh_rows();
  // Must come after refresh_rows, which ends by rewriting the status line. The hint stays until
  // the next refresh or hover change.
  if (counted == 0 && !status_label_.isNull()) {
    status_label_->setText(text("Measurement parsed. Choose measurement channels in the table below."));
  }
}

// Copies the working curves, choices and visibility into the widgets. The flag silences the combo
// handlers, while the other inputs have their signals blocked one by one.
void LinearizationPanel::refresh_rows() {
  refreshing_ = true;
  for (std::int32_t channel : channels_) {
    if (!valid_channel(channel)) continue;
    const auto slot = static_cast<std::size_t>(channel);
    fill_measurement_choices(channel);
    QCheckBox* show = show_boxes_[slot];
    QDoubleSpinBox* limit = limit_boxes_[slot];
    QDoubleSpinBox* gamma = gamma_boxes_[slot];
    QLabel* notes = notes_labels_[slot];
    const ChannelCurve& curve = working_.channel_curves[slot];
    // A curve that does not use limit and gamma has both boxes disabled, so the operator cannot
    // edit values that have no effect on it.
    const bool measured = !channel_curve_uses_limit_gamma(curve);
    if (limit != nullptr) {
      // Without blocking, valueChanged would write the rounded display value into working_ and
      // rebuild the samples. The previous blocking state is restored rather than assumed to be
      // off.
      const bool blocked = limit->blockSignals(true);
      limit->setValue(shown_limit_percent(curve));
      limit->setEnabled(!measured);
      limit->blockSignals(blocked);
    }
    if (gamma != nullptr) {
      const bool blocked = gamma->blockSignals(true);
      gamma->setValue(curve.gamma);
      gamma->setEnabled(!measured);
      gamma->blockSignals(blocked);
    }
    if (show != nullptr) {
      const bool blocked = show->blockSignals(true);
      // The model decides visibility, so after a reset its fresh defaults replace whatever the
      // operator had ticked.
      show->setChecked(model_.channel_visible[slot]);
      show->blockSignals(blocked);
    }
    if (notes != nullptr) {
      if (measured) {
        notes->setText(text("Measurement LUT loaded."));
      } else if (measurement_loaded_) {
        notes->setText(text("No measurement data loaded; edit manually if this channel is used."));
      } else {
        // Channels 0 to 4 are the standard rows; higher numbers come from a job's extra inks.
        notes->setText(channel <= 4 ? text("Manual limit + gamma") : text("Extra color: manual limit + gamma"));
      }
    }
  }
  refreshing_ = false;
  refresh_graphs();
}

// Changes the working copy alone; the target keeps its curves until the panel is applied.
void LinearizationPanel::reset_linearization() {
  if (!ask_yes_no(this, text("Reset Linearization"), text(reset_linearization_warning_text()), false)) {
    return;
  }
  reset_channel_curves(working_.channel_curves);
  // Assigned in place because both graphs hold a pointer to this object. The new model knows no
  // channels, so the list is set again.
  model_ = LinearizationGraphModel{};
  model_.set_channel_indices(channels_);
  // With no baseline left, the next analysis captures one from the curves as they are then.
  baseline_.reset();
  measurement_loaded_ = false;
  measurement_ = RxfParseResult{};
  measurement_path_.clear();
  measurement_choice_.fill(kFinalChoiceAuto);
  if (!path_edit_.isNull()) path_edit_->clear();
  refresh_rows();
}

void LinearizationPanel::refresh_graphs() {
  if (!measured_graph_.isNull()) measured_graph_->update();
  if (!final_graph_.isNull()) final_graph_->update();
  refresh_hover_label();
}

// Shows the values under the cursor if a graph is hovered, testing the measured graph first, and
// otherwise the general status. It also runs after edits, so the readout follows a changed limit
// while the cursor rests.
void LinearizationPanel::refresh_hover_label() {
  if (status_label_.isNull()) return;
  for (LinearizationGraphWidget* graph : {measured_graph_.data(), final_graph_.data()}) {
    if (graph != nullptr && graph->hovering()) {
      status_label_->setText(to_qstring(
          linearization_graph_tooltip(model_, graph->kind(), working_.channel_curves, graph->hover_percent())));
      return;
    }
  }
  status_label_->setText(linearization_graph_status(model_, language_));
}

void LinearizationPanel::clear_graph_hover() {
  if (!measured_graph_.isNull()) measured_graph_->clear_hover();
  if (!final_graph_.isNull()) final_graph_->clear_hover();
}

// Clears the hover first, so the status line does not return to an old cursor position afterwards.
// The dialog reads the panel's own model and working settings, which is sound because exec blocks
// until it closes.
void LinearizationPanel::zoom_graph(LinearizationGraphKind kind) {
  clear_graph_hover();
  {
    LinearizationGraphZoomDialog zoom(&model_, &working_, kind, language_, this);
    apply_dark_title_bar(&zoom);
    zoom.exec();
  }
  refresh_hover_label();
}

LinearizationDialog::LinearizationDialog(RipSettings& target, UiLanguage language, std::optional<JobSettings> job)
    : QDialog(nullptr), language_(language) {
  prepare_dialog_window(this);
  setWindowTitle(ui_text_bilingual(language, "Linearization Settings", nullptr));
  setModal(true);
  setMinimumWidth(1180);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(18, 16, 18, 16);
  layout->setSpacing(12);
  // Without a baseline here, the panel captures one from its working settings at the first
  // analysis.
  panel_ = new LinearizationPanel(target, language, this, std::nullopt, std::move(job));
  layout->addWidget(panel_, 1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setText(ui_text_bilingual(language, "Apply", nullptr));
  buttons->button(QDialogButtonBox::Cancel)->setText(ui_text_bilingual(language, "Cancel", nullptr));
  // The target is written before the dialog closes. Cancel skips this step, and the working copy
  // is dropped with the panel.
  connect(buttons, &QDialogButtonBox::accepted, this, [this] {
    if (!panel_.isNull()) panel_->apply_to_target();
    accept();
  });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
}

LinearizationDialog::~LinearizationDialog() = default;

// Hands over a factory instead of a finished dialog, because a widget cannot be constructed
// without a QApplication and that case has to be reported as a return code. The settings are
// captured by reference and must stay alive during the call.
int run_linearization_dialog(NativeWindowHandle parent, RipSettings& settings, UiLanguage language) {
  return run_modal_over_native_window(
      parent, [&] { return std::make_unique<LinearizationDialog>(settings, language, std::nullopt); });
}

int run_linearization_dialog_with_job(NativeWindowHandle parent, RipSettings& settings, const JobSettings& job,
                                      UiLanguage language) {
  return run_modal_over_native_window(parent,
                                      [&] { return std::make_unique<LinearizationDialog>(settings, language, job); });
}

// Copies the baseline but keeps a reference to the target, which must outlive the panel. With a
// null parent, the caller has to delete the result.
LinearizationPanel* make_linearization_panel(RipSettings& target, const RipSettings& baseline, QWidget* parent,
                                             UiLanguage language) {
  return new LinearizationPanel(target, language, parent, baseline, std::nullopt);
}

// Uses dynamic_cast because the panel class does not declare Q_OBJECT, which qobject_cast
// requires. A null object also gives false.
bool apply_linearization_panel(QObject* object) {
  auto* panel = dynamic_cast<LinearizationPanel*>(object);
  if (panel == nullptr) return false;
  panel->apply_to_target();
  return true;
}

bool linearization_panel_has_correction(QObject* object) {
  const auto* panel = dynamic_cast<const LinearizationPanel*>(object);
  return panel != nullptr && panel->has_correction();
}

}  // namespace qor::qtui
