/*
 * Draws short captions through layout_annotation_text_box and checks the coverage mask that comes
 * back: its size, where the ink sits, how style flags alter it, and the exact error texts. Nearly
 * all cases go through draw, which supplies a roomy default box, and failure_of turns a thrown
 * error into a string that can be compared. Because glyph shapes depend on the installed fonts,
 * position and width are checked against ranges, and finer claims by comparing two masks drawn in
 * the same run.
 */
#include "rip/compose/annotation_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace qor {
namespace {

// The defaults give a 48 px caption a box it fits in, so a case passes only what it varies. The
// family comes last here but second in the call below.
AnnotationTextMask draw(const std::string& text, std::uint32_t px = 48, std::uint32_t box_w = 1000,
                        std::uint32_t box_h = 65, bool bold = false, bool italic = false, bool underline = false,
                        const std::string& family = "Arial") {
  return layout_annotation_text_box(text, family, px, box_w, box_h, bold, italic, underline);
}

// Only std::runtime_error is caught; another exception type escapes and fails the test. The marker
// text returned after a successful draw matches none of the expected messages, so a missing
// failure shows up as a mismatch.
std::string failure_of(const std::string& text, std::uint32_t px, std::uint32_t box_w, std::uint32_t box_h) {
  try {
    (void)draw(text, px, box_w, box_h);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "<no exception>";
}

// Rows [first, last] holding ink, or {-1, -1}.
std::pair<int, int> ink_rows(const AnnotationTextMask& m) {
  int first = -1, last = -1;
  for (std::uint32_t y = 0; y < m.height; ++y) {
    const auto* row = m.pixels.data() + static_cast<std::size_t>(y) * m.width;
    if (std::any_of(row, row + m.width, [](std::uint8_t v) { return v != 0; })) {
      // first is set once, by the topmost inked row, while last moves down with each further one.
      // If no row holds ink, both stay at -1, which the caller's check for first >= 0 then
      // catches.
      if (first < 0) first = static_cast<int>(y);
      last = static_cast<int>(y);
    }
  }
  return {first, last};
}

TEST(AnnotationText, MaskContract) {
  const AnnotationTextMask m = draw("Order 12");
  ASSERT_FALSE(m.empty());
  EXPECT_EQ(m.height, 65u);  // the box height
  EXPECT_GT(m.width, 100u);
  EXPECT_LT(m.width, 300u);  // the advance width, not the box
  ASSERT_EQ(m.pixels.size(), static_cast<std::size_t>(m.width) * m.height);
  // Antialiased: full and partial coverage both occur.
  EXPECT_NE(std::find(m.pixels.begin(), m.pixels.end(), 255), m.pixels.end());
  EXPECT_TRUE(std::any_of(m.pixels.begin(), m.pixels.end(), [](std::uint8_t v) { return v > 0 && v < 255; }));
  // Top-aligned: capitals start a few rows below the top (the ascender's
  // head room), digits end on the baseline well above the box bottom.
  const auto [first, last] = ink_rows(m);
  EXPECT_GE(first, 0);
  EXPECT_LE(first, 12);
  EXPECT_GE(last, 30);
  EXPECT_LE(last, 46);
  // A second draw in the same process must give the same bytes, so nothing kept from the first
  // call may alter the result.
  const AnnotationTextMask again = draw("Order 12");
  EXPECT_EQ(again.pixels, m.pixels);
}

TEST(AnnotationText, StylesChangeTheMask) {
  const AnnotationTextMask regular = draw("Sheet label");
  const AnnotationTextMask bold = draw("Sheet label", 48, 1000, 65, true);
  const AnnotationTextMask italic = draw("Sheet label", 48, 1000, 65, false, true);
  const AnnotationTextMask underline = draw("Sheet label", 48, 1000, 65, false, false, true);
  EXPECT_GT(bold.width, regular.width);
  EXPECT_NE(italic.pixels, regular.pixels);
  // The underline must not widen the mask. This is an ASSERT because the checks below compare rows
  // of the two masks.
  ASSERT_EQ(underline.width, regular.width);
  // The underline is a full-width stroke under the baseline.
  int full_rows = 0;
  for (std::uint32_t y = 0; y < underline.height; ++y) {
    const auto* row = underline.pixels.data() + static_cast<std::size_t>(y) * underline.width;
    // Glyphs alone cannot fill a row: the space between the two words leaves columns without ink.
    // A row that is 255 from edge to edge must therefore come from the underline.
    if (std::all_of(row, row + underline.width, [](std::uint8_t v) { return v == 255; })) ++full_rows;
  }
  EXPECT_GE(full_rows, 1);
  EXPECT_GT(ink_rows(underline).second, ink_rows(regular).second - 12);
  // An unknown family still draws with the face fontconfig offers for it.
  EXPECT_FALSE(draw("Sheet label", 48, 1000, 65, false, false, false, "No Such Family 42").empty());
  EXPECT_FALSE(draw("Sheet label", 48, 1000, 65, false, false, false, "").empty());
}

TEST(AnnotationText, SizesBelowFivePixelsDrawAtFive) {
  const AnnotationTextMask five = draw("Ab", 5, 100, 10);
  EXPECT_EQ(draw("Ab", 3, 100, 10).pixels, five.pixels);
  // Size 7 must differ from size 5; otherwise the equality above would also hold if all small
  // sizes drew alike.
  EXPECT_NE(draw("Ab", 7, 100, 10).pixels, five.pixels);
}

TEST(AnnotationText, MissingCharactersComeFromTheNextFace) {
  // Liberation Sans has no snowman; DejaVu Sans has. A private-use character
  // no face has draws the chosen face's missing-glyph box instead.
  const AnnotationTextMask snowman = draw("\xE2\x98\x83");
  const AnnotationTextMask missing = draw("\xEE\x80\x80");
  ASSERT_FALSE(snowman.empty());
  ASSERT_FALSE(missing.empty());
  // Without the fallback to another face, both characters would draw the same missing-glyph box
  // and the masks would be equal.
  EXPECT_NE(snowman.pixels, missing.pixels);
}

TEST(AnnotationText, Failures) {
  const std::string prefix = "Sheet annotation text rasterization failed: ";
  // Spaces are not treated like an empty string: they leave no ink, and that is an error, whereas
  // "" at the end of this test returns an empty mask.
  EXPECT_EQ(failure_of("   ", 48, 1000, 65), prefix + "GDI produced an empty text mask");
  EXPECT_EQ(failure_of("A rather long caption", 48, 100, 65), prefix + "label text exceeds its drawable area");
  EXPECT_EQ(failure_of("Tall", 48, 1000, 20), prefix + "label text exceeds its drawable area");
  // The string ends right after a lead byte that needs a continuation byte, so the sequence is cut
  // short.
  EXPECT_EQ(failure_of("bad \xC3", 48, 1000, 65), prefix + "label text is not valid UTF-8");
  EXPECT_EQ(failure_of("text", 48, 0, 65), prefix + "non-empty label has no drawable area");
  EXPECT_EQ(failure_of("text", 48, 100, 0), prefix + "non-empty label has no drawable area");
  // Empty text succeeds even with a 0 x 0 box, so it has to be recognised before the box size is
  // rejected.
  EXPECT_TRUE(draw("", 48, 0, 0).empty());
}

TEST(AnnotationText, ParallelCallsAgree) {
  // Drawn before any thread starts, so the reference comes from an undisturbed call, and the
  // threads only read it.
  const AnnotationTextMask expected = draw("Parallel 123", 36, 600, 49, true);
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        if (draw("Parallel 123", 36, 600, 49, true).pixels != expected.pixels) ++mismatches;
      }
    });
  }
  // The threads hold references to expected and mismatches, so they must finish before the count
  // is read and before those locals go away.
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace qor
