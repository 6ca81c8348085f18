// The hot-folder maintenance view over fake operations: the status text line
// by line, which buttons are offered, running an operation and its failure,
// the redacted copies and exports, and which paths are handed to the opener.

#include "gui_qtui_dialogs/hotfolder_dialog_fixture.h"

#include "core/support_redaction.h"
#include "gui/qtui/dialogs/hot_folder_maintenance_dialog.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTimer>

namespace qor::test {
namespace {
namespace fs = std::filesystem;

// The maintenance dialog's title is also the title of the save chooser that an export opens, so
// the export steps wait for a window of this name and then check that it really is a file dialog.
const QString kHotFolderSettingsTitle = "Hot Folder Maintenance / Diagnostics";

// Looks a button up by its visible text. Callers use the result without a null check, so a renamed
// label has to be changed here in the tests as well.
QPushButton* button(QWidget* dialog, const QString& text) { return child_with_text<QPushButton>(dialog, text); }
QString status_of(qtui::HotFolderMaintenanceQtDialog& dialog) { return dialog.status_label()->text(); }

// Sample state for a working service. The counters from detected to path_unavailable_events run
// from 1 to 11 in the order the Counters line prints them, so two swapped fields would show in the
// expected text. Held files and a last scan time are left at their defaults.
HotFolderDialogDiagnostics busy_diagnostics() {
  HotFolderDialogDiagnostics d;
  d.running = true;
  d.watched_path = "/srv/hot";
  d.processed_entry_count = 4;
  d.pending_candidate_count = 2;
  // Durations are shown with one decimal: 12.34 reads as 12.3 ms and 8.05 as 8.1 ms.
  d.last_scan_duration_ms = 12.34;
  d.avg_scan_duration_ms = 8.05;
  d.scan_pass_count = 9;
  d.files_enumerated_last_scan = 5;
  d.files_processed_last_scan = 3;
  d.ready_emitted_last_scan = 1;
  d.deferred_by_limits_last_scan = 6;
  d.pending_intent_count = 7;
  d.deferred_file_removal_count = 1;
  d.deferred_archive_removal_count = 2;
  d.dropped_by_limits_total = 3;
  d.deferred_by_limits_total = 11;
  // Set against the default, so the status reads "unavailable" here, while a default-constructed
  // value reads "available".
  d.path_available = false;
  d.detected = 1;
  d.imported = 2;
  d.queued_for_rip = 3;
  d.processed = 4;
  d.deleted_source = 5;
  d.marked_processed = 6;
  d.deferred = 7;
  d.dropped_invalid = 8;
  d.dropped_duplicate = 9;
  d.zip_not_ready_yet = 10;
  d.path_unavailable_events = 11;
  d.max_files_per_scan = 256;
  d.max_ready_per_scan = 64;
  d.max_pending_auto_rip_intents = 1024;
  d.stale_intent_ttl_seconds = 86400;
  d.recent_events_text = "2026-12-16 08:00:00 [INFO] imported job=Acme-order.png";
  return d;
}

TEST(HotFolderStatusText, LinesFollowTheServiceStateWithAnOptionalWarningAndTheHistoryTail) {
  // The part of the status text that does not change between running and paused. On the Backlog
  // line, deferred=11 is the running total and last=6 belongs to the latest scan alone; 7 is the
  // count of pending intents.
  const std::string common =
      "Scan duration: last=12.3 ms, avg=8.1 ms, passes=9\n"
      "Processed entries: 4\n"
      "Pending candidates: 2\n"
      "Scan pass stats: enumerated=5 processed=3 ready=1\n"
      "Backlog: 7  deferred-files=1 deferred-archives=2  limits dropped=3 deferred=11 (last=6)\n"
      "Path status: unavailable\n"
      "Limits: scan=256 ready=64 backlog=1024 ttl=86400s\n"
      "Counters: det=1 imp=2 q=3 proc=4 del=5 mark=6 def=7 drop_inv=8 drop_dup=9 zip_wait=10 path_unavail=11\n";
  HotFolderDialogDiagnostics running = busy_diagnostics();
  EXPECT_EQ(qtui::format_hotfolder_service_status(running),
            "Service: running\nWatched path: /srv/hot\nLast scan: never\n" + common +
                "History: persisted tail (cap 300 events)");
  HotFolderDialogDiagnostics paused = running;
  // running stays true here, so this also settles precedence: a service that is both running and
  // paused is reported as paused. The emptied path is shown as "-", and the warning goes between
  // the counters and the history line.
  paused.paused = true;
  paused.watched_path.clear();
  paused.last_warning_or_error = "Folder went away.";
  EXPECT_EQ(qtui::format_hotfolder_service_status(paused),
            "Service: paused\nWatched path: -\nLast scan: never\n" + common +
                "Last warning: Folder went away.\nHistory: persisted tail (cap 300 events)");
  const std::string stopped = qtui::format_hotfolder_service_status(HotFolderDialogDiagnostics{});
  // Cuts the text just before "Scan duration", the first line that begins with "Scan", so only the
  // three head lines are compared.
  EXPECT_EQ(stopped.substr(0, stopped.find("\nScan")), "Service: stopped\nWatched path: -\nLast scan: never");
  EXPECT_NE(stopped.find("\nPath status: available\n"), std::string::npos);

  // Zero and negative times both count as no scan at all.
  for (std::int64_t never : {std::int64_t{0}, std::int64_t{-5}}) EXPECT_EQ(qtui::format_last_scan_time(never), "never");
  // This moment falls in mid-November 2023, so the year is the same in every time zone. Only the
  // length and the year are checked, which keeps the test independent of the machine's local time.
  const std::string when = qtui::format_last_scan_time(1'700'000'000);
  EXPECT_EQ(when.size(), 19u) << when;
  EXPECT_EQ(when.substr(0, 4), "2023");
}

TEST(HotFolderExportFile, WritesTheBytesAsGivenAndNamesThePathWhenItCannot) {
  const fs::path dir = make_temp_dir("exports");
  const std::string path = (dir / "out.txt").string();
  // Line breaks and multi-byte UTF-8 text have to reach the file unchanged.
  const std::string text = "line one\nзаметка\n";
  std::string error;
  ASSERT_TRUE(qtui::write_export_file(path, text, &error)) << error;
  EXPECT_EQ(read_text(path), text);
  // A second, shorter write to the same path must replace the old content; appending, or leaving
  // the old tail behind, would fail the comparison.
  ASSERT_TRUE(qtui::write_export_file(path, "short", &error));
  EXPECT_EQ(read_text(path), "short");
  // A directory cannot be opened as a file for writing, which gives a dependable failure without
  // touching permissions.
  EXPECT_FALSE(qtui::write_export_file(dir.string(), text, &error));
  EXPECT_EQ(error, "Cannot open export path: " + dir.string());
}

// Adds nothing to the base fixture, whose SetUp installs the settings dialogs; it only gives these
// cases a suite name of their own.
class MaintenanceTest : public HotFolderDialogTest {};

TEST_F(MaintenanceTest, ButtonsFollowTheDiagnosticsAndTheHistoryAndWithoutOpsOnlyTheAlwaysOnesAreOffered) {
  HotFolderSettings settings;
  settings.folder_path = "/srv/hot";
  FakeHotFolderService fake;
  fake.diagnostics = busy_diagnostics();
  // With a lifetime of zero no intent can become stale, so "Drop stale intents" is expected off
  // even though seven intents are pending.
  fake.diagnostics.stale_intent_ttl_seconds = 0;
  // The operations capture the fake by pointer, so the fake must outlive them; declaring fake, ops
  // and dialog in this order ensures it.
  const HotFolderDialogOps ops = fake.ops();
  qtui::HotFolderMaintenanceQtDialog dialog(settings, qtui::UiLanguage::english, &ops);
  ASSERT_NE(dialog.refresh_timer(), nullptr);
  EXPECT_EQ(dialog.refresh_timer()->interval(), 1000);
  EXPECT_TRUE(dialog.refresh_timer()->isActive());
  const auto enabled = [&](const QString& text) { return button(&dialog, text)->isEnabled(); };
  // The snapshot and JSON buttons are off because the fake leaves those operations empty. "Flush
  // deferred" is also empty in the fake yet stays on, and reports its failure only when used.
  // "Release held files" is off because nothing is held.
  const struct {
    const char* text;
    bool on;
  } busy[] = {{"Scan now", true},          {"Open watched", true},    {"Open managed", true},
              {"Clear processed", true},   {"Prune cache", true},     {"Pause", true},
              {"Resume", false},           {"Flush deferred", true},  {"Drop stale intents", false},
              {"Reset counters", true},    {"Reset perf", true},      {"Reset runtime", true},
              {"Release held files", false},
              {"Copy snapshot", false},    {"Export snapshot", false}, {"Export JSON", false},
              {"Clear history", true},     {"Copy history", true},    {"Export history", true}};
  for (const auto& c : busy) EXPECT_EQ(enabled(c.text), c.on) << c.text;
  // The first text box holds the status, and it must be exactly what the formatter returns for the
  // same diagnostics.
  EXPECT_EQ(dialog.findChildren<QPlainTextEdit*>()[0]->toPlainText().toStdString(),
            qtui::format_hotfolder_service_status(fake.diagnostics));

  fake.diagnostics = HotFolderDialogDiagnostics{};
  fake.diagnostics.recent_events_text = "No Hot Folder events yet.";
  // Called directly so the test need not wait for the one-second timer; changed diagnostics reach
  // the buttons through a refresh.
  dialog.refresh();
  for (const char* text : {"Clear history", "Copy history", "Export history", "Scan now", "Pause", "Reset runtime"}) {
    EXPECT_FALSE(enabled(text)) << text;
  }

  qtui::HotFolderMaintenanceQtDialog bare(HotFolderSettings{}, qtui::UiLanguage::english, nullptr);
  EXPECT_EQ(bare.refresh_timer(), nullptr);
  // Walks over all buttons instead of a fixed list, so a newly added one that is enabled without
  // operations fails here too.
  for (auto* b : bare.findChildren<QPushButton*>()) {
    const QString text = b->text();
    if (text == "OK" || text == "Close") continue;
    EXPECT_EQ(b->isEnabled(), text == "Open managed" || text == "Prune cache") << text.toStdString();
  }
  EXPECT_TRUE(bare.findChildren<QPlainTextEdit*>()[0]->toPlainText().startsWith("Service: stopped\nWatched path: -"));
}

TEST_F(MaintenanceTest, PauseRefreshesAtOnceAndAFailingOperationShowsItsOwnErrorAfterTheQuestion) {
  HotFolderSettings settings;
  settings.folder_path = "/srv/hot";
  FakeHotFolderService fake;
  fake.diagnostics = busy_diagnostics();
  const HotFolderDialogOps ops = fake.ops();
  qtui::HotFolderMaintenanceQtDialog dialog(settings, qtui::UiLanguage::english, &ops);
  // The once-a-second refresh is stopped: the reads counted here are those the
  // operations themselves ask for (on a loaded machine a second passes inside
  // the question boxes).
  for (QTimer* timer : dialog.findChildren<QTimer*>()) timer->stop();
  // The baseline is taken after construction, so reads made while the dialog was being built do
  // not count.
  const int reads = fake.diagnostics_reads;
  button(&dialog, "Pause")->click();
  EXPECT_EQ(status_of(dialog), "Hot Folder service paused.");
  EXPECT_EQ(fake.diagnostics_reads, reads + 1);
  EXPECT_TRUE(button(&dialog, "Resume")->isEnabled());
  EXPECT_FALSE(button(&dialog, "Pause")->isEnabled());
  EXPECT_FALSE(button(&dialog, "Scan now")->isEnabled());

  // No: nothing runs. Yes: the member's own error text, in the label and the box.
  ModalSteps declined({on_message_box([](QWidget* box) { click_button(box, "No"); })});
  // The question box is modal and the click returns only once it is answered, so the steps must be
  // in place before the click.
  button(&dialog, "Reset counters")->click();
  EXPECT_TRUE(declined.finished());
  // Only the earlier pause is on record: declining kept the reset from reaching the service.
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"pause"}));
  std::string warning;
  ModalSteps steps({on_message_box([](QWidget* box) { click_button(box, "Yes"); }),
                    on_message_box([&](QWidget* box) { warning = read_and_close(box); })});
  button(&dialog, "Reset counters")->click();
  EXPECT_TRUE(steps.finished());
  EXPECT_EQ(warning, "Counter store is locked.");
  EXPECT_EQ(status_of(dialog), "Counter store is locked.");
  // An error-less failure falls back to the failure text; no refresh ran for either.
  ModalSteps perf({on_message_box([](QWidget* box) { click_button(box, "Yes"); }),
                   on_message_box([&](QWidget* box) { warning = read_and_close(box); })});
  // The fake fails this operation with an empty error string, so the dialog has to supply its own
  // wording.
  button(&dialog, "Reset perf")->click();
  EXPECT_EQ(warning, "Failed to reset performance stats.");
  // Still one read above the baseline, the one made by Pause; neither failed reset asked for new
  // diagnostics.
  EXPECT_EQ(fake.diagnostics_reads, reads + 1);
  // An empty member whose unavailable text is its failure text.
  ModalSteps flush({on_message_box([](QWidget* box) { click_button(box, "Yes"); }),
                    on_message_box([&](QWidget* box) { warning = read_and_close(box); })});
  button(&dialog, "Flush deferred")->click();
  EXPECT_EQ(warning, "Failed to flush deferred removals.");
}

// Files held since the journal was lost: the diagnostics name them and the
// copy, and the operator releases them after a question.
TEST_F(MaintenanceTest, HeldFilesAreShownAndReleasedAfterTheQuestion) {
  HotFolderSettings settings;
  settings.folder_path = "/srv/hot";
  FakeHotFolderService fake;
  fake.diagnostics = busy_diagnostics();
  fake.diagnostics.held_source_count = 2;
  fake.diagnostics.held_journal_copy = "/cfg/hotfolder_state.json.bad";
  const HotFolderDialogOps ops = fake.ops();
  qtui::HotFolderMaintenanceQtDialog dialog(settings, qtui::UiLanguage::english, &ops);
  // With the timer stopped, the button can go off at the end only through the refresh that follows
  // the release itself.
  for (QTimer* timer : dialog.findChildren<QTimer*>()) timer->stop();
  EXPECT_TRUE(button(&dialog, "Release held files")->isEnabled());
  EXPECT_TRUE(dialog.findChildren<QPlainTextEdit*>()[0]->toPlainText().contains(
      "Held since the journal was lost: 2 (kept copy: /cfg/hotfolder_state.json.bad)"));

  ModalSteps yes({on_message_box([](QWidget* box) { click_button(box, "Yes"); })});
  button(&dialog, "Release held files")->click();
  EXPECT_TRUE(yes.finished());
  EXPECT_EQ(fake.calls, std::vector<std::string>{"release_held"});
  EXPECT_EQ(status_of(dialog), "Held files released.");
  // The fake sets the held count to zero on release, and the dialog has read that back.
  EXPECT_FALSE(button(&dialog, "Release held files")->isEnabled());
}

TEST_F(MaintenanceTest, CopiesAndExportsHoldTheRedactedTextWithoutAMarkAndACancelledSaveChangesNothing) {
  FakeHotFolderService fake;
  fake.diagnostics = busy_diagnostics();
  HotFolderDialogOps ops = fake.ops();
  const std::string snapshot = "watched=/srv/hot\nAuthorization: Bearer abc.def\ncustomer=Acme Corp\npassword=hunter2\n";
  ops.status_report_text = [&] { return snapshot; };
  ops.operational_snapshot_json = [] { return std::string(); };
  qtui::HotFolderMaintenanceQtDialog dialog(HotFolderSettings{}, qtui::UiLanguage::english, &ops);
  // Guards the comparisons below: if redaction left this sample unchanged, they would pass even
  // for a dialog that copied the raw text.
  ASSERT_NE(redact_support_text(snapshot), snapshot);

  button(&dialog, "Copy snapshot")->click();
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), redact_support_text(snapshot));
  EXPECT_EQ(status_of(dialog), "Text snapshot copied to clipboard.");
  button(&dialog, "Copy history")->click();
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(),
            redact_support_text(fake.diagnostics.recent_events_text));

  const fs::path target = make_temp_dir("export") / "snapshot.txt";
  // Builds the step that fills in the save chooser. The path is captured by value because the step
  // runs after this lambda has returned.
  const auto save_as = [](const fs::path& path) {
    return on_window(kHotFolderSettingsTitle, [path](QWidget* modal) {
      auto* chooser = qobject_cast<QFileDialog*>(modal);
      ASSERT_NE(chooser, nullptr);
      // "fileNameEdit" is the object name inside Qt's own file dialog; a native platform chooser
      // has no such child widget.
      chooser->findChild<QLineEdit*>("fileNameEdit")->setText(QString::fromStdString(path.string()));
      click_button(chooser, "Save");
    });
  };
  ModalSteps save({save_as(target)});
  button(&dialog, "Export snapshot")->click();
  ASSERT_TRUE(save.finished());
  EXPECT_EQ(read_text(target), redact_support_text(snapshot));
  EXPECT_EQ(status_of(dialog), QString("Text snapshot exported: ") + QString::fromStdString(target.string()));

  // A marker text, so that any status message written after a cancelled save would be noticed.
  dialog.set_status_text("unchanged");
  ModalSteps cancelled({on_window(kHotFolderSettingsTitle, [](QWidget* modal) { click_button(modal, "Cancel"); })});
  button(&dialog, "Export history")->click();
  EXPECT_TRUE(cancelled.finished());
  EXPECT_EQ(status_of(dialog), "unchanged");

  // An empty snapshot only says so.
  dialog.export_text("", u"x.json", gui::FileFilterKind::json_files, "JSON snapshot exported: ", "JSON snapshot is not available.");
  EXPECT_EQ(status_of(dialog), "JSON snapshot is not available.");
}

// Opens a folder, a script file and an absent path in turn. Only the folder may reach the opener;
// the other two must end in a warning box.
TEST_F(MaintenanceTest, OnlyAnExistingFolderIsHandedToTheOpener) {
  const fs::path folder = make_temp_dir("watched");
  const fs::path script = folder / "run.sh";
  write_text(script, "#!/bin/sh\n");
  std::vector<std::string> opened;
  // Records the path and reports success, so nothing is launched on the test machine.
  const qtui::FolderOpener opener = [&](const std::string& path) {
    opened.push_back(path);
    return true;
  };
  HotFolderDialogOps ops;
  // This subfolder is not created, so "Open managed" has a path to try but no folder behind it.
  ops.managed_imports_root = [&] { return (folder / "missing").string(); };
  const struct {
    std::string path;
    bool opens;
  } cases[] = {{folder.string(), true}, {script.string(), false}, {(folder / "gone").string(), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    HotFolderSettings settings;
    settings.folder_path = c.path;
    qtui::HotFolderMaintenanceQtDialog dialog(settings, qtui::UiLanguage::english, &ops, opener);
    opened.clear();
    std::string warning;
    // When the folder should open, no box is expected and the step list is empty; otherwise
    // exactly one warning is read and closed.
    ModalSteps steps(c.opens ? std::vector<ModalStep>{}
                             : std::vector<ModalStep>{on_message_box([&](QWidget* box) { warning = read_and_close(box); })});
    button(&dialog, "Open watched")->click();
    EXPECT_TRUE(steps.finished());
    // Compares the whole list, so handing over the folder twice would fail as well.
    EXPECT_EQ(opened, c.opens ? std::vector<std::string>{c.path} : std::vector<std::string>{});
    if (!c.opens) {
      EXPECT_EQ(warning, "Cannot open watched folder.");
    }
  }
  qtui::HotFolderMaintenanceQtDialog dialog(HotFolderSettings{}, qtui::UiLanguage::english, &ops, opener);
  opened.clear();
  std::string warning;
  ModalSteps steps({on_message_box([&](QWidget* box) { warning = read_and_close(box); })});
  button(&dialog, "Open managed")->click();
  EXPECT_EQ(warning, "Cannot open managed imports folder.");
  // The warning alone is not enough: the absent managed folder must not have been passed to the
  // opener either.
  EXPECT_TRUE(opened.empty());
}

}  // namespace
}  // namespace qor::test
