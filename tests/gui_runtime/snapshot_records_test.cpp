/*
 * Pins how the records behind the main window act as plain values: what a fresh one holds, what a
 * move leaves behind, what a copy shares, and how a row derives its copies text. Each test builds
 * its own records and starts no service, so the order of the tests does not matter. A changed
 * default or a newly added special member shows up here before it reaches code that relies on it.
 */
#include "gui/runtime/main_window_snapshot.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace {

using qor::qtui::MainWindowSnapshot;
using qor::qtui::PreparationRow;
using qor::qtui::QueueRow;

TEST(SnapshotRecords, DefaultSnapshotCarriesTheWindowDefaults) {
  const MainWindowSnapshot s;
  EXPECT_EQ(s.preview_background_mode, "checkerboard");
  EXPECT_EQ(s.preview_background_color_rgb, 0x111820u);
  EXPECT_EQ(s.background_manual_color_rgb, 0xFFFFFFu);
  EXPECT_EQ(s.knockout_color_rgb, 0u);
  EXPECT_EQ(s.background_ai_status_text, "AI pack missing - not installed");
  EXPECT_EQ(s.default_nesting_mode, "box");
  EXPECT_EQ(s.output_target, "file");
  EXPECT_EQ(s.halftone_pattern, "grid");
  EXPECT_EQ(s.background_mode, "auto");
  EXPECT_EQ(s.background_device, "auto");
  EXPECT_EQ(s.background_sample_mode, "auto_edges");
  EXPECT_EQ(s.background_alpha_mode, "qor_safe_soft_edge");
  EXPECT_EQ(s.hotfolder_archive_import_mode, "import_to_new_nest");
  EXPECT_EQ(s.hotfolder_folder_import_mode, "import_to_new_nest");
  EXPECT_FLOAT_EQ(s.halftone_cell_px, 8.0f);
  EXPECT_FLOAT_EQ(s.halftone_angle_degrees, 45.0f);
  EXPECT_FLOAT_EQ(s.halftone_wave_amplitude_px, 6.0f);
  EXPECT_FLOAT_EQ(s.halftone_wave_length_px, 200.0f);
  EXPECT_FLOAT_EQ(s.knockout_tolerance_pct, 8.0f);
  EXPECT_FLOAT_EQ(s.knockout_softness_pct, 18.0f);
  EXPECT_FLOAT_EQ(s.background_tolerance, 18.0f);
  EXPECT_FLOAT_EQ(s.background_ai_threshold, 0.5f);
  EXPECT_FLOAT_EQ(s.background_min_opacity_pct, 75.0f);
  EXPECT_EQ(s.background_edge_choke, 1);
  EXPECT_TRUE(s.background_auto_tolerance);
  // The joined flags pass only if all three are true, and a failure does not tell which one
  // changed.
  EXPECT_TRUE(s.background_remove_holes && s.background_remove_specks && s.background_fill_holes);
  EXPECT_TRUE(s.background_checkerboard);
  EXPECT_FALSE(s.background_keep_largest || s.background_mask_overlay || s.background_debug);
  EXPECT_TRUE(s.hotfolder_pdf_auto_nest_pages);
  EXPECT_FALSE(s.hotfolder_archive_auto_rip);
  EXPECT_TRUE(s.tcp_auto_send);
  EXPECT_TRUE(s.log_text.empty());

  const PreparationRow row;
  EXPECT_EQ(row.page_count, 1u);
  EXPECT_EQ(row.thumbnail.format, "ui-preview-bgra");
  EXPECT_EQ(row.thumbnail_pixels_shared, nullptr);
  // A fresh row has quantity 0, the value for which update_copies_text() keeps the text as it is,
  // while page_count starts at 1.
  EXPECT_EQ(row.quantity, 0);
}

// The standard promises only a valid but unspecified state for a moved-from string, so the empty
// texts are a stronger rule that this test holds the records to.
TEST(SnapshotRecords, MovedFromRowsHaveEmptyTextsAndKeepTheirScalars) {
  PreparationRow prep;
  // The long id needs heap storage while the short title usually fits inside the string object, so
  // both ways of moving a string are covered.
  prep.id = "nestfile:3:file-with-a-long-identifier-beyond-small-buffers";
  prep.title = "front.png";
  prep.copies_text = "4 copies";
  prep.thumbnail_pixels = {1, 2, 3};
  prep.quantity = 4;
  prep.page_count = 7;
  prep.has_alpha = true;
  PreparationRow moved(std::move(prep));
  EXPECT_EQ(moved.title, "front.png");
  EXPECT_TRUE(prep.id.empty());  // NOLINT(bugprone-use-after-move): the moved-from state is the subject
  EXPECT_TRUE(prep.title.empty());
  EXPECT_TRUE(prep.copies_text.empty());
  EXPECT_TRUE(prep.thumbnail_pixels.empty());
  // Moving a scalar just copies it, so the source still reads 4, 7 and true.
  EXPECT_EQ(prep.quantity, 4);
  EXPECT_EQ(prep.page_count, 7u);
  EXPECT_TRUE(prep.has_alpha);

  QueueRow queue;
  queue.id = "ripout:12";
  queue.status = "Waiting printer";
  queue.job_number = 12;
  queue.progress_percent = 40;
  queue.in_progress = true;
  QueueRow target;
  // Assignment into an existing row is a separate operation from the move construction above and
  // has to leave the source in the same state.
  target = std::move(queue);
  EXPECT_EQ(target.status, "Waiting printer");
  EXPECT_TRUE(queue.id.empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(queue.status.empty());
  EXPECT_EQ(queue.job_number, 12u);
  EXPECT_EQ(queue.progress_percent, 40);
  EXPECT_TRUE(queue.in_progress);
}

TEST(SnapshotRecords, CopyingARowSharesItsPixelVector) {
  PreparationRow row;
  row.thumbnail_pixels_shared = std::make_shared<const std::vector<std::uint32_t>>(16, 0xFF00FF00u);
  // The count is taken before the copy so that the check rests on the increase of one, not on an
  // absolute number.
  const long before = row.thumbnail_pixels_shared.use_count();
  const PreparationRow copy = row;
  EXPECT_EQ(row.thumbnail_pixels_shared.use_count(), before + 1);
  // The same address means that no pixels were duplicated; the vector is const, so neither row can
  // alter what the other shows through this pointer.
  EXPECT_EQ(copy.thumbnail_pixels_shared.get(), row.thumbnail_pixels_shared.get());
}

TEST(SnapshotRecords, CopiesTextAndSingleCopyOffer) {
  struct Case {
    const char* kind;
    const char* parent;
    std::int32_t quantity;
    const char* text;
    bool offered;
  };
  const Case cases[] = {
      {"file", "", 1, "1 copy", false},
      {"file", "", 2, "2 copies", true},
      {"file", "", 0, "old", false},            // 0 leaves the text
      {"file", "", -3, "old", false},
      {"file", "nest:1", 5, "5 copies", false},  // a nested file has no offer
      {"nest", "", 5, "5 copies", false},
  };
  for (const Case& c : cases) {
    PreparationRow row;
    row.kind = c.kind;
    row.parent_id = c.parent;
    row.quantity = c.quantity;
    row.copies_text = "old";
    // Both flags start true, so a false afterwards proves that the call cleared them. With
    // quantity 0 the text stays "old" yet both flags drop; with quantity 2 on a file without a
    // parent they stay true.
    row.single_copy_edit_available = true;
    row.edit_single_copy_active = true;
    row.update_copies_text();
    EXPECT_EQ(row.copies_text, c.text) << c.kind << " " << c.quantity;
    EXPECT_EQ(row.single_copy_edit_available, c.offered) << c.kind << " " << c.quantity;
    EXPECT_EQ(row.edit_single_copy_active, c.offered) << c.kind << " " << c.quantity;
  }
}

}  // namespace
