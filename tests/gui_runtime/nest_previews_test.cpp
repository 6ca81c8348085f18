// The preview sheets of the focused row: nest and file-copy previews from a
// nest build, the background nesting result, the single-file sheet with its
// signature, crop and labels, and the cached preview lookup.

#include "gui/runtime/runtime_hooks.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/settings_in_force.h"
#include "gui/runtime/workspace/preparation_list.h"
#include "gui/runtime/workspace/previews/workspace_previews.h"
#include "gui/runtime/workspace/row_stores.h"
#include "runtime_service_fixture.h"

#include "core/fnv1a.h"
#include "gui/runtime/workspace/previews/nesting_preview_operations.h"
#include "gui/runtime/workspace/previews/preview_operations.h"
#include "gui/runtime/workspace/previews/processed_preview_operations.h"
#include "gui/runtime/workspace/row_operations.h"
#include "nesting/sheet_annotations.h"

namespace qor::test {
namespace {
using gui::runtime::RowEffect;
using qtui::PreparationRow;
using qtui::PreviewImage;
using qtui::PreviewSheet;

PreviewImage image(std::int32_t w, std::int32_t h, std::uint32_t fill) {
  PreviewImage i;
  i.width = w;
  i.height = h;
  i.stride = 4 * w;
  i.pixels.assign(static_cast<std::size_t>(w) * h, fill);
  return i;
}

PreviewSheet sheet(std::string id, std::vector<std::string> items, std::string anchor = {}) {
  PreviewSheet s;
  s.id = s.title = std::move(id);
  s.source_anchor_key = std::move(anchor);
  for (auto& item : items) {
    qtui::PreviewSheetItem i;
    i.id = std::move(item);
    s.items.push_back(std::move(i));
  }
  return s;
}

// Every nest build answers `build`; the row and sheet limit of each are kept.
struct PreviewBuilds {
  gui::runtime::NestBuildHook hook() {
    return [this](const gui::runtime::RowNestBuildRequest& request, NestBuildResult& result) {
      requested.emplace_back(request.row_id, request.request.max_preview_sheets);
      result = build;
    };
  }

  NestBuildResult build;
  std::vector<std::pair<std::string, std::uint64_t>> requested;
};

class NestPreviewTest : public RuntimeServiceTest {
 protected:
  void SetUp() override {
    RuntimeServiceTest::SetUp();
    service = std::make_unique<RuntimeUnderTest>();
    service->hooks().nest_build_hook = builds.hook();
    service->preparation().assign({
        preparation_row("nest:1", "nest", {}, "Team"),
        preparation_row("nestfile:1:file:2", "nest_file", "nest:1"),
        preparation_row("nestfile:1:file:3", "nest_file", "nest:1"),
        preparation_row("file:4", "file")
    });
    service->preparation().edit_at(0).copies_text = "2 files";
  }
  void TearDown() override {
    service.reset();
    RuntimeServiceTest::TearDown();
  }
  PreparationRow& nest() { return *service->preparation().edit("nest:1"); }

  PreviewBuilds builds;
  std::unique_ptr<RuntimeUnderTest> service;
};

TEST_F(NestPreviewTest, AFailedBuildKeepsTheSheetsAndSaysWhy) {
  service->workspace().show_sheets({sheet("old", {"a"})});
  struct Case {
    bool nest;
    std::string message;
    std::string expected;
  };
  for (const auto& c : std::vector<Case>{{true, "No nestable source files are available.",
                                          "No nestable source files are available."},
                                         {true, "", "Could not build nest preview."},
                                         {false, "", "Could not build file copy preview."}}) {
    builds.build.ok = false;
    builds.build.message = c.message;
    builds.build.preview_sheets = {sheet("new", {"b"})};  // a failure's sheets are not shown
    if (c.nest) {
      build_nest_preview(*service, nest());
    } else {
      build_file_copy_preview(*service, *find_preparation_row(*service, "file:4"));
    }
    EXPECT_EQ(service->workspace().title(), c.expected);
    ASSERT_EQ(service->workspace().sheets().size(), 1u);
    EXPECT_EQ(service->workspace().sheets()[0].id, "old");
  }
  // A success without sheets is a failure too.
  builds.build.ok = true;
  builds.build.preview_sheets.clear();
  build_nest_preview(*service, nest());
  EXPECT_EQ(service->workspace().title(), "Could not build nest preview.");
  EXPECT_EQ(builds.requested.front(), (std::pair<std::string, std::uint64_t>{"nest:1", 8}));
}

TEST_F(NestPreviewTest, ASuccessfulBuildAnchorsItsSheetsAndCountsTheNestFiles) {
  builds.build.ok = true;
  builds.build.preview_sheets = {sheet("s1", {"item-a", "item-b"}), sheet("s2", {"item-c"}, "kept"),
                                     sheet("s3", {})};
  builds.build.layout.sheets.resize(1);
  builds.build.layout.sheets[0].used_length = 10.0f;
  build_nest_preview(*service, nest());
  ASSERT_EQ(service->workspace().sheets().size(), 3u);
  EXPECT_EQ(service->workspace().sheets()[0].source_anchor_key, "item-a");
  EXPECT_TRUE(service->workspace().sheets()[0].source_anchor_mapping);
  EXPECT_EQ(service->workspace().sheets()[1].source_anchor_key, "kept");
  EXPECT_FALSE(service->workspace().sheets()[1].source_anchor_mapping);
  EXPECT_EQ(service->workspace().sheets()[2].source_anchor_key, "");
  EXPECT_EQ(nest().copies_text, "2 files | 23.00 x 10.00 in");  // the 23 in sheet by the used length

  // One file, no summary: the count alone. The file-copy preview leaves nest texts alone.
  service->preparation().erase_at(service->preparation().size() - 1);
  service->preparation().erase_at(2);
  builds.build.layout.sheets[0].used_length = 0.0f;
  build_nest_preview(*service, nest());
  EXPECT_EQ(nest().copies_text, "1 file");
  builds.build.layout.sheets[0].used_length = 10.0f;
  build_file_copy_preview(*service, service->preparation().rows()[1]);
  EXPECT_EQ(nest().copies_text, "1 file");
}

TEST_F(NestPreviewTest, BackgroundResultsReplaceOrEmptyTheSheetsAndRefreshTheSummary) {
  service->workspace().show_sheets({sheet("old", {"a"})});
  service->workspace().set_title("before");
  gui::runtime::NestingPreviewResult done;
  done.nest_id = "nest:1";
  done.nest_title = "Team";
  done.cancelled = true;
  done.result.ok = true;
  done.result.preview_sheets = {sheet("", {"x"})};
  done.result.layout.sheets.resize(1);
  done.result.layout.sheets[0].used_length = 10.0f;
  apply_nesting_preview_result(*service, done);
  EXPECT_EQ(service->workspace().sheets()[0].id, "old");
  EXPECT_EQ(service->workspace().title(), "before");

  done.cancelled = false;
  apply_nesting_preview_result(*service, done);
  ASSERT_EQ(service->workspace().sheets().size(), 1u);
  EXPECT_EQ(service->workspace().sheets()[0].source_anchor_key, "x");
  EXPECT_EQ(service->workspace().title(), "Team");  // the sheet has no title
  EXPECT_EQ(nest().copies_text, "2 files | 23.00 x 10.00 in");
  EXPECT_EQ(service->snapshot().preview_title, "Team");
  EXPECT_EQ(service->runtime_state().recorded_first_sheet_caption, "x");

  // Sheets but an empty layout: the copies text stays.
  nest().copies_text = "2 files";
  done.result.layout.sheets.clear();
  done.result.preview_sheets = {sheet("Sheet 1", {"x"})};
  apply_nesting_preview_result(*service, done);
  EXPECT_EQ(service->workspace().title(), "Sheet 1");
  EXPECT_EQ(nest().copies_text, "2 files");

  done.result.ok = false;
  apply_nesting_preview_result(*service, done);
  EXPECT_TRUE(service->workspace().sheets().empty());
  EXPECT_EQ(service->workspace().title(), "Team preview unavailable");
  done.result.message = "Nesting failed: too wide.";
  apply_nesting_preview_result(*service, done);
  EXPECT_EQ(service->workspace().title(), "Nesting failed: too wide.");
  EXPECT_EQ(service->snapshot().preview_title, "Nesting failed: too wide.");  // the title without sheets
  EXPECT_FALSE(service->runtime_state().recorded_has_preview_sheets);
}

TEST_F(NestPreviewTest, SingleFileSheetWithoutMetadata) {
  auto r = preparation_row("r1", "file", {}, "Logo");
  service->row_stores().set_size_override("r1", {2.0, 1.0});
  // A derived preview the row had, which goes with its metadata.
  service->row_stores().set_effect(RowEffect::ai_upscale, "r1", true);
  build_single_file_preview(*service, r);
  ASSERT_EQ(service->workspace().sheets().size(), 1u);
  const auto& s = service->workspace().sheets()[0];
  EXPECT_EQ(s.id, "r1:single");
  EXPECT_EQ(s.title, "Logo  2.00 x 1.00 in");
  const std::uint64_t plain =
      (find_processed_preview_cache(*service, "r1", false) ^ fnv1a_hash_seeded("r1")) * kFnv1a64Prime;
  EXPECT_EQ(s.content_signature, plain);
  EXPECT_FALSE(s.draw_item_frames);
  EXPECT_EQ(s.source_anchor_key, "r1");
  EXPECT_TRUE(s.source_anchor_mapping);
  ASSERT_EQ(s.items.size(), 1u);
  EXPECT_EQ(s.items[0].id, "r1");
  EXPECT_EQ(s.items[0].thumbnail_image.width, 0);
  // Without valid metadata the processed preview is off and the row's caches go.
  EXPECT_FALSE(service->workspace().single_row().shown());
  EXPECT_EQ(service->row_stores().ai_upscale_rows().count("r1"), 0u);

  // Appended, not replaced; another processed signature (other effect
  // settings: the effect sets themselves are emptied again) changes the sheet's.
  service->row_stores().edit_effect_settings("r1", [] { return gui::runtime::PreviewEffectState{}; })
      .image_processing.halftone_cell_px = 12.0f;
  build_single_file_preview(*service, r);
  ASSERT_EQ(service->workspace().sheets().size(), 2u);
  EXPECT_NE(service->workspace().sheets()[1].content_signature, plain);

  // No size: no sheet, no message.
  gui::runtime::RuntimeFilePreviewMeta flat;
  flat.valid = true;
  service->row_stores().edit_file_meta("r0") = flat;
  build_single_file_preview(*service, preparation_row("r0", "file"));
  EXPECT_EQ(service->workspace().sheets().size(), 2u);
  EXPECT_EQ(service->workspace().title(), "");
}

TEST_F(NestPreviewTest, SingleFileSheetWithMetadataImagesCropAndLabels) {
  auto r = preparation_row("r1", "file", {}, "Logo");
  r.subtitle = "/in/logo.png";
  gui::runtime::RuntimeFilePreviewMeta meta;
  meta.valid = true;
  meta.path = "/in/logo-probed.png";
  meta.page = 2;
  meta.page_count = 0;
  meta.width_in = 4.0f;
  meta.height_in = 2.0f;
  meta.width_px = 400;
  meta.height_px = 200;
  meta.active_crop = {10, 10, 101, 50};
  service->row_stores().edit_file_meta("r1") = meta;
  service->preparation().push(r);
  service->workspace().images().processed().store("other", image(1, 1, 1));
  service->settings().update_rip_settings([&](RipSettings& s) {
    s.sheet_annotations.sheet_label_enabled = true;
    s.sheet_annotations.sheet_label_placement = "top";
  });
  // The halftone preview of the row is finished; its detail preview too.
  service->row_stores().set_effect(RowEffect::halftone, "r1", true);
  service->workspace().single_row().show("r1");  // as the builder sets it before its lookups
  const PreviewImage processed = image(4, 2, 0xff00ff00);
  service->workspace().images().detail().store(preview_cache_key(r, meta), image(4, 2, 0xff0000ff));
  service->workspace().images().processed().store(processed_preview_cache_key(*service, r, meta, false), processed);

  build_single_file_preview(*service, r);
  EXPECT_EQ(service->workspace().single_row().id(), "r1");
  EXPECT_TRUE(service->workspace().single_row().shown());
  EXPECT_EQ(service->workspace().images().processed().size(), 2u);  // kept while the processed preview is on
  EXPECT_TRUE(service->workspace().detail_decodes().empty());  // the finished detail preview serves: no decode

  ASSERT_EQ(service->workspace().sheets().size(), 1u);
  const auto& s = service->workspace().sheets()[0];
  EXPECT_EQ(s.title, "Logo  4.00 x 2.00 in");
  const auto& item = s.items.at(0);
  EXPECT_EQ(item.image_path, "/in/logo-probed.png");
  EXPECT_EQ(item.page_index, 2);
  EXPECT_EQ(item.page_count, 1);
  EXPECT_EQ(item.thumbnail_image.pixels, processed.pixels);
  EXPECT_EQ(item.reserved_image_a.pixels, image(4, 2, 0xff0000ff).pixels);
  EXPECT_EQ(item.reserved_image_b.pixels, processed.pixels);
  EXPECT_EQ(item.thumbnail_width_px, 4);
  // 10..111 x 10..60 of 400 x 200 on 4 x 2: left and top down, right and bottom up.
  EXPECT_EQ((std::array{item.thumbnail_crop_x_px, item.thumbnail_crop_y_px, item.thumbnail_crop_w_px,
                        item.thumbnail_crop_h_px}),
            (std::array{0, 0, 2, 1}));
  // The same crop as fractions of the thumbnail, anchored on the row.
  EXPECT_EQ(s.source_anchor_key, "r1");
  EXPECT_EQ((std::array{s.source_crop_x_norm, s.source_crop_y_norm, s.source_crop_w_norm, s.source_crop_h_norm}),
            (std::array{0.0, 0.0, 0.5, 0.5}));
  // What a sheet without an image would get.
  const std::uint64_t plain =
      (find_processed_preview_cache(*service, "r1", false) ^ fnv1a_hash_seeded("r1")) * kFnv1a64Prime;
  EXPECT_EQ(s.content_signature,
            (plain ^ qtui::preview_image_signature(processed)) * kFnv1a64Prime);
  // The top label band moves the item down and lengthens the sheet.
  const float band = sheet_label_band(service->settings().rip_settings().sheet_annotations);
  EXPECT_FLOAT_EQ(static_cast<float>(item.y_in), band);
  EXPECT_FLOAT_EQ(static_cast<float>(s.height_in), 2.0f + band);
  ASSERT_EQ(s.labels.size(), 1u);
  EXPECT_EQ(s.labels[0].text, "Logo");

  // Without a finished detail preview the row's source is decoded afresh, off
  // the UI thread (held here): the sheet has no unprocessed raster yet.
  service->workspace().set_task_launcher([](gui::runtime::PreviewTask) { return std::future<void>{}; });
  service->workspace().images().detail().clear();
  build_single_file_preview(*service, r);
  EXPECT_TRUE(service->workspace().detail_decodes().requested("r1"));
  ASSERT_EQ(service->workspace().sheets().size(), 2u);
  EXPECT_TRUE(service->workspace().sheets()[1].items.at(0).reserved_image_a.pixels.empty());

  // Spot or extra channels: the processed preview goes off and its images with it.
  meta.has_extra_channels = true;
  service->row_stores().edit_file_meta("r1") = meta;
  build_single_file_preview(*service, r);
  EXPECT_FALSE(service->workspace().single_row().shown());
  EXPECT_TRUE(service->workspace().images().processed().empty());
}

TEST_F(NestPreviewTest, CachedPreviewsAreCopiedOnlyWhenFinishedAndValid) {
  std::map<std::string, gui::runtime::PreviewCacheEntry> cache;
  cache["ready"].ready = true;
  cache["ready"].image = image(2, 2, 7);
  cache["loading"] = cache["ready"];
  cache["loading"].loading = true;
  cache["broken"].ready = true;
  cache["broken"].image = image(2, 2, 7);
  cache["broken"].image.stride = 4;
  for (auto& [key, entry] : cache) service->workspace().images().publish_upscaled(key, std::move(entry));
  EXPECT_EQ(find_cached_preview(*service, "ready").pixels, std::vector<std::uint32_t>(4, 7));
  for (const char* key : {"loading", "broken", "missing"}) {
    const auto empty = find_cached_preview(*service, key);
    EXPECT_EQ(empty.width, 0) << key;
    EXPECT_EQ(empty.format, "ui-preview-bgra") << key;
  }
}

}  // namespace
}  // namespace qor::test
