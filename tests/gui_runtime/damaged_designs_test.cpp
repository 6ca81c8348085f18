// Damaged designs are found before a RIP meets them. In a list far longer
// than the one that gets its thumbnails at once, the rows the window shows
// are decoded as they come into view; a PNG cut short behind a readable
// header is flagged with its cause by the metadata probe, takes no slot in
// its nest's layout, and the nest's RIP prints the others, names it and
// leaves it in the list. A RIP handed one anyway names it before any sheet
// is written. Real files, the real decoder and prober.

#include "gui/runtime/rip_jobs/rip_jobs.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/workspace/import_operations.h"
#include "gui/runtime/workspace/preparation_list.h"
#include "gui/runtime/workspace/previews/workspace_previews.h"
#include "gui/runtime/workspace/row_stores.h"
#include "rip_jobs_fixture.h"

#include "gui/runtime/rip_jobs/rip_job_operations.h"
#include "gui/runtime/rip_jobs/rip_worker.h"
#include "gui/runtime/workspace/nest_operations.h"
#include "gui/runtime/workspace/previews/preview_operations.h"
#include "gui/runtime/workspace/row_operations.h"
#include "support/manual_preview_launcher.h"
#include "support/png_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <fstream>
#include <string>
#include <vector>

namespace qor::test {
namespace {

namespace fs = std::filesystem;

// A 60 x 40 design at 300 dpi; `cut` bytes are taken from its end.
std::string write_cut_design(const fs::path& dir, const std::string& name, std::uint64_t cut = 0) {
  PngFixture png;
  png.width = 60;
  png.height = 40;
  png.color = PngColor::rgba;
  png.data = noise_rgba(png.width, png.height, 5);
  png.phys = PngPhys{11811, 11811, 1};
  const std::string path = (dir / name).string();
  write_png_fixture(path, png);
  if (cut != 0) truncate_file(path, fs::file_size(path) - cut);
  return path;
}

class DamagedDesignsTest : public RipJobsTest {
 protected:
  void SetUp() override {
    RipJobsTest::SetUp();
    service = std::make_unique<RuntimeUnderTest>();
    service->workspace().set_task_launcher(launcher.launcher());
  }
  void TearDown() override {
    service.reset();
    RipJobsTest::TearDown();
  }
  // Runs preview tasks and applies them until none is left.
  void settle() {
    const auto& previews = service->workspace();
    for (int round = 0; round < 1000 && !(previews.file_previews().idle()); ++round) {
      launcher.run_all();
      apply_file_preview_completions(*service);
    }
    ASSERT_TRUE(service->workspace().file_previews().idle());
  }
  qtui::PreparationRow& row(const std::string& id) { return *service->preparation().edit(id); }
  // The restart: the session is written as the service goes and read by the
  // next, whose preview tasks are run until none is left.
  void restart() {
    service.reset();
    service = std::make_unique<RuntimeUnderTest>();
    service->workspace().set_task_launcher(launcher.launcher());
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    const auto busy = [this] {
      return !(service->workspace().file_previews().idle());
    };
    // Tasks started while the service was built run on their own threads.
    while (busy() && std::chrono::steady_clock::now() < give_up) {
      launcher.run_all();
      apply_file_preview_completions(*service);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(busy());
  }

  ManualPreviewLauncher launcher;
  std::unique_ptr<RuntimeUnderTest> service;
};

TEST_F(DamagedDesignsTest, ADamagedCardIsKnownBeforeItsThumbnailAndItsNestPrintsWithoutIt) {
  std::vector<rt::ImportSpec> specs;
  for (int i = 0; i < 40; ++i) specs.push_back({write_cut_design(out_, "art_" + std::to_string(i) + ".png"), 0, 1, ""});
  // Only the end chunk and a little of the image data are gone: the header reads.
  specs[12] = {write_cut_design(out_, "cut.png", 30), 0, 1, ""};
  const std::vector<std::string> ids = import_file_specs(*service, specs);
  settle();
  const std::string cut_id = ids[12];
  // The header reads, but the probe checks the data to its end: the damage
  // is known before any thumbnail is decoded.
  EXPECT_TRUE(row(cut_id).warning);
  EXPECT_EQ(row(cut_id).detail_text, "the file ends early");
  EXPECT_FALSE(qtui::preview_image_is_valid(row(ids[30]).thumbnail)) << "a list of 40 decodes nothing up front";

  // The window shows rows 10 to 19.
  const std::vector<std::string> in_view(ids.begin() + 10, ids.begin() + 20);
  request_row_thumbnails(*service, in_view);
  settle();
  for (const auto& id : in_view) {
    if (id == cut_id) continue;
    EXPECT_TRUE(qtui::preview_image_is_valid(row(id).thumbnail)) << id;
  }
  EXPECT_FALSE(qtui::preview_image_is_valid(row(ids[30]).thumbnail)) << "a row out of view is not decoded";
  EXPECT_TRUE(row(cut_id).warning);
  EXPECT_EQ(row(cut_id).detail_text, "the file ends early");
  // Reported again, the refused file is not decoded again.
  request_row_thumbnails(*service, in_view);
  EXPECT_TRUE(service->workspace().file_previews().idle());

  const std::vector<std::string> moved =
      move_files_to_nest(*service, std::vector<std::string>(ids.begin() + 10, ids.begin() + 14), "Gang", true, false);
  ASSERT_EQ(moved.size(), 4u);
  const std::string nest_id = row(moved[0]).parent_id;
  const auto request = make_row_nest_build_request(*service, row(nest_id), false, 8);
  ASSERT_EQ(request.request.sources.size(), 3u) << "the damaged file takes no slot";
  for (const auto& source : request.request.sources) EXPECT_NE(source.path, specs[12].path);

  // The nest prints what its card counts; the damaged file is named and
  // stays in the list as a card of its own.
  ASSERT_EQ(start_rip_for_selection(*service, {nest_id}, {}).status, 0) << service->runtime_state().status_text();
  ASSERT_TRUE(service->rip_jobs().wait_for_guard(std::chrono::steady_clock::now() + std::chrono::seconds(30)));
  collect_pre_rip_guard_completion(*service);
  ASSERT_TRUE(run_until_idle(*service));
  EXPECT_EQ(script->started_count(), 1);
  const std::string status = service->runtime_state().status_text();
  EXPECT_NE(status.find("; 1 design(s) left out: cut.png (the file ends early)."), std::string::npos) << status;
  EXPECT_EQ(find_preparation_row(*service, nest_id), nullptr);
  const qtui::PreparationRow* kept = find_preparation_row(*service, cut_id);
  ASSERT_NE(kept, nullptr) << "the damaged file left the list with its nest";
  EXPECT_EQ(kept->kind, "file");
  EXPECT_TRUE(kept->warning);
  EXPECT_EQ(kept->detail_text, "the file ends early");
  for (const std::string& id : moved) {
    if (id.ends_with(cut_id)) continue;
    EXPECT_EQ(find_preparation_row(*service, id), nullptr) << id;
  }
}

// A folder added as a nest, with one PNG cut short behind a readable
// header: the damaged file has no place in the nest's first layout, nor
// once thumbnails are decoded, nor after a restart.
TEST_F(DamagedDesignsTest, AFolderNestLeavesItsDamagedFileOutFromTheFirstLayoutOn) {
  const fs::path folder = fs::path(out_) / "clip art";
  fs::create_directories(folder);
  std::vector<std::string> images;
  for (int i = 0; i < 4; ++i) images.push_back(write_cut_design(folder, "art_" + std::to_string(i) + ".png"));
  const std::string cut = write_cut_design(folder, "cut.png", 30);
  images.push_back(cut);
  import_folder(*service, folder.string(), images);
  settle();
  std::string nest_id;
  for (const auto& r : service->preparation().rows()) {
    if (r.kind == "nest") nest_id = r.id;
  }
  ASSERT_FALSE(nest_id.empty());
  const auto expect_left_out = [&](const char* when) {
    SCOPED_TRACE(when);
    const qtui::PreparationRow* nest = find_preparation_row(*service, nest_id);
    ASSERT_NE(nest, nullptr);
    const auto request = make_row_nest_build_request(*service, *nest, false, 8);
    EXPECT_EQ(request.request.sources.size(), 4u);
    for (const auto& source : request.request.sources) EXPECT_NE(source.path, cut);
    EXPECT_EQ(nest->copies_text.substr(0, 20), "4 files (1 left out)");
  };
  expect_left_out("first layout");
  std::vector<std::string> all;
  for (const auto& r : service->preparation().rows()) all.push_back(r.id);
  request_row_thumbnails(*service, all);
  settle();
  expect_left_out("thumbnails decoded");

  restart();
  expect_left_out("restart");
}

// A damaged file reads in the operator's words on its card, and the import
// logs one line per damaged file naming the file and the cause.
TEST_F(DamagedDesignsTest, DamagedFilesAreSaidPlainlyAndLoggedOnceEach) {
  const std::string good = write_cut_design(out_, "good.png");
  const std::string cut = write_cut_design(out_, "cut.png", 30);
  const std::string empty = (fs::path(out_) / "empty.png").string();
  std::ofstream(empty, std::ios::binary).close();
  const std::string text = (fs::path(out_) / "notes.png").string();
  std::ofstream(text, std::ios::binary) << "hello, not a png\n";
  const std::vector<std::string> ids =
      import_file_specs(*service, {{good, 0, 1, ""}, {cut, 0, 1, ""}, {empty, 0, 1, ""}, {text, 0, 1, ""}});
  ASSERT_EQ(ids.size(), 4u);
  settle();
  request_row_thumbnails(*service, ids);
  settle();
  const std::vector<std::string> messages = service->runtime_state().messages();
  const struct {
    std::size_t index;
    const std::string& path;
    const char* cause;
  } cases[] = {{1, cut, "the file ends early"}, {2, empty, "empty file"}, {3, text, "not a PNG file"}};
  EXPECT_FALSE(row(ids[0]).warning);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_TRUE(row(ids[c.index]).warning);
    EXPECT_EQ(row(ids[c.index]).detail_text, c.cause);
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "[WARN] Damaged file " + c.path + ": " + c.cause), 1);
  }
  EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                          [](const std::string& m) { return m.starts_with("[WARN] Damaged file "); }),
            3);
}

// After a restart the nest is laid out as before: its damaged member is
// found again and takes no slot, and the count of files left out holds.
TEST_F(DamagedDesignsTest, ARestartedNestLeavesItsDamagedFileOutAsBefore) {
  std::vector<rt::ImportSpec> specs;
  for (int i = 0; i < 4; ++i) specs.push_back({write_cut_design(out_, "art_" + std::to_string(i) + ".png"), 0, 1, ""});
  const std::string empty = (fs::path(out_) / "empty.png").string();
  std::ofstream(empty, std::ios::binary).close();
  specs.push_back({empty, 0, 1, ""});
  const std::vector<std::string> ids = import_file_specs(*service, specs);
  settle();
  const std::vector<std::string> moved = move_files_to_nest(*service, ids, "Gang", true, false);
  ASSERT_EQ(moved.size(), 5u);
  const std::string nest_id = row(moved[0]).parent_id;
  settle();
  const auto before = make_row_nest_build_request(*service, row(nest_id), false, 8);
  ASSERT_EQ(before.request.sources.size(), 4u) << "the damaged file takes no slot";
  const std::string counted = row(nest_id).copies_text;

  restart();
  const qtui::PreparationRow* restored = find_preparation_row(*service, nest_id);
  ASSERT_NE(restored, nullptr);
  const auto after = make_row_nest_build_request(*service, *restored, false, 8);
  EXPECT_EQ(after.request.sources.size(), 4u) << "the damaged file took a slot after the restart";
  for (const auto& source : after.request.sources) EXPECT_NE(source.path, empty);
  EXPECT_EQ(restored->copies_text, counted);
  EXPECT_EQ(counted, "4 files (1 left out)");
}

TEST_F(DamagedDesignsTest, ARowInViewBeforeItsMetadataGetsItsThumbnailWhenTheMetadataArrives) {
  std::vector<rt::ImportSpec> specs;
  for (int i = 0; i < 30; ++i) specs.push_back({write_cut_design(out_, "d_" + std::to_string(i) + ".png"), 0, 1, ""});
  const std::vector<std::string> ids = import_file_specs(*service, specs);
  request_row_thumbnails(*service, {ids[27], ids[28]});
  settle();
  EXPECT_TRUE(qtui::preview_image_is_valid(row(ids[27]).thumbnail));
  EXPECT_TRUE(qtui::preview_image_is_valid(row(ids[28]).thumbnail));
  EXPECT_FALSE(qtui::preview_image_is_valid(row(ids[5]).thumbnail));
}

TEST_F(DamagedDesignsTest, ARipNamesEveryDamagedDesignBeforeWritingAnySheet) {
  script->gate_open = true;
  const std::string good = write_cut_design(out_, "good.png");
  const std::string cut = write_cut_design(out_, "half.png", 900);
  const std::string flipped = write_cut_design(out_, "flipped.png");
  {
    // One bit of the image data, well inside its chunk.
    std::fstream f(flipped, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(200);
    const char byte = static_cast<char>(f.get());
    f.seekp(200);
    f.put(static_cast<char>(byte ^ 0x04));
  }
  auto request = sheet_request(*service, "nest:1", "Gang", base("gang"), 2);
  for (auto& sheet : request.sheets) {
    for (const std::string& path : {good, cut, flipped, cut}) {
      NestingPlacement placement;
      placement.source_path = path;
      sheet.placements.push_back(placement);
    }
  }
  const auto done = rt::run_runtime_rip_worker(request, std::make_shared<std::atomic<bool>>(false),
                                               std::make_shared<std::atomic<int>>(0), std::make_shared<std::mutex>(),
                                               std::make_shared<std::string>());
  EXPECT_FALSE(done.ok);
  EXPECT_EQ(done.error,
            "half.png: damaged PNG: the data ends early; flipped.png: damaged PNG: a checksum does not match");
  EXPECT_EQ(script->started_count(), 0) << "no sheet may be started";
  for (const auto& path : rt::planned_rip_outputs(request)) EXPECT_FALSE(fs::exists(path)) << path;

  // Sound designs go to the runner as before.
  for (auto& sheet : request.sheets) sheet.placements.resize(1);
  const auto sound = rt::run_runtime_rip_worker(request, std::make_shared<std::atomic<bool>>(false),
                                                std::make_shared<std::atomic<int>>(0), std::make_shared<std::mutex>(),
                                                std::make_shared<std::string>());
  EXPECT_TRUE(sound.ok) << sound.error;
  EXPECT_EQ(script->started_count(), 1);
}

// A damaged card in a list too long for thumbnails up front is named where
// the operator looks when it is ripped, writes nothing, and a sound card
// beside it in the same RIP still prints.
TEST_F(DamagedDesignsTest, ADamagedCardIsNamedWhereTheOperatorLooksAndTheOthersPrint) {
  std::vector<rt::ImportSpec> specs;
  for (int i = 0; i < 30; ++i) specs.push_back({write_cut_design(out_, "g_" + std::to_string(i) + ".png"), 0, 1, ""});
  specs[1] = {write_cut_design(out_, "half.png", 900), 0, 1, ""};
  const std::vector<std::string> ids = import_file_specs(*service, specs);
  settle();
  const std::string refused = "Could not read selected source metadata: half.png (the file ends early).";
  const auto refusals = [&] {
    const std::vector<std::string> log = service->runtime_state().messages();
    return std::count(log.begin(), log.end(), "[WARN] " + refused);
  };
  EXPECT_EQ(start_rip_for_selection(*service, {ids[1]}, {}).status, 3);
  EXPECT_EQ(service->runtime_state().status_text(), refused);
  // The window's status line says it too, in the operator's words.
  EXPECT_EQ(service->snapshot().rip_problem, "Some selected designs cannot be read: half.png (the file ends early).");
  EXPECT_EQ(refusals(), 1);

  ASSERT_EQ(start_rip_for_selection(*service, {ids[1], ids[0]}, {}).status, 0);
  ASSERT_TRUE(service->rip_jobs().wait_for_guard(std::chrono::steady_clock::now() + std::chrono::seconds(30)));
  collect_pre_rip_guard_completion(*service);
  ASSERT_TRUE(run_until_idle(*service));
  EXPECT_EQ(script->started, 1) << "the sound card did not print";
  EXPECT_EQ(refusals(), 2);
}

}  // namespace
}  // namespace qor::test
