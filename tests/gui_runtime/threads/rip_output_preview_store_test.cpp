// The preview store of a RIP output: the document and PNGs it writes, what
// reads back, the read defaults, and stored names that point elsewhere.

#include "gui/runtime/rip_jobs/rip_outputs.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/workspace/previews/workspace_previews.h"
#include "rip_output_fixture.h"

#include "gui/runtime/rip_jobs/rip_output_operations.h"
#include "gui/runtime/rip_jobs/rip_output_preview_store.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace qor::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// An opaque w x h image whose words differ per pixel.
qtui::PreviewImage stored_image(std::int32_t w, std::int32_t h, std::uint32_t seed) {
  qtui::PreviewImage im;
  im.width = w;
  im.height = h;
  // The stride counts bytes, four per pixel word, so a 6 pixel wide image has a stride of 24. The
  // signature rule below hashes this field too.
  im.stride = w * 4;
  std::vector<std::uint32_t> words(static_cast<std::size_t>(w * h));
  for (std::size_t i = 0; i < words.size(); ++i) {
    // The mask keeps the sum inside the low 24 bits, so it cannot touch the alpha byte. With seed
    // 1 the first two words are 0xFF000025 and 0xFF000030; another seed shifts the whole pattern,
    // which lets a comparison catch images that were swapped.
    words[i] = 0xFF000000u | ((seed * 37u + static_cast<std::uint32_t>(i) * 11u) & 0xFFFFFFu);
  }
  im.shared_pixels = std::make_shared<const std::vector<std::uint32_t>>(std::move(words));
  return im;
}

// The overlay signature by its rule: FNV-1a over the size fields, then the pixels.
std::uint64_t signature_by_rule(const qtui::PreviewImage& im) {
  std::uint64_t h = 0x14650fb0739d0383ull;
  // A value goes in whole as one 64-bit word, not byte by byte: xor first, then multiply. Swapping
  // the two operations or splitting the words gives another signature.
  const auto step = [&h](std::uint64_t v) { h = (h ^ v) * 0x100000001b3ull; };
  for (const std::int32_t v : {im.width, im.height, im.stride, im.reserved_kind, im.reserved_flags}) {
    // The cast through int64 extends the sign, so a field of -1 would enter the hash as 64 set
    // bits and not as 0xFFFFFFFF.
    step(static_cast<std::uint64_t>(static_cast<std::int64_t>(v)));
  }
  const auto& words = im.words();
  // The pixel count comes from the size fields, so the image must hold at least width times height
  // words. A 4 x 2 overlay takes 13 steps: five fields, then eight pixels.
  for (std::size_t i = 0; i < static_cast<std::size_t>(im.width * im.height); ++i) step(words[i]);
  return h;
}

// Works on the store folder of an output id. The sheet it builds sets values that differ from the
// read defaults or from the size of their image, so a test can tell which source a value that was
// read came from.
class PreviewStoreTest : public RipOutputTest {
 protected:
  static qtui::PreviewSheet full_sheet() {
    qtui::PreviewSheet s = sheet("sheet:1", 22.0, 40.5);
    s.content_signature = 1234567890123ull;
    s.raster_authoritative = true;
    // The sizes disagree with the 6 x 4 raster on purpose: the document must hold 999, while a
    // read that loads the PNG must report 6.
    s.raster_width_px = 999;
    s.raster_height_px = 998;
    s.raster_image = stored_image(6, 4, 1);
    s.source_anchor_key = "file:3";
    s.source_crop_w_norm = 0.5;
    s.draw_item_frames = false;
    qtui::PreviewSheetLabel label;
    label.text = "Job";
    s.labels.push_back(label);
    qtui::PreviewSheetItem item;
    item.id = "item:1";
    item.title = "Logo";
    item.page_count = 3;
    item.x_in = 1.25;
    item.rotated = true;
    // Another mismatch, against a thumbnail that is 5 pixels wide. The 50 shows up again after a
    // read only if the thumbnail cannot be loaded.
    item.thumbnail_width_px = 50;
    item.thumbnail_image = stored_image(5, 3, 2);
    item.background_hint_overlay_image = stored_image(4, 2, 3);
    // A plain number, not computed from the overlay, so reading 77 back shows that a stored
    // signature wins over a computed one.
    item.background_hint_overlay_signature = 77;
    s.items.push_back(item);
    return s;
  }
  fs::path folder(const std::string& id) const { return rt::rip_output_preview_store_path(id); }
  json document(const std::string& id) const { return json::parse(read_text(folder(id) / "preview_sheets.json")); }
};

TEST_F(PreviewStoreTest, ASheetWithItsImagesIsWrittenAndReadBack) {
  const auto written = full_sheet();
  rt::write_rip_output_preview_store("ripout:5", {written});
  const std::string text = read_text(folder("ripout:5") / "preview_sheets.json");
  const json doc = json::parse(text);
  // Parsing sorts the keys and dump(2) indents by two spaces, so equality pins the exact text of
  // the file, including that nothing follows the closing brace.
  EXPECT_EQ(text, doc.dump(2));  // keys in byte order
  EXPECT_EQ(doc["version"], 1);
  const json& s = doc["sheets"][0];
  // The colon of "sheet:1" becomes an underscore in the file name. Comparing the whole object also
  // shows that it holds the name and no pixel data.
  EXPECT_EQ(s["raster_image"], json({{"png", "sheet_1_raster.png"}}));
  EXPECT_EQ(s["raster_width_px"], 999);  // the sheet's own value
  EXPECT_EQ(s["items"][0]["thumbnail_image"], json({{"png", "sheet_1_item_1_thumb.png"}}));
  EXPECT_EQ(s["items"][0]["background_hint_overlay_image"], json({{"png", "sheet_1_item_1_hint.png"}}));
  // The test sheet sets no overlay width, so this 4 is taken from the 4 x 2 image at writing.
  EXPECT_EQ(s["items"][0]["background_hint_overlay_width_px"], 4);
  for (const char* name : {"sheet_1_raster.png", "sheet_1_item_1_thumb.png", "sheet_1_item_1_hint.png"}) {
    EXPECT_TRUE(fs::exists(folder("ripout:5") / name)) << name;
  }

  const auto read = rt::read_rip_output_preview_store("ripout:5");
  ASSERT_EQ(read.size(), 1u);
  const auto& r = read[0];
  EXPECT_EQ(r.id, written.id);
  EXPECT_EQ(r.title, written.title);
  EXPECT_EQ(r.content_signature, written.content_signature);
  EXPECT_EQ(r.width_in, 22.0);
  EXPECT_EQ(r.height_in, 40.5);
  EXPECT_TRUE(r.raster_authoritative);
  EXPECT_EQ(r.raster_width_px, 6);  // from the loaded raster
  EXPECT_EQ(r.raster_height_px, 4);
  // PNG is lossless, so the pixels can be compared word for word.
  EXPECT_EQ(r.raster_image.words(), written.raster_image.words());
  EXPECT_EQ(r.source_anchor_key, "file:3");
  EXPECT_EQ(r.source_crop_w_norm, 0.5);
  EXPECT_FALSE(r.draw_item_frames);
  ASSERT_EQ(r.labels.size(), 1u);
  EXPECT_EQ(r.labels[0].text, "Job");
  ASSERT_EQ(r.items.size(), 1u);
  const auto& item = r.items[0];
  EXPECT_EQ(item.id, "item:1");
  EXPECT_EQ(item.title, "Logo");
  EXPECT_EQ(item.page_count, 3);
  EXPECT_EQ(item.x_in, 1.25);
  EXPECT_TRUE(item.rotated);
  EXPECT_EQ(item.thumbnail_width_px, 5);
  EXPECT_EQ(item.thumbnail_image.words(), written.items[0].thumbnail_image.words());
  EXPECT_EQ(item.background_hint_overlay_image.words(), written.items[0].background_hint_overlay_image.words());
  EXPECT_EQ(item.background_hint_overlay_signature, 77u);

  // Without a stored signature the loaded overlay's own one stands in.
  json edited = doc;
  // The overlay PNG stays in the folder; with just the key gone, the reader has to compute the
  // signature from the image it loads.
  edited["sheets"][0]["items"][0].erase("background_hint_overlay_signature");
  write_text(folder("ripout:5") / "preview_sheets.json", edited.dump(2));
  const auto defaulted = rt::read_rip_output_preview_store("ripout:5");
  ASSERT_EQ(defaulted.size(), 1u);
  EXPECT_EQ(defaulted[0].items[0].background_hint_overlay_signature,
            signature_by_rule(defaulted[0].items[0].background_hint_overlay_image));
}

TEST_F(PreviewStoreTest, ReadingTakesDefaultsAndDropsWhatCannotBeUsed) {
  const fs::path store = folder("ripout:6") / "preview_sheets.json";
  rt::write_rip_output_preview_store("ripout:6", {full_sheet()});
  // The document still names this PNG, so the read meets a name without a file. The sheet and its
  // item must survive that.
  fs::remove(folder("ripout:6") / "sheet_1_item_1_thumb.png");
  auto thumbless = rt::read_rip_output_preview_store("ripout:6");
  ASSERT_EQ(thumbless.size(), 1u);
  EXPECT_FALSE(qtui::preview_image_is_valid(thumbless[0].items[0].thumbnail_image));
  EXPECT_EQ(thumbless[0].items[0].thumbnail_width_px, 50);  // the stored size

  struct Case {
    std::string name;
    std::string text;
    std::size_t sheets;
  };
  // Taken before the loop, which overwrites this same file with the text of each case.
  const std::string written = read_text(store);
  // An empty id costs just its own sheet, so one of two remains. Text cut in half, a sheet that is
  // not an object and a field of the wrong type give an empty list instead of an exception.
  const std::vector<Case> cases = {
      {"defaults", R"({"sheets": [{"id": "s"}]})", 1},
      {"empty id", R"({"sheets": [{"id": "", "items": [{"id": "i"}]}, {"id": "s"}]})", 1},
      {"truncated", written.substr(0, written.size() / 2), 0},
      {"not an object", R"({"sheets": [1]})", 0},
      {"wrong type", R"({"sheets": [{"id": "s", "width_in": "wide"}]})", 0},
  };
  for (const auto& c : cases) {
    write_text(store, c.text);
    EXPECT_EQ(rt::read_rip_output_preview_store("ripout:6").size(), c.sheets) << c.name;
  }
  // The last case left a document that reads as no sheets, so a readable one has to be written
  // before the defaults can be checked.
  write_text(store, R"({"sheets": [{"id": "s"}]})");
  const auto defaults = rt::read_rip_output_preview_store("ripout:6");
  EXPECT_EQ(defaults[0].source_crop_w_norm, 1.0);
  EXPECT_EQ(defaults[0].source_crop_h_norm, 1.0);
  EXPECT_TRUE(defaults[0].draw_item_frames);
  // An output without a store and an empty id both read as an empty list.
  EXPECT_TRUE(rt::read_rip_output_preview_store("ripout:404").empty());
  EXPECT_TRUE(rt::read_rip_output_preview_store("").empty());
}

TEST_F(PreviewStoreTest, StoredNamesThatLeaveTheFolderGiveNoImage) {
  // A PNG outside the store that a crafted name could reach.
  const fs::path outside = rt::ready_rip_outputs_dir() / "x.png";
  // The target has to be a real PNG that loads; otherwise the missing image below would prove
  // nothing about the name.
  ASSERT_TRUE(rt::save_preview_image_png(stored_image(3, 3, 9), outside.parent_path().string(), "x.png"));
  // The names climb out by a relative path, replace the folder by an absolute one, or name a
  // directory instead of a file.
  for (const std::string& name : std::vector<std::string>{"../x.png", outside.string(), "/etc/passwd", ".", ".."}) {
    write_text(folder("ripout:7") / "preview_sheets.json",
               json{{"sheets", {{{"id", "s"}, {"raster_width_px", 12}, {"raster_image", {{"png", name}}}}}}}.dump());
    const auto sheets = rt::read_rip_output_preview_store("ripout:7");
    ASSERT_EQ(sheets.size(), 1u) << name;
    EXPECT_FALSE(qtui::preview_image_is_valid(sheets[0].raster_image)) << name;
    // The sheet is kept and just its image refused: the stored 12 stands, where loading the
    // outside PNG would have given 3.
    EXPECT_EQ(sheets[0].raster_width_px, 12) << name;
  }
}

TEST_F(PreviewStoreTest, ARegisteredOutputStoresItsSheetsAndARestartReadsThem) {
  const std::string id =
      register_rip_output_group(*service, "T", {print_file("a.prt")}, {full_sheet()}, "", true, false, 1);
  service->runtime_state().current_output_id = id;
  // Registration wrote the state file before the output was made current, so the state is saved
  // again for the restart to find the selection.
  save_rip_outputs_state(*service);
  restart();
  const auto& record = service->rip_outputs().records().at(id);
  ASSERT_EQ(record.preview_sheets.size(), 1u);
  EXPECT_EQ(record.preview_sheets[0].id, "sheet:1");
  // The selected output's sheets come back as the preview.
  ASSERT_EQ(service->workspace().sheets().size(), 1u);
  EXPECT_EQ(service->workspace().title(), "T");
  EXPECT_FALSE(service->rip_outputs().find_row(id)->detail.empty());

  const std::string plain = register_rip_output_group(*service, "P", {print_file("b.prt")}, {}, "", true, false, 2);
  // An output registered without sheets gets no preview document.
  EXPECT_FALSE(fs::exists(folder(plain) / "preview_sheets.json"));
  // Saving reports failure by its result, both for an image without pixels and for an empty file
  // name.
  EXPECT_FALSE(rt::save_preview_image_png(qtui::PreviewImage{}, folder(plain).string(), "x.png"));
  EXPECT_FALSE(rt::save_preview_image_png(stored_image(1, 1, 1), folder(plain).string(), ""));
}

}  // namespace
}  // namespace qor::test
