/*
 * Builds a modal dialog that assigns profile channels 5 to 8 to the extra colours found in the
 * job's channel map. The constructor makes one combo per profile channel and preselects it from
 * the current map or, failing that, by the profile's colorant name. channel_map() later reads the
 * combos back as tokens. Row order ties it all together: entry 0 of the incoming map, of the combo
 * list and of the returned map belongs to profile channel 5.
 */
#include "gui/qtui/dialogs/profile_extra_channel_map_dialog.h"

#include "gui/text/ui_text_id.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace qor::qtui {
namespace {

// Item data of the Off entry. It is compared with parsed codes and cast back to OutputChannelCode
// in channel_map(), so it must stay equal to that enum's Off value.
constexpr int kExtraChannelOff = 20;

}  // namespace

// With 4 channels there are no rows, with 6 there are 2, and with 10 the cap holds it at 4.
int profile_extra_channel_rows(int channel_count) {
  return channel_count < 5 ? 0 : std::min(channel_count - 4, 4);
}

ProfileExtraChannelMapQtDialog::ProfileExtraChannelMapQtDialog(UiLanguage language, const OutputProfileInfo& profile,
                                                               const OutputChannelMap& job_channel_map,
                                                               const std::vector<std::string>& current_map,
                                                               QWidget* parent)
    : QDialog(parent),
      language_(language),
      channel_count_(profile.channel_count),
      colorant_names_(profile.colorant_names),
      names_from_profile_(profile.colorant_names_from_profile),
      slots_(extra_channel_slots(job_channel_map)) {
  prepare_dialog_window(this);
  setModal(true);
  setMinimumWidth(620);
  setWindowTitle(ui_text_bilingual(language_, "Map extra profile channels", "Сопоставить доп. каналы профиля"));
  auto* main = new QVBoxLayout(this);
  main->setContentsMargins(18, 18, 18, 18);
  main->setSpacing(12);
  auto* intro = new QLabel(ui_text_bilingual(language_,
                                             "CMYK channels are fixed. Map only output profile extra color channels 5-8.",
                                             "CMYK-каналы фиксированы. Сопоставьте только доп. цвета профиля 5-8."),
                           this);
  intro->setWordWrap(true);
  main->addWidget(intro);
  auto* grid = new QGridLayout();
  grid->setHorizontalSpacing(10);
  grid->setVerticalSpacing(7);
  grid->addWidget(new QLabel(ui_text_bilingual(language_, "Profile channel", "Канал профиля"), this), 0, 0);
  grid->addWidget(new QLabel(ui_text_bilingual(language_, "Profile name", "Имя в профиле"), this), 0, 1);
  grid->addWidget(new QLabel(ui_text_bilingual(language_, "ZELVO color", "Цвет ZELVO"), this), 0, 2);
  const int rows = profile_extra_channel_rows(channel_count_);
  for (int r = 1; r <= rows; ++r) {
    // Grid row 0 holds the headings, so r starts at 1: row 1 is channel 5, which reads colorant
    // name index 4 and current map index 0.
    const int channel = r + 4;
    grid->addWidget(new QLabel(QString::number(channel), this), r, 0);
    const std::string name = static_cast<std::size_t>(channel - 1) < colorant_names_.size()
                                 ? colorant_names_[static_cast<std::size_t>(channel - 1)]
                                 : "Profile channel " + std::to_string(channel);
    grid->addWidget(new QLabel(to_qstring(name), this), r, 1);
    auto* combo = new QComboBox(this);
    combo->setMinimumWidth(220);
    // Off is added ahead of the slots, so a row can be left unmapped even when the job has no
    // extra colours. Item data is the colour code, not the slot number.
    combo->addItem(ui_text_bilingual(language_, "Off", "Выкл."), kExtraChannelOff);
    for (const ExtraChannelSlot& slot : slots_) {
      combo->addItem(extra_channel_caption(slot, language_), channel_code_value(slot.code));
    }
    // -1 means that the current map gave no usable choice for this row.
    int selected = -1;
    if (static_cast<std::size_t>(r - 1) < current_map.size()) {
      const int code = channel_code_value(parse_output_channel_assignment(current_map[static_cast<std::size_t>(r - 1)]));
      const bool carried = std::any_of(slots_.begin(), slots_.end(),
                                       [code](const ExtraChannelSlot& s) { return channel_code_value(s.code) == code; });
      // A stored Off is kept as a choice and blocks the name match. A stored colour that the job's
      // map no longer carries is dropped, since the combo has no item for it.
      if (code == kExtraChannelOff || carried) selected = code;
    }
    if (selected < 0) {
      selected = kExtraChannelOff;
      for (const ExtraChannelSlot& slot : slots_) {
        // The first slot whose code matches the colorant name wins; without a match the row stays
        // Off.
        if (channel_token_is_code(slot.code, name)) {
          selected = channel_code_value(slot.code);
          break;
        }
      }
    }
    select_combo_item_by_data(combo, selected);
    grid->addWidget(combo, r, 2);
    // Added in row order, which channel_map() relies on. The dialog owns the combos as their
    // parent; the list only watches them.
    combos_.emplace_back(combo);
  }
  main->addLayout(grid);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
  buttons->button(QDialogButtonBox::Ok)->setText(ui_text_qstring(UiTextId::CommonOk, language_));
  buttons->button(QDialogButtonBox::Cancel)->setText(ui_text_qstring(UiTextId::CommonCancel, language_));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  main->addWidget(buttons);
}

ProfileExtraChannelMapQtDialog::~ProfileExtraChannelMapQtDialog() = default;

std::vector<std::string> ProfileExtraChannelMapQtDialog::channel_map() const {
  std::vector<std::string> map;
  for (const auto& combo : combos_) {
    // A missing combo still yields an entry, so the rows after it keep their positions.
    const int code = combo_data_or(combo.data(), kExtraChannelOff);
    map.emplace_back(output_channel_code_name(static_cast<OutputChannelCode>(code)));
  }
  return map;
}

}  // namespace qor::qtui
