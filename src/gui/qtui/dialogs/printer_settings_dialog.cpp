/*
 * Lets the user choose the board, the head, the resolution and the colour each output channel
 * prints. Edits go into settings_, a working copy of the request's job settings, and the widgets
 * are refilled from it. A new board or head means a new target, so the mode and the channel map
 * return to that target's defaults and everything is filled again. Signal blockers and updating_
 * keep such refills from being taken for user edits. commit_and_accept() normalizes the copy, and
 * run_printer_settings_dialog() hands it to the caller.
 */
#include "gui/qtui/dialogs/printer_settings_dialog.h"

#include "gui/common/application_style.h"
#include "gui/text/ui_text_id.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

namespace qor::qtui {
namespace {

// Item data of the Off entry. It is cast to OutputChannelCode when a box changes and matched
// against channel_code_value() when a box is filled, so it has to agree with
// OutputChannelCode::Off.
constexpr int kOff = 20;

// Codes 0 to 4 are the process colours and 20 is Off; the range between them holds the extra
// colours.
bool is_extra_code(int code) { return code >= 5 && code <= 19; }

// The order is only that of the drop-down list, since each item carries its code as data. Without
// extras the list has 6 entries, K, C, M, Y, W and Off; with them it has 21.
std::vector<int> offered_channel_codes(bool extras) {
  std::vector<int> codes = {3, 0, 1, 2, 4};
  if (extras) codes.insert(codes.end(), {5, 12, 6, 13, 7, 14, 8, 15, 9, 16, 10, 17, 11, 18, 19});
  codes.push_back(kOff);
  return codes;
}

// Growing adds slots that are Off; shrinking drops the last slots with their assignments.
void resize_map(OutputChannelMap& map, std::size_t size) { map.resize(size, OutputChannelCode::Off); }

}  // namespace

QString device_board_display_text(int board) {
  return QString::fromLatin1(device_board_name(static_cast<DeviceBoard>(board)));
}

// Every number other than 1 and 2 is shown as i3200, including 0, its own item value.
QString print_head_display_text(int head) {
  if (head == 1) return QStringLiteral("i1600");
  if (head == 2) return QStringLiteral("XP600");
  return QStringLiteral("i3200");
}

// Code 3 gives "K". Codes outside 0 to 19 are shown as Off, so an unknown value still has a label.
QString channel_code_display_text(int code, UiLanguage language) {
  static const char* const kProcess[] = {"C", "M", "Y", "K", "W"};
  if (code >= 0 && code <= 4) return QString::fromLatin1(kProcess[code]);
  if (is_extra_code(code)) return QString::fromLatin1(output_channel_display_name(static_cast<OutputChannelCode>(code)));
  return ui_text_bilingual(language, "Off", "Выкл.");
}

// Lists each extra colour once, at the first slot that uses it, with slots counted from 1. A map
// with the codes 3, 5, 5, 12 gives code 5 at slot 2 and code 12 at slot 4; the second 5 is
// skipped.
std::vector<ExtraChannelSlot> extra_channel_slots(const OutputChannelMap& map) {
  std::vector<ExtraChannelSlot> extra_slots;
  std::set<int> seen;
  for (std::size_t i = 0; i < map.size(); ++i) {
    const int code = channel_code_value(map[i]);
    if (!is_extra_code(code) || !seen.insert(code).second) continue;
    extra_slots.push_back({map[i], static_cast<int>(i + 1)});
  }
  return extra_slots;
}

QString extra_channel_caption(const ExtraChannelSlot& slot, UiLanguage language) {
  return channel_code_display_text(channel_code_value(slot.code), language) + QStringLiteral(" (") +
         ui_text_bilingual(language, "channel ", "канал ") + QString::number(slot.slot) + QStringLiteral(")");
}

PrinterSettingsQtDialog::PrinterSettingsQtDialog(const PrinterSettingsDialogRequest& request)
    : language_(request.language), settings_(request.job_settings) {
  prepare_dialog_window(this);
  setWindowTitle(ui_text_bilingual(language_, "Printer Settings", "Настройки принтера"));
  setModal(true);
  setMinimumWidth(760);

  // The saved mode and map are fitted to the target before any widget is filled. The flag comes
  // last because it depends on the resolved map, and it is only ever raised here: a map that needs
  // extra channels turns it on.
  settings_.print_mode = resolve_print_mode(settings_.target(), settings_.print_mode);
  settings_.output_channel_map = effective_output_channel_map(settings_.target(), settings_.output_channel_map);
  settings_.extra_output_channels_enabled =
      settings_.extra_output_channels_enabled ||
      channel_map_needs_extra_channels(settings_.target(), settings_.output_channel_map);

  auto* main = new QVBoxLayout(this);
  main->setContentsMargins(18, 16, 18, 16);
  main->setSpacing(14);
  auto* top = new QHBoxLayout();
  board_ = new QComboBox(this);
  head_ = new QComboBox(this);
  resolution_ = new QComboBox(this);
  top->addWidget(new QLabel(ui_text_bilingual(language_, "Board:", "Плата:"), this));
  top->addWidget(board_);
  top->addSpacing(14);
  top->addWidget(new QLabel(ui_text_bilingual(language_, "Head:", "Головка:"), this));
  top->addWidget(head_);
  top->addSpacing(14);
  top->addWidget(new QLabel(ui_text_bilingual(language_, "Resolution:", "Режим:"), this));
  top->addWidget(resolution_, 1);
  main->addLayout(top);

  auto* frame = new QFrame(this);
  frame->setFrameShape(QFrame::StyledPanel);
  auto* channels = new QVBoxLayout(frame);
  channels->setContentsMargins(14, 14, 14, 14);
  channels->setSpacing(10);
  channels->addWidget(make_bold_label(ui_text_bilingual(language_, "Channel Configuration", "Каналы"), frame));
  extras_ = new QCheckBox(ui_text_bilingual(language_, "Enable extra color channels", "Включить доп. цвета"), frame);
  channels->addWidget(extras_);
  grid_ = new QGridLayout();
  grid_->setHorizontalSpacing(12);
  grid_->setVerticalSpacing(8);
  channels->addLayout(grid_);
  auto* actions = new QHBoxLayout();
  actions->setContentsMargins(0, 0, 0, 0);
  actions->setSpacing(8);
  reset_ = new QPushButton(ui_text_bilingual(language_, "Reset to default", "Сбросить по умолчанию"), frame);
  print_map_ = new QPushButton(ui_text_bilingual(language_, "Print color map", "Напечатать карту каналов"), frame);
  actions->addWidget(reset_);
  actions->addWidget(print_map_);
  actions->addStretch();
  channels->addLayout(actions);
  main->addWidget(frame);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
  buttons->button(QDialogButtonBox::Ok)->setText(ui_text_qstring(UiTextId::CommonOk, language_));
  buttons->button(QDialogButtonBox::Cancel)->setText(ui_text_qstring(UiTextId::CommonCancel, language_));
  main->addWidget(buttons);

  connect(board_, &QComboBox::currentIndexChanged, this, [this] { on_board_changed(); });
  connect(head_, &QComboBox::currentIndexChanged, this, [this] { on_head_changed(); });
  connect(resolution_, &QComboBox::currentIndexChanged, this, [this] { on_resolution_changed(); });
  connect(reset_, &QPushButton::clicked, this, [this] { reset_channels_to_default(); });
  connect(extras_, &QCheckBox::toggled, this, [this](bool on) {
    if (updating_) return;
    // Applied before the rebuild because extra_channels_wanted() also looks at the stored flag and
    // map. After an untick these would otherwise still ask for the extra channels, and the box
    // would be ticked again.
    apply_extra_channel_mode(on);
    rebuild_channel_grid();
  });
  connect(print_map_, &QPushButton::clicked, this, [this] {
    // This button closes the dialog like OK; the flag tells the caller to print the map with the
    // accepted settings.
    print_color_map_requested_ = true;
    commit_and_accept();
  });
  connect(buttons, &QDialogButtonBox::accepted, this, [this] { commit_and_accept(); });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  fill_all_and_rebuild();
}

PrinterSettingsQtDialog::~PrinterSettingsQtDialog() = default;

// The order matters: fill_head_combo() may correct the head, and the modes and channels after it
// are looked up for the resulting target. While updating_ is set, extra_channels_wanted() ignores
// the checkbox and goes by settings_.
void PrinterSettingsQtDialog::fill_all_and_rebuild() {
  updating_ = true;
  fill_board_combo();
  fill_head_combo();
  fill_resolution_combo();
  rebuild_channel_grid();
  updating_ = false;
}

void PrinterSettingsQtDialog::fill_board_combo() {
  if (!board_) return;
  // Clearing and refilling a combo changes its current index, which would otherwise call the
  // change handler and reset the mode and channels.
  const QSignalBlocker blocker(board_);
  board_->clear();
  for (int board : {0, 1}) board_->addItem(device_board_display_text(board), board);
  select_combo_item_by_data(board_, static_cast<int>(settings_.device_board));
}

void PrinterSettingsQtDialog::fill_head_combo() {
  if (!head_) return;
  const QSignalBlocker blocker(head_);
  head_->clear();
  std::vector<int> heads = {0};
  // A BYHX board offers only head 0, other boards all three. A head that is not offered is
  // replaced by i3200 in settings_ as well, not just in the combo.
  if (settings_.device_board != DeviceBoard::BYHX) heads = {0, 1, 2};
  if (std::find(heads.begin(), heads.end(), static_cast<int>(settings_.print_head)) == heads.end()) {
    settings_.print_head = PrintHead::i3200;
  }
  for (int head : heads) head_->addItem(print_head_display_text(head), head);
  select_combo_item_by_data(head_, static_cast<int>(settings_.print_head));
  // With a single entry there is nothing to choose, so the combo is disabled.
  head_->setEnabled(head_->count() >= 2);
}

void PrinterSettingsQtDialog::fill_resolution_combo() {
  // Done before the check for the combo, so the mode is resolved for the target even without the
  // widget.
  settings_.print_mode = resolve_print_mode(settings_.target(), settings_.print_mode);
  if (!resolution_) return;
  const QSignalBlocker blocker(resolution_);
  resolution_->clear();
  int selected = -1;
  for (const PrintMode& mode : print_mode_catalogue(settings_.target())) {
    // The count before the item is added is the index it is about to get. Only the first mode with
    // a matching id is taken.
    if (mode.id == settings_.print_mode.id && selected < 0) selected = resolution_->count();
    resolution_->addItem(to_qstring(mode.label), to_qstring(mode.id));
  }
  // Without a match the first mode is shown; with an empty catalogue the index stays -1 and
  // nothing is selected.
  if (selected < 0 && resolution_->count() > 0) selected = 0;
  resolution_->setCurrentIndex(selected);
}

// The old mode and map belonged to the previous target, so they are replaced by defaults and not
// carried over. Channel edits made before the change are lost.
void PrinterSettingsQtDialog::retarget() {
  settings_.print_mode = default_print_mode(settings_.target());
  use_default_channels();
  fill_all_and_rebuild();
}

void PrinterSettingsQtDialog::use_default_channels() {
  settings_.output_channel_map = default_output_channel_map(settings_.target());
  settings_.extra_output_channels_enabled = false;
  if (extras_) {
    // Blocked so that unticking does not start the toggle handler; the callers rebuild the grid
    // themselves.
    const QSignalBlocker blocker(extras_);
    extras_->setChecked(false);
  }
}

void PrinterSettingsQtDialog::on_board_changed() {
  if (updating_ || !board_) return;
  settings_.device_board = static_cast<DeviceBoard>(combo_data_or(board_, 0));
  // Corrected before retarget(), which looks up the default mode and channels straight away.
  // fill_head_combo() would correct the head only after those had been chosen for the wrong one.
  if (settings_.device_board == DeviceBoard::BYHX) settings_.print_head = PrintHead::i3200;
  retarget();
}

void PrinterSettingsQtDialog::on_head_changed() {
  if (updating_ || !head_) return;
  settings_.print_head = static_cast<PrintHead>(combo_data_or(head_, 0));
  retarget();
}

void PrinterSettingsQtDialog::on_resolution_changed() {
  if (updating_ || !resolution_) return;
  const std::string id = resolution_->currentData().toString().toStdString();
  // An id that the target does not know leaves the current mode in place. The channel map is not
  // touched.
  if (const PrintMode* mode = find_print_mode(settings_.target(), id)) settings_.print_mode = *mode;
}

void PrinterSettingsQtDialog::reset_channels_to_default() {
  use_default_channels();
  rebuild_channel_grid();
}

std::size_t PrinterSettingsQtDialog::default_channel_count() const {
  return default_output_channel_map(settings_.target()).size();
}

bool PrinterSettingsQtDialog::extra_channels_wanted() const {
  // Extras need spare slots. With 4 default channels and a capacity of 8 they are possible; with 8
  // and 8 the answer is no, whatever the flag or the map says.
  if (default_channel_count() >= output_channel_slot_capacity(settings_.target())) return false;
  // Outside a refill a tick is enough. A cleared box does not decide by itself, because the flag
  // and the map are still asked below.
  if (!updating_ && extras_ && extras_->isChecked()) return true;
  return settings_.extra_output_channels_enabled ||
         channel_map_needs_extra_channels(settings_.target(), settings_.output_channel_map);
}

// Brings the flag and the map in line with the chosen mode. Turning extras on resizes the map to
// the capacity and keeps the existing assignments. Turning them off cuts it to the default size
// and replaces only the extra colours that remain, so process colours the user has moved stay
// where they are.
void PrinterSettingsQtDialog::apply_extra_channel_mode(bool show_extra) {
  const OutputChannelMap defaults = default_output_channel_map(settings_.target());
  const std::size_t capacity = output_channel_slot_capacity(settings_.target());
  OutputChannelMap map = effective_output_channel_map(settings_.target(), settings_.output_channel_map);
  if (show_extra && defaults.size() < capacity) {
    settings_.extra_output_channels_enabled = true;
    resize_map(map, capacity);
    settings_.output_channel_map = map;
    return;
  }
  settings_.extra_output_channels_enabled = false;
  resize_map(map, defaults.size());
  for (std::size_t i = 0; i < map.size(); ++i) {
    // With defaults for 4 slots and the codes 3, 5, 1, 2, only slot 2 changes, from 5 to that
    // slot's default.
    if (is_extra_code(channel_code_value(map[i]))) map[i] = i < defaults.size() ? defaults[i] : OutputChannelCode::Off;
  }
  settings_.output_channel_map = map;
}

void PrinterSettingsQtDialog::rebuild_channel_grid() {
  if (!grid_) return;
  // takeAt() hands over the layout item but not its widget, so both have to be disposed of here.
  while (QLayoutItem* item = grid_->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      widget->hide();  // off the screen at once, deleted back in the event loop
      widget->deleteLater();
    }
    delete item->layout();
    delete item;
  }
  slot_boxes_.clear();

  // Decided before apply_extra_channel_mode(), which rewrites the flag and the map this answer is
  // based on.
  const bool extras = extra_channels_wanted();
  apply_extra_channel_mode(extras);
  const std::size_t defaults = default_channel_count();
  const std::size_t capacity = output_channel_slot_capacity(settings_.target());
  if (extras_) {
    // Ticking the box from code must not start the toggle handler, which would rebuild the grid
    // from within this rebuild.
    const QSignalBlocker blocker(extras_);
    const bool visible = defaults < capacity;
    extras_->setVisible(visible);
    extras_->setChecked(visible && extras);
  }
  const std::size_t rows = extras ? std::max(capacity, settings_.output_channel_map.size()) : defaults;
  // Only ever grows the map, so every row below has an entry to read and write.
  resize_map(settings_.output_channel_map, std::max(rows, settings_.output_channel_map.size()));
  const std::vector<int> offered = offered_channel_codes(extras);
  QWidget* parent = grid_->parentWidget();
  for (std::size_t i = 0; i < rows; ++i) {
    auto* box = new QComboBox(parent);
    box->setMinimumWidth(150);
    for (int code : offered) box->addItem(channel_code_display_text(code, language_), code);
    const int code = i < settings_.output_channel_map.size() ? channel_code_value(settings_.output_channel_map[i]) : kOff;
    {
      const QSignalBlocker blocker(box);
      select_combo_item_by_data(box, code);
    }
    connect(box, &QComboBox::currentIndexChanged, this, [this, i, box] {
      // The map can be resized after the box was connected, so the slot index is checked again.
      // The choice goes straight into settings_ and needs no rebuild.
      if (updating_ || i >= settings_.output_channel_map.size()) return;
      settings_.output_channel_map[i] = static_cast<OutputChannelCode>(combo_data_or(box, kOff));
    });
    slot_boxes_.emplace_back(box);
    auto* label = new QLabel(ui_text_bilingual(language_, "Channel ", "Канал ") + QString::number(i + 1) +
                                 QStringLiteral(":"),
                             parent);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Fills downwards, four channels to a column, each column being a label and a box. Channel 6
    // has index 5, so it sits in row 1 with its label in grid column 2 and its box in column 3.
    const int row = static_cast<int>(i % 4);
    const int column = static_cast<int>(2 * (i / 4));
    grid_->addWidget(label, row, column);
    grid_->addWidget(box, row, column + 1);
    grid_->setColumnStretch(column + 1, 1);
  }
}

// Runs for OK and for the colour map button. The extra channel mode is applied first, because it
// resizes the map that is then resolved for the target.
void PrinterSettingsQtDialog::commit_and_accept() {
  settings_.print_mode = resolve_print_mode(settings_.target(), settings_.print_mode);
  apply_extra_channel_mode(extra_channels_wanted());
  settings_.output_channel_map = effective_output_channel_map(settings_.target(), settings_.output_channel_map);
  accept();
}

bool run_printer_settings_dialog(const PrinterSettingsDialogRequest& request, PrinterSettingsDialogResult& result) {
  if (qt_application() == nullptr) return false;
  PrinterSettingsQtDialog dialog(request);
  // Up to this point result is untouched, so a cancelled dialog leaves the caller's values alone.
  if (!exec_fixed_dialog(dialog)) return false;
  JobSettings settings = dialog.settings();
  settings.print_mode = resolve_print_mode(settings.target(), settings.print_mode);
  settings.output_channel_map = effective_output_channel_map(settings.target(), settings.output_channel_map);
  // The flag is only raised here: a map that needs extra channels turns it on, and a flag already
  // set is kept even if the map does not need it.
  if (!settings.extra_output_channels_enabled) {
    settings.extra_output_channels_enabled =
        channel_map_needs_extra_channels(settings.target(), settings.output_channel_map);
  }
  result.job_settings = settings;
  result.print_color_map_requested = dialog.print_color_map_requested();
  return true;
}

}  // namespace qor::qtui
