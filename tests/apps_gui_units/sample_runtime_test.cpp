// The sample snapshot: its rows, its one sheet and the raster's colours.
#include "apps/gui/probes/sample_runtime.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace qor::app_gui {
namespace {

// Pixels lie row by row, one word each, so in a 920 wide image the point 70,44 is word 70 + 920 *
// 44 = 40550. The casts keep the sum in size_t, at() throws on an index past the end, and the mask
// drops the top byte so that only the colour is compared.
std::uint32_t rgb_at(const qtui::PreviewImage& image, int x, int y) {
  return image.words().at(static_cast<std::size_t>(x) + static_cast<std::size_t>(image.width) * y) & 0xFFFFFFu;
}

TEST(SampleRuntime, HoldsTheFixedRowsSheetAndLog) {
  const qtui::MainWindowSnapshot snapshot = make_sample_runtime();
  // An ASSERT, because the lines below index the rows and must not run on a shorter list.
  ASSERT_EQ(snapshot.preparation_rows.size(), 4u);
  EXPECT_EQ(snapshot.preparation_rows[0].id, "nests");
  EXPECT_EQ(snapshot.preparation_rows[1].parent_id, "nests");
  EXPECT_EQ(snapshot.preparation_rows[1].kind, "nest_file");
  EXPECT_TRUE(snapshot.preparation_rows[1].oversize);
  EXPECT_TRUE(snapshot.preparation_rows[2].crop_margin_detected);
  EXPECT_EQ(snapshot.preparation_rows[3].quantity, 1);
  EXPECT_TRUE(snapshot.preparation_rows[3].has_alpha && snapshot.preparation_rows[3].warning);
  EXPECT_EQ(snapshot.preparation_rows[3].dpi_tag, "yellow");
  EXPECT_EQ(snapshot.selected_preparation_ids, std::vector<std::string>{"nests"});
  ASSERT_EQ(snapshot.queue_rows.size(), 1u);
  EXPECT_EQ(snapshot.queue_rows[0].status, "Waiting");
  ASSERT_EQ(snapshot.preview_sheets.size(), 1u);
  const qtui::PreviewSheet& sheet = snapshot.preview_sheets[0];
  ASSERT_EQ(sheet.items.size(), 1u);
  EXPECT_EQ(sheet.items[0].image_path, ":/zelvo/ZV-small.png");
  EXPECT_TRUE(sheet.raster_authoritative);
  EXPECT_TRUE(qtui::preview_image_is_valid(sheet.raster_image));
  // 920 pixels of 4 bytes each.
  EXPECT_EQ(sheet.raster_image.stride, 3680);
  EXPECT_EQ(snapshot.log_text,
            "ZELVO Qt main shell preview started.\nBottom log height is controlled by the vertical splitter.\n"
            "The right pane is reserved for RIP output progress.");
  // A fresh, equal snapshot every call.
  const qtui::MainWindowSnapshot again = make_sample_runtime();
  EXPECT_EQ(again.preview_sheets[0].raster_image.words(), sheet.raster_image.words());
  // The words are equal but shared_pixels differs, so the second call built its own buffer and did
  // not hand out the first one's.
  EXPECT_NE(again.preview_sheets[0].raster_image.shared_pixels, sheet.raster_image.shared_pixels);
}

TEST(SampleRuntime, RasterIsTheCheckerboardUnderFourRectangles) {
  const qtui::MainWindowSnapshot snapshot = make_sample_runtime();
  const qtui::PreviewImage& image = snapshot.preview_sheets[0].raster_image;
  ASSERT_EQ(image.width, 920);
  ASSERT_EQ(image.height, 280);
  struct Pixel {
    int x, y;
    std::uint32_t rgb;
  };
  // The points sit on edges, where an error of one pixel shows. 279,193 still has the colour of
  // 70,44 while 280,44 is background, so that rectangle ends before x = 280; 819 and 820 mark
  // another right edge in the same way. 0,0 against 14,0 shows the checkerboard changing, and
  // 919,279 is the last pixel of the image.
  const Pixel pixels[] = {
      {0, 0, 0xD6DEE6},     {14, 0, 0xEDF2F6},    {70, 44, 0x0A7FD7},  {279, 193, 0x0A7FD7}, {280, 44, 0xEDF2F6},
      {330, 52, 0xD64238},  {560, 40, 0x1F3448},  {819, 217, 0x6EB7FF}, {820, 217, 0xEDF2F6}, {919, 279, 0xD6DEE6},
  };
  for (const Pixel& p : pixels) EXPECT_EQ(rgb_at(image, p.x, p.y), p.rgb) << p.x << "," << p.y;
  // rgb_at masks the top byte away, so opacity is checked here on the whole words. ASSERT stops at
  // the first bad one instead of reporting up to 257600 of them.
  for (std::uint32_t word : image.words()) ASSERT_EQ(word >> 24, 0xFFu) << "every pixel is opaque";
}

}  // namespace
}  // namespace qor::app_gui
