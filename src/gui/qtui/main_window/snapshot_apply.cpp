// The one road from a MainWindowSnapshot to the widgets. A refresh arrives
// several times a second, so the output list is rebuilt only when the
// signature of its rows changed, the preparation list renews only the items
// of rows that changed, the operator's selection and scroll positions
// survive, and a slow or large application leaves a telemetry line.

#include "gui/qtui/main_window/main_window.h"
#include "gui/qtui/main_window/main_window_parts.h"
#include "gui/qtui/outputs/rip_output_list_view.h"
#include "gui/qtui/preview/preview_canvas.h"
#include "gui/qtui/shared/qt_telemetry.h"

#include "gui/common/dialog_helpers.h"
#include "gui/text/ui_text.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QStringList>
#include <QTextCursor>

#include <algorithm>
#include <limits>
#include <set>

namespace qor::qtui {
namespace {

// The status line for print files written to a folder ("RIP completed:
// <file>", "<file> and <n> more file(s)" for several, and the designs the
// sheets could not hold) in the window's language; names stay as they are.
QString folder_output_status(const FolderOutputStatus& output, UiLanguage language) {
  const auto worded = [language](const char* english) {
    return to_qstring(ui_translate_source_text(english, language));
  };
  QString files = to_qstring(output.first_file);
  if (output.file_count > 1) {
    files = worded("%1 and %2 more file(s)").arg(files, QString::number(output.file_count - 1));
  }
  if (!output.left_out.empty()) {
    QStringList designs;
    for (const std::string& design : output.left_out) {
      // "<name> (<cause>)": the cause is read in the language where the
      // language files have it; a name's own brackets stay as they are.
      const std::size_t open = design.rfind(" (");
      if (open == std::string::npos || design.back() != ')') {
        designs.append(to_qstring(design));
        continue;
      }
      const std::string cause = design.substr(open + 2, design.size() - open - 3);
      designs.append(to_qstring(design.substr(0, open + 2) + ui_translate_source_text(cause, language) + ")"));
    }
    files = worded("%1; %2 design(s) left out: %3.")
                .arg(files, QString::number(static_cast<qsizetype>(output.left_out.size())), designs.join(u"; "));
  }
  return worded("RIP completed: %1").arg(files);
}

}  // namespace

void QtMainWindowPreview::apply_snapshot(const MainWindowSnapshot& snapshot) { apply_snapshot_rows(snapshot, nullptr); }

void QtMainWindowPreview::apply_snapshot(MainWindowSnapshot&& snapshot) {
  apply_snapshot_rows(snapshot, &snapshot.preparation_rows);
}

void QtMainWindowPreview::apply_snapshot_rows(const MainWindowSnapshot& snapshot,
                                              std::vector<PreparationRow>* movable_rows) {
  QElapsedTimer elapsed;
  elapsed.start();

  output_target_ = snapshot.output_target == "tcp" ? "tcp" : "file";
  tcp_auto_send_ = snapshot.tcp_auto_send;

  reconcile_pending_quantities(snapshot, snapshot.nesting_recalculating);

  const bool output_selection =
      !snapshot.selected_ready_output_ids.empty() || !snapshot.current_ready_output_id.empty();
  const bool clear_preparation = output_selection && snapshot.selected_preparation_ids.empty();

  int prep_applied = 0;
  if (prep_list_ != nullptr) {
    // Rows that came, went or changed renew their own items and cards only:
    // metadata arriving for one file of thousands must not touch the others.
    if (update_preparation_cards(snapshot, movable_rows)) prep_applied = 1;
    if (!snapshot.selected_preparation_ids.empty()) {
      select_preparation_ids(snapshot.selected_preparation_ids);
    } else if (clear_preparation) {
      clear_preparation_selection();
      update_action_button();
    }
  }
  if (prep_view_ != nullptr) {
    prep_view_->set_language(language());
    prep_view_->update_header();
    prep_view_->show_pending_quantities();
  }

  const bool preparation_selected = has_preparation_selection();
  const bool outputs_selected = rip_output_view_ != nullptr && rip_output_view_->has_selected_items();
  if (!preparation_selected && !outputs_selected && rip_output_view_ != nullptr) {
    std::vector<std::string> ids = snapshot.selected_ready_output_ids;
    if (ids.empty() && !snapshot.current_ready_output_id.empty()) ids.push_back(snapshot.current_ready_output_id);
    std::string current = ids.empty() ? snapshot.current_ready_output_id : ids.front();
    rip_output_view_->remember_ids(std::move(ids), std::move(current), snapshot.current_ready_output_sendable);
  }

  const std::vector<QueueRow> output_rows = combined_output_rows(snapshot);
  int rip_applied = 0;
  if (rip_output_view_ != nullptr) {
    rip_output_view_->set_language(language());
    if (rip_output_view_->apply(output_rows)) {
      rip_applied = 1;
      schedule_item_widget_fit();
    }
    if (output_selection && !preparation_selected) {
      // The operator's pending report wins over the snapshot's older selection.
      if (!queue_selection_timer_.isActive()) apply_output_selection(snapshot);
      rip_output_view_->remember_selection();
    } else if (preparation_selected) {
      clear_output_selection();
    } else {
      rip_output_view_->remember_selection();
    }
  }

  if (refresh_timer_ != nullptr && refresh_timer_->interval() != 750) refresh_timer_->setInterval(750);

  if (canvas_ != nullptr) {
    effects_.preview_background = snapshot.preview_background_mode == "solid" ? "solid" : "checkerboard";
    effects_.preview_solid_rgb = snapshot.preview_background_color_rgb & 0xFFFFFFu;
    canvas_->set_background(effects_.preview_background, static_cast<int>(effects_.preview_solid_rgb));
    canvas_->set_preview(snapshot.preview_title, snapshot.preview_sheets, preview_selection_key(snapshot));
    canvas_->set_preparing_text(ui_text_bilingual("Preview is preparing...", "Превью готовится..."));
    canvas_->set_busy(snapshot.nesting_recalculating,
                      snapshot.nesting_recalculating_text.empty()
                          ? ui_text(UiTextId::PreviewRecalculatingNest).toStdString()
                          : snapshot.nesting_recalculating_text);
  }
  if (preview_details_ != nullptr) {
    const QString caption = preview_caption_text(snapshot.preview_title, snapshot.preview_sheets, language());
    preview_details_->setText(caption);
    preview_details_->setToolTip(preview_details_->is_elided() ? caption : QString());
  }

  log_preview_render_diagnostics(snapshot);
  copy_effect_state(snapshot);
  sync_effect_buttons(snapshot);
  sync_ai_upscale_button(snapshot);
  sync_hint_brush();
  sync_preview_toolbar(snapshot);

  int log_applied = 0;
  runtime_log_text_ = to_qstring(snapshot.log_text);
  QString log = runtime_log_text_;
  // The window's own lines ("Nothing selected to send.", a drop's answer)
  // would vanish with the next snapshot; they stay under the runtime's.
  if (!window_log_lines_.isEmpty()) {
    log += (log.isEmpty() ? QString() : QStringLiteral("\n")) + window_log_lines_.join(u'\n');
  }
  if (log_view_ != nullptr && log != log_text_) {
    log_text_ = log;
    log_view_->setPlainText(log_text_);
    log_view_->moveCursor(QTextCursor::End);
    log_applied = 1;
  }

  const long long jobs = rip_output_logical_count(output_rows);
  // A timed message of the window (a pick, the brush size) stands until it expires.
  if (timed_status_text_.isEmpty() || statusBar()->currentMessage() != timed_status_text_) {
    // Print files written to a folder have no row: the line names them; a
    // RIP that printed nothing says why.
    const QString idle = !snapshot.folder_output.empty() ? folder_output_status(snapshot.folder_output, language())
                         : snapshot.rip_problem.empty()  ? ui_text(UiTextId::StatusReady)
                                                         : to_qstring(snapshot.rip_problem);
    statusBar()->showMessage(jobs > 0 ? ui_text_with_count(UiTextId::RipOutputJobCount, jobs) : idle);
  }

  update_action_button();
  sync_hotfolder_held_note(snapshot.hotfolder_held_count);

  const qint64 ms = elapsed.elapsed();
  if (ms >= 40 || (prep_view_ != nullptr ? prep_view_->row_count() : 0) >= 75 || output_rows.size() >= 75) {
    append_qt_telemetry_line("event=qt_apply_snapshot ms=" + std::to_string(ms) +
                             " prep_rows=" + std::to_string((prep_view_ != nullptr ? prep_view_->row_count() : 0)) +
                             " rip_rows=" + std::to_string(output_rows.size()) +
                             " preview_sheets=" + std::to_string(snapshot.preview_sheets.size()) +
                             " prep_applied=" + std::to_string(prep_applied) +
                             " rip_applied=" + std::to_string(rip_applied) +
                             " log_applied=" + std::to_string(log_applied) +
                             " preview_recalculating=" + (snapshot.nesting_recalculating ? "1" : "0") +
                             " prep_rows_sent=" + std::to_string(snapshot.preparation_rows.size()));
  }
}

void QtMainWindowPreview::sync_hotfolder_held_note(std::size_t held) {
  if (hotfolder_held_ == nullptr) return;
  if (held == 0) {
    hotfolder_held_->setVisible(false);
    return;
  }
  const auto plain = [this](UiTextId id) { return ui_text(id).remove(u'&'); };
  const QString way = plain(UiTextId::MenuWorkflow) + QStringLiteral(" > ") + plain(UiTextId::MenuSettingsHotFolder) +
                      QStringLiteral(" > ") + ui_text_bilingual("Maintenance / Diagnostics...", "Обслуживание / Диагностика...") +
                      QStringLiteral(" > \u201C") +
                      ui_text_bilingual("Release held files", "Отпустить задержанные") + QStringLiteral("\u201D");
  hotfolder_held_->setText(ui_text_bilingual("Hot Folder: %1 file(s) held. Release them: %2",
                                             "Горячая папка: задержано файлов: %1. Отпустить: %2")
                               .arg(QString::number(held), way));
  hotfolder_held_->setToolTip(ui_text_bilingual("Opens the Hot Folder settings", "Открывает настройки горячей папки"));
  hotfolder_held_->setVisible(true);
}

}  // namespace qor::qtui
