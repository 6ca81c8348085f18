// The file-preview queue and the detail previews of real files with a
// launcher that runs a task only when the test says: the task limit, one request per row, the
// congestion lines, completions reaching their rows, follow-up thumbnails,
// rows that went, the detail cache and its keys, and the metadata refresh.

#include "gui/runtime/row_numbers.h"
#include "gui/runtime/runtime_snapshot_operations.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/workspace/preparation_list.h"
#include "gui/runtime/workspace/previews/preview_cache_keys.h"
#include "gui/runtime/workspace/previews/workspace_previews.h"
#include "gui/runtime/workspace/row_stores.h"
#include "runtime_service_fixture.h"

#include "gui/runtime/runtime_telemetry.h"
#include "gui/runtime/workspace/nest_operations.h"
#include "gui/runtime/workspace/previews/preview_image_cache.h"
#include "gui/runtime/workspace/previews/file_previews.h"
#include "gui/runtime/workspace/previews/preview_operations.h"
#include "gui/runtime/workspace/row_operations.h"
#include "support/manual_preview_launcher.h"
#include "support/png_fixtures.h"
#include "support/preview_fixtures.h"
#include "support/text_file.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>

namespace qor::test {
namespace {

using namespace gui::runtime;
namespace fs = std::filesystem;
using qtui::PreparationRow;

// Tasks wait in the launcher until a test runs them, and their results reach the rows when a poll
// applies them. The usual order is therefore enqueue, launcher.run, then
// apply_file_preview_completions, and a test can check the state between any two steps.
class FilePreviewQueueTest : public RuntimeServiceTest {
 protected:
  void SetUp() override {
    RuntimeServiceTest::SetUp();
    service = std::make_unique<RuntimeUnderTest>();
    service->workspace().set_task_launcher(launcher.launcher());
    // This lambda and the clock below read the fixture's fields when they are called, so a test
    // changes the task limit or the time by assigning threads or now, even after requests were
    // made.
    service->workspace().set_hardware_threads([this] { return threads; });
    service->workspace().set_clock([this] { return now; });
    // 1200 x 600 pixels at 1200 dpi: the thumbnail preset scales it down, the detail preset does not.
    PngFixture png;
    png.width = 1200;
    png.height = 600;
    png.data.assign(std::size_t{1200} * 600 * 4, 0x80);
    // PNG stores the density in pixels per metre: 47244 x 0.0254 is about 1200 dpi, so the image
    // measures 1.00 x 0.50 in, the size text expected further down.
    png.phys = PngPhys{47244, 47244, 1};
    write_png_fixture((folder_ / "design.png").string(), png);
    // A file that ends inside its header: neither probed nor decoded.
    write_png_fixture((folder_ / "bad.png").string(), png);
    // Twenty bytes hold the 8-byte signature, the length and type of the header chunk and the
    // width, but not the height.
    truncate_file((folder_ / "bad.png").string(), 20);
  }
  // The path of file `name` in the test's folder; each design is a copy of the same image.
  std::string in(const std::string& name) {
    const fs::path path = folder_ / name;
    // The copy is made on first use and kept, so asking for a path again leaves the file as it is.
    // bad.png is exempt because SetUp already wrote it in its broken form.
    if (name != "bad.png" && !fs::exists(path)) fs::copy_file(folder_ / "design.png", path);
    return path.string();
  }
  void TearDown() override {
    // The service holds lambdas that capture this fixture, so it goes first, while the fixture's
    // fields and the base fixture are still intact.
    service.reset();
    RuntimeServiceTest::TearDown();
  }

  // Any kind but "file" gets an id under nest 9, so a nested row belongs with the parent "nest:9":
  // add_file(30, "nest_file", "nest:9") makes "nestfile:9:file:30". The reference points into the
  // preparation list; use it before adding further rows.
  PreparationRow& add_file(int n, std::string kind = "file", std::string parent = {}) {
    PreparationRow row = preparation_row((kind == "file" ? "file:" : "nestfile:9:file:") + std::to_string(n), kind,
                                         parent, "f" + std::to_string(n));
    row.thumbnail_path = in("f" + std::to_string(n) + ".png");
    service->preparation().push(row);
    return service->preparation().edit_at(service->preparation().size() - 1);
  }
  void files(int count) {
    for (int i = 1; i <= count; ++i) add_file(i);
  }
  // The lookup result is dereferenced unchecked, so the id must be that of a present row, in its
  // current form after a move.
  PreparationRow& row(const std::string& id) { return *service->preparation().edit(id); }
  // The suffix tells the kind of task: "file:1/m" is a metadata probe and "file:1/t" a thumbnail.
  // A row has at most one entry, so a thumbnail that follows replaces the metadata entry here.
  std::vector<std::string> running() const {
    std::vector<std::string> ids;
    for (const auto& [id, slot] : service->workspace().file_previews().running()) {
      ids.push_back(id + (slot.is_thumbnail ? "/t" : "/m"));
    }
    return ids;
  }
  // The ids come in waiting order with the same suffixes as in running(), so a comparison checks
  // order and kind together.
  std::vector<std::string> queued() const {
    std::vector<std::string> ids;
    for (const auto& r : service->workspace().file_previews().queue()) ids.push_back(r.row_id + (r.is_thumbnail ? "/t" : "/m"));
    return ids;
  }
  // The log is read afresh on each call, so a test can compare counts before and after a step. A
  // line counts once, however often it contains the text.
  std::size_t count_lines(const std::string& event) const {
    std::istringstream in(read_text(runtime_perf_telemetry_log_path()));
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) n += line.find(event) != std::string::npos ? 1 : 0;
    return n;
  }
  std::string telemetry() const { return read_text(runtime_perf_telemetry_log_path()); }

  fs::path folder_ = make_temp_dir("file_previews");
  ManualPreviewLauncher launcher;
  unsigned threads = 4;
  // Time stands still unless a test moves it, so waits and durations are exact and no request
  // turns slow by accident.
  SteadyTime now{};
  std::unique_ptr<RuntimeUnderTest> service;
};

TEST_F(FilePreviewQueueTest, AtMostTwoThreeOrFourTasksRunByTheHardwareThreads) {
  EXPECT_EQ(file_preview_task_limit(11), 3u);
  files(8);
  struct Case {
    unsigned threads;
    std::size_t running;
  };
  // The pairs sit on the edges: 5 threads still give two tasks and 6 give three; 11 give three, as
  // checked above, and 12 give four. An unknown count of 0 falls back to two.
  for (const Case& c : std::initializer_list<Case>{{5, 2}, {6, 3}, {12, 4}, {0, 2}}) {
    // The same eight rows serve all cases. Without the clear, their requests from the case before
    // would still stand and the new ones would be ignored as repeats.
    service->workspace().file_previews().clear();
    threads = c.threads;
    for (auto& r : service->preparation().rows()) enqueue_file_preview(*service, r, false);
    EXPECT_EQ(service->workspace().file_previews().running().size(), c.running) << c.threads;
    // Whatever does not run must wait, not vanish: with 6 threads three run and five wait.
    EXPECT_EQ(service->workspace().file_previews().queue().size(), 8 - c.running) << c.threads;
  }
}

TEST_F(FilePreviewQueueTest, TheTwentyFifthPendingRequestIsReportedAndTheTwentyFourthIsNot) {
  threads = 0;
  files(27);
  // Two of the 26 start at once, which leaves 24 waiting, one short of the mark. The next request
  // is the 25th to wait and writes the line.
  for (int i = 0; i < 26; ++i) enqueue_file_preview(*service, service->preparation().rows()[i], false);
  EXPECT_EQ(service->workspace().file_previews().queue().size(), 24u);
  EXPECT_EQ(count_lines("event=preview_queue_depth"), 0u);
  enqueue_file_preview(*service, service->preparation().rows()[26], false);
  EXPECT_EQ(count_lines("event=preview_queue_depth"), 1u);
  EXPECT_NE(telemetry().find("event=preview_queue_depth pending=25 active=2 kind=metadata\n"), std::string::npos);
  // Tasks did start, but with no wait and no congestion at the time, and such starts are not
  // logged.
  EXPECT_EQ(count_lines("event=preview_task_start"), 0u);
}

TEST_F(FilePreviewQueueTest, ALargeImportReportsTheDepthOnlyWhenItDoubles) {
  threads = 0;  // two run, the rest wait
  files(402);
  for (auto& r : service->preparation().rows()) enqueue_file_preview(*service, r, false);
  ASSERT_EQ(service->workspace().file_previews().queue().size(), 400u);
  EXPECT_EQ(count_lines("event=preview_queue_depth"), 5u) << telemetry();
  for (const char* depth : {"25", "50", "100", "200", "400"}) {
    EXPECT_NE(telemetry().find("event=preview_queue_depth pending=" + std::string(depth) + " active=2 kind=metadata\n"),
              std::string::npos)
        << depth;
  }
  // Asking again changes nothing: one request per row.
  for (auto& r : service->preparation().rows()) enqueue_file_preview(*service, r, true);
  EXPECT_EQ(service->workspace().file_previews().queue().size(), 400u);
  EXPECT_EQ(count_lines("event=preview_queue_depth"), 5u);

  // Once the queue drains below the mark, a new congestion is reported again.
  // The waiting rows went; their requests start nothing.
  auto kept = service->preparation().rows();
  // The first two rows are the ones whose tasks run; the 400 waiting requests lose their rows.
  kept.resize(2);
  service->preparation().assign(std::move(kept));
  // Finishing one task frees a slot. The poll then goes through the queue for the next request to
  // start and discards those whose rows are gone, which empties it in one go.
  launcher.run(0);
  apply_file_preview_completions(*service);
  EXPECT_TRUE(service->workspace().file_previews().queue().empty());
  // These 27 requests pass 25 again but stay below 50, so exactly one line joins the earlier five.
  for (int i = 500; i < 527; ++i) enqueue_file_preview(*service, add_file(i), false);
  EXPECT_EQ(count_lines("event=preview_queue_depth"), 6u);
}

TEST_F(FilePreviewQueueTest, AQueuedRequestIsFoundUnderItsRowsCurrentIdOnly) {
  threads = 0;
  files(4);
  // The next nest takes this number, which makes the ids after the move predictable.
  service->row_numbers().reset(5);
  for (auto& r : service->preparation().rows()) enqueue_file_preview(*service, r, false);
  // With two slots file:1 and file:2 run, so file:3 and file:4 are the ones left waiting.
  ASSERT_EQ(queued(), (std::vector<std::string>{"file:3/m", "file:4/m"}));
  move_files_to_nest(*service, {"file:4"}, "", false, false);  // nest:5
  EXPECT_EQ(queued(), (std::vector<std::string>{"file:3/m", "nestfile:5:file:4/m"}));
  EXPECT_TRUE(is_file_preview_queued(service->workspace(), row("nestfile:5:file:4")));
  PreparationRow old = row("file:3");
  // A row that still carries the id from before the move must not be taken for the moved one, or a
  // card could show work that belongs to another row.
  old.id = "file:4";
  EXPECT_FALSE(is_file_preview_queued(service->workspace(), old));
  // Its metadata request is the row's pending work under the new id only.
  EXPECT_TRUE(row_metadata_pending(*service, row("nestfile:5:file:4")));
  // The nest has no request of its own; it counts as pending because its file does.
  EXPECT_TRUE(row_metadata_pending(*service, row("nest:5")));
  EXPECT_FALSE(row_metadata_pending(*service, old));
  // The request under its new id still counts once: asking again adds none.
  enqueue_file_preview(*service, row("nestfile:5:file:4"), true);
  EXPECT_EQ(service->workspace().file_previews().queue().size(), 2u);
}

TEST_F(FilePreviewQueueTest, OneRequestPerRowAndMetadataBringsTheThumbnailInShortLists) {
  files(3);
  // The id still looks like a file's, so it is the kind that decides whether a request is
  // accepted.
  add_file(7).kind = "nest";  // not a file kind: ignored
  enqueue_file_preview(*service, row("file:1"), false);
  enqueue_file_preview(*service, row("file:1"), true);  // its metadata task runs
  enqueue_file_preview(*service, row("file:7"), false);
  EXPECT_EQ(running(), (std::vector<std::string>{"file:1/m"}));
  EXPECT_TRUE(queued().empty());
  EXPECT_TRUE(row_task_progress(*service, row("file:1")));

  // Marking the preview lets the check after the poll tell a fresh rebuild from one that happened
  // earlier.
  mark_preview_stale(*service);
  launcher.run(0);
  apply_file_preview_completions(*service);
  EXPECT_TRUE(service->row_stores().row_file_meta().at("file:1").valid);
  EXPECT_EQ(row("file:1").size_text, "1.00 x 0.50 in");
  // Fewer than 25 rows: the thumbnail follows; no nest selected: the preview is rebuilt.
  EXPECT_EQ(running(), (std::vector<std::string>{"file:1/t"}));
  EXPECT_TRUE(preview_rebuilt(*service));

  mark_preview_stale(*service);
  // The launcher keeps finished tasks in its list, in start order, so index 1 is the thumbnail
  // that followed the metadata task at index 0.
  launcher.run(1);
  apply_file_preview_completions(*service);
  EXPECT_TRUE(qtui::preview_image_is_valid(row("file:1").thumbnail));
  EXPECT_TRUE(service->workspace().file_previews().running().empty());
  EXPECT_FALSE(preview_rebuilt(*service));  // a thumbnail alone rebuilds nothing
}

TEST_F(FilePreviewQueueTest, LongListsGetFollowUpThumbnailsOnlyInTheSelectedNest) {
  // 24 files, the nest and its file make 26 rows, which is past the short-list bound of fewer than
  // 25, so metadata alone brings no thumbnail.
  files(24);
  service->preparation().push(preparation_row("nest:9", "nest", {}, "n"));
  add_file(30, "nest_file", "nest:9");
  ASSERT_EQ(service->preparation().size(), 26u);
  enqueue_file_preview(*service, row("file:1"), false);
  enqueue_file_preview(*service, row("nestfile:9:file:30"), false);
  launcher.run_all();
  apply_file_preview_completions(*service);
  EXPECT_TRUE(running().empty());

  // Selecting the nest is the one thing that changes. The file's earlier request is finished, so
  // it may be asked for again, and this time the thumbnail follows.
  service->runtime_state().selected_preparation_ids = {"nest:9"};
  enqueue_file_preview(*service, row("nestfile:9:file:30"), false);
  launcher.run_all();
  apply_file_preview_completions(*service);
  EXPECT_EQ(running(), (std::vector<std::string>{"nestfile:9:file:30/t"}));
}

// Tasks that finish while a poll applies others would keep that poll going
// for the whole queue (an import of thousands froze the window): one poll
// applies at most 16 completions and leaves the rest to the next.
TEST_F(FilePreviewQueueTest, OnePollAppliesABoundedBatchOfCompletions) {
  // Four slots fill at once with finished tasks. Each one applied lets another start, and that one
  // is finished too, so without a bound a single poll would run through all 40.
  threads = 12;
  service->workspace().set_task_launcher([](PreviewTask task) {
    task();  // done as soon as it starts
    // The task has already run here, so there is nothing left to wait for and an empty future is
    // enough.
    return std::future<void>{};
  });
  // Ids that sort in queue order: each task started in the loop lies ahead of it.
  for (int i = 10; i < 50; ++i) add_file(i);
  for (int i = 10; i < 50; ++i) enqueue_file_preview(*service, row("file:" + std::to_string(i)), false);
  // The totals grow by 16, 16 and the last 8. With 40 rows the list is too long for follow-up
  // thumbnails, so metadata results alone use up the batches.
  for (const std::size_t expected : {16u, 32u, 40u}) {
    apply_file_preview_completions(*service);
    EXPECT_EQ(service->row_stores().row_file_meta().size(), expected);
  }
  EXPECT_TRUE(service->workspace().file_previews().running().empty());
  EXPECT_TRUE(service->workspace().file_previews().queue().empty());
}

TEST_F(FilePreviewQueueTest, ARequestWhoseRowWentStartsNoTaskAndAFinishedOneIsDropped) {
  threads = 2;
  files(3);
  for (int i = 1; i <= 3; ++i) enqueue_file_preview(*service, row("file:" + std::to_string(i)), false);
  EXPECT_EQ(queued(), (std::vector<std::string>{"file:3/m"}));
  // One running row (file:2) and the waiting one (file:3) go, which covers both ways a request can
  // lose its row.
  service->preparation().erase_if([](const PreparationRow& r) { return r.id != "file:1"; });
  launcher.run_all();
  apply_file_preview_completions(*service);
  // file:2 finished without a row; file:3 never started; file:1 asks for its thumbnail.
  EXPECT_EQ(launcher.tasks.size(), 3u);
  EXPECT_EQ(running(), (std::vector<std::string>{"file:1/t"}));
  EXPECT_EQ(service->row_stores().row_file_meta().count("file:2"), 0u);
}

// Rows removed the way every removal goes (a file, a nest with its file)
// while their metadata and thumbnail tasks run: the late results reach no
// row or store and start nothing, and no poll brings a card back.
TEST_F(FilePreviewQueueTest, RowsRemovedWhileTheirPreviewTasksRunGetNoCardBack) {
  // Twelve threads allow four tasks, so all three requests are running when their rows are
  // removed.
  threads = 12;
  files(2);
  service->preparation().push(preparation_row("nest:9", "nest", {}, "n"));
  add_file(30, "nest_file", "nest:9");
  enqueue_file_preview(*service, row("file:1"), false);
  enqueue_file_preview(*service, row("file:2"), true);
  enqueue_file_preview(*service, row("nestfile:9:file:30"), false);
  ASSERT_EQ(running().size(), 3u);
  const auto shown = [](const qtui::MainWindowSnapshot& snapshot, const std::string& id) {
    return std::any_of(snapshot.preparation_rows.begin(), snapshot.preparation_rows.end(),
                       [&](const PreparationRow& r) { return r.id == id; });
  };
  // This shows that the lookup does find a card that exists; otherwise the checks for missing
  // cards below would prove nothing.
  ASSERT_TRUE(shown(service->snapshot(), "file:1"));

  EXPECT_TRUE(remove_preparation_row(*service, "file:1", "manual remove", true));
  EXPECT_TRUE(remove_preparation_row(*service, "file:2", "manual remove", true));
  EXPECT_TRUE(remove_preparation_row(*service, "nest:9", "manual remove", true));
  launcher.run_all();
  // The first snapshot takes in the late results, and the second would reveal a card that they
  // brought back.
  for (int poll = 0; poll < 2; ++poll) {
    const auto snapshot = service->snapshot();
    for (const char* id : {"file:1", "file:2", "nest:9", "nestfile:9:file:30"}) EXPECT_FALSE(shown(snapshot, id)) << id;
  }
  // Three removals clear four rows, because the nest takes its file with it.
  EXPECT_TRUE(service->preparation().empty());
  EXPECT_EQ(launcher.tasks.size(), 3u);  // no thumbnail follows a metadata result without its row
  EXPECT_TRUE(service->workspace().file_previews().idle());
  EXPECT_TRUE(service->row_stores().row_file_meta().empty());
}

TEST_F(FilePreviewQueueTest, SlowAndCongestedStartsAndDonesWriteTheirLines) {
  threads = 2;
  files(3);
  for (int i = 1; i <= 3; ++i) enqueue_file_preview(*service, row("file:" + std::to_string(i)), false);
  EXPECT_EQ(count_lines("event=preview_task_start"), 0u);
  // The clock moves after the starts and before the run, so file:1 has worked for 300 ms and
  // file:3 has waited for 300 ms.
  now += std::chrono::milliseconds(300);
  launcher.run(0);
  apply_file_preview_completions(*service);
  const std::string log = telemetry();
  // When file:1 is done, file:2 is still active and file:3 still waits, hence pending=1 and
  // active=1.
  EXPECT_NE(log.find("event=preview_task_done kind=metadata worker_ms=300 total_ms=300 pending=1 active=1 limit=2 "
                     "file=f1.png"),
            std::string::npos)
      << log;
  // file:3 takes the freed slot and is counted itself, hence active=2.
  EXPECT_NE(log.find("event=preview_task_start kind=metadata wait_ms=300 pending=1 active=2 limit=2 file=f3.png"),
            std::string::npos)
      << log;
}

TEST_F(FilePreviewQueueTest, ATaskFollowsItsRowIntoANestAndOut) {
  files(2);
  service->row_numbers().reset(3);
  enqueue_file_preview(*service, row("file:1"), false);
  move_files_to_nest(*service, {"file:1"}, "", false, false);  // nest:3
  // The row id is held twice, as the key of the running map and inside the slot. Both must follow
  // a rename: the key finds the task and the slot's id finds the row for its result.
  ASSERT_EQ(service->workspace().file_previews().running().count("nestfile:3:file:1"), 1u);
  EXPECT_EQ(service->workspace().file_previews().running().at("nestfile:3:file:1").row_id, "nestfile:3:file:1");
  remove_file_from_nest(*service, "nestfile:3:file:1");
  ASSERT_EQ(service->workspace().file_previews().running().count("file:1"), 1u);
  EXPECT_EQ(service->workspace().file_previews().running().at("file:1").row_id, "file:1");
  // The task was started before both moves, yet its result lands on the row under the id it has
  // now.
  launcher.run(0);
  apply_file_preview_completions(*service);
  EXPECT_TRUE(service->row_stores().row_file_meta().at("file:1").valid);
}

TEST_F(FilePreviewQueueTest, ANestAsksForTheThumbnailsItsFilesLack) {
  service->preparation().push(preparation_row("nest:9", "nest", {}, "n"));
  add_file(1, "nest_file", "nest:9");
  add_file(2, "nest_file", "nest:9").thumbnail = solid_preview_image(2, 2, 0xFF000000u);
  add_file(3, "nest_file", "nest:9");
  // Only the first two files have valid metadata. The first lacks just its thumbnail and gets a
  // task, the second already has an image, and the third has no metadata yet, so no thumbnail task
  // starts for it.
  for (const char* id : {"nestfile:9:file:1", "nestfile:9:file:2"}) service->row_stores().edit_file_meta(id).valid = true;
  request_row_preview(*service, row("nest:9"));
  EXPECT_EQ(running(), (std::vector<std::string>{"nestfile:9:file:1/t"}));
}

TEST(PreviewItemMatching, SourceIdThenIdThenFileAndPage) {
  PreparationRow row = preparation_row("file:4", "file");
  row.thumbnail_path = "/in/a.pdf";
  row.page_index = 2;
  struct Case {
    std::string source_id, id, image_path;
    std::int32_t page;
    bool match;
  };
  // An id matches when it is equal or continues with "#", so "file:4#2" belongs to file:4 while
  // "file:40" and "file:4x" do not. Failing both ids, path and page must agree together: page 2 of
  // the same file matches, page 1 does not.
  for (const Case& c : std::initializer_list<Case>{
           {"file:4", "x", "", 0, true},
           {"file:4#2", "x", "", 0, true},
           {"file:40", "x", "", 0, false},
           {"", "file:4#copy", "", 0, true},
           {"other", "file:4", "", 0, true},
           {"other", "x", "/in/a.pdf", 2, true},
           {"other", "x", "/in/a.pdf", 1, false},
           {"file:4x", "file:4x", "/in/b.pdf", 2, false},
       }) {
    qtui::PreviewSheetItem item;
    item.source_id = c.source_id;
    item.id = c.id;
    item.image_path = c.image_path;
    item.page_index = c.page;
    EXPECT_EQ(preview_item_matches_row(item, row), c.match) << c.source_id << " " << c.id << " " << c.image_path;
  }
  // With the path empty on both sides the item must not match, or items without a file would
  // attach to unrelated rows.
  row.thumbnail_path.clear();
  qtui::PreviewSheetItem empty_path;
  EXPECT_FALSE(preview_item_matches_row(empty_path, row));
}

TEST_F(FilePreviewQueueTest, DetailPreviewsRunOncePerRowAndAStoredImageRebuildsOnce) {
  add_file(1);
  RuntimeFilePreviewMeta meta;
  meta.page = 0;
  EXPECT_FALSE(qtui::preview_image_is_valid(detail_preview_for_row(*service, row("file:1"), meta)));
  EXPECT_FALSE(qtui::preview_image_is_valid(detail_preview_for_row(*service, row("file:1"), meta)));
  // The second call finds the decode already requested, so it returns an empty image again without
  // starting another task.
  ASSERT_EQ(launcher.tasks.size(), 1u);
  ASSERT_TRUE(service->workspace().detail_decodes().requested("file:1"));
  EXPECT_EQ(service->workspace().detail_decodes().find("file:1")->source_path, in("f1.png"));

  mark_preview_stale(*service);
  apply_detail_preview_completions(*service);  // not finished yet
  launcher.run(0);
  apply_detail_preview_completions(*service);
  EXPECT_TRUE(preview_rebuilt(*service));
  EXPECT_TRUE(service->workspace().detail_decodes().empty());
  const qtui::PreviewImage image = detail_preview_for_row(*service, row("file:1"), meta);
  EXPECT_EQ(image.width, 1200);  // the detail preset reached the decode: a thumbnail is 1024 wide
  EXPECT_EQ(launcher.tasks.size(), 1u);

  // A failed decode is dropped and asked for again; a row that went drops its result.
  mark_preview_stale(*service);
  // Adding the row has already created f2.png, so the path can be switched back to a readable file
  // below.
  add_file(2).thumbnail_path = in("bad.png");
  (void)detail_preview_for_row(*service, row("file:2"), meta);
  launcher.run(1);
  apply_detail_preview_completions(*service);
  EXPECT_FALSE(preview_rebuilt(*service));
  EXPECT_TRUE(service->workspace().detail_decodes().empty());
  row("file:2").thumbnail_path = in("f2.png");
  (void)detail_preview_for_row(*service, row("file:2"), meta);
  EXPECT_EQ(launcher.tasks.size(), 3u);
  // The last row is file:2, whose decode is still waiting to run.
  service->preparation().erase_at(service->preparation().size() - 1);
  launcher.run(2);
  apply_detail_preview_completions(*service);
  // The one image left is that of file:1; the good decode for the removed row was not stored.
  EXPECT_EQ(service->workspace().images().detail().size(), 1u);
  EXPECT_FALSE(preview_rebuilt(*service));

  // Removing a row empties the cache whole, in the next poll.
  EXPECT_TRUE(remove_preparation_row(*service, "file:1", "manual remove", false));
  (void)build_main_window_snapshot(*service);
  EXPECT_TRUE(service->workspace().images().detail().empty());
}

TEST_F(FilePreviewQueueTest, DetailKeysNameRowSourcePageAndTheDecodeLimits) {
  const PreparationRow& file = add_file(1);
  RuntimeFilePreviewMeta meta;
  meta.page = 3;
  // meta.path is empty here, so the key takes the row's thumbnail_path. Once meta.path is set, it
  // replaces the row's path in both the path part and the source key.
  const std::string key = preview_cache_key(file, meta);
  const std::string f1 = in("f1.png");
  EXPECT_EQ(key, "file:1\n" + f1 + "\n3\n" + make_source_cache_key(f1) + "\n4096\n64000000\n16384");
  meta.path = "/in/other.pdf";
  EXPECT_EQ(preview_cache_key(file, meta),
            "file:1\n/in/other.pdf\n3\n" + make_source_cache_key("/in/other.pdf") + "\n4096\n64000000\n16384");
}

TEST(PreviewImageCacheLimit, TheOldestEntriesGoToMakeRoom) {
  // A 4 x 4 image takes 4 x 4 x 4 = 64 bytes, so the limit of 192 is reached exactly and nothing
  // is dropped yet.
  PreviewImageCache cache(3 * 64);  // three 4 x 4 images
  for (const char* key : {"a", "b", "c"}) cache.store(key, solid_preview_image(4, 4, 0xFF000000u));
  EXPECT_EQ(cache.pixel_bytes(), 192u);
  cache.store("a", solid_preview_image(4, 4, 0xFF111111u));  // replaced: now the newest
  // Storing "a" again moved it behind "b" and "c", so "b" is now the oldest and makes room for
  // "d".
  cache.store("d", solid_preview_image(4, 4, 0xFF222222u));
  EXPECT_EQ(cache.find("b"), nullptr);
  ASSERT_NE(cache.find("a"), nullptr);
  EXPECT_EQ(cache.find("a")->words()[0], 0xFF111111u);
  // 8 x 8 x 4 = 256 bytes exceed the limit of 192 even with the cache empty. All other entries go
  // and the image is still kept, so pixel_bytes may pass the limit for a single entry.
  cache.store("big", solid_preview_image(8, 8, 0xFF333333u));  // larger than the limit: alone
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.pixel_bytes(), 256u);
  cache.clear();
  EXPECT_TRUE(cache.empty());
  EXPECT_EQ(cache.pixel_bytes(), 0u);
}

TEST_F(FilePreviewQueueTest, RefreshingAllMetadataKeepsTheFirstIdentityAndSkipsWhatFails) {
  files(2);
  row("file:2").thumbnail_path = in("bad.png");
  // The pinned path differs from the file's real one, so a refresh that replaced the identity
  // would show.
  service->row_stores().edit_file_meta("file:1").identity.normalized_path = "/first";
  service->row_stores().edit_file_meta("file:1").identity_pinned = true;
  // The odd width marks the stored record, which must survive the failed probe of bad.png.
  service->row_stores().edit_file_meta("file:2").width_px = 7;
  // Without this override the refresh would write the probed size, "1.00 x 0.50 in", over the text
  // set below.
  service->row_stores().set_size_override("file:1", {2.0, 1.0});
  row("file:1").size_text = "kept";
  refresh_all_row_metadata(*service);
  const auto& first = service->row_stores().row_file_meta().at("file:1");
  EXPECT_TRUE(first.valid);
  EXPECT_EQ(first.identity.normalized_path, "/first");
  EXPECT_TRUE(first.identity_pinned);
  EXPECT_EQ(row("file:1").size_text, "kept");  // an explicit size keeps its text
  EXPECT_EQ(service->row_stores().row_file_meta().at("file:2").width_px, 7u);  // an invalid probe changes nothing
}

}  // namespace
}  // namespace qor::test
