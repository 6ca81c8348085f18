// The background removal panel under the BG arrow and the brush menu of the
// preview canvas. Both are built from the window's effect state each time
// they open; their controls run the effect slots (effect_actions.cpp).

#include "gui/common/dialog_helpers.h"
#include "gui/qtui/effects/effect_menus.h"
#include "gui/qtui/main_window/main_window.h"
#include "gui/qtui/preview/preview_canvas.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>

namespace qor::qtui {
namespace {

// Builds the two popups that steer background removal: a settings panel opened from an arrow
// button and a short context menu opened at a point on the canvas. Controls are first filled from
// effects_ and only then connected, so filling them runs no handler. Once connected, most handlers
// write the new value into effects_ and send a "name:value" action string to the background
// target. Brush size, fill tolerance, brush mode and mask visibility go through the same window
// setters from both popups.
QComboBox* make_panel_combo(QWidget* parent) {
  auto* combo = new QComboBox(parent);
  combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  combo->setMinimumContentsLength(18);
  combo->setFixedWidth(190);
  return combo;
}

// Greys out one item but leaves it in the list, so the indexes of later items do not shift.
// Disabling works only on a QStandardItemModel, the model a QComboBox starts with; with another
// model just the tooltip is set. A disabled item can still be made current from code, which lets a
// stored choice stay visible while it cannot be picked.
void disable_combo_item(QComboBox* combo, int index, const QString& tooltip) {
  if (auto* model = qobject_cast<QStandardItemModel*>(combo->model())) {
    if (QStandardItem* item = model->item(index)) item->setEnabled(false);
  }
  if (!tooltip.isEmpty()) combo->setItemData(index, tooltip, Qt::ToolTipRole);
}

// A label and a spin box side by side: one row of the brush menu.
QWidgetAction* make_menu_spin_row(QMenu* menu, const QString& label, QSpinBox* box) {
  // The spin box arrives without a parent and is adopted by the row; the action owns the row, and
  // the menu owns the action. Destroying the menu therefore frees the whole chain, and callers
  // must not delete the box themselves.
  auto* row = new QWidget(menu);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(8, 3, 8, 3);
  layout->setSpacing(8);
  layout->addWidget(new QLabel(label, row));
  box->setParent(row);
  layout->addWidget(box);
  auto* action = new QWidgetAction(menu);
  action->setDefaultWidget(row);
  return action;
}

}  // namespace

// Works from top to bottom: status and pack button, hint tools, settings form, connections, popup.
// Nothing opens without a background target row or without the arrow the panel hangs from.
void QtMainWindowPreview::open_background_menu() {
  if (targets_.background.empty() || background_arrow_ == nullptr) return;
  // Passes one English text for both languages, so these labels do not change with the interface
  // language.
  const auto same = [this](const char* english) { return ui_text_bilingual(english, english); };
  // A reference to the live state, used only while building. Handlers run after this method has
  // returned and reach the state through this->effects_ instead.
  const EffectState& e = effects_;
  // Read once, so the hint tools are present or absent for as long as this panel stays open.
  const bool hints = hints_available();

  EffectPanel p = make_effect_panel(background_arrow_, QMargins(14, 12, 14, 14), 10);
  QMenu* menu = p.menu;
  p.panel->setFixedWidth(338);
  add_panel_title(p, same("Remove Background"));
  add_panel_subtle(p, to_qstring(e.background_ai_status_text));

  if (!e.background_ai_ready) {
    // The unavailable runtime is recognised by the words of the status text alone, in any letter
    // case. Rewording that message without this literal would make the button offer an install
    // again.
    const bool runtime_unavailable = to_qstring(e.background_ai_status_text)
                                         .contains(QStringLiteral("runtime unavailable"), Qt::CaseInsensitive);
    auto* install = new QPushButton(p.panel);
    install->setObjectName(QStringLiteral("previewAiPackInstallButton"));
    // An unavailable runtime takes precedence over a running install. The button is enabled only
    // when neither holds.
    install->setText(runtime_unavailable         ? same("AI runtime unavailable")
                     : e.background_ai_pack_installing ? same("Installing AI Pack...")
                                                       : same("Install AI Pack"));
    install->setEnabled(!e.background_ai_pack_installing && !runtime_unavailable);
    install->setToolTip(same("Download from primary or mirror, verify, and install the local AI pack"));
    // The button's text is not updated in place; closing the panel makes the next opening read the
    // pack state afresh.
    connect(install, &QPushButton::clicked, this, [this, menu] {
      send_background_action(QStringLiteral("install_background_ai_pack"));
      menu->close();
    });
    p.layout->addWidget(install);
  }

  if (hints) {
    add_panel_subtle(p, same("Manual hints"));
    auto* modes = new QWidget(p.panel);
    auto* mode_grid = new QGridLayout(modes);
    mode_grid->setContentsMargins(0, 0, 0, 0);
    mode_grid->setSpacing(6);
    // The group only keeps one mode checked at a time and takes no part in the layout, which the
    // grid does.
    auto* group = new QButtonGroup(modes);
    group->setExclusive(true);
    const auto& table = brush_mode_table();
    for (std::size_t i = 0; i < table.size(); ++i) {
      const BrushModeEntry& entry = table[i];
      auto* button = new QToolButton(modes);
      button->setCheckable(true);
      button->setText(same(entry.label));
      button->setToolTip(same(entry.tooltip));
      // Compared by key, so a stored mode that is not in the table leaves every button unchecked.
      button->setChecked(e.brush_mode == entry.key);
      button->setEnabled(hints);
      button->setStyleSheet(brush_button_style_sheet());
      button->setMinimumWidth(92);
      group->addButton(button, static_cast<int>(i));
      // Fills three columns row by row: entry 4 lands in row 4 / 3 = 1, column 4 % 3 = 1.
      mode_grid->addWidget(button, static_cast<int>(i) / 3, static_cast<int>(i) % 3);
      // An owned copy for the handler, which runs long after the loop has moved on.
      const std::string key = entry.key;
      connect(button, &QToolButton::clicked, this, [this, menu, key] {
        set_brush_mode(key);
        menu->close();
      });
    }
    p.layout->addWidget(modes);

    auto* tools = new QWidget(p.panel);
    auto* tool_grid = new QGridLayout(tools);
    tool_grid->setContentsMargins(0, 0, 0, 0);
    tool_grid->setSpacing(7);
    auto* brush = new QSpinBox(tools);
    brush->setRange(2, 512);
    brush->setSuffix(QStringLiteral(" px"));
    // setValue clamps to the range above: a stored 600 is shown as 512. As the signal is connected
    // further down, effects_.brush_size keeps 600 until the operator edits the box.
    brush->setValue(e.brush_size);
    brush->setFixedWidth(98);
    auto* fill = new QSpinBox(tools);
    fill->setRange(0, 255);
    fill->setValue(e.fill_tolerance);
    fill->setFixedWidth(98);
    tool_grid->addWidget(new QLabel(same("Brush:"), tools), 0, 0);
    tool_grid->addWidget(brush, 0, 1);
    tool_grid->addWidget(new QLabel(same("Fill tol:"), tools), 0, 2);
    tool_grid->addWidget(fill, 0, 3);
    auto* clear = new QPushButton(same("Clear mask"), tools);
    auto* mask = new QPushButton(e.show_mask ? same("Hide mask") : same("Show mask"), tools);
    auto* update = new QPushButton(same("Update"), tools);
    // Four columns: the two mask buttons span two each, under a label and box pair, and Update
    // spans all four.
    tool_grid->addWidget(clear, 1, 0, 1, 2);
    tool_grid->addWidget(mask, 1, 2, 1, 2);
    tool_grid->addWidget(update, 2, 0, 1, 4);
    p.layout->addWidget(tools);
    connect(brush, &QSpinBox::valueChanged, this, [this](int size) { set_brush_size(size); });
    connect(fill, &QSpinBox::valueChanged, this, [this](int value) { set_fill_tolerance(value); });
    // Clearing leaves the panel open so that work on the hints can go on; Update below sends its
    // action and closes the panel.
    connect(clear, &QPushButton::clicked, this,
            [this] { send_background_action(QStringLiteral("clear_background_hints")); });
    // The button names what the next click does, so its text is read from effects_ after the
    // toggle. With the mask showing, a click turns show_mask off and the text becomes "Show mask".
    connect(mask, &QPushButton::clicked, this, [this, mask, same] {
      toggle_show_mask();
      mask->setText(effects_.show_mask ? same("Hide mask") : same("Show mask"));
    });
    connect(update, &QPushButton::clicked, this, [this, menu] {
      send_background_action(QStringLiteral("refresh_background_hints"));
      menu->close();
    });
  }

  QFormLayout* form = add_panel_form(p);

  // Mode: the item whose model file (or, without one, key) is stored wins; the last match counts.
  QComboBox* mode = make_panel_combo(p.panel);
  // An empty file marks a mode identified by its key alone; a filled one is matched against the
  // stored model file. A key starting with "ai_" also makes the item depend on the AI pack.
  struct ModeItem {
    const char* label;
    const char* key;
    const char* file;
  };
  static constexpr ModeItem kModes[] = {{"Auto", "auto", ""},
                                        {"Logo / Flat Background", "flat_background", ""},
                                        {"Manual Background Color", "manual_color", ""},
                                        {"BEN2 Base FP16", "ai_ben2_base", "ben2_base_fp16.onnx"}};
  // Stays 0, the Auto item, when nothing stored matches.
  int mode_index = 0;
  for (const ModeItem& item : kModes) {
    const QString key = QString::fromUtf8(item.key);
    const QString file = QString::fromUtf8(item.file);
    const bool missing = key.startsWith(QStringLiteral("ai_")) && !e.background_ai_ready;
    QString label = same(item.label);
    if (missing) label = same("%1 (AI pack missing)").arg(label);
    // The data is a pair of key and model file, unlike the single key string held by the items of
    // the other combos. Code reading a mode item has to expect a list.
    mode->addItem(QIcon(), label, QStringList{key, file});
    const int index = mode->count() - 1;
    if (missing) disable_combo_item(mode, index, {});
    // With background_mode "auto" and background_ai_model "ben2_base_fp16.onnx", item 0 matches by
    // key and item 3 by file, so mode_index ends at 3 and BEN2 is shown. Reordering kModes would
    // change which match wins.
    const bool match = file.isEmpty() ? key.toStdString() == e.background_mode
                                      : file.toStdString() == e.background_ai_model;
    if (match) mode_index = index;
  }
  mode->setCurrentIndex(mode_index);
  add_form_row_label(form, same("Mode:"), mode);

  // Device: the stored device is shown corrected, and kept.
  QComboBox* device = make_panel_combo(p.panel);
  // Works out the key to show from the stored device and the GPUs at hand. The result stays local:
  // effects_.background_device changes only when the operator picks an item.
  const QString current_device =
      to_qstring(background_device_selection_key(e.background_device, e.background_gpu_available, e.background_gpus));
  const QString gpu_unavailable = ui_text(UiTextId::PreviewTooltipInstallAiPackForGpu);
  add_combo_item(device, same("Auto"), QStringLiteral("auto"), current_device);
  add_combo_item(device, QStringLiteral("CPU"), QStringLiteral("cpu"), current_device);
  add_combo_item(device,
                 e.background_gpu_available ? same("GPU high performance") : same("GPU high performance (unavailable)"),
                 QStringLiteral("gpu"), current_device);
  // The item just added is the last one, so count() - 1 is its index; this must stay directly
  // after the add.
  if (!e.background_gpu_available) disable_combo_item(device, device->count() - 1, gpu_unavailable);
  for (const BackgroundGpuOption& gpu : e.background_gpus) {
    // The key is built from the adapter's own index, not its place in the list: index 1 gives
    // "gpu1" even if it is listed first.
    add_combo_item(device, to_qstring(gpu.label), QStringLiteral("gpu%1").arg(gpu.index), current_device);
    const int index = device->count() - 1;
    // The adapter's own incompatibility is checked first because it is the more specific reason;
    // its note, when present, replaces the general text.
    if (!gpu.available) {
      disable_combo_item(device, index,
                         gpu.note.empty()
                             ? same("This GPU is not compatible with BEN2 Base FP16 background removal.")
                             : to_qstring(gpu.note));
    } else if (!e.background_gpu_available) {
      // No GPU execution provider runs here: a listed adapter cannot be used either.
      disable_combo_item(device, index, gpu_unavailable);
    }
  }
  add_form_row_label(form, same("Device:"), device);

  // The key strings of this combo and the next are stored in effects_ and sent unchanged, so they
  // are part of the action format and not display text.
  QComboBox* sample = make_panel_combo(p.panel);
  const QString stored_sample = to_qstring(e.background_sample_mode);
  add_combo_item(sample, same("Auto edges"), QStringLiteral("auto_edges"), stored_sample);
  add_combo_item(sample, same("Corners"), QStringLiteral("corners"), stored_sample);
  add_combo_item(sample, same("Border ring"), QStringLiteral("border_ring"), stored_sample);
  add_combo_item(sample, same("Eyedropper"), QStringLiteral("eyedropper"), stored_sample);
  add_form_row_label(form, same("Sample:"), sample);

  QComboBox* alpha = make_panel_combo(p.panel);
  const QString stored_alpha = to_qstring(e.background_alpha_mode);
  add_combo_item(alpha, same("QOR Safe Soft Edge"), QStringLiteral("qor_safe_soft_edge"), stored_alpha);
  add_combo_item(alpha, same("Hard Binary"), QStringLiteral("hard_binary"), stored_alpha);
  add_form_row_label(form, same("Alpha:"), alpha);

  auto* colour_row = new QWidget(p.panel);
  auto* colour_layout = new QHBoxLayout(colour_row);
  colour_layout->setContentsMargins(0, 0, 0, 0);
  colour_layout->setSpacing(7);
  // The button's text doubles as the display of the stored colour, which is why the colour chooser
  // is handed the button.
  auto* colour = new QPushButton(color_hex_text(static_cast<int>(e.background_manual_color_rgb)), colour_row);
  colour->setMinimumWidth(92);
  QToolButton* dropper =
      make_eyedropper_button(colour_row, ui_text_bilingual("Pick color from preview", "Взять цвет из превью"));
  colour_layout->addWidget(colour);
  colour_layout->addWidget(dropper);
  colour_layout->addStretch(1);
  add_form_row_label(form, same("Color:"), colour_row);

  // The decimals of these boxes match those sent by their handlers below: one for tolerance, two
  // for the threshold, none for the minimum edge opacity. Change both sides together, or the value
  // sent will differ from the one shown.
  QDoubleSpinBox* tolerance = make_effect_spin_box(p.panel, 1, 120, e.background_tolerance, 1, {}, 1);
  add_form_row_label(form, same("Tolerance:"), tolerance);
  QDoubleSpinBox* threshold = make_effect_spin_box(p.panel, 0.01, 0.99, e.background_ai_threshold, 0.05, {}, 2);
  add_form_row_label(form, same("AI threshold:"), threshold);
  auto* choke = new QSpinBox(p.panel);
  choke->setRange(0, 8);
  choke->setSuffix(QStringLiteral(" px"));
  choke->setValue(e.background_edge_choke);
  choke->setFixedWidth(98);
  add_form_row_label(form, same("Choke:"), choke);
  QDoubleSpinBox* min_edge =
      make_effect_spin_box(p.panel, 75, 100, e.background_min_opacity_pct, 1, QStringLiteral(" %"), 0);
  add_form_row_label(form, same("Min edge:"), min_edge);

  // One row of the check box table. The member pointer lets a single handler write whichever flag
  // the row stands for; EffectState derives from PreviewEffectValues, so it applies to effects_
  // directly.
  struct Switch {
    const char* text;
    bool value;
    const char* prefix;
    bool PreviewEffectValues::*field;
  };
  // Each prefix ends in a colon because the flag text is appended to it without a separator. A new
  // switch needs only a row here.
  const Switch switches[] = {
      {"Auto tolerance", e.background_auto_tolerance, "set_background_auto_tolerance:",
       &PreviewEffectValues::background_auto_tolerance},
      {"Remove interior holes", e.background_remove_holes, "set_background_remove_holes:",
       &PreviewEffectValues::background_remove_holes},
      {"Remove tiny specks", e.background_remove_specks, "set_background_remove_specks:",
       &PreviewEffectValues::background_remove_specks},
      {"Fill tiny holes", e.background_fill_holes, "set_background_fill_holes:",
       &PreviewEffectValues::background_fill_holes},
      {"Keep largest object only", e.background_keep_largest, "set_background_keep_largest:",
       &PreviewEffectValues::background_keep_largest},
  };
  for (const Switch& s : switches) {
    auto* box = new QCheckBox(same(s.text), p.panel);
    box->setChecked(s.value);
    form->addRow(QString(), box);
    // Prefix and field are copied out because the table is a local array, gone by the time a box
    // is toggled; capturing s by reference would dangle.
    const QString prefix = QString::fromUtf8(s.prefix);
    const auto field = s.field;
    connect(box, &QCheckBox::toggled, this, [this, prefix, field](bool on) {
      // Written locally first, so that anything reading effects_ before the next snapshot sees the
      // new value. That snapshot then overwrites it with the runtime's.
      effects_.*field = on;
      send_background_action(prefix + action_flag(on));
    });
  }

  // Connected once every control shows the stored values: opening sends nothing.
  connect(mode, &QComboBox::currentIndexChanged, this, [this, mode](int index) { select_background_mode(mode, index); });
  // Picking the adapter with index 1 stores "gpu1" and sends "set_background_device:gpu1". From
  // then on the corrected key shown at opening is replaced by a real choice.
  connect(device, &QComboBox::currentIndexChanged, this, [this, device](int index) {
    const QString key = device->itemData(index).toString();
    effects_.background_device = key.toStdString();
    send_background_action(QStringLiteral("set_background_device:") + key);
  });
  connect(sample, &QComboBox::currentIndexChanged, this, [this, sample](int index) {
    const QString key = sample->itemData(index).toString();
    effects_.background_sample_mode = key.toStdString();
    send_background_action(QStringLiteral("set_background_sample_mode:") + key);
  });
  connect(alpha, &QComboBox::currentIndexChanged, this, [this, alpha](int index) {
    const QString key = alpha->itemData(index).toString();
    effects_.background_alpha_mode = key.toStdString();
    send_background_action(QStringLiteral("set_background_alpha_mode:") + key);
  });
  connect(colour, &QPushButton::clicked, this, [this, colour] { choose_manual_background_color(colour); });
  // The menu is a popup and takes the mouse while open, so it has to close before the canvas can
  // receive the picking click. Target 1 is the background colour.
  connect(dropper, &QToolButton::clicked, this, [this, menu] {
    menu->close();
    start_color_pick(1);
  });
  // The state keeps a float, while the action text is made from the box's double. Each change of
  // value sends an action of its own; nothing here gathers them.
  connect(tolerance, &QDoubleSpinBox::valueChanged, this, [this](double value) {
    effects_.background_tolerance = static_cast<float>(value);
    send_background_action(QStringLiteral("set_background_tolerance:") + action_decimal(value, 1));
  });
  connect(threshold, &QDoubleSpinBox::valueChanged, this, [this](double value) {
    effects_.background_ai_threshold = static_cast<float>(value);
    send_background_action(QStringLiteral("set_background_ai_threshold:") + action_decimal(value, 2));
  });
  connect(choke, &QSpinBox::valueChanged, this, [this](int value) {
    effects_.background_edge_choke = value;
    send_background_action(QStringLiteral("set_background_edge_choke:%1").arg(value));
  });
  // The value is a percentage from 75 to 100, sent without decimals and without the percent sign.
  connect(min_edge, &QDoubleSpinBox::valueChanged, this, [this](double value) {
    effects_.background_min_opacity_pct = static_cast<float>(value);
    send_background_action(QStringLiteral("set_background_min_opacity:") + action_decimal(value, 0));
  });

  // Last on purpose: by now the panel holds all its controls with their connections.
  pop_up_effect_panel(p, background_arrow_);
}

// The compact counterpart of the panel's hint tools, opened at a global screen position. It needs
// a background target with removal switched on, and a canvas.
void QtMainWindowPreview::open_brush_menu(const QPoint& global) {
  if (!hints_available() || canvas_ == nullptr) return;
  const auto same = [this](const char* english) { return ui_text_bilingual(english, english); };
  // Lives on the stack: exec() below blocks until the menu closes, and leaving the method then
  // destroys the menu with its actions, boxes and connections.
  QMenu menu(canvas_);
  menu.setObjectName(QStringLiteral("previewEffectMenu"));
  menu.setStyleSheet(effect_menu_style_sheet());
  for (const BrushModeEntry& entry : brush_mode_table()) {
    QAction* action = menu.addAction(same(entry.label));
    action->setCheckable(true);
    action->setChecked(effects_.brush_mode == entry.key);
    const std::string key = entry.key;
    // Triggering an action closes a QMenu by itself, so these handlers need no close() of their
    // own, unlike the panel's buttons.
    connect(action, &QAction::triggered, this, [this, key] { set_brush_mode(key); });
  }
  menu.addSeparator();
  // Created without a parent; make_menu_spin_row places it in a row owned by the menu. The value
  // is set before the connection, so showing it does not call set_brush_size.
  auto* brush = new QSpinBox;
  brush->setRange(2, 512);
  brush->setSuffix(QStringLiteral(" px"));
  brush->setValue(effects_.brush_size);
  brush->setSingleStep(4);
  brush->setToolTip(QStringLiteral("[ / ]"));
  menu.addAction(make_menu_spin_row(&menu, same("Brush:"), brush));
  connect(brush, &QSpinBox::valueChanged, this, [this](int size) { set_brush_size(size); });
  auto* fill = new QSpinBox;
  fill->setRange(0, 255);
  fill->setValue(effects_.fill_tolerance);
  menu.addAction(make_menu_spin_row(&menu, same("Fill tol:"), fill));
  connect(fill, &QSpinBox::valueChanged, this, [this](int value) { set_fill_tolerance(value); });
  menu.addSeparator();
  connect(menu.addAction(same("Clear mask")), &QAction::triggered, this,
          [this] { send_background_action(QStringLiteral("clear_background_hints")); });
  // The text is chosen once, since a click closes the menu and the next opening builds it again.
  connect(menu.addAction(effects_.show_mask ? same("Hide mask") : same("Show mask")), &QAction::triggered, this,
          [this] { toggle_show_mask(); });
  connect(menu.addAction(same("Update")), &QAction::triggered, this,
          [this] { send_background_action(QStringLiteral("refresh_background_hints")); });
  menu.exec(global);
}

}  // namespace qor::qtui
