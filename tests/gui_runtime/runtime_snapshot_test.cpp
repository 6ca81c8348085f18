// The snapshot build: its polls, the rows, selections and outputs it shows,
// the status classes and progress texts, and the UI state list it hands to
// the diagnostics.

#include "gui/runtime/rip_jobs/rip_jobs.h"
#include "gui/runtime/rip_jobs/rip_outputs.h"
#include "gui/runtime/runtime_snapshot_operations.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/settings_in_force.h"
#include "gui/runtime/workspace/preparation_list.h"
#include "gui/runtime/workspace/preview_effect_operations.h"
#include "gui/runtime/workspace/previews/workspace_previews.h"
#include "gui/runtime/workspace/row_geometry.h"
#include "gui/runtime/workspace/row_operations.h"
#include "gui/runtime/workspace/row_stores.h"
#include "runtime_service_fixture.h"

#include "ai/background/gpu_adapters.h"

#include <clocale>
#include <future>
#include <mutex>

namespace qor::test {
namespace {
using gui::runtime::RowEffect;
using gui::runtime::UiStatePairs;
using qtui::PreparationRow;
using qtui::QueueRow;

// Stands in for the diagnostics side of a snapshot: each publication replaces the whole list, so a
// test sees the values of the newest snapshot and, in published, how many there were. The mutex
// guards both against a publication from another thread; the first test reads them without it,
// after its own snapshot calls have returned.
class RecordingDiagnostics : public gui::runtime::DiagnosticsLink {
 public:
  void set_ui_state_snapshot(UiStatePairs pairs) override {
    const std::lock_guard lock(mutex);
    last = std::move(pairs);
    ++published;
  }
  void clear_ui_state_snapshot() override {}
  // Searches the last published list under the lock and returns a copy, so the result stays valid
  // when a later snapshot replaces the list. An absent key gives "<missing>", which makes a
  // renamed or dropped key fail with readable text instead of passing for an empty value.
  std::string value(const std::string& key) {
    const std::lock_guard lock(mutex);
    for (const auto& [k, v] : last) {
      if (k == key) return v;
    }
    return "<missing>";
  }
  std::mutex mutex;
  UiStatePairs last;
  int published = 0;
};

class SnapshotTest : public RuntimeServiceTest {
 protected:
  // The base fixture is set up first and the seams follow. Only the diagnostics link is filled in;
  // the other seams keep their defaults, and so the first test can check that a snapshot reaches
  // none of them.
  void SetUp() override {
    RuntimeServiceTest::SetUp();
    gui::runtime::RuntimeSeams seams;
    seams.diagnostics = diagnostics;
    gui::runtime::install_runtime_seams(std::move(seams));
  }
  // Built with the fixture, before SetUp hands it over, and shared between the installed seams and
  // the test. GoogleTest makes a new fixture for each test, so published starts from 0 each time.
  std::shared_ptr<RecordingDiagnostics> diagnostics = std::make_shared<RecordingDiagnostics>();
};

// Rows are collapsed unless a test asks otherwise, so a nest made here hides its files from the
// snapshot.
PreparationRow tree_row(std::string id, std::string kind, std::string parent = {}, bool expanded = false) {
  PreparationRow r;
  r.id = std::move(id);
  r.kind = std::move(kind);
  r.parent_id = std::move(parent);
  r.expanded = expanded;
  return r;
}

// Unlike tree_row, the default here is expanded; a test has to pass false to get a collapsed
// group.
QueueRow output(std::string id, std::string kind, std::string parent = {}, bool expanded = true,
                bool sendable = false) {
  QueueRow r;
  r.id = std::move(id);
  r.kind = std::move(kind);
  r.parent_id = std::move(parent);
  r.expanded = expanded;
  r.sendable = sendable;
  return r;
}

// Checks the baseline the other tests build on: with no rows, jobs or previews the snapshot
// matches a default-built one where compared, and the diagnostics list has a zero, false or
// default value under each of its forty keys.
TEST_F(SnapshotTest, AnEmptyServiceKeepsTheDefaultsAndPublishesTheFortyPairs) {
  RuntimeUnderTest service;
  // Clears the record after the service is built, so that what is found in it below can come only
  // from the snapshot call.
  gui::runtime::reset_not_installed_operations();
  const auto snapshot = service.snapshot();
  const qtui::MainWindowSnapshot defaults;
  EXPECT_TRUE(snapshot.preparation_rows.empty());
  EXPECT_TRUE(snapshot.selected_preparation_ids.empty());
  EXPECT_TRUE(snapshot.ready_output_rows.empty());
  EXPECT_TRUE(snapshot.preview_sheets.empty());
  EXPECT_EQ(snapshot.preview_title, defaults.preview_title);
  EXPECT_FALSE(snapshot.nesting_recalculating);
  EXPECT_EQ(snapshot.halftone_row_id, defaults.halftone_row_id);
  EXPECT_EQ(snapshot.default_nesting_mode, "box");
  EXPECT_EQ(snapshot.output_target, "file");

  // The polls run and have nothing to do: none of them reaches a seam the
  // program left uninstalled.
  EXPECT_TRUE(gui::runtime::not_installed_operations().empty());
  // Each snapshot polls the nesting preview: a finished task is taken up.
  std::promise<gui::runtime::RuntimeNestingPreviewCompletion> finished;
  // The value is set before the future is taken, so the task counts as finished from the start and
  // the poll can collect it without a thread or a wait.
  finished.set_value({});
  gui::runtime::NestingPreviewTaskSlot slot;
  slot.result = finished.get_future();
  // The slot holds a result that is already there. The next snapshot has to collect it and free
  // the slot, which has_task then confirms.
  service.workspace().nesting().start(std::move(slot));
  (void)service.snapshot();
  EXPECT_FALSE(service.workspace().nesting().has_task());

  // The comparison is between ordered lists, so a key that is moved, renamed, added or dropped in
  // the snapshot build fails here just as a changed value does. Change this table together with
  // the build.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"ui.status_class", "empty"},
      {"ui.preparation.total", "0"},
      {"ui.preparation.files", "0"},
      {"ui.preparation.nests", "0"},
      {"ui.preparation.nest_files", "0"},
      {"ui.selection.preparation_count", "0"},
      {"ui.selection.has_nest", "false"},
      {"ui.selection.has_nest_file", "false"},
      {"ui.selection.ready_output_count", "0"},
      {"ui.queue.active_rows", "0"},
      {"ui.ready_output.rows", "0"},
      {"ui.ready_output.groups", "0"},
      {"ui.ready_output.children", "0"},
      {"ui.ready_output.visible_rows", "0"},
      {"ui.rip.active_tasks", "0"},
      {"ui.rip.pending_requests", "0"},
      {"ui.rip.cancel_requested", "0"},
      {"ui.rip.progress_min", "0"},
      {"ui.rip.progress_max", "0"},
      {"ui.pre_rip_guard.active", "false"},
      {"ui.preview.file_pending", "0"},
      {"ui.preview.file_active", "0"},
      {"ui.preview.detail_active", "0"},
      {"ui.preview.processed_active", "0"},
      {"ui.preview.nesting_active", "false"},
      {"ui.preview.nesting_recalculating", "false"},
      {"ui.preview.nesting_pending", "false"},
      {"ui.preview.sheets", "0"},
      {"ui.preview.snapshot_sheets", "0"},
      {"ui.ai.preview_active", "0"},
      {"ui.ai.preview_loading", "0"},
      {"ui.ai.pack_install_active", "false"},
      {"ui.tcp_output.active", "false"},
      {"ui.tcp_output.pending", "0"},
      {"ui.background_work_active", "false"},
      {"ui.update.launch_in_progress", "false"},
      {"ui.output.target", "file"},
      {"ui.nesting.default_mode", "box"},
      {"ui.hotfolder.service_present", "false"},
      {"ui.hotfolder.history_revision", "0"}};
  EXPECT_EQ(diagnostics->last, expected);
  // Two snapshot calls were made, and each publishes exactly once, the one that took up the
  // nesting task included.
  EXPECT_EQ(diagnostics->published, 2);
}

// The class comes from the wording of the status line. "Reading 3 files" is reading_files while
// "Reading metadata" is other, so the first word alone does not decide; "READY" gives ready, so
// capitals do not matter; an empty line has a class of its own.
TEST(SnapshotStatusClass, FromTheStatusLine) {
  struct Case {
    const char* line;
    const char* expected;
  };
  for (const Case& c : {Case{"Reading 3 files", "reading_files"}, Case{"Reading metadata", "other"},
                        Case{"Sending to printer", "tcp_output"}, Case{"RIP job queued.", "ripping"},
                        Case{"", "empty"}, Case{"Recalculating nest...", "preview_or_nest"},
                        Case{"Checking for updates...", "update"}, Case{"Hot Folder paused.", "hotfolder"},
                        Case{"READY", "ready"}}) {
    EXPECT_EQ(gui::runtime::status_class_name(c.line), c.expected) << c.line;
  }
}

// Of five nest files, number 0 has a queued metadata task and number 1 a running one; 2 and 3 have
// only thumbnail tasks and 4 has none. The text therefore counts 5 - 2 = 3 files as read. A nest
// without files has nothing to count and falls back to the general text.
TEST_F(SnapshotTest, ProgressTextCountsMetadataTasksOfTheNestFiles) {
  RuntimeUnderTest service;
  service.preparation().assign({tree_row("nest:n", "nest"), tree_row("nest:empty", "nest")});
  for (int i = 0; i < 5; ++i) {
    service.preparation().push(tree_row("nestfile:n:" + std::to_string(i), "nest_file", "nest:n"));
  }
  // The last field marks a thumbnail task; this entry is a metadata read and so holds back one
  // file of the count.
  service.workspace().file_previews().push({"nestfile:n:0", "", 0, false});
  service.workspace().file_previews().push({"nestfile:n:2", "", 0, true});  // a thumbnail does not count
  // The same pair of cases for running tasks: file 1 is still having its metadata read, file 3 is
  // only getting its thumbnail.
  for (const auto& [id, thumbnail] : {std::pair{"nestfile:n:1", false}, std::pair{"nestfile:n:3", true}}) {
    gui::runtime::FilePreviewTaskSlot slot;
    slot.row_id = id;
    slot.is_thumbnail = thumbnail;
    service.workspace().file_previews().start(std::move(slot));
  }

  // The two nests were assigned first and the files pushed behind them, so indexes 0 and 1 are
  // still the nests.
  EXPECT_EQ(progress_text(service, service.preparation().rows()[0]), "Reading files 3 of 5");
  EXPECT_EQ(progress_text(service, service.preparation().rows()[1]), "Recalculating nest...");

  // A deferred nest counts as recalculating although no nesting task has been started, and its
  // progress text becomes the one shown in the snapshot.
  service.workspace().nesting().defer("nest:n");
  const auto snapshot = service.snapshot();
  EXPECT_TRUE(snapshot.nesting_recalculating);
  EXPECT_EQ(snapshot.nesting_recalculating_text, "Reading files 3 of 5");
  EXPECT_EQ(diagnostics->value("ui.background_work_active"), "true");
  // This figure counts every queued entry, so the thumbnail that the progress text ignores is
  // included here: 2, not 1.
  EXPECT_EQ(diagnostics->value("ui.preview.file_pending"), "2");
}

// Separates what is stored from what is shown. Four rows are stored, but c1 sits under the
// collapsed group g and is hidden, which leaves three.
TEST_F(SnapshotTest, OutputRowsHideChildrenOfCollapsedGroupsAndFollowTheCurrentOutput) {
  RuntimeUnderTest service;
  // c2 names a parent that is not in the list and is shown all the same, so an orphaned child does
  // not vanish. Row r has an empty kind and counts as neither group nor child: 4 rows, 1 group, 2
  // children.
  service.rip_outputs().assign_rows({output("g", "rip_output_group", "", false), output("c1", "rip_output_child", "g"),
                                     output("c2", "rip_output_child", "missing"), output("r", "", "", true, true)});
  // Only the current output is set, not the set of selected ones; the snapshot then reports the
  // current output as the selection and takes the sendable flag from its row.
  service.runtime_state().current_output_id = "r";
  const auto snapshot = service.snapshot();
  std::vector<std::string> visible;
  for (const auto& r : snapshot.ready_output_rows) visible.push_back(r.id);
  EXPECT_EQ(visible, (std::vector<std::string>{"g", "c2", "r"}));
  EXPECT_EQ(snapshot.selected_ready_output_ids, (std::vector<std::string>{"r"}));
  EXPECT_EQ(snapshot.current_ready_output_id, "r");
  EXPECT_TRUE(snapshot.current_ready_output_sendable);
  EXPECT_EQ(diagnostics->value("ui.ready_output.rows"), "4");
  EXPECT_EQ(diagnostics->value("ui.ready_output.visible_rows"), "3");
  EXPECT_EQ(diagnostics->value("ui.ready_output.groups"), "1");
  // Hidden children are still counted: c1 and c2 make 2, although only c2 is among the visible
  // rows.
  EXPECT_EQ(diagnostics->value("ui.ready_output.children"), "2");
}

// A selected row that is hidden in a collapsed nest is represented by the nest, and two such files
// must not list it twice. The id "gone" matches no row and is dropped from the result.
TEST_F(SnapshotTest, SelectedFilesOfACollapsedNestShowAsTheNestOnce) {
  RuntimeUnderTest service;
  service.preparation().assign({tree_row("nest:n", "nest"), tree_row("nestfile:n:a", "nest_file", "nest:n"),
                              tree_row("nestfile:n:b", "nest_file", "nest:n"), tree_row("f", "file")});
  service.runtime_state().selected_preparation_ids = {"nestfile:n:a", "nestfile:n:b", "f", "gone"};
  const auto snapshot = service.snapshot();
  // The expected order puts f before the nest, although the nest comes first in the row list; the
  // selection does not follow the order of the rows.
  EXPECT_EQ(snapshot.selected_preparation_ids, (std::vector<std::string>{"f", "nest:n"}));
  std::vector<std::string> shown;
  for (const auto& r : snapshot.preparation_rows) shown.push_back(r.id);
  EXPECT_EQ(shown, (std::vector<std::string>{"nest:n", "f"}));
}

// Minimum and maximum are taken over the running jobs, 30 and 70 here; with no job both read 0, as
// the forty-pair table shows.
TEST_F(SnapshotTest, RipProgressExtremesOverTheRunningJobs) {
  RuntimeUnderTest service;
  for (int percent : {30, 70}) {
    gui::runtime::ActiveRipJob job;
    job.queue_row_id = "job" + std::to_string(percent);
    // Progress and cancel are shared atomics, so a job's worker and the snapshot can use the same
    // values without a lock. Only the job at 70 percent has cancel set, which gives the expected
    // cancel count of 1.
    job.progress = std::make_shared<std::atomic<int>>(percent);
    job.cancel = std::make_shared<std::atomic<bool>>(percent == 70);
    service.rip_jobs().add_running(std::move(job));
  }
  (void)service.snapshot();
  EXPECT_EQ(diagnostics->value("ui.rip.progress_min"), "30");
  EXPECT_EQ(diagnostics->value("ui.rip.progress_max"), "70");
  EXPECT_EQ(diagnostics->value("ui.rip.active_tasks"), "2");
  EXPECT_EQ(diagnostics->value("ui.rip.cancel_requested"), "1");
}

TEST_F(SnapshotTest, MirrorsAndPreviewSheetsComeFromTheService) {
  RuntimeUnderTest service;
  // With true as its first argument the setting shows up as the mode "solid", and the colour
  // arrives in the snapshot unchanged.
  service.settings().set_preview_background(true, 0x223344);
  service.workspace().set_title("No sheets");
  // A title set without any sheets still reaches the snapshot, so the preview can say why it is
  // empty.
  EXPECT_EQ(service.snapshot().preview_title, "No sheets");

  // Two default-built sheets are enough, since only their number and presence are checked.
  service.workspace().show_sheets(std::vector<qtui::PreviewSheet>(2));
  service.workspace().set_title("Output 3");
  const auto snapshot = service.snapshot();
  EXPECT_EQ(snapshot.preview_background_mode, "solid");
  EXPECT_EQ(snapshot.preview_background_color_rgb, 0x223344u);
  EXPECT_EQ(snapshot.preview_sheets.size(), 2u);
  EXPECT_TRUE(snapshot.preview_sheets_present);
  EXPECT_EQ(snapshot.preview_title, "Output 3");
  EXPECT_EQ(diagnostics->value("ui.preview.snapshot_sheets"), "2");
}

}  // namespace
}  // namespace qor::test

namespace qor::test {
namespace {

// Derives the inches from pixels and resolution, so the fields of a record agree with each other:
// 600 px at 300 dpi is 2 in. The dpi must not be zero, as it is the divisor.
gui::runtime::RuntimeFilePreviewMeta probed(std::uint32_t width_px, std::uint32_t height_px, float dpi) {
  gui::runtime::RuntimeFilePreviewMeta meta;
  meta.width_px = width_px;
  meta.height_px = height_px;
  meta.dpi_x = meta.dpi_y = dpi;
  meta.width_in = static_cast<float>(width_px) / dpi;
  meta.height_in = static_cast<float>(height_px) / dpi;
  meta.valid = true;
  return meta;
}

// The size and dpi texts must keep the decimal point under a process locale that writes a comma,
// such as the German one, where a locale-dependent format would give "2,00". The tag is checked as
// well, with its six decimals.
TEST_F(SnapshotTest, RowSizeAndDpiTextsInTheCLocaleWhateverTheProcessLocale) {
  struct Case {
    std::uint32_t width_px, height_px;
    float dpi;
    const char *size, *dpi_text, *dpi_tag;
  };
  // At 300 dpi the text changes from the plain number to "300+", while the tag keeps the full
  // value. The sizes follow from the pixels: 960 / 96 = 10.00 and 480 / 96 = 5.00.
  const Case cases[] = {{600, 300, 300.0f, "2.00 x 1.00 in", "300+", "dpi:300.000000"},
                        {960, 480, 96.0f, "10.00 x 5.00 in", "96 dpi", "dpi:96.000000"},
                        {1200, 600, 100.0f, "12.00 x 6.00 in", "100 dpi", "dpi:100.000000"},
                        {100, 50, 50.0f, "2.00 x 1.00 in", "50 dpi", "dpi:50.000000"}};
  // Copied into a string at once, because the storage setlocale returns may be overwritten by the
  // calls below.
  const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
  for (const char* locale : {"C", "de_DE.UTF-8"}) {
    // On a system without the German locale setlocale returns null and changes nothing, so the
    // second round then repeats the checks under C.
    std::setlocale(LC_NUMERIC, locale);
    RuntimeUnderTest service;
    // The lambda is called on the spot for the sake of ASSERT_EQ, which returns from the function
    // it stands in: a failure ends only this case, and the locale is still restored after the
    // loops.
    for (const Case& c : cases) [&] {
      service.preparation().assign({tree_row("f", "file")});
      service.row_stores().edit_file_meta("f") = probed(c.width_px, c.height_px, c.dpi);
      service.preparation().mark_all_changed();  // the list was replaced in place
      const auto snapshot = service.snapshot();
      ASSERT_EQ(snapshot.preparation_rows.size(), 1u);
      EXPECT_EQ(snapshot.preparation_rows[0].size_text, c.size) << locale;
      EXPECT_EQ(snapshot.preparation_rows[0].dpi_text, c.dpi_text) << locale;
      EXPECT_EQ(snapshot.preparation_rows[0].dpi_tag, c.dpi_tag) << locale;
    }();
  }
  // The locale belongs to the whole process, so leaving it changed would reach the tests that run
  // afterwards.
  std::setlocale(LC_NUMERIC, saved.c_str());
}

// Goes through the sources of a row's size. With neither size nor thumbnail the answer is 4 x 4
// in; a 300 x 100 thumbnail keeps its 3:1 shape and gives 12 x 4 in.
TEST_F(SnapshotTest, RowSizesFromOverridesCropsOrThePreviewShape) {
  RuntimeUnderTest service;
  auto plain = tree_row("p", "file");
  EXPECT_EQ(row_size_inches(service, plain), (std::pair<float, float>{4.0f, 4.0f}));
  plain.thumbnail.width = 300;
  plain.thumbnail.height = 100;
  EXPECT_EQ(row_size_inches(service, plain), (std::pair<float, float>{12.0f, 4.0f}));

  // An override is the size of the whole image; the processed crop takes its share.
  service.row_stores().set_size_override("p", {10.0, 8.0});
  // The crop covers 50 of 100 columns and 25 of 100 rows, so the 10 x 8 in override becomes 10 *
  // 0.5 = 5 by 8 * 0.25 = 2 in.
  service.row_stores().set_processed_crop("p", {0, 0, 50, 25, 100, 100});
  EXPECT_EQ(row_size_inches(service, plain), (std::pair<float, float>{5.0f, 2.0f}));

  // Oversize only when it fits the 23 in sheet in neither orientation.
  struct Case {
    double width, height;
    bool oversize;
  };
  // 30 x 30 is too wide either way round; 30 x 10 fits when turned, with 10 in across; 23.004
  // exceeds the sheet by so little that a tolerance lets it pass.
  for (const Case& c : {Case{30, 30, true}, Case{30, 10, false}, Case{23.004, 23.004, false}}) {
    // A new row for each case keeps the flag of the case before from carrying over.
    auto file = tree_row("o", "file");
    service.row_stores().set_size_override("o", {c.width, c.height});
    update_row_oversize_flag(service, file);
    EXPECT_EQ(file.oversize, c.oversize) << c.width << " x " << c.height;
  }
  EXPECT_EQ(gui::runtime::fit_scale(2, 1, 300, 300, 4, 1), 150.0);
  // Only the fifth argument differs from the line above: a zero there gives scale 0 instead of
  // 150, so callers get a defined number.
  EXPECT_EQ(gui::runtime::fit_scale(2, 1, 300, 300, 0, 1), 0.0);
}

}  // namespace
}  // namespace qor::test

namespace qor::test {
namespace {

// The adapter source for one test, restored afterwards.
struct ScopedAdapters {
  // The listing is captured by value, so the installed source does not depend on the test's own
  // variable.
  explicit ScopedAdapters(GpuAdapterListing listing) {
    set_gpu_adapter_source([listing] { return listing; });
  }
  // Runs also when a failed ASSERT leaves the test early, so the made-up adapters cannot reach the
  // next test.
  ~ScopedAdapters() { set_gpu_adapter_source({}); }
};

// The effect controls describe one row, the one in single-row preview. Before that row is shown
// the snapshot has no halftone row id; afterwards its settings, the adapter labels and the
// tooltips are filled in.
TEST_F(SnapshotTest, EffectControlsShowTheSinglePreviewRow) {
  GpuAdapterListing listing;
  // The memory of the first adapter is given in bytes: 4 << 30 is 4096 MB, the figure in its
  // label. It is also the preferred index, and its label ends in "high performance".
  listing.adapters = {{0, 0x10de, 1, 4ull << 30, 0, "A", false}, {1, 0x8086, 2, 0, 0, "B", false}};
  listing.preferred_index = 0;
  // Declared before the service and so destroyed after it: the test's adapters stay installed for
  // the whole life of the service.
  ScopedAdapters adapters(listing);

  RuntimeUnderTest service;
  service.preparation().assign({tree_row("f", "file")});
  service.row_stores().edit_file_meta("f") = probed(600, 300, 300.0f);
  EXPECT_TRUE(service.snapshot().halftone_row_id.empty()) << "no single-file preview, no controls";
  service.workspace().single_row().show("f");

  struct Pattern {
    int value;
    const char* name;
  };
  // Values 6 and 20 both show as "grid" and 7 as "grid_dots". The cast lets the test store a plain
  // number in the setting and see which name the snapshot picks for it.
  for (const Pattern& p : {Pattern{7, "grid_dots"}, Pattern{6, "grid"}, Pattern{20, "grid"}}) {
    row_preview_effect_settings_mut(service, "f").image_processing.halftone_pattern =
        static_cast<HalftonePattern>(p.value);
    EXPECT_EQ(service.snapshot().halftone_pattern, p.name) << p.value;
  }
  auto& background = row_preview_effect_settings_mut(service, "f").background_removal;
  // Stored as a fraction and shown as a percentage: 0.8 becomes 80. The check allows for float
  // rounding.
  background.min_opacity = 0.8f;
  // The row asks for a particular GPU, yet the snapshot is expected to show "auto" here, with the
  // AI pack reported as missing.
  background.device = "gpu:0";
  // Only the halftone effect is switched on, so knockout_active must stay false: the effects are
  // tracked separately for the same row.
  service.row_stores().set_effect(RowEffect::halftone, "f", true);

  const auto snapshot = service.snapshot();
  EXPECT_FLOAT_EQ(snapshot.background_min_opacity_pct, 80.0f);
  EXPECT_TRUE(snapshot.halftone_active);
  EXPECT_FALSE(snapshot.knockout_active);
  ASSERT_EQ(snapshot.background_gpus.size(), 2u);
  EXPECT_EQ(snapshot.background_gpus[0].label, "GPU 0: A (4096 MB VRAM) - high performance");
  EXPECT_EQ(snapshot.background_gpus[1].label, "GPU 1: B - unavailable");
  EXPECT_EQ(snapshot.background_device, "auto");
  EXPECT_FALSE(snapshot.background_ai_ready);
  EXPECT_EQ(snapshot.background_ai_status_text, "AI pack missing - not installed");
  EXPECT_EQ(snapshot.halftone_tooltip, "Halftone preview");
  EXPECT_EQ(snapshot.knockout_tooltip, "Knockout preview");
  EXPECT_EQ(snapshot.background_tooltip, "Remove background preview");
  EXPECT_EQ(snapshot.crop_tooltip, "Crop current processed preview");
  EXPECT_EQ(snapshot.save_png_tooltip, "Save current processed PNG");
  EXPECT_EQ(snapshot.ai_upscale_tooltip, "AI upscale preview");
  EXPECT_TRUE(snapshot.save_png_available);
  EXPECT_TRUE(snapshot.crop_available);
}

// The offer needs a row with probed metadata and no extra channels. A row that was never probed
// and an id that is not in the list both get a plain false, so callers need not check for the row
// first.
TEST_F(SnapshotTest, AiUpscaleIsOfferedForProbedPrintableRasters) {
  RuntimeUnderTest service;
  service.preparation().assign({tree_row("png", "file"), tree_row("unprobed", "file"), tree_row("spot", "file")});
  service.row_stores().edit_file_meta("png") = probed(600, 300, 300.0f);
  service.row_stores().edit_file_meta("spot") = probed(600, 300, 300.0f);
  service.row_stores().edit_file_meta("spot").has_extra_channels = true;
  EXPECT_TRUE(ai_upscale_available_for_row(service, "png"));
  EXPECT_FALSE(ai_upscale_available_for_row(service, "unprobed"));
  EXPECT_FALSE(ai_upscale_available_for_row(service, "spot"));
  EXPECT_FALSE(ai_upscale_available_for_row(service, "missing"));
}

}  // namespace
}  // namespace qor::test

namespace qor::test {
namespace {

// A snapshot must not copy pixel buffers, as it is taken often and images are large. The owner
// count of one buffer shows whether it was shared or duplicated.
TEST_F(SnapshotTest, RowsAndSheetsShareTheirPixelsWithTheSnapshot) {
  RuntimeUnderTest service;
  auto pixels = std::make_shared<const std::vector<std::uint32_t>>(16 * 16, 0xFF102030u);
  auto file = tree_row("f", "file");
  file.thumbnail.width = file.thumbnail.height = 16;
  // The stride is in bytes: 16 pixels of 4 bytes each make 64.
  file.thumbnail.stride = 64;
  file.thumbnail.shared_pixels = pixels;
  file.thumbnail_pixels_shared = pixels;
  service.preparation().assign({file});
  qtui::PreviewSheet sheet;
  sheet.items.resize(1);
  sheet.items[0].thumbnail_image = file.thumbnail;
  service.workspace().show_sheets({sheet});

  // Taken after the rows and sheets are in the service, so the local row, the local sheet and the
  // service's own copies are already in the count. What comes on top is due to the snapshot call.
  const long before = pixels.use_count();
  const auto snapshot = service.snapshot();
  ASSERT_EQ(snapshot.preparation_rows.size(), 1u);
  const auto& shown = snapshot.preparation_rows[0];
  EXPECT_EQ(shown.thumbnail.shared_pixels, pixels);
  // The row's own pixel vector must stay empty; pixels found there would mean that the shared
  // buffer had been copied.
  EXPECT_TRUE(shown.thumbnail.pixels.empty());
  EXPECT_EQ(snapshot.preview_sheets[0].items[0].thumbnail_image.shared_pixels, pixels);
  // The row's image, the row's shared vector and the sheet item: three more
  // owners, and the row as the list last showed it two: no new buffer.
  EXPECT_EQ(pixels.use_count(), before + 5);
}

}  // namespace
}  // namespace qor::test
