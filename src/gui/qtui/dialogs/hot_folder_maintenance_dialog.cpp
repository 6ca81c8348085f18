/*
 * Shows the live state of the Hot Folder service in a modal dialog and lets an operator act on it
 * through the handlers in HotFolderDialogOps. A one-second timer calls refresh(), which stores a
 * new diagnostics_ snapshot, formats it into the two text views and then recomputes which buttons
 * are enabled. Operation clicks go through confirm_and_run() to run_operation(), which reports the
 * outcome in the status line and refreshes at once on success. History and snapshots leave through
 * the clipboard or an export file, redacted on both routes. The scan limits are edited in place,
 * but reach settings_ only when OK is pressed.
 */
#include "gui/qtui/dialogs/hot_folder_maintenance_dialog.h"

#include "core/support_redaction.h"
#include "gui/common/file_dialogs.h"
#include "gui/common/message_boxes.h"
#include "hotfolder/hotfolder_policy.h"
#include "imaging/import/managed_import_cache.h"

#include <QCheckBox>
#include <QClipboard>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

namespace qor::qtui {
namespace {

// Text that counts as an empty history. hotfolder_history_present() compares it exactly, so a
// producer that words its placeholder differently would enable the history buttons for it.
constexpr const char* kNoEvents = "No Hot Folder events yet.";

// Prints the value as unsigned, so an unsigned 64-bit counter that passed through the signed
// parameter keeps its original digits. A real -1 would come out as 18446744073709551615.
std::string count_text(std::int64_t value) { return std::to_string(static_cast<std::uint64_t>(value)); }

// One decimal, independent of the process locale.
std::string one_decimal(double value) {
  // 12.34 becomes "12.3". A value whose fixed form needs more than 64 characters, such as 1e70,
  // makes to_chars fail and is shown as "0.0".
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
  if (result.ec != std::errc()) return "0.0";
  // to_chars writes no terminating zero, so the string has to be built from the end pointer it
  // returns.
  return std::string(buffer, result.ptr);
}

// Deleter for the unique_ptr in write_export_file(). unique_ptr skips it for a null pointer, so a
// failed fopen never reaches fclose. The result of fclose is lost here, which is why the normal
// path closes the file by hand.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// xdg-open starts whatever a path names (a script, a launcher): only a
// folder that exists is handed to it.
bool is_existing_directory(const std::string& path) {
  // The error_code overload keeps a missing or unreadable path from throwing: such a path simply
  // gives false, and the caller reports that the folder cannot be opened.
  std::error_code error;
  return !path.empty() && std::filesystem::is_directory(path, error);
}

}  // namespace

// Turns a Unix time into local time for the status report. Zero and negative values mean that no
// scan has happened and give "never", as does a time Qt cannot represent. In a UTC zone 86400
// gives "1970-01-02 00:00:00".
std::string format_last_scan_time(std::int64_t unix_seconds) {
  if (unix_seconds <= 0) return "never";
  const QDateTime when = QDateTime::fromSecsSinceEpoch(unix_seconds);
  if (!when.isValid()) return "never";
  return when.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
}

// Builds the whole report from the snapshot alone, without touching widgets or handlers. The text
// is English whatever the dialog language. Lines are collected first because the warning and the
// held files appear only when there is something to show.
std::string format_hotfolder_service_status(const HotFolderDialogDiagnostics& d) {
  std::vector<std::string> lines;
  // The running flag is tested first, so a service that is not running reads "stopped" even if its
  // paused flag is still set.
  lines.push_back(std::string("Service: ") + (!d.running ? "stopped" : d.paused ? "paused" : "running"));
  lines.push_back("Watched path: " + (d.watched_path.empty() ? std::string("-") : d.watched_path));
  lines.push_back("Last scan: " + format_last_scan_time(d.last_scan_unix_seconds));
  lines.push_back("Scan duration: last=" + one_decimal(d.last_scan_duration_ms) +
                  " ms, avg=" + one_decimal(d.avg_scan_duration_ms) + " ms, passes=" + count_text(d.scan_pass_count));
  lines.push_back("Processed entries: " + count_text(d.processed_entry_count));
  lines.push_back("Pending candidates: " + count_text(d.pending_candidate_count));
  lines.push_back("Scan pass stats: enumerated=" + count_text(d.files_enumerated_last_scan) +
                  " processed=" + count_text(d.files_processed_last_scan) +
                  " ready=" + count_text(d.ready_emitted_last_scan));
  lines.push_back("Backlog: " + count_text(d.pending_intent_count) +
                  "  deferred-files=" + count_text(d.deferred_file_removal_count) +
                  " deferred-archives=" + count_text(d.deferred_archive_removal_count) +
                  "  limits dropped=" + count_text(d.dropped_by_limits_total) +
                  " deferred=" + count_text(d.deferred_by_limits_total) +
                  " (last=" + count_text(d.deferred_by_limits_last_scan) + ")");
  lines.push_back(std::string("Path status: ") + (d.path_available ? "available" : "unavailable"));
  // These limits come from the diagnostics snapshot, not from the spin boxes, so a value edited in
  // the dialog does not show up here by being typed.
  lines.push_back("Limits: scan=" + std::to_string(d.max_files_per_scan) +
                  " ready=" + std::to_string(d.max_ready_per_scan) +
                  " backlog=" + std::to_string(d.max_pending_auto_rip_intents) +
                  " ttl=" + std::to_string(d.stale_intent_ttl_seconds) + "s");
  lines.push_back("Counters: det=" + count_text(d.detected) + " imp=" + count_text(d.imported) +
                  " q=" + count_text(d.queued_for_rip) + " proc=" + count_text(d.processed) +
                  " del=" + count_text(d.deleted_source) + " mark=" + count_text(d.marked_processed) +
                  " def=" + count_text(d.deferred) + " drop_inv=" + count_text(d.dropped_invalid) +
                  " drop_dup=" + count_text(d.dropped_duplicate) + " zip_wait=" + count_text(d.zip_not_ready_yet) +
                  " path_unavail=" + count_text(d.path_unavailable_events));
  if (!d.last_warning_or_error.empty()) lines.push_back("Last warning: " + d.last_warning_or_error);
  // The count decides whether this block appears at all, while the paths come from a separate
  // list. With a count of 0 the paths are not printed even if the list has entries.
  if (d.held_source_count > 0) {
    lines.push_back("Held since the journal was lost: " + count_text(d.held_source_count) + " (kept copy: " +
                    d.held_journal_copy + ")");
    for (const auto& path : d.held_source_paths) lines.push_back("  held: " + path);
  }
  // Fixed text: the number is not read from the journal or checked here, so it has to be edited by
  // hand if the cap changes.
  lines.push_back("History: persisted tail (cap 300 events)");
  std::string text;
  // The line break goes before every line but the first, so the report has no trailing newline:
  // three lines give two breaks.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i];
  }
  return text;
}

// Decides whether there is history to copy, export or clear. Both an empty string and the
// placeholder count as none, so the placeholder never ends up enabling an export.
bool hotfolder_history_present(const std::string& events_text) {
  return !events_text.empty() && events_text != kNoEvents;
}

// Writes the bytes to the path and reports whether all of them got there. Binary mode keeps line
// ends as they are, and an existing file is emptied as soon as it is opened. `error` may be null,
// and is written only on failure.
bool write_export_file(const std::string& path, const std::string& bytes, std::string* error) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
  if (!file) {
    if (error != nullptr) *error = "Cannot open export path: " + path;
    return false;
  }
  // Empty input skips fwrite and leaves the count at 0, which equals the size, so the result is an
  // empty file and success.
  const std::size_t written = bytes.empty() ? 0 : std::fwrite(bytes.data(), 1, bytes.size(), file.get());
  // release() comes first so that the deleter does not close the file a second time. The result of
  // fclose matters because buffered bytes may reach the disk only now: a full disk can let fwrite
  // succeed and fail here.
  const bool closed = std::fclose(file.release()) == 0;
  if (written != bytes.size() || !closed) {
    if (error != nullptr) *error = "Cannot write export path: " + path;
    return false;
  }
  return true;
}

// Builds the groups from top to bottom, wires the buttons, and only then loads the first snapshot.
// `ops` may be null. It is kept as a plain pointer and read again on clicks and timer ticks, so
// the object must outlive the dialog. An empty `opener` is replaced by the desktop's.
HotFolderMaintenanceQtDialog::HotFolderMaintenanceQtDialog(const HotFolderSettings& settings, UiLanguage language,
                                                           const HotFolderDialogOps* ops, FolderOpener opener)
    : language_(language),
      ops_(ops),
      opener_(opener ? std::move(opener) : FolderOpener(open_folder_with_desktop)),
      settings_(settings) {
  prepare_dialog_window(this);
  setWindowTitle(tr2("Hot Folder Maintenance / Diagnostics", "Hot Folder: обслуживание / диагностика"));
  setModal(true);
  setMinimumWidth(880);
  auto* top = new QVBoxLayout(this);
  top->setContentsMargins(18, 16, 18, 16);
  top->setSpacing(12);

  // Advanced scan settings.
  auto* advanced = new QGroupBox(tr2("Advanced Scan Settings", "Расширенные настройки сканирования"), this);
  auto* advanced_grid = new QGridLayout(advanced);
  advanced_grid->setHorizontalSpacing(14);
  advanced_grid->setVerticalSpacing(10);
  ready_checks_ = new QCheckBox(tr2("Ready checks enabled", "Проверка готовности включена"), advanced);
  ready_checks_->setChecked(settings.ready_checks_enabled);
  advanced_grid->addWidget(ready_checks_, 0, 0);
  // Adds a label and, in the next column, its spin box. The columns passed below are 1 and 3, so
  // the pairs fill columns 1-2 and 3-4 and leave column 0 to the check box. The starting value is
  // held within the given range.
  const auto limit = [&](int row, int column, const char* en, const char* ru, int min, int max, int value) {
    advanced_grid->addWidget(new QLabel(tr2(en, ru), advanced), row, column);
    QSpinBox* spin = make_clamped_spin_box(min, max, value, advanced);
    advanced_grid->addWidget(spin, row, column + 1);
    return spin;
  };
  max_files_ = limit(0, 1, "Max files/scan:", "Макс. файлов/скан:", 1, 100000, settings.max_files_per_scan);
  max_ready_ = limit(0, 3, "Max ready/scan:", "Макс. готовых/скан:", 1, 100000, settings.max_ready_per_scan);
  max_pending_ = limit(1, 1, "Max pending intents:", "Макс. очередь:", 1, 100000, settings.max_pending_auto_rip_intents);
  // The upper bound is 30 days: 30 * 86400 = 2592000 seconds. Unlike the three limits above, which
  // start at 1, this one accepts 0.
  stale_ttl_ = limit(1, 3, "Stale TTL (sec):", "TTL устар. (сек):", 0, 2592000, settings.stale_intent_ttl_seconds);
  top->addWidget(advanced);

  // Operations.
  auto* operations = new QGroupBox(tr2("Operations", "Операции"), this);
  auto* grid = new QGridLayout(operations);
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(8);
  // The grid is five columns wide. Positions have no meaning beyond layout: wiring and enabling go
  // by the stored button pointers, so a button can be moved by changing its row and column alone.
  scan_now_ = add_operation_button(grid, 0, 0, "Scan now", "Сканировать");
  open_watched_ = add_operation_button(grid, 0, 1, "Open watched", "Открыть папку");
  open_managed_ = add_operation_button(grid, 0, 2, "Open managed", "Открыть кэш");
  clear_processed_ = add_operation_button(grid, 0, 3, "Clear processed", "Очистить журнал");
  prune_cache_ = add_operation_button(grid, 0, 4, "Prune cache", "Очистить кэш");
  pause_ = add_operation_button(grid, 1, 0, "Pause", "Пауза");
  resume_ = add_operation_button(grid, 1, 1, "Resume", "Возобновить");
  flush_deferred_ = add_operation_button(grid, 1, 2, "Flush deferred", "Очистить отлож.");
  drop_stale_ = add_operation_button(grid, 1, 3, "Drop stale intents", "Сброс устар.");
  reset_counters_ = add_operation_button(grid, 1, 4, "Reset counters", "Сброс счетч.");
  reset_perf_ = add_operation_button(grid, 2, 0, "Reset perf", "Сброс perf");
  reset_runtime_ = add_operation_button(grid, 2, 1, "Reset runtime", "Сброс runtime");
  release_held_ = add_operation_button(grid, 2, 2, "Release held files", "Отпустить задержанные");
  top->addWidget(operations);

  using Ops = HotFolderDialogOps;
  // Connects a button to one handler of HotFolderDialogOps. The handler is passed as a member
  // pointer and looked up at each click, so a handler replaced in `ops` while the dialog is open
  // is the one that runs. The texts are captured as raw pointers, which holds only for string
  // literals or other storage that outlives the dialog. A null confirm text means no question is
  // asked.
  const auto wire = [this](QPushButton* button, const char* confirm_en, const char* confirm_ru,
                           HotFolderOperatorHandler Ops::*member, const char* failure_en, const char* failure_ru,
                           bool unavailable_is_failure, const char* success_en, const char* success_ru) {
    connect(button, &QPushButton::clicked, this,
            [this, confirm_en, confirm_ru, member, failure_en, failure_ru, unavailable_is_failure, success_en,
             success_ru] {
              const QString failure = tr2(failure_en, failure_ru);
              confirm_and_run(confirm_en, confirm_ru, member, unavailable_is_failure ? failure : QString(), failure,
                              tr2(success_en, success_ru));
            });
  };
  // Scan, pause and resume run at once. Each of the other operations wired here passes a question
  // first, because it removes data, resets statistics or may cause files to be imported or printed
  // again.
  wire(scan_now_, nullptr, nullptr, &Ops::scan_now, "Scan now is not available.", "Скан сейчас недоступен.", true,
       "Hot Folder scan requested.", "Сканирование Hot Folder запрошено.");
  wire(clear_processed_, "Clear processed journal? Already-marked sources may be imported again.",
       "Очистить журнал? Уже отмеченные файлы могут импортироваться снова.", &Ops::clear_processed_journal,
       "Failed to clear processed journal.", "Не удалось очистить журнал.", false, "Processed journal cleared.",
       "Журнал очищен.");
  wire(prune_cache_, "Prune managed import cache now? Inactive extracted archives may be removed.",
       "Очистить кэш импорта? Неактивные распаковки могут быть удалены.", &Ops::prune_managed_cache,
       "Failed to prune managed import cache.", "Не удалось очистить кэш.", false,
       "Managed import cache prune requested.", "Очистка кэша запрошена.");
  wire(pause_, nullptr, nullptr, &Ops::pause_service, "Pause is not available.", "Пауза недоступна.", true,
       "Hot Folder service paused.", "Сервис Hot Folder на паузе.");
  wire(resume_, nullptr, nullptr, &Ops::resume_service, "Resume is not available.", "Возобновление недоступно.", true,
       "Hot Folder service resumed.", "Сервис Hot Folder возобновлен.");
  wire(flush_deferred_, "Apply deferred source removals now? This can evict pending project entries.",
       "Применить отложенные удаления? Это может убрать отложенные позиции.", &Ops::flush_deferred_removals,
       "Failed to flush deferred removals.", "Не удалось сбросить отложенные удаления.", false,
       "Deferred removals flushed.", "Отложенные удаления сброшены.");
  wire(drop_stale_, "Drop stale auto RIP intents now? This cannot be undone.",
       "Сбросить устаревшие auto RIP задачи? Это нельзя отменить.", &Ops::drop_stale_intents,
       "Failed to drop stale intents.", "Не удалось сбросить устаревшие задачи.", false, "Stale intents dropped.",
       "Устаревшие задачи сброшены.");
  wire(reset_counters_, "Reset Hot Folder telemetry counters?", "Сбросить счетчики Hot Folder?", &Ops::reset_counters,
       "Failed to reset counters.", "Не удалось сбросить счетчики.", false, "Hot Folder counters reset.",
       "Счетчики Hot Folder сброшены.");
  wire(reset_perf_, "Reset Hot Folder performance stats?", "Сбросить perf-статистику Hot Folder?", &Ops::reset_perf,
       "Failed to reset performance stats.", "Не удалось сбросить perf-статистику.", false,
       "Hot Folder performance stats reset.", "Perf-статистика Hot Folder сброшена.");
  wire(reset_runtime_, "Reset all Hot Folder runtime diagnostics (counters + perf stats)?",
       "Сбросить всю runtime-диагностику Hot Folder (счетчики + perf)?", &Ops::reset_runtime_diagnostics,
       "Failed to reset runtime diagnostics.", "Не удалось сбросить runtime-диагностику.", false,
       "Hot Folder runtime diagnostics reset.", "Runtime-диагностика Hot Folder сброшена.");
  wire(release_held_,
       "Rip the files that were in the hot folder when its journal was lost? Files printed before will print again.",
       "Обработать файлы, бывшие в папке при потере журнала? Уже напечатанные будут напечатаны снова.",
       &Ops::release_held_sources, "Failed to release held files.", "Не удалось отпустить задержанные файлы.", false,
       "Held files released.", "Задержанные файлы отпущены.");
  // The path is the one in the settings copy the dialog was opened with: read_advanced_settings()
  // replaces only the scan options and passes folder_path through. It is not the watched path
  // shown in the diagnostics.
  connect(open_watched_, &QPushButton::clicked, this, [this] {
    open_folder(read_advanced_settings().folder_path, tr2("Cannot open watched folder.", "Не удалось открыть папку."));
  });
  connect(open_managed_, &QPushButton::clicked, this, [this] {
    // The handler's root wins when there is one. Otherwise the default cache root is used, so this
    // button does not depend on `ops` being set.
    const std::string folder =
        ops_ != nullptr && ops_->managed_imports_root ? ops_->managed_imports_root() : managed_import_cache_root();
    open_folder(folder, tr2("Cannot open managed imports folder.", "Не удалось открыть кэш."));
  });

  // Service diagnostics.
  auto* service_group = new QGroupBox(tr2("Service Diagnostics", "Сервисная диагностика"), this);
  auto* service_layout = new QVBoxLayout(service_group);
  status_text_ = new QPlainTextEdit(service_group);
  status_text_->setReadOnly(true);
  status_text_->setMinimumHeight(132);
  service_layout->addWidget(status_text_);
  top->addWidget(service_group);

  // Event history.
  auto* history_group = new QGroupBox(tr2("Event History", "История событий"), this);
  auto* history_layout = new QVBoxLayout(history_group);
  auto* history_buttons = new QHBoxLayout();
  // The buttons get history_group as parent explicitly, because the row layout they are added to
  // joins the group's layout only after all of them exist.
  const auto history_button = [&](const char* en, const char* ru) {
    auto* button = new QPushButton(tr2(en, ru), history_group);
    history_buttons->addWidget(button);
    return button;
  };
  copy_snapshot_ = history_button("Copy snapshot", "Скопир. snapshot");
  export_snapshot_ = history_button("Export snapshot", "Экспорт snapshot");
  export_json_ = history_button("Export JSON", "Экспорт JSON");
  clear_history_ = history_button("Clear history", "Очистить");
  copy_history_ = history_button("Copy history", "Скопир. ист.");
  export_history_ = history_button("Export history", "Экспорт ист.");
  history_buttons->addStretch(1);
  history_layout->addLayout(history_buttons);
  history_text_ = new QPlainTextEdit(history_group);
  history_text_->setReadOnly(true);
  history_text_->setMinimumHeight(112);
  history_layout->addWidget(history_text_);
  top->addWidget(history_group);

  // Wired by hand, not through `wire`, so that a missing handler is noticed before the question is
  // asked. That case only changes the status line, whereas confirm_and_run() asks first and
  // reports a missing handler with a message box.
  connect(clear_history_, &QPushButton::clicked, this, [this] {
    if (ops_ == nullptr || !ops_->clear_history) {
      set_status_text(tr2("Clear history is not available.", "Очистка истории недоступна."));
      return;
    }
    if (!ask_yes_no(this, windowTitle(), tr2("Clear Hot Folder event history?", "Очистить историю Hot Folder?"),
                    false)) {
      return;
    }
    run_operation(ops_->clear_history, QString(),
                  tr2("Failed to clear Hot Folder history.", "Не удалось очистить историю Hot Folder."),
                  tr2("Hot Folder history cleared.", "История Hot Folder очищена."));
  });
  const QString history_empty = tr2("History is empty.", "История пуста.");
  const QString snapshot_empty = tr2("Text snapshot is not available.", "Text snapshot недоступен.");
  // Copies the history from the last snapshot, the same text the view was filled with. The text
  // and JSON snapshots below are instead requested from their handlers at the moment of the click.
  connect(copy_history_, &QPushButton::clicked, this, [this, history_empty] {
    copy_text_to_clipboard(diagnostics_.recent_events_text,
                           tr2("History copied to clipboard.", "История скопирована."), history_empty);
  });
  connect(export_history_, &QPushButton::clicked, this, [this, history_empty] {
    export_text(diagnostics_.recent_events_text, u"hotfolder_history.txt", gui::FileFilterKind::text_files,
                tr2("History exported: ", "История экспортирована: "), history_empty);
  });
  connect(copy_snapshot_, &QPushButton::clicked, this, [this, snapshot_empty] {
    copy_text_to_clipboard(text_snapshot(), tr2("Text snapshot copied to clipboard.", "Text snapshot скопирован."),
                           snapshot_empty);
  });
  connect(export_snapshot_, &QPushButton::clicked, this, [this, snapshot_empty] {
    export_text(text_snapshot(), u"hotfolder_snapshot.txt", gui::FileFilterKind::text_files,
                tr2("Text snapshot exported: ", "Text snapshot экспортирован: "), snapshot_empty);
  });
  connect(export_json_, &QPushButton::clicked, this, [this] {
    export_text(json_snapshot(), u"hotfolder_snapshot.json", gui::FileFilterKind::json_files,
                tr2("JSON snapshot exported: ", "JSON snapshot экспортирован: "),
                tr2("JSON snapshot is not available.", "JSON snapshot недоступен."));
  });

  status_label_ = new QLabel(tr2("Hot Folder diagnostics are refreshed while this dialog is open.",
                                 "Диагностика Hot Folder обновляется, пока окно открыто."),
                             this);
  status_label_->setObjectName("hotFolderMaintenanceStatus");
  status_label_->setWordWrap(true);
  status_label_->setFrameShape(QFrame::StyledPanel);
  status_label_->setContentsMargins(10, 8, 10, 8);
  top->addWidget(status_label_);

  auto* buttons = new QDialogButtonBox(Qt::Horizontal, this);
  buttons->addButton(ui_text_qstring(UiTextId::CommonOk, language_), QDialogButtonBox::AcceptRole);
  buttons->addButton(tr2("Close", "Закрыть"), QDialogButtonBox::RejectRole);
  // The edited limits must be stored before accept() ends the dialog. Close skips this step and
  // leaves settings_ as it was constructed. Operations already run from the buttons are not undone
  // either way.
  connect(buttons, &QDialogButtonBox::accepted, this, [this] {
    settings_ = read_advanced_settings();
    accept();
  });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  top->addWidget(buttons);

  // Must come after all widgets exist: it fills both text views, reads the spin boxes and sets the
  // state of every button, so the dialog is complete before it is first shown.
  refresh();
  // Without a diagnostics handler there is nothing to poll, so no timer is made and the default
  // snapshot stays. With one, the handler runs in the dialog's own thread every 1000 ms, so a slow
  // handler would stall the window. The timer is a child of the dialog and goes away with it.
  if (ops_ != nullptr && ops_->diagnostics) {
    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, [this] { refresh(); });
    timer_->start(1000);
  }
}

HotFolderMaintenanceQtDialog::~HotFolderMaintenanceQtDialog() = default;

QString HotFolderMaintenanceQtDialog::tr2(const char* en, const char* ru) const {
  return ui_text_bilingual(language_, en, ru);
}

// Takes the button's parent from the grid, so the grid must already be installed on its group box,
// as it is in the constructor. A grid without a widget would give the button no parent here.
QPushButton* HotFolderMaintenanceQtDialog::add_operation_button(QGridLayout* grid, int row, int column,
                                                                const char* en, const char* ru) {
  auto* button = new QPushButton(tr2(en, ru), grid->parentWidget());
  grid->addWidget(button, row, column);
  return button;
}

// Returns the stored settings with the five scan options replaced by what the controls show now.
// Everything else passes through unchanged, and settings_ itself is not modified. The OK handler,
// the button states and the open-folder button all read through here.
HotFolderSettings HotFolderMaintenanceQtDialog::read_advanced_settings() const {
  HotFolderSettings s = settings_;
  // The constants on these lines apply only if a control no longer exists. For the TTL that is
  // 86400 seconds, one day.
  s.ready_checks_enabled = ready_checks_ ? ready_checks_->isChecked() : false;
  s.max_files_per_scan = max_files_ ? max_files_->value() : 256;
  s.max_ready_per_scan = max_ready_ ? max_ready_->value() : 64;
  s.max_pending_auto_rip_intents = max_pending_ ? max_pending_->value() : 1024;
  s.stale_intent_ttl_seconds = stale_ttl_ ? stale_ttl_->value() : 86400;
  return s;
}

// Loads a new snapshot, or a default one when there is no handler. It has to be stored before the
// rest runs, because both views and update_action_states() read diagnostics_. The status line is
// left alone, so the message of the last operation survives the timer.
void HotFolderMaintenanceQtDialog::refresh() {
  diagnostics_ = ops_ != nullptr && ops_->diagnostics ? ops_->diagnostics() : HotFolderDialogDiagnostics{};
  if (status_text_) status_text_->setPlainText(to_qstring(format_hotfolder_service_status(diagnostics_)));
  if (history_text_) history_text_->setPlainText(to_qstring(diagnostics_.recent_events_text));
  update_action_states();
}

// Enables or disables every button from the current snapshot and the limits as they stand in the
// controls, accepted or not. The spin boxes have no signal connected to this, so an edit counts
// from the next refresh, at most about a second later while the timer runs.
void HotFolderMaintenanceQtDialog::update_action_states() {
  const HotFolderActionAvailability a = hotfolder_actions_available(read_advanced_settings(), diagnostics_);
  const std::pair<QPushButton*, bool> states[] = {
      {scan_now_, a.scan_now},
      {open_watched_, a.open_watched_folder},
      {open_managed_, a.open_managed_folder},
      {clear_processed_, a.clear_processed_journal},
      {prune_cache_, a.prune_managed_cache},
      {pause_, a.pause},
      {resume_, a.resume},
      {flush_deferred_, a.flush_deferred_removals},
      {drop_stale_, a.drop_stale_intents},
      {reset_counters_, a.reset_counters},
      {reset_perf_, a.reset_perf},
      {reset_runtime_, a.reset_runtime_diagnostics},
      {release_held_, a.release_held_sources},
  };
  // The table says what is allowed while the helper takes a disabled flag, hence the negation here
  // and in the calls below.
  for (const auto& [button, on] : states) set_widget_disabled(button, !on);
  const bool history = hotfolder_history_present(diagnostics_.recent_events_text);
  const bool text = ops_ != nullptr && static_cast<bool>(ops_->status_report_text);
  set_widget_disabled(copy_snapshot_, !text);
  set_widget_disabled(export_snapshot_, !text);
  set_widget_disabled(export_json_, !(ops_ != nullptr && ops_->operational_snapshot_json));
  // Clearing needs both some history and a handler. Copying and exporting history need only the
  // text, since they work on the snapshot already held.
  set_widget_disabled(clear_history_, !(history && ops_ != nullptr && ops_->clear_history));
  set_widget_disabled(copy_history_, !history);
  set_widget_disabled(export_history_, !history);
}

// Runs one handler and reports the result; true only if the handler exists and returned true. The
// refresh after success updates the buttons at once, for example after a pause, without waiting
// for the timer. After a failure the view is left to the next tick.
bool HotFolderMaintenanceQtDialog::run_operation(const HotFolderOperatorHandler& member, const QString& unavailable,
                                                 const QString& failure, const QString& success) {
  std::string error;
  if (member && member(&error)) {
    set_status_text(success);
    refresh();
    return true;
  }
  // The handler's own error text wins, then the unavailable text if there is no handler, then the
  // general failure. A handler that returns false with "disk full" shows "disk full"; a missing
  // resume handler shows "Resume is not available."
  QString text = !member && !unavailable.isEmpty() ? unavailable : failure;
  if (!error.empty()) text = to_qstring(error);
  report_failure(text);
  return false;
}

void HotFolderMaintenanceQtDialog::confirm_and_run(const char* confirm_en, const char* confirm_ru,
                                                   HotFolderOperatorHandler HotFolderDialogOps::*member,
                                                   const QString& unavailable, const QString& failure,
                                                   const QString& success) {
  // A declined question ends here without touching the status line, so the previous message stays.
  if (confirm_en != nullptr && !ask_yes_no(this, windowTitle(), tr2(confirm_en, confirm_ru), false)) return;
  // The handler is looked up after the question and copied, so the call does not depend on the
  // member staying unchanged while it runs. A null ops_ gives an empty handler, which
  // run_operation() reports as a failure.
  const HotFolderOperatorHandler handler = ops_ != nullptr ? ops_->*member : HotFolderOperatorHandler{};
  run_operation(handler, unavailable, failure, success);
}

// Sets the status line before showing the message, so the text is still readable in the dialog
// after the message is closed.
void HotFolderMaintenanceQtDialog::report_failure(const QString& text) {
  set_status_text(text);
  show_message(this, windowTitle(), text, kMessageWarning);
}

void HotFolderMaintenanceQtDialog::set_status_text(const QString& text) {
  if (status_label_) status_label_->setText(text);
}

void HotFolderMaintenanceQtDialog::open_folder(const std::string& folder, const QString& failure) {
  // The directory test comes first, so the opener is never called with a missing folder or a plain
  // file. A failed test and a failed opener give the same message.
  if (!is_existing_directory(folder) || !opener_(folder)) report_failure(failure);
}

// Asks the handler for a new report on each call. An empty string stands for a missing handler as
// well as an empty report, and callers show the same "not available" text for both.
std::string HotFolderMaintenanceQtDialog::text_snapshot() const {
  return ops_ != nullptr && ops_->status_report_text ? ops_->status_report_text() : std::string();
}

std::string HotFolderMaintenanceQtDialog::json_snapshot() const {
  return ops_ != nullptr && ops_->operational_snapshot_json ? ops_->operational_snapshot_json() : std::string();
}

void HotFolderMaintenanceQtDialog::copy_text_to_clipboard(const std::string& text, const QString& copied,
                                                          const QString& empty) {
  if (text.empty()) {
    set_status_text(empty);
    return;
  }
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (clipboard == nullptr) return;
  // The dialog's own views show the text unredacted; it is redacted here, as it leaves for the
  // clipboard. export_text() does the same for files, so a new way out of the dialog needs this
  // call too.
  clipboard->setText(to_qstring(redact_support_text(text)));
  set_status_text(copied);
}

// Saves a text to a file the user picks. Empty text is turned away before the file chooser opens,
// so nobody is asked for a name when there is nothing to write. `prefix` goes in front of the
// chosen path in the success message.
void HotFolderMaintenanceQtDialog::export_text(const std::string& text, const char16_t* default_name,
                                               gui::FileFilterKind kind, const QString& prefix,
                                               const QString& empty) {
  if (text.empty()) {
    set_status_text(empty);
    return;
  }
  const QString caption = windowTitle();
  std::string path;
  // When no path is chosen, nothing is written and the status line keeps its earlier message.
  if (!qtui::choose_save_file(native_handle_of(this), utf16_of(caption), {kind}, nullptr, default_name, path)) return;
  std::string error;
  // Redaction covers the exported content only. The path itself appears in full in the error text
  // and in the success line below.
  if (!write_export_file(path, redact_support_text(text), &error)) {
    report_failure(to_qstring(error));
    return;
  }
  set_status_text(prefix + to_qstring(path));
}

}  // namespace qor::qtui
