// The parts of the main-window preview probe that stand in for the product's
// runtime and look at the menus: the recording runtime service, the menu
// command list and the settings-menu layout record.

#include "apps/gui/probes/main_window_preview_probe.h"
#include "gui/common/dialog_helpers.h"
#include "gui/qtui/main_window/main_window.h"
#include "gui/text/ui_text.h"

#include <nlohmann/json.hpp>

#include <QAction>
#include <QFontMetrics>
#include <QMenu>
#include <QMenuBar>

#include <algorithm>
#include <iterator>
#include <utility>

namespace qor::app_gui {
namespace {

using json = nlohmann::json;
using qtui::UiTextId;

// One expected entry: the title of its menu, its own text, and the name that can reach the report
// as longest_key.
struct MenuEntry {
  UiTextId menu;
  UiTextId entry;
  const char* key;
};

// The row count becomes expected_count, so a row added here needs a matching action directly in
// its menu, or the record's ok stays false.
constexpr MenuEntry kSettingsMenuEntries[] = {
    {UiTextId::MenuPrinter, UiTextId::MenuSettingsJobSettings, "MenuSettingsJobSettings"},
    {UiTextId::MenuPrinter, UiTextId::MenuSettingsPrinterSettings, "MenuSettingsPrinterSettings"},
    {UiTextId::MenuPrinter, UiTextId::MenuSettingsOutput, "MenuSettingsOutput"},
    {UiTextId::MenuWorkflow, UiTextId::MenuSettingsNesting, "MenuSettingsNesting"},
    {UiTextId::MenuWorkflow, UiTextId::MenuSettingsHotFolder, "MenuSettingsHotFolder"},
    {UiTextId::MenuWorkflow, UiTextId::MenuSettingsFilenameCopies, "MenuSettingsFilenameCopies"},
    {UiTextId::MenuWorkflow, UiTextId::MenuSettingsSheetAnnotations, "MenuSettingsSheetAnnotations"},
    {UiTextId::MenuWorkflow, UiTextId::MenuSettingsImageProcessing, "MenuSettingsImageProcessing"},
    {UiTextId::MenuSettings, UiTextId::MenuSettingsPerformance, "MenuSettingsPerformance"},
    {UiTextId::MenuSettings, UiTextId::MenuSettingsLanguage, "MenuSettingsLanguage"},
    {UiTextId::MenuHelp, UiTextId::MenuSettingsWhatsNew, "MenuSettingsWhatsNew"},
    {UiTextId::MenuHelp, UiTextId::MenuSettingsAbout, "MenuSettingsAbout"},
};

// The top-level menu whose title is exactly `title`.
QMenu* top_menu_titled(const QMenuBar* bar, const QString& title) {
  // The comparison includes mnemonic ampersands, so the caller has to pass the title just as the
  // window supplies it. The first match wins, and an action without a menu is passed over.
  for (QAction* action : bar->actions()) {
    if (action->menu() != nullptr && action->text() == title) return action->menu();
  }
  return nullptr;
}

// Looks at the menu's direct actions, not inside submenus. A separator can carry text too, so it
// is ruled out before the comparison.
bool menu_has_entry(const QMenu* menu, const QString& text) {
  const QList<QAction*> actions = menu->actions();
  return std::any_of(actions.cbegin(), actions.cend(),
                     [&text](const QAction* a) { return !a->isSeparator() && a->text() == text; });
}

}  // namespace

qtui::CommandAvailability ProbeRuntimeService::command_availability(const qtui::MainWindowCommandRequest& /*request*/) {
  return qtui::CommandAvailability{true, true, {}};
}

qtui::CommandResult ProbeRuntimeService::execute(const qtui::MainWindowCommandRequest& request,
                                                 const qtui::UiWindowContext& context) {
  // Passing through dispatch keeps one set of counters for both routes: an executed command raises
  // command_count by one, just like a dispatched one.
  dispatch(request, context.native_window);
  return qtui::CommandResult{};
}

qtui::MainWindowSnapshot ProbeRuntimeService::snapshot() {
  ++snapshot_query_count_;
  return snapshot_;
}

void ProbeRuntimeService::dispatch(const qtui::MainWindowCommandRequest& request, std::uintptr_t /*native_window*/) {
  ++command_count_;
  last_command_name_ = qtui::main_window_command_name(request.command);
  last_argument_count_ = static_cast<int>(request.arguments.size());
  // An empty list clears the argument left by the previous command; the test also keeps front()
  // from being called on an empty vector, which is undefined.
  last_first_argument_ = request.arguments.empty() ? std::string() : request.arguments.front();
}

std::shared_ptr<ProbeRuntimeService> make_probe_runtime_service(const qtui::MainWindowSnapshot& snapshot) {
  // The service holds its own copy, so later changes to the caller's snapshot do not reach it;
  // replace_snapshot is the way to change it.
  return std::make_shared<ProbeRuntimeService>(snapshot);
}

const std::vector<qtui::MainWindowCommand>& probe_menu_commands() {
  using C = qtui::MainWindowCommand;
  // Built once on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const std::vector<C> commands = {
      C::add_files,          C::add_folder,           C::add_archive,          C::default_job_settings,
      C::printer_settings,   C::output,               C::draft_linearization,  C::linearization,
      C::linearization_wizard, C::export_linearization, C::import_linearization, C::export_color_config,
      C::import_color_config, C::nesting_settings,    C::hot_folder,           C::filename_copies,
      C::image_processing,   C::rip_performance,      C::language,             C::whats_new,
      C::updates,            C::about,
  };
  return commands;
}

json settings_menu_long_string_layout_json(qtui::QtMainWindowPreview& window) {
  // The record starts out as a failure, so the early returns below only add a reason. In those
  // cases longest_key and has_newline are absent.
  json record = {{"ok", false},
                 {"probe", "qt_settings_menu_long_string_layout"},
                 {"expected_count", 0},
                 {"matched_count", 0},
                 {"max_text_width_px", 0},
                 {"menu_minimum_width_px", 0},
                 {"menu_size_hint_width_px", 0}};
  // findChild, not menuBar(): that one would make a bar where none is.
  const auto* bar = window.findChild<QMenuBar*>(QString(), Qt::FindDirectChildrenOnly);
  if (bar == nullptr) {
    record["reason"] = "missing_menu_bar";
    return record;
  }
  // One menu's font measures all the texts, whichever menu they belong to. The printer menu is
  // preferred and the settings menu is the fallback.
  QMenu* metric = top_menu_titled(bar, window.ui_text(UiTextId::MenuPrinter));
  if (metric == nullptr) metric = top_menu_titled(bar, window.ui_text(UiTextId::MenuSettings));
  if (metric == nullptr) {
    record["reason"] = "missing_metric_menu";
    return record;
  }
  // Polishing applies the style to the widget; without it the font read on the next line could
  // still be the one from before styling.
  metric->ensurePolished();
  const QFontMetrics metrics(metric->font());
  // The window's language: its runtime's, else its language callback's, else English.
  const qtui::UiLanguage language = window.language();

  int matched = 0;
  int widest = 0;
  int minimum_width = 0;
  int hint_width = 0;
  bool all_fit = true;
  bool has_newline = false;
  std::string longest_key;
  for (const MenuEntry& entry : kSettingsMenuEntries) {
    const QString text = qtui::to_qstring(qtui::ui_text(entry.entry, language));
    QMenu* menu = top_menu_titled(bar, window.ui_text(entry.menu));
    bool found = false;
    if (menu != nullptr) {
      menu->ensurePolished();
      minimum_width = std::max(minimum_width, menu->minimumSizeHint().width());
      hint_width = std::max(hint_width, menu->sizeHint().width());
      found = menu_has_entry(menu, text);
    } else {
      // A missing menu fails the fit for good, but the loop goes on so that the counts and widths
      // still cover the remaining entries.
      all_fit = false;
    }
    if (text.contains(u'\n') || text.contains(u'\r')) has_newline = true;
    // The mnemonic marker is not drawn, so it must not add to the width: "&Output" is measured as
    // "Output". The removal works on a temporary copy and leaves text as it is.
    const int width = metrics.horizontalAdvance(QString(text).remove(u'&'));
    // Once false, all_fit stays false, because the comparison is then skipped. Each text is held
    // against its own menu's size hint, not against the widest menu.
    if (menu != nullptr && all_fit) all_fit = menu->sizeHint().width() >= width;
    // This has to come before widest is updated, or the comparison could never be true. On a tie
    // the earlier entry stays: widths 90, 120, 120 name the second one.
    if (width > widest) longest_key = entry.key;
    widest = std::max(widest, width);
    if (found) ++matched;
  }
  const int expected = static_cast<int>(std::size(kSettingsMenuEntries));
  record["expected_count"] = expected;
  record["matched_count"] = matched;
  record["max_text_width_px"] = widest;
  record["longest_key"] = longest_key;
  record["menu_minimum_width_px"] = minimum_width;
  record["menu_size_hint_width_px"] = hint_width;
  record["has_newline"] = has_newline;
  // The test for a positive width rejects a run in which no text could be measured; a width of 0
  // would fit every menu.
  record["ok"] = matched == expected && !has_newline && all_fit && widest > 0;
  return record;
}

}  // namespace qor::app_gui
