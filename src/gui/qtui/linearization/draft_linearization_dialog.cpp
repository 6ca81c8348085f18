/*
 * Builds the draft linearization panel and the modal dialog around it. A chosen file is parsed,
 * mapped to ink channels and kept unchanged, while each analysis runs on a copy with the table's
 * channel choices applied. Results land in one working data set that the graphs, the table rows
 * and the status line all read, and edits in the table go straight back into it. After a bulk
 * change the widgets are refilled from that data with their handlers held off, so filling them
 * does not count as an edit. Applying copies the rows into the caller's settings; cancelling
 * leaves those alone.
 */
#include "gui/qtui/linearization/draft_linearization_dialog.h"

#include "color/cgats_reader.h"
#include "core/logger.h"
#include "gui/common/message_boxes.h"
#include "gui/qtui/dialogs/dialog_frame.h"
#include "gui/qtui/linearization/draft_graph_widget.h"
#include "gui/qtui/linearization/graph_plot.h"
#include "gui/qtui/linearization/measurement_channel_mapping.h"
#include "gui/qtui/linearization/measurement_folder.h"
#include "gui/qtui/linearization/modal_run.h"
#include "gui/text/ui_text.h"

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

#include <memory>
#include <string>

namespace qor::qtui {
namespace {

// Status used when the reader's own matching gives nothing to analyse, so that the operator picks
// curves by hand.
constexpr char kLoadStatus[] = "Measurement parsed. Choose measurement channels in the table below.";

// Channel numbers index the per-channel arrays, so this has to pass before a cast to size_t: -1
// would otherwise become a huge index.
bool valid_draft_channel(std::int32_t channel) {
  return channel >= 0 && channel < static_cast<std::int32_t>(kInkCurveChannelCount);
}

// Cuts after the last separator of either kind, so "C:\jobs/chart.txt" gives "chart.txt". A path
// without a separator comes back whole, and one that ends in a separator gives an empty string.
std::string file_name_of(const std::string& path) {
  const std::size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

DraftLinearizationPanel::DraftLinearizationPanel(RipSettings& settings, UiLanguage language,
                                                 std::optional<JobSettings> job_settings, QWidget* parent)
    : QWidget(parent), settings_(settings), language_(language), job_settings_(std::move(job_settings)) {
  measurement_choice_.fill(kDraftChoiceAuto);
  // The curves and the channel list must be in place before the table is built below, because the
  // table makes its rows from them once and later refreshes only fill those rows. Without job
  // settings the list is channels 0 to 4.
  data_.init_from_channel_curves(settings_.channel_curves);
  if (job_settings_) {
    data_.set_channel_indices(linearization_channel_list(*job_settings_));
  } else {
    data_.set_channel_indices({0, 1, 2, 3, 4});
  }

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);

  auto* file_row = new QHBoxLayout();
  file_row->setSpacing(8);
  file_row->addWidget(new QLabel(text("Measurement File:"), this));
  path_edit_ = new QLineEdit(this);
  path_edit_->setReadOnly(true);
  path_edit_->setMinimumWidth(560);
  file_row->addWidget(path_edit_, 1);
  auto* load = new QPushButton(text("Load Measurement..."), this);
  connect(load, &QPushButton::clicked, this, [this] { browse_measurement(); });
  file_row->addWidget(load);
  layout->addLayout(file_row);

  auto* graphs = new QHBoxLayout();
  graphs->setSpacing(12);
  // Both graphs keep a pointer to data_, so later code assigns new contents to that member and its
  // address stays the same. The callback lets the status line follow the mouse.
  measured_graph_ = new DraftGraphWidget(DraftLinearizationGraphKind::measurement_sample, &data_,
                                         [this] { refresh_hover_label(); }, language_);
  predicted_graph_ = new DraftGraphWidget(DraftLinearizationGraphKind::after_draft, &data_,
                                          [this] { refresh_hover_label(); }, language_);
  graphs->addWidget(build_graph_box(text("Measurement File Response"), text("Measured tone from measurement samples."),
                                    measured_graph_, DraftLinearizationGraphKind::measurement_sample),
                    1);
  graphs->addWidget(build_graph_box(text("After Draft Limit/Gamma"), text("Predicted tone after draft limit and gamma."),
                                    predicted_graph_, DraftLinearizationGraphKind::after_draft),
                    1);
  layout->addLayout(graphs, 1);

  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setMinimumHeight(190);
  scroll->setMaximumHeight(360);
  scroll->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  scroll->setWidget(build_channel_table());
  layout->addWidget(scroll);

  status_label_ = new QLabel(this);
  status_label_->setFrameShape(QFrame::StyledPanel);
  status_label_->setMinimumHeight(28);
  status_label_->setWordWrap(false);
  layout->addWidget(status_label_);

  // Runs last because it fills the widgets made above; the spin boxes still hold their own start
  // values until then.
  refresh_from_data();
}

DraftLinearizationPanel::~DraftLinearizationPanel() = default;

QString DraftLinearizationPanel::text(const char* english) const { return ui_text_bilingual(language_, english, nullptr); }

// A kind other than after_draft yields the measured graph.
DraftGraphWidget* DraftLinearizationPanel::graph(DraftLinearizationGraphKind kind) const {
  return kind == DraftLinearizationGraphKind::after_draft ? predicted_graph_.data() : measured_graph_.data();
}

QGroupBox* DraftLinearizationPanel::build_graph_box(const QString& title, const QString& description,
                                                    DraftGraphWidget* graph, DraftLinearizationGraphKind kind) {
  auto* box = new QGroupBox(this);
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(10, 10, 10, 10);
  layout->setSpacing(8);
  auto* header = new QHBoxLayout();
  header->setContentsMargins(0, 0, 0, 0);
  header->setSpacing(8);
  header->addWidget(make_bold_label(title, box), 1);
  auto* zoom = new QPushButton(text("Zoom"), box);
  zoom->setFixedWidth(72);
  // The kind is captured by value because the parameter is gone by the time the button is clicked.
  connect(zoom, &QPushButton::clicked, this, [this, kind] { zoom_graph(kind); });
  header->addWidget(zoom);
  layout->addLayout(header);
  auto* about = new QLabel(description, box);
  about->setWordWrap(true);
  layout->addWidget(about);
  // The box becomes the graph's parent and destroys it along with itself.
  graph->setParent(box);
  layout->addWidget(graph);
  return box;
}

// Makes one row per valid channel and stores its widgets under the channel number, not the row
// number. With channels 0 and 4 listed, the widgets sit in slots 0 and 4 but in grid rows 1 and 2.
// Slots of unlisted channels are not set here, which is why the users of these arrays test for
// null.
QGroupBox* DraftLinearizationPanel::build_channel_table() {
  // Created without a parent; the scroll area takes ownership when the constructor hands the box
  // to it.
  auto* box = new QGroupBox(text("Channels"));
  auto* grid = new QGridLayout(box);
  grid->setHorizontalSpacing(10);
  grid->setVerticalSpacing(6);
  grid->setColumnStretch(5, 1);
  const char* headers[] = {"Channel", "Measurement", "Show", "Limit %", "Gamma", "Notes"};
  for (int column = 0; column < 6; ++column) grid->addWidget(new QLabel(text(headers[column]), box), 0, column);

  int row = 1;
  for (std::int32_t channel : data_.effective_channel_indices()) {
    // Skipped before the row counter moves, so an invalid channel leaves no gap in the grid.
    if (!valid_draft_channel(channel)) continue;
    const auto slot = static_cast<std::size_t>(channel);
    auto* name = make_bold_label(QString::fromUtf8(draft_channel_name(channel)), box);
    name->setStyleSheet(QStringLiteral("color: %1").arg(linearization_channel_color_name(channel)));
    grid->addWidget(name, row, 0);

    auto* combo = new QComboBox(box);
    combo->setMinimumWidth(145);
    connect(combo, &QComboBox::currentIndexChanged, this, [this, channel] { measurement_choice_changed(channel); });
    measurement_combos_[slot] = combo;
    grid->addWidget(combo, row, 1);

    auto* show = new QCheckBox(box);
    connect(show, &QCheckBox::toggled, this, [this, slot](bool on) {
      data_.channel_visible[slot] = on;
      refresh_graphs();
    });
    show_boxes_[slot] = show;
    grid->addWidget(show, row, 2, Qt::AlignHCenter | Qt::AlignVCenter);

    auto* limit = new QDoubleSpinBox(box);
    // The range is set before the signal is connected. A new spin box holds 0, which the range
    // lifts to 0.1, and a handler already connected would write that 0.1 into the draft data as
    // the channel's limit.
    limit->setRange(0.1, 100.0);
    limit->setDecimals(1);
    limit->setSingleStep(1.0);
    limit->setSuffix(QStringLiteral(" %"));
    limit->setFixedWidth(92);
    connect(limit, &QDoubleSpinBox::valueChanged, this, [this, slot](double value) {
      data_.channels[slot].limit_percent = static_cast<float>(value);
      refresh_graphs();
    });
    limit_boxes_[slot] = limit;
    grid->addWidget(limit, row, 3);

    auto* gamma = new QDoubleSpinBox(box);
    gamma->setRange(0.1, 5.0);
    gamma->setDecimals(2);
    gamma->setSingleStep(0.05);
    gamma->setFixedWidth(86);
    // As with the limit, the edit changes the draft data at once and the graphs show it, while the
    // settings wait for the apply step.
    connect(gamma, &QDoubleSpinBox::valueChanged, this, [this, slot](double value) {
      data_.channels[slot].gamma = static_cast<float>(value);
      refresh_graphs();
    });
    gamma_boxes_[slot] = gamma;
    grid->addWidget(gamma, row, 4);

    auto* notes = new QLabel(box);
    notes->setMinimumWidth(360);
    notes_labels_[slot] = notes;
    grid->addWidget(notes, row, 5);
    ++row;
  }
  return box;
}

// Copies the working data into the widgets. The flag covers the measurement combos, whose change
// signal would otherwise start a new analysis that ends in this method again; the other widgets
// have their signals blocked one by one.
void DraftLinearizationPanel::refresh_from_data() {
  refreshing_ = true;
  if (!path_edit_.isNull()) path_edit_->setText(to_qstring(data_.measurement_path));
  for (std::int32_t channel : data_.effective_channel_indices()) {
    if (!valid_draft_channel(channel)) continue;
    const auto slot = static_cast<std::size_t>(channel);
    QCheckBox* show = show_boxes_[slot];
    QDoubleSpinBox* limit = limit_boxes_[slot];
    QDoubleSpinBox* gamma = gamma_boxes_[slot];
    QLabel* notes = notes_labels_[slot];
    if (show == nullptr || limit == nullptr || gamma == nullptr || notes == nullptr) continue;
    fill_measurement_choices(channel);
    const DraftChannelData& row = data_.channels[slot];
    // Without the block, setValue would send the rounded display value back into the data. A
    // recommended limit of 83.27 shows as 83.3, yet 83.27 stays stored and is what gets applied
    // unless the operator edits the box. The same holds for gamma beyond two decimals.
    const bool show_blocked = show->blockSignals(true);
    const bool limit_blocked = limit->blockSignals(true);
    const bool gamma_blocked = gamma->blockSignals(true);
    show->setChecked(data_.channel_visible[slot]);
    limit->setValue(row.limit_percent);
    gamma->setValue(row.gamma);
    notes->setText(row.has_data ? text("Measurement data loaded.")
                                : text("No measurement data loaded; edit manually if this channel is used."));
    // Puts back the earlier blocking state instead of plainly unblocking, so a caller that had
    // blocked the signals itself keeps them blocked.
    show->blockSignals(show_blocked);
    limit->blockSignals(limit_blocked);
    gamma->blockSignals(gamma_blocked);
  }
  refreshing_ = false;
  if (!status_label_.isNull()) status_label_->setText(text(data_.status_text.c_str()));
  refresh_graphs();
}

void DraftLinearizationPanel::fill_measurement_choices(std::int32_t channel) {
  if (!valid_draft_channel(channel)) return;
  // Without a loaded measurement the combo is filled from a null pointer, as there are no named
  // curves to offer.
  fill_measurement_choice_combo(measurement_combo(channel), measurement_loaded_ ? &measurement_ : nullptr,
                                measurement_choice_[static_cast<std::size_t>(channel)], kDraftChoiceCodes, language_);
}

// Stores the operator's choice and analyses again. That rebuilds every row from the settings, so
// limits and gammas typed in by hand since the last analysis are replaced, on the other channels
// too.
void DraftLinearizationPanel::measurement_choice_changed(std::int32_t channel) {
  if (refreshing_ || !valid_draft_channel(channel)) return;
  QComboBox* combo = measurement_combos_[static_cast<std::size_t>(channel)];
  if (combo == nullptr) return;
  measurement_choice_[static_cast<std::size_t>(channel)] = combo_data_or(combo, kDraftChoiceAuto);
  reanalyze_measurement();
}

// Cancelling the file dialog changes nothing. Once a file is chosen the previous measurement is
// dropped before the new one is parsed, so a failed load cannot leave old curves under the new
// path.
void DraftLinearizationPanel::browse_measurement() {
  Logger::info("[DraftLinearization] measurement browse requested.");
  const QString start = initial_measurement_dir(path_edit_.isNull() ? QString() : path_edit_->text());
  const QString chosen =
      QFileDialog::getOpenFileName(this, text("Open Measurement File"), start, measurement_file_filters(language_));
  if (chosen.isEmpty()) return;

  // Remembered before parsing, so the next browse can start there even if this file turns out to
  // be unreadable.
  remember_measurement_dir(chosen);
  const std::string path = chosen.toUtf8().toStdString();
  data_.measurement_path = path;
  // These blank rows last only if parsing or mapping fails; on success the analysis rebuilds the
  // rows from the settings.
  for (DraftChannelData& row : data_.channels) row = DraftChannelData{};
  data_.analysed = false;
  measurement_loaded_ = false;
  measurement_ = RxfParseResult{};
  measurement_choice_.fill(kDraftChoiceAuto);

  // Parsed into a local, so measurement_ receives nothing until both the parsing and the channel
  // mapping have succeeded.
  RxfParseResult parsed;
  if (!parse_measurement_file(path, parsed)) {
    data_.status_text = parsed.error;
    show_message(this, text("Draft Linearization"), to_qstring(parsed.error), kMessageError);
    refresh_from_data();
    return;
  }
  if (!map_measurement_channels(this, language_, data_.effective_channel_indices(), parsed)) {
    refresh_from_data();
    return;
  }
  measurement_ = std::move(parsed);
  measurement_loaded_ = true;
  // Has to come before the analysis, which reads these choices to decide which curve feeds which
  // channel.
  preselect_measurement_choices(measurement_, data_.effective_channel_indices(), kDraftChoiceCodes,
                                measurement_choice_);
  reanalyze_measurement();
}

// Starts the draft data afresh from the settings, so results of an earlier analysis do not carry
// over into the next. The channel list is kept because the table rows were built from it, and the
// visibility flags and the path because they belong to the operator's session.
void DraftLinearizationPanel::rebuild_data_from_settings() {
  DraftLinearizationData fresh;
  fresh.init_from_channel_curves(settings_.channel_curves);
  fresh.channel_indices = data_.channel_indices;
  fresh.channel_visible = data_.channel_visible;
  fresh.measurement_path = data_.measurement_path;
  data_ = std::move(fresh);
}

void DraftLinearizationPanel::reanalyze_measurement() {
  if (!measurement_loaded_) return;
  rebuild_data_from_settings();
  // The choices are applied to a copy. The loaded measurement keeps all its curves, so a channel
  // set to ignore can be given its curve back later without reading the file again.
  const RxfParseResult effective =
      effective_measurement(measurement_, data_.effective_channel_indices(), measurement_choice_, kDraftChoiceCodes);
  if (data_.load_measurement(effective)) {
    const int analysed = data_.analyze_measurement();
    // The sentence is translated first and filled in afterwards. Both values go into one arg call,
    // so a "%2" inside a file name is not taken for the second placeholder.
    data_.status_text = text("Loaded %1. Draft recommendations computed for %2 active channel(s).")
                            .arg(QString::fromStdString(file_name_of(data_.measurement_path)), QString::number(analysed))
                            .toStdString();
  } else {
    data_.status_text = kLoadStatus;
  }
  // Comes before the refresh because a hovering graph takes over the status line and would hide
  // the new status text.
  clear_graph_hover();
  refresh_from_data();
}

bool DraftLinearizationPanel::apply_to_settings() {
  data_.apply_rows_to_channel_curves(settings_.channel_curves);
  // The wording depends on whether an analysis ran, not on whether its values were edited
  // afterwards.
  data_.status_text = ui_translate_source_text(data_.analysed ? "Draft measurement recommendations applied to settings."
                                                              : "Manual draft limit/gamma values applied to settings.",
                                               language_);
  if (!status_label_.isNull()) status_label_->setText(text(data_.status_text.c_str()));
  return true;
}

void DraftLinearizationPanel::reset_values() {
  // With the flag off, a later change in a measurement combo is stored but starts no analysis.
  measurement_loaded_ = false;
  measurement_ = RxfParseResult{};
  measurement_choice_.fill(kDraftChoiceAuto);
  data_.reset_draft_values();
  data_.status_text = ui_translate_source_text(
      "Reset draft limit/gamma values to 100%, gamma 1.00. Load measurement data or edit values manually.", language_);
  clear_graph_hover();
  refresh_from_data();
}

// update() only schedules a repaint, so several calls in a row cost one paint. The label is
// refreshed as well, since its tooltip is worked out from the data that has just changed.
void DraftLinearizationPanel::refresh_graphs() {
  if (!measured_graph_.isNull()) measured_graph_->update();
  if (!predicted_graph_.isNull()) predicted_graph_->update();
  refresh_hover_label();
}

// Shows the tooltip of the hovered graph, trying the measured one first, and falls back to the
// status text when neither is hovered.
void DraftLinearizationPanel::refresh_hover_label() {
  if (status_label_.isNull()) return;
  for (DraftGraphWidget* graph : {measured_graph_.data(), predicted_graph_.data()}) {
    if (graph != nullptr && graph->hovering()) {
      status_label_->setText(to_qstring(draft_graph_tooltip(&data_, graph->kind(), graph->hover_percent())));
      return;
    }
  }
  status_label_->setText(text(data_.status_text.c_str()));
}

void DraftLinearizationPanel::clear_graph_hover() {
  if (!measured_graph_.isNull()) measured_graph_->clear_hover();
  if (!predicted_graph_.isNull()) predicted_graph_->clear_hover();
}

void DraftLinearizationPanel::zoom_graph(DraftLinearizationGraphKind kind) {
  Logger::info("[DraftLinearization] Zoom requested: ",
               kind == DraftLinearizationGraphKind::after_draft ? "predicted" : "measured");
  clear_graph_hover();
  {
    // The zoom window reads the same live data as the panel. The enclosing block destroys it
    // before the status line is refreshed.
    DraftGraphZoomDialog zoom(&data_, kind, language_, this);
    apply_dark_title_bar(&zoom);
    zoom.exec();
  }
  refresh_hover_label();
}

DraftLinearizationDialog::DraftLinearizationDialog(RipSettings& settings, UiLanguage language,
                                                   std::optional<JobSettings> job_settings)
    : QDialog(nullptr), language_(language), job_settings_(std::move(job_settings)) {
  prepare_resizable_dialog_window(this);
  setWindowTitle(ui_text_bilingual(language, "Draft Linearization", nullptr));
  setModal(true);
  setMinimumWidth(1020);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(18, 16, 18, 16);
  layout->setSpacing(12);
  auto* heading = new QLabel(ui_text_bilingual(language, "Draft Measurement Linearization", nullptr), this);
  QFont font = heading->font();
  font.setPointSize(font.pointSize() + 2);
  font.setWeight(QFont::Bold);
  heading->setFont(font);
  layout->addWidget(heading);
  auto* about = new QLabel(ui_text_bilingual(language,
                                             "Load a measurement file, review measured and predicted tone curves, "
                                             "then apply draft limit/gamma values.",
                                             nullptr),
                           this);
  about->setWordWrap(true);
  layout->addWidget(about);
  // The constructor's parameter has been moved from by now, so the panel gets a copy of the
  // member.
  panel_ = new DraftLinearizationPanel(settings, language, job_settings_, this);
  layout->addWidget(panel_, 1);
  auto* buttons =
      new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Reset, this);
  buttons->button(QDialogButtonBox::Ok)->setText(ui_text_bilingual(language, "Apply", nullptr));
  buttons->button(QDialogButtonBox::Cancel)->setText(ui_text_bilingual(language, "Cancel", nullptr));
  buttons->button(QDialogButtonBox::Reset)->setText(ui_text_bilingual(language, "Reset", nullptr));
  connect(buttons, &QDialogButtonBox::accepted, this, [this] {
    if (!panel_.isNull() && panel_->apply_to_settings()) accept();
  });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // A reset button triggers neither accepted nor rejected, so its own click is connected; the
  // dialog stays open afterwards.
  connect(buttons->button(QDialogButtonBox::Reset), &QPushButton::clicked, this, [this] {
    if (!panel_.isNull()) panel_->reset_values();
  });
  layout->addWidget(buttons);
  fit_dialog_to_size_hint(this);
}

DraftLinearizationDialog::~DraftLinearizationDialog() = default;

int run_draft_linearization_dialog(NativeWindowHandle parent, RipSettings& settings, UiLanguage language,
                                   std::optional<JobSettings> job_settings) {
  // The dialog is built inside the callback because a widget cannot exist without a QApplication.
  // The job settings are moved out, so the callback is good for one call.
  return run_modal_over_native_window(parent, [&] {
    return std::make_unique<DraftLinearizationDialog>(settings, language, std::move(job_settings));
  });
}

bool show_draft_linearization_dialog(NativeWindowHandle parent, RipSettings& settings, UiLanguage language,
                                     std::optional<JobSettings> job_settings) {
  // Cancelling and a missing QApplication both give false; only the latter is logged.
  const int result = run_draft_linearization_dialog(parent, settings, language, std::move(job_settings));
  if (result == 2) {
    Logger::warn("[DraftLinearization] Qt dialog unavailable in Qt release path.");
    return false;
  }
  return result == 0;
}

DraftLinearizationPanel* make_draft_linearization_panel(RipSettings& settings, QWidget* parent, UiLanguage language,
                                                        std::optional<JobSettings> job_settings) {
  return new DraftLinearizationPanel(settings, language, std::move(job_settings), parent);
}

bool apply_draft_linearization_panel(QObject* object) {
  // The cast yields null for a null pointer as well as for another type, so both return false.
  auto* panel = dynamic_cast<DraftLinearizationPanel*>(object);
  return panel != nullptr && panel->apply_to_settings();
}

}  // namespace qor::qtui
