// What names a processed preview: the effect signature, the processing-input
// text, the disk cache file and the start-up prune of the cache folder.

#include "gui/runtime/workspace/preparation_list.h"
#include "gui/runtime/workspace/previews/preview_cache_keys.h"
#include "gui/runtime/workspace/previews/workspace_previews.h"
#include "gui/runtime/workspace/row_stores.h"
#include "runtime_service_fixture.h"

#include "gui/runtime/workspace/preview_effect_operations.h"
#include "gui/runtime/workspace/previews/processed_preview_operations.h"
#include "gui/runtime/workspace/previews/processed_previews.h"
#include "gui/runtime/workspace/row_operations.h"
#include "support/preview_fixtures.h"
#include "support/text_file.h"

#include <regex>

namespace qor::test {
namespace {

namespace fs = std::filesystem;
using gui::runtime::RowEffect;
using gui::runtime::RuntimeFilePreviewMeta;

// One row whose file exists but holds plain text, so nothing here can depend on the picture being
// decoded. Names are built from paths, file facts, metadata and settings.
class ProcessedKeysTest : public RuntimeServiceTest {
 protected:
  void SetUp() override {
    RuntimeServiceTest::SetUp();
    cache_home_ = make_temp_dir("processed_cache");
    env_.set("ZELVO_CACHE_HOME", cache_home_.string());
    install();
    service = std::make_unique<RuntimeUnderTest>();
    source_ = cache_home_ / "art.png";
    write_text(source_, "not really a png");
    service->preparation().push(preparation_row("file:1", "file"));
    service->preparation().edit_at(service->preparation().size() - 1).thumbnail_path = "/in/thumb.png";
    meta.valid = true;
    meta.path = source_.string();
    meta.page = 1;
    meta.width_px = 640;
    meta.height_px = 480;
    meta.active_crop = {1, 2, 3, 4};
    service->row_stores().edit_file_meta("file:1") = meta;
  }
  void TearDown() override {
    service.reset();
    RuntimeServiceTest::TearDown();
  }
  const qtui::PreparationRow& row() { return *find_preparation_row(*service, "file:1"); }
  std::uint64_t signature(bool hints = false) { return find_processed_preview_cache(*service, "file:1", hints); }
  std::string plain_lines() {
    // The text for a row without AI upscale, one item a line: a fixed word, the path, the page,
    // the file's cache key, the pixel size and the active crop. The fixture's metadata makes the
    // last two 640x480 and 1,2,3,4.
    return "original\n" + source_.string() + "\n1\n" + gui::runtime::make_source_cache_key(source_.string()) +
           "\n640x480\n1,2,3,4\n";
  }

  std::unique_ptr<RuntimeUnderTest> service;
  RuntimeFilePreviewMeta meta;
  fs::path cache_home_;
  fs::path source_;
};

TEST_F(ProcessedKeysTest, TheSignatureFollowsWhatChangesThePictureAndNothingFiner) {
  // This is a reference into the row's own settings, so each assignment below takes effect at the
  // next signature() call.
  auto& state = row_preview_effect_settings_mut(*service, "file:1");
  const std::uint64_t plain = signature();

  // Thousandths are the finest step a setting enters with.
  state.image_processing.halftone_cell_px = 12.0001f;
  state.image_processing.knockout_tolerance_pct = 9.0004f;
  // 12.0001 and 12.0003 both enter as 12.000, and 9.0004 and 9.0001 as 9.000, so the second pair
  // must give this same signature.
  const std::uint64_t fine = signature();
  state.image_processing.halftone_cell_px = 12.0003f;
  state.image_processing.knockout_tolerance_pct = 9.0001f;
  EXPECT_EQ(signature(), fine);
  EXPECT_NE(fine, plain);

  // Each change below makes a new signature.
  std::set<std::uint64_t> seen{fine};
  // The changes pile up and are not undone, so each signature is compared with all earlier ones,
  // not just with the last.
  const auto changed = [&](const char* what) {
    EXPECT_TRUE(seen.insert(signature()).second) << what;
  };
  service->row_stores().set_effect(RowEffect::halftone, "file:1", true);
  changed("the row joins the halftone set");
  state.halftone_enabled = true;
  changed("its halftone flag");
  state.background_removal.ai_model_path = "m.onnx";
  changed("the model text");
  state.background_removal.edge_choke_px = 3;
  changed("the edge choke");
  service->workspace().single_row().show("file:1");
  changed("the single-file preview");
  service->workspace().ai_upscales().begin("file:1", "");
  changed("an AI-upscale state");

  // Hints count only when asked for.
  const std::uint64_t without = signature(false);
  const std::uint64_t with = signature(true);
  state.background_removal.hint_mask_width = 2;
  state.background_removal.hint_mask_height = 1;
  // Two bytes for a mask of 2 x 1. Only the call that asks for hints may notice the new mask.
  state.background_removal.hint_mask = {1, 0};
  EXPECT_EQ(signature(false), without);
  EXPECT_NE(signature(true), with);
  const std::uint64_t one_mask = signature(true);
  state.background_removal.hint_mask = {2, 0};
  EXPECT_NE(signature(true), one_mask);
  state.hint_revision = 9;
  EXPECT_NE(signature(true), one_mask);
}

TEST_F(ProcessedKeysTest, TheStateTextNamesThePlainSourceOrTheAiUpscaleState) {
  EXPECT_EQ(processed_preview_state_text(*service, row(), meta), plain_lines());
  // An empty metadata path falls back to the row's source path.
  RuntimeFilePreviewMeta pathless = meta;
  pathless.path.clear();
  // 23 characters: 9 for the first line with its break, 13 for the path and 1 for the break after
  // it.
  EXPECT_EQ(processed_preview_state_text(*service, row(), pathless).substr(0, 23), "original\n/in/thumb.png\n");

  // Enabled but busy: the AI lines, then the plain ones.
  const std::string up = (cache_home_ / "up.png").string();
  auto& ai = service->workspace().ai_upscales();
  ai.clear_states();
  // Each begin raises the row's generation by one, hence generation:3 in the text.
  for (int run = 0; run < 3; ++run) ai.begin("file:1", up);
  const std::string ai_lines = "ai\ngeneration:3\noutput:" + up + "\nloading:1\n";
  // While a run is loading, its output cannot replace the source, so the text holds both: the
  // state of the run first, then the same lines a plain row has.
  EXPECT_EQ(processed_preview_state_text(*service, row(), meta),
            ai_lines + "valid:0\nfallback-source\n" + plain_lines());

  // Finished, with an image: the output file replaces the source.
  gui::runtime::RuntimeAiUpscaleCompletion done;
  // This is the generation of the third begin, the run that is current. The non-null return below
  // tells that the result was taken.
  done.generation = 3;
  done.ok = true;
  done.output_path = up;
  done.image = solid_preview_image(8, 6, 0xFF000000u);
  ASSERT_NE(ai.finish("file:1", std::move(done), ""), nullptr);
  // The output file has not been written yet, so "missing" takes the place of the facts read from
  // it. 8x6 is the size of the finished image.
  EXPECT_EQ(processed_preview_state_text(*service, row(), meta),
            "ai\ngeneration:3\noutput:" + up + "\nloading:0\nvalid:1\nready-source\nmissing\n8x6\n");
  write_text(up, "12345");
  const std::string text = processed_preview_state_text(*service, row(), meta);
  // 5 is the length of the text just written, and the number after it is left open. The extended
  // grammar matters: there a dot also matches a line break, so .* can run over the lines before.
  EXPECT_TRUE(std::regex_match(text, std::regex(".*ready-source\n5\n[0-9]+\n8x6\n", std::regex::extended)))
      << text;

  // A state that is off counts only while the row is in the AI-upscale set.
  ai.turn_off("file:1");
  EXPECT_EQ(processed_preview_state_text(*service, row(), meta), plain_lines());
  service->row_stores().set_effect(RowEffect::ai_upscale, "file:1", true);
  EXPECT_EQ(processed_preview_state_text(*service, row(), meta).substr(0, 3), "ai\n");
}

TEST_F(ProcessedKeysTest, TheDiskFileIsNamedByTheEffectsOfARowThatHasThem) {
  EXPECT_EQ(processed_preview_cache_file(*service, "file:1", meta, false), "");
  service->row_stores().set_effect(RowEffect::halftone, "file:1", true);
  const std::string file = processed_preview_cache_file(*service, "file:1", meta, false);
  const fs::path folder = cache_home_ / "ZELVO" / "processed_preview_cache" / "runtime";
  EXPECT_EQ(fs::path(file).parent_path(), folder);
  EXPECT_TRUE(std::regex_match(fs::path(file).filename().string(),
                               std::regex("runtime_effect_preview_[0-9a-f]{16}\\.png")))
      << file;
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(gui::runtime::processed_preview_cache_dir(false), folder);

  // Another effect, another file; the same again, the same file.
  service->row_stores().set_effect(RowEffect::knockout, "file:1", true);
  const std::string both = processed_preview_cache_file(*service, "file:1", meta, false);
  EXPECT_NE(both, file);
  EXPECT_EQ(processed_preview_cache_file(*service, "file:1", meta, false), both);

  // No file to read, metadata that is not printable, or no such row: none.
  RuntimeFilePreviewMeta missing = meta;
  missing.path = (cache_home_ / "gone.png").string();
  EXPECT_EQ(processed_preview_cache_file(*service, "file:1", missing, false), "");
  service->row_stores().edit_file_meta("file:1").has_extra_channels = true;
  // The meta passed in is unchanged; only the row's stored metadata has extra channels. The answer
  // therefore depends on the store as well as on the argument.
  EXPECT_EQ(processed_preview_cache_file(*service, "file:1", meta, false), "");
  EXPECT_EQ(processed_preview_cache_file(*service, "file:9", meta, false), "");
}

class PruneTest : public ::testing::Test {
 protected:
  // A subfolder and not the temporary folder itself, so that a link can be put beside it.
  fs::path folder = make_temp_dir("prune") / "runtime";
  void SetUp() override { fs::create_directories(folder); }
  // A file written `age` seconds before a fixed point in time.
  void file(const std::string& name, int age) {
    write_text(folder / name, "x");
    // A larger age means an older file. Counting from a fixed point instead of the clock keeps the
    // order exact however long the writing takes.
    fs::last_write_time(folder / name, fs::file_time_type(std::chrono::hours(500000)) - std::chrono::seconds(age));
  }
};

TEST_F(PruneTest, TheOldestPngsGoUntilTheKeepCountRemains) {
  // p0 is the newest and p599 the oldest, one second apart each. Keeping 512 of 600 takes away the
  // 88 from p512 to p599.
  for (int i = 0; i < 600; ++i) file("p" + std::to_string(i) + ".png", i);
  // This file and the next are older than all the numbered ones, so they would be the first to go
  // if they counted. They stay: only names with a lower-case .png ending are considered.
  file("notes.txt", 10000);
  file("upper.PNG", 10000);
  // A folder may have a name ending in .png too; it is neither removed nor entered.
  fs::create_directories(folder / "sub.png");
  write_text(folder / "sub.png" / "inner.png", "x");

  gui::runtime::prune_processed_preview_cache(folder, 512);
  for (int i = 0; i < 600; ++i) {
    EXPECT_EQ(fs::exists(folder / ("p" + std::to_string(i) + ".png")), i < 512) << i;
  }
  EXPECT_TRUE(fs::exists(folder / "notes.txt"));
  EXPECT_TRUE(fs::exists(folder / "upper.PNG"));
  EXPECT_TRUE(fs::exists(folder / "sub.png" / "inner.png"));
}

TEST_F(PruneTest, AFileWithoutATimeGoesFirstAndALinkedFolderIsLeftAlone) {
  file("new.png", 0);
  file("old.png", 100);
  file("unknown.png", 0);
  // The third argument supplies the write times. On disk unknown.png is as new as new.png, so only
  // the absent time can put it first in line. With 3 files and 2 to keep, exactly one goes.
  gui::runtime::prune_processed_preview_cache(folder, 2, [](const fs::path& p) -> std::optional<fs::file_time_type> {
    if (p.filename() == "unknown.png") return std::nullopt;
    return gui::runtime::cache_file_write_time(p);
  });
  EXPECT_FALSE(fs::exists(folder / "unknown.png"));
  EXPECT_TRUE(fs::exists(folder / "new.png"));
  EXPECT_TRUE(fs::exists(folder / "old.png"));

  const fs::path link = folder.parent_path() / "linked";
  fs::create_directory_symlink(folder, link);
  // Keeping 0 would empty the folder if the link were followed.
  gui::runtime::prune_processed_preview_cache(link, 0);
  EXPECT_TRUE(fs::exists(folder / "old.png"));
  gui::runtime::prune_processed_preview_cache(folder / "missing", 0);
  gui::runtime::prune_processed_preview_cache(folder / "new.png", 0);
  EXPECT_TRUE(fs::exists(folder / "new.png"));
}

TEST_F(ProcessedKeysTest, TheStartUpPruneWorksOnTheCacheFolder) {
  const fs::path folder = gui::runtime::processed_preview_cache_dir(true);
  for (int i = 0; i < 3; ++i) write_text(folder / ("f" + std::to_string(i) + ".png"), "x");
  // This form takes no folder and finds it through the cache home set in the fixture. Three files
  // with 1 to keep leave one. The count below takes in everything in the folder, not just these
  // names.
  gui::runtime::prune_processed_preview_cache(1);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace qor::test
