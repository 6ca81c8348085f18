/*
 * Checks the text commands that paint keep and remove hints into a mask, then the resampling of
 * that mask and its drawing as an overlay. The mask holds one byte per source pixel, row by row: 0
 * for no hint, 1 for keep, 2 for remove. Commands pass through one helper that also hands over the
 * caller's revision counter, so a test can follow mask, revision and refresh request separately
 * across several commands. Expected pixel counts are those of discs, or of the filled region.
 */
#include "ai/background/background_hints.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/rgba_canvas.h"

namespace qor {
namespace {

std::size_t count_value(const BackgroundRemovalSettings& s, std::uint8_t value) {
  return static_cast<std::size_t>(std::count(s.hint_mask.begin(), s.hint_mask.end(), value));
}

struct Outcome {
  bool handled = false;
  bool refresh = false;
  std::string error;
};

// Settings and revision belong to the caller, so successive calls build on each other. The refresh
// flag and error start with wrong values on purpose: a command that leaves them untouched makes
// the test fail. The default view stands for the whole image.
Outcome run(BackgroundRemovalSettings& s, std::uint64_t& revision, const std::string& command,
            std::uint32_t width = 100, std::uint32_t height = 100, const std::vector<std::uint8_t>* rgba = nullptr,
            BackgroundHintRect view = {}) {
  BackgroundHintRequest request;
  request.command = command;
  request.source_width = width;
  request.source_height = height;
  request.source_rgba = rgba;
  request.view_rect = view;
  Outcome out;
  out.refresh = true;  // must be reset by the call
  out.error = "stale";
  out.handled = apply_background_hint(s, revision, request, &out.refresh, &out.error);
  return out;
}

TEST(BackgroundHintTest, BrushStampsCountRevisionsAndRefresh) {
  BackgroundRemovalSettings s;
  std::uint64_t revision = 7;
  auto out = run(s, revision, "add_background_hint:keep:20:0.5:0.5:1");
  EXPECT_TRUE(out.handled);
  EXPECT_TRUE(out.refresh);
  EXPECT_EQ(out.error, "");
  EXPECT_EQ(revision, 8u);
  ASSERT_EQ(s.hint_mask.size(), 10000u);
  EXPECT_EQ(s.hint_mask_width, 100u);
  // A disc takes the pixels with dx*dx + dy*dy <= r*r, which is 317 for r = 10. Its left end is x
  // = 40, since 10*10 = 100 still fits; x = 39 would need 121.
  EXPECT_EQ(count_value(s, 1), 317u);  // centre (50, 50), radius 10
  EXPECT_EQ(s.hint_mask[50 * 100 + 40], 1);
  EXPECT_EQ(s.hint_mask[50 * 100 + 39], 0);

  const auto before = s.hint_mask;
  // The same stamp again changes no pixel and does not commit, so neither the revision nor the
  // refresh flag moves.
  out = run(s, revision, "add_background_hint:keep:20:0.5:0.5:0");
  EXPECT_TRUE(out.handled);
  EXPECT_FALSE(out.refresh);
  EXPECT_EQ(revision, 8u);
  EXPECT_EQ(s.hint_mask, before);

  // A changing stamp without commit still counts as an edit.
  out = run(s, revision, "add_background_hint:erase:20:0.5:0.5:off");
  EXPECT_FALSE(out.refresh);
  // Revision and refresh are separate: the erased pixels raise the revision from 8 to 9, while
  // "off" withholds the refresh.
  EXPECT_EQ(revision, 9u);
  EXPECT_EQ(count_value(s, 1), 0u);
}

TEST(BackgroundHintTest, DiametersAreClampedAndPointsClampedToTheView) {
  struct Case {
    const char* size;
    std::size_t pixels;
  };
  // The radius is half the size in whole numbers and at least 1: sizes 1, 2 and 3 all give radius
  // 1 with 5 pixels, size 4 gives radius 2 with 13. A leading space or plus sign is accepted.
  for (const Case tc : {Case{"1", 5}, Case{"2", 5}, Case{"3", 5}, Case{" 4", 13}, Case{"+4", 13}}) {
    BackgroundRemovalSettings s;
    std::uint64_t revision = 0;
    run(s, revision, std::string("add_background_hint:remove:") + tc.size + ":0.5:0.5:1");
    EXPECT_EQ(count_value(s, 2), tc.pixels) << tc.size;
  }
  BackgroundRemovalSettings big, capped;
  std::uint64_t revision = 0;
  // Sizes above 512 act like 512. The 1200-pixel canvas would hold even a radius of 300 around its
  // centre, so clipping at the border cannot hide a difference.
  run(big, revision, "add_background_hint:keep:600:0.5:0.5:1", 1200, 1200);
  run(capped, revision, "add_background_hint:keep:512:0.5:0.5:1", 1200, 1200);
  EXPECT_EQ(big.hint_mask, capped.hint_mask);

  // x = 1.7 is the right edge of the view rectangle (10..29 x 0..99).
  BackgroundRemovalSettings s;
  // The view is given as left, top, width, height, so its last column is 10 + 20 - 1 = 29. The
  // disc of radius 1 around (29, 0) has 5 pixels, one of them above the image, which leaves 4.
  run(s, revision, "add_background_hint:keep:2:1.7:0:1", 100, 100, nullptr, {10, 0, 20, 100});
  EXPECT_EQ(s.hint_mask[0 * 100 + 29], 1);
  EXPECT_EQ(s.hint_mask[1 * 100 + 29], 1);
  EXPECT_EQ(s.hint_mask[0 * 100 + 30], 1);  // the brush itself is not clipped to the view
  EXPECT_EQ(count_value(s, 1), 4u);
}

// A command with a known name is handled even when its arguments are bad; it must then leave mask
// and revision alone. In the batch "0.1;0.2,0.2" one incomplete point rejects the valid one too.
TEST(BackgroundHintTest, MalformedCommandsChangeNothing) {
  for (const char* command :
       {"add_background_hint:keep:20:0.5:0.5", "add_background_hint:keep:abc:0.5:0.5:1",
        "add_background_hint:keep:20:0.5:0.5:yes", "add_background_hint:keep:20:nan:0.5:1",
        "add_background_hint:grow:20:0.5:0.5:1", "add_background_hint:keep:99999999999:0.5:0.5:1",
        "add_background_hint:keep:20:0.5:0.5:1:", "add_background_hint_batch:keep_fill:8:0.1,0.1",
        "add_background_hint_batch:keep:8:0.1;0.2,0.2", "add_background_hint_batch:keep:8",
        "add_background_hint_batch:keep:8:0.1,0.1:maybe"}) {
    BackgroundRemovalSettings s;
    std::uint64_t revision = 3;
    const auto out = run(s, revision, command);
    EXPECT_TRUE(out.handled) << command;
    EXPECT_FALSE(out.refresh) << command;
    EXPECT_EQ(revision, 3u) << command;
    // Holds both for a mask that was never allocated and for one that is all zero.
    EXPECT_EQ(count_value(s, 0), s.hint_mask.size()) << command;
  }
}

TEST(BackgroundHintTest, OtherCommandsRefreshClearAndErrors) {
  BackgroundRemovalSettings s;
  std::uint64_t revision = 0;
  auto out = run(s, revision, "set_background_enabled:1");
  EXPECT_FALSE(out.handled);
  EXPECT_FALSE(out.refresh);
  EXPECT_EQ(out.error, "");

  // Asks for a redraw without being an edit, so the revision stays at 0.
  out = run(s, revision, "refresh_background_hints");
  EXPECT_TRUE(out.handled && out.refresh);
  EXPECT_EQ(revision, 0u);

  // Clearing when there is no hint is handled but changes nothing, so there is no refresh and no
  // new revision.
  out = run(s, revision, "clear_background_hints");
  EXPECT_TRUE(out.handled);
  EXPECT_FALSE(out.refresh);
  EXPECT_EQ(revision, 0u);

  // The zero width is reported before a mask is allocated.
  out = run(s, revision, "add_background_hint:keep:4:0.5:0.5:1", 0, 10);
  EXPECT_TRUE(out.handled);
  EXPECT_EQ(out.error, "background hint source dimensions are empty");
  EXPECT_TRUE(s.hint_mask.empty());

  run(s, revision, "add_background_hint:keep:4:0.5:0.5:1");
  ASSERT_EQ(revision, 1u);
  // Now there is something to clear: the revision goes from 1 to 2, and the mask and its width are
  // reset.
  out = run(s, revision, "clear_background_hints");
  EXPECT_TRUE(out.refresh);
  EXPECT_EQ(revision, 2u);
  EXPECT_TRUE(s.hint_mask.empty());
  EXPECT_EQ(s.hint_mask_width, 0u);

  // A fill without pixels: the error, no mask change, revision by commit.
  out = run(s, revision, "add_background_hint:keep_fill:0:0.5:0.5:1");
  EXPECT_EQ(out.error, "background fill hint needs source RGBA pixels");
  EXPECT_TRUE(out.refresh);
  EXPECT_EQ(revision, 3u);
  EXPECT_EQ(count_value(s, 1), 0u);
}

TEST(BackgroundHintTest, BatchesStampEveryPointAndCountOnce) {
  BackgroundRemovalSettings s;
  std::uint64_t revision = 0;
  // The empty entry between the two semicolons is skipped, and a batch without a commit field
  // commits. The centres (10, 10) and (20, 20) are about 14 pixels apart, more than twice the
  // radius of 4, so the two discs of 49 pixels do not overlap.
  auto out = run(s, revision, "add_background_hint_batch:remove:8:0.1,0.1;;0.2,0.2");
  EXPECT_TRUE(out.refresh);
  EXPECT_EQ(revision, 1u);
  EXPECT_EQ(count_value(s, 2), 2u * 49u);  // two discs of radius 4
  EXPECT_EQ(s.hint_mask[10 * 100 + 10], 2);
  EXPECT_EQ(s.hint_mask[20 * 100 + 20], 2);

  // Once per batch, changed or not; commit 0 asks for no refresh.
  out = run(s, revision, "add_background_hint_batch:remove:8:0.1,0.1:0");
  EXPECT_FALSE(out.refresh);
  EXPECT_EQ(revision, 2u);
  // A batch of nothing but empty points is no edit, so the revision remains 2.
  out = run(s, revision, "add_background_hint_batch:remove:8:;;");
  EXPECT_EQ(revision, 2u);
}

TEST(BackgroundHintTest, FloodFillFollowsColourAlphaAndTheView) {
  // The rectangles below are half-open, so 8, 0, 9, 10 fills just column 8 over the full height.
  auto img = test::rgba_canvas(20, 10, {255, 255, 255});
  img.fill(8, 0, 9, 10, {0, 0, 0});           // a wall at x = 8
  img.fill(3, 3, 4, 4, {255, 255, 255}, 243);  // alpha 12 off: still matches
  img.fill(4, 3, 5, 4, {255, 255, 255}, 242);  // 13 off: does not
  img.fill(12, 0, 13, 10, {254, 255, 255});    // one step off in RGB
  BackgroundRemovalSettings s;
  std::uint64_t revision = 0;
  run(s, revision, "add_background_hint:keep_fill:0:0:0:1", 20, 10, &img.rgba);
  // The fill starts at (0, 0) with tolerance 0 and stops at the wall: 8 columns of 10 rows, less
  // the pixel at (4, 3) whose alpha is 13 off, gives 79.
  EXPECT_EQ(count_value(s, 1), 8u * 10u - 1u);
  EXPECT_EQ(s.hint_mask[3 * 20 + 3], 1);
  EXPECT_EQ(s.hint_mask[3 * 20 + 4], 0);
  EXPECT_EQ(s.hint_mask[0 * 20 + 8], 0);

  // Tolerance 1 crosses the off-white column; the view (9..15) bounds it.
  BackgroundRemovalSettings t;
  // The seed x = 0 is relative to the view and lands on column 9. Column 16 is white as well, but
  // lies outside the 7 columns of the view, so 7 * 10 = 70 pixels are set.
  run(t, revision, "add_background_hint:remove_fill:1:0:0:1", 20, 10, &img.rgba, {9, 0, 7, 10});
  EXPECT_EQ(count_value(t, 2), 7u * 10u);
  EXPECT_EQ(t.hint_mask[0 * 20 + 16], 0);
  EXPECT_EQ(t.hint_mask[0 * 20 + 9], 2);
}

TEST(BackgroundHintTest, ResamplingIsNearest) {
  BackgroundRemovalSettings s;
  s.hint_mask_width = 200;
  s.hint_mask_height = 100;
  s.hint_mask.resize(20000);
  for (std::size_t y = 0; y < 100; ++y)
    for (std::size_t x = 0; x < 200; ++x) s.hint_mask[y * 200 + x] = static_cast<std::uint8_t>((x + 3 * y) % 3);
  const auto original = s.hint_mask;
  // Halving takes the source pixel at twice the coordinates: target (3, 1) comes from (6, 2). No
  // values are mixed, so the result still holds only 0, 1 and 2.
  resample_background_hint_masks(s, 100, 50);
  ASSERT_EQ(s.hint_mask.size(), 5000u);
  for (std::size_t y = 0; y < 50; ++y)
    for (std::size_t x = 0; x < 100; ++x) ASSERT_EQ(s.hint_mask[y * 100 + x], original[2 * y * 200 + 2 * x]);
  const auto half = s.hint_mask;
  // Doubling repeats each pixel in a 2 by 2 block. The comparison is with the halved mask, since
  // the columns and rows dropped before cannot come back.
  resample_background_hint_masks(s, 200, 100);
  for (std::size_t y = 0; y < 100; ++y)
    for (std::size_t x = 0; x < 200; ++x) ASSERT_EQ(s.hint_mask[y * 200 + x], half[(y / 2) * 100 + x / 2]);
  // A target without width discards the mask and resets its size instead of keeping the old one.
  resample_background_hint_masks(s, 0, 5);
  EXPECT_TRUE(s.hint_mask.empty());
  EXPECT_EQ(s.hint_mask_height, 0u);
}

TEST(BackgroundHintTest, OverlayIsBoundedAndKeyed) {
  BackgroundRemovalSettings s;
  s.hint_mask_width = 100;
  s.hint_mask_height = 50;
  s.hint_mask.assign(5000, 0);
  s.hint_mask[0] = 1;
  s.hint_mask[49 * 100 + 99] = 2;
  // Revision 0 yields no pixels even though the mask already contains hints.
  EXPECT_EQ(render_background_hint_overlay(s, 0, 10000, 5000, {}).pixels, nullptr);  // never edited

  // The longer side is limited to 4096 and the other follows in proportion: 5000 * 4096 / 10000 =
  // 2048. One mask pixel then covers about 41 overlay pixels each way, so the two hints fill the
  // first and last corner, while pixel 1000 of the top row is empty.
  const auto overlay = render_background_hint_overlay(s, 1, 10000, 5000, {});
  ASSERT_EQ(overlay.width, 4096u);
  ASSERT_EQ(overlay.height, 2048u);
  ASSERT_NE(overlay.pixels, nullptr);
  ASSERT_EQ(overlay.pixels->size(), 4096u * 2048u);
  EXPECT_EQ((*overlay.pixels)[0], 0x76146344u);
  EXPECT_EQ(overlay.pixels->back(), 0x84843030u);
  EXPECT_EQ((*overlay.pixels)[1000], 0u);
  // The same first pixel read as bytes. On a little-endian machine the lowest byte comes first:
  // 0x44 = 68, 0x63 = 99, 0x14 = 20, 0x76 = 118.
  const std::uint8_t* bytes = reinterpret_cast<const std::uint8_t*>(overlay.pixels->data());
  EXPECT_EQ((std::array<std::uint8_t, 4>{bytes[0], bytes[1], bytes[2], bytes[3]}),
            (std::array<std::uint8_t, 4>{68, 99, 20, 118}));
  EXPECT_NE(overlay.key, 0u);
  // The key changes with the revision although the mask is the same, and repeats for equal input,
  // so it can tell whether an overlay drawn earlier still applies.
  EXPECT_NE(render_background_hint_overlay(s, 2, 10000, 5000, {}).key, overlay.key);
  EXPECT_EQ(render_background_hint_overlay(s, 1, 10000, 5000, {}).key, overlay.key);

  // A view without hints renders nothing; a small view is not scaled.
  const auto corner = render_background_hint_overlay(s, 1, 10000, 5000, {5000, 0, 100, 100});
  EXPECT_EQ(corner.width, 0u);
  EXPECT_EQ(corner.pixels, nullptr);
  // Both sides are below the limit, so the overlay has the view's own size. The view includes the
  // hint at the top left, hence it is not empty.
  const auto small = render_background_hint_overlay(s, 1, 10000, 5000, {0, 0, 300, 200});
  EXPECT_EQ(small.width, 300u);
  EXPECT_EQ(small.height, 200u);
  EXPECT_EQ(render_background_hint_overlay(s, 1, 0, 5000, {}).width, 0u);
}

}  // namespace
}  // namespace qor
