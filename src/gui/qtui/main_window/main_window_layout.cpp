// The inside of the main window: the menu bar with its command actions, the
// tool strip, the two splitters that hold the panes, the log pane with its
// line colours, the right-hand pane and the shared panel styles.

#include "gui/common/dialog_helpers.h"
#include "gui/qtui/main_window/main_window.h"
#include "gui/qtui/outputs/rip_output_list_view.h"
#include "gui/qtui/main_window/main_window_parts.h"

#include <QAction>
#include <QFontMetrics>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QTextCharFormat>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace qor::qtui {
namespace {

using C = MainWindowCommand;

// One row of a menu table. The flag sits on the first entry of a new group, because the separator
// is added above the entry that carries it; left out of the braces, it is false.
struct MenuEntry {
  UiTextId text;
  C command;
  bool separator_before = false;
};

}  // namespace

// The tests run in order and the first match wins, on a lower-case copy of the line, so every word
// in the lists must be lower case. "[OK] finished with 1 warning" holds both "warning" and "[ok";
// the warning test comes first, so the line turns amber and not green.
QColor log_line_color(const QString& line) {
  const QString lower = line.toLower();
  const auto any = [&](std::initializer_list<const char*> words) {
    for (const char* word : words) {
      if (lower.contains(QLatin1String(word))) return true;
    }
    return false;
  };
  // The tags are left without their closing bracket, so "[fail" matches "[FAIL]" as well as
  // "[FAILED]".
  if (any({"[fail", "[error", "error:"})) return {255, 103, 103};
  if (any({"[warn", "warning"})) return {255, 198, 89};
  if (any({"[progress", "rip progress"})) return {113, 190, 255};
  if (any({"[ok", "done"})) return {90, 214, 145};
  if (any({"[info"})) return {189, 216, 239};
  // Routine messages are dimmed to a dark grey. They are tested after the tags, so "[info] state
  // updated" keeps the info colour.
  if (any({"selection updated", "preview navigation routed", "preview background updated",
           "preview effect settings applied", "state updated", "command routed", "dialog completed"})) {
    return {83, 96, 109};
  }
  // Catches lines that open with a percentage, such as "[42%] page 3", in the same blue as the
  // progress tags. "[100%] done" does not get this far, since "done" has already made it green.
  if (line.startsWith(u'[') && line.contains(QLatin1String("%]"))) return {113, 190, 255};
  return {214, 232, 248};
}

// Qt calls this for each text block it has to colour, and one log line is one block. The format
// covers the whole line and no block state is kept, so a line's colour never depends on its
// neighbours. The format affects only how the line is drawn, not the document's text.
void LogLineHighlighter::highlightBlock(const QString& text) {
  QTextCharFormat format;
  format.setForeground(log_line_color(text));
  setFormat(0, static_cast<int>(text.size()), format);
}

// Adds the row with a label made here, so that the caller gets a pointer to it and can change its
// text later. With a null layout nothing is added, null comes back and the field is left as it
// was.
QLabel* add_form_row_label(QFormLayout* layout, const QString& text, QWidget* field) {
  if (layout == nullptr) return nullptr;
  auto* label = new QLabel(text, layout->parentWidget());
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  layout->addRow(label, field);
  return label;
}

// The action goes into two lists: command_actions_ pairs it with its command, action_texts_ with
// its text id, which is what a later change of language needs. The menu owns the action.
QAction* QtMainWindowPreview::add_command_action(QMenu* menu, UiTextId id, MainWindowCommand command) {
  QAction* action = menu->addAction(ui_text(id));
  // The command is captured by value, since the parameter is gone by the time the action fires.
  // With the window as context, the connection ends when the window is destroyed.
  connect(action, &QAction::triggered, this, [this, command] { run_command(command); });
  command_actions_.emplace_back(command, action);
  action_texts_.emplace_back(action, id);
  action->setText(ui_text(id));
  return action;
}

void QtMainWindowPreview::build_menu_bar() {
  // Emptied before the code below appends to them, so that a title or text is not listed twice.
  menu_texts_.clear();
  action_texts_.clear();
  // Builds one menu from its table and records its title with the text id. The menu is returned
  // because the File menu gets one more entry by hand.
  const auto add_menu = [this](UiTextId title, std::initializer_list<MenuEntry> entries) {
    QMenu* menu = menuBar()->addMenu(ui_text(title));
    menu_texts_.emplace_back(menu, title);
    menu->setTitle(ui_text(title));
    for (const MenuEntry& entry : entries) {
      if (entry.separator_before) menu->addSeparator();
      add_command_action(menu, entry.text, entry.command);
    }
    return menu;
  };
  QMenu* file = add_menu(UiTextId::MenuFile, {{UiTextId::MenuFileAddImageFiles, C::add_files},
                                              {UiTextId::MenuFileAddFolder, C::add_folder},
                                              {UiTextId::MenuFileAddArchive, C::add_archive, true}});
  file->addSeparator();
  // Exit closes the window directly and does not go through run_command(), so it is entered in
  // action_texts_ alone and has no place in command_actions_.
  QAction* exit = file->addAction(ui_text(UiTextId::MenuFileExit));
  action_texts_.emplace_back(exit, UiTextId::MenuFileExit);
  connect(exit, &QAction::triggered, this, [this] { close(); });
  add_menu(UiTextId::MenuPrinter, {{UiTextId::MenuSettingsJobSettings, C::default_job_settings},
                                   {UiTextId::MenuSettingsPrinterSettings, C::printer_settings, true},
                                   {UiTextId::MenuSettingsOutput, C::output}});
  add_menu(UiTextId::MenuColor, {{UiTextId::MenuColorDraftLinearization, C::draft_linearization},
                                 {UiTextId::MenuColorLinearization, C::linearization},
                                 {UiTextId::MenuColorLinearizationWizard, C::linearization_wizard},
                                 {UiTextId::MenuColorExportLinearization, C::export_linearization, true},
                                 {UiTextId::MenuColorImportLinearization, C::import_linearization},
                                 {UiTextId::MenuColorExportColorConfig, C::export_color_config, true},
                                 {UiTextId::MenuColorImportColorConfig, C::import_color_config}});
  add_menu(UiTextId::MenuWorkflow, {{UiTextId::MenuSettingsNesting, C::nesting_settings},
                                    {UiTextId::MenuSettingsHotFolder, C::hot_folder},
                                    {UiTextId::MenuSettingsFilenameCopies, C::filename_copies},
                                    {UiTextId::MenuSettingsSheetAnnotations, C::sheet_annotations},
                                    {UiTextId::MenuSettingsImageProcessing, C::image_processing}});
  add_menu(UiTextId::MenuSettings, {{UiTextId::MenuSettingsPerformance, C::rip_performance},
                                    {UiTextId::MenuSettingsLanguage, C::language}});
  add_menu(UiTextId::MenuHelp, {{UiTextId::MenuSettingsWhatsNew, C::whats_new},
                                {UiTextId::MenuSettingsUpdate, C::updates},
                                {UiTextId::MenuSettingsAbout, C::about, true}});
  retranslate_if_language_changed();
}

// Builds the central widget from the top down: the tool strip, then a vertical splitter with the
// three panes above the log. Widgets made without a parent get their owner when a layout or
// splitter takes them, and the window takes the root. The effect values are copied before the
// panes are built, because the preview pane reads them; the selection and button syncs come last,
// because they work on finished widgets.
void QtMainWindowPreview::build_main_layout(const MainWindowSnapshot& initial) {
  auto* root = new QWidget;
  root->setObjectName(QStringLiteral("qtMainRoot"));
  auto* root_layout = new QVBoxLayout(root);
  root_layout->setContentsMargins(0, 0, 0, 0);
  root_layout->setSpacing(0);

  auto* strip = new QWidget;
  strip->setObjectName(QStringLiteral("topToolStrip"));
  strip->setAttribute(Qt::WA_StyledBackground, true);
  // The selector names the object, so the background and border stay on the strip and do not reach
  // the button inside it.
  strip->setStyleSheet(
      QStringLiteral("QWidget#topToolStrip {  background: #171b20;  border-bottom: 1px solid #2b323a;}"));
  auto* strip_layout = new QHBoxLayout(strip);
  strip_layout->setContentsMargins(8, 3, 12, 3);
  strip_layout->setSpacing(8);
  // The stretch stands before the button and so pushes it to the right edge.
  strip_layout->addStretch(1);
  action_button_ = new QPushButton(ui_text(UiTextId::ToolbarSendToRip));
  action_button_->setObjectName(QStringLiteral("sendToRipButton"));
  action_button_->setEnabled(false);
  action_button_->setMinimumWidth(150);
  connect(action_button_, &QPushButton::clicked, this, [this] { run_tool_strip_send_action(); });
  strip_layout->addWidget(action_button_);
  root_layout->addWidget(strip);

  // Must come before build_preview_panel(), which reads show_mask, background_enabled and the
  // brush values from effects_.
  copy_effect_state(initial);

  main_splitter_ = new ResizeSplitter(Qt::Vertical);
  // A pane stops at its minimum size when a handle is dragged and cannot be folded away to
  // nothing.
  main_splitter_->setChildrenCollapsible(false);
  content_splitter_ = new ResizeSplitter(Qt::Horizontal);
  content_splitter_->setChildrenCollapsible(false);
  QWidget* preparation_pane = build_preparation_panel(initial.preparation_rows);
  // The list takes over the snapshot's version only when preparation_changes_since is 0; otherwise
  // it keeps the version it has.
  if (initial.preparation_changes_since == 0) prep_view_->set_version(initial.preparation_version);
  QWidget* queue_pane = build_queue_panel(combined_output_rows(initial));
  // The lists start at their usual widths; below their least widths their
  // names, sizes and states no longer fit.
  preparation_pane->setMinimumWidth(kPreparationPaneLeastWidth);
  // This pane's least width is also its starting width, 330, so it can grow but not shrink, while
  // the file list can give way from 310 to 270.
  queue_pane->setMinimumWidth(kQueuePaneWidth);
  content_splitter_->addWidget(preparation_pane);
  content_splitter_->addWidget(build_preview_panel(initial));
  content_splitter_->addWidget(queue_pane);
  // Every pane stretches, so a wider window widens all three in proportion
  // to the widths they have (and a dragged handle's new widths stay put).
  content_splitter_->setStretchFactor(0, 1);
  content_splitter_->setStretchFactor(1, 1);
  content_splitter_->setStretchFactor(2, 1);
  // The sizes work as proportions: together they make 1480, and at another width the splitter
  // shares out the difference by these weights, within the panes' minimum widths.
  content_splitter_->setSizes({kPreparationPaneWidth, 840, kQueuePaneWidth});
  style_splitter_handles(content_splitter_);

  main_splitter_->addWidget(content_splitter_);
  main_splitter_->addWidget(build_log_panel(initial.log_text));
  // Extra height goes to the panes above, while the log keeps the height it has.
  main_splitter_->setStretchFactor(0, 1);
  main_splitter_->setStretchFactor(1, 0);
  main_splitter_->setSizes({690, 155});
  style_splitter_handles(main_splitter_);
  root_layout->addWidget(main_splitter_, 1);
  setCentralWidget(root);

  // Without mouse tracking a widget gets move events only while a button is pressed. The search
  // goes through all levels but sees only widgets that exist now, so it has to run after every
  // pane is in place.
  for (QWidget* widget : root->findChildren<QWidget*>()) {
    widget->setMouseTracking(true);
    widget->setAttribute(Qt::WA_Hover, true);
  }

  install_own_event_filters();
  apply_preparation_selection(initial.selected_preparation_ids, false);
  sync_ai_upscale_button(initial);
  sync_effect_buttons(initial);
  update_preview_toolbar_width();
  update_action_button();
}

// Builds the header with its toggle button above a read-only text view. log_pane_, log_toggle_ and
// log_view_ are kept for later use.
QWidget* QtMainWindowPreview::build_log_panel(const std::string& log_text) {
  QFrame* pane = make_main_panel_frame();
  auto* layout = new QVBoxLayout(pane);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  log_pane_ = pane;

  auto* header = new QWidget;
  header->setObjectName(QStringLiteral("logHeader"));
  header->setAttribute(Qt::WA_StyledBackground, true);
  header->setFixedHeight(24);
  header->setStyleSheet(
      QStringLiteral("QWidget#logHeader {  background: #171b20;  border-bottom: 1px solid #242a31;}"));
  auto* header_layout = new QHBoxLayout(header);
  header_layout->setContentsMargins(8, 0, 4, 0);
  header_layout->setSpacing(6);
  auto* title = new QLabel;
  // The label gets its text only in this callback, which captures the pointer by value because the
  // local variable ends with this method.
  keep_translated(title, [this, title] { title->setText(ui_text_bilingual("Log", "Журнал")); });
  title->setObjectName(QStringLiteral("compactSectionTitle"));
  title->setStyleSheet(QStringLiteral("QLabel#compactSectionTitle {  color: #c8d0d8;  font-size: 11px;  "
                                      "font-weight: 600;  padding: 3px 8px;  background: transparent;}"));
  header_layout->addWidget(title);
  header_layout->addStretch(1);
  log_toggle_ = new QToolButton;
  log_toggle_->setObjectName(QStringLiteral("logToggleButton"));
  log_toggle_->setText(QStringLiteral("-"));
  log_toggle_->setFixedSize(26, 18);
  log_toggle_->setStyleSheet(QStringLiteral(
      "QToolButton#logToggleButton {  background: transparent;  border: 1px solid #2b323a;  color: #c8d0d8;}"
      "QToolButton#logToggleButton:hover {  background: #242a31;}"));
  // log_visible_ is read at the moment of the click, so each click asks for the opposite of the
  // current state.
  connect(log_toggle_, &QToolButton::clicked, this, [this] { apply_splitter_layout(!log_visible_); });
  header_layout->addWidget(log_toggle_);
  layout->addWidget(header);

  log_view_ = new QPlainTextEdit;
  log_view_->setObjectName(QStringLiteral("logView"));
  log_view_->setReadOnly(true);
  log_view_->setFrameShape(QFrame::NoFrame);
  log_view_->setStyleSheet(QStringLiteral("QPlainTextEdit#logView {  border: none;  background: #171b20;  "
                                          "color: #c8d0d8;  padding: 4px 8px;}"));
  // The window keeps its own copy of the log text beside the view. The two can differ for a while,
  // since log_preview_render_diagnostics() appends to the view alone.
  log_text_ = to_qstring(log_text);
  log_view_->setPlainText(log_text_);
  // No pointer is kept: the document is the highlighter's parent and deletes it. Text that is
  // already in the view is coloured too.
  new LogLineHighlighter(log_view_->document());
  layout->addWidget(log_view_, 1);
  return pane;
}

}  // namespace qor::qtui
