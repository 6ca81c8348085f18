/*
 * Builds channel colour map charts, one drop map with one inked square per slot, and measures the
 * dots to check where the squares and their knocked-out number labels lie. Box gathers the extent
 * and count of matching dots, either over a whole map or inside one square. Some tests call the
 * label drawing directly on a fully inked map, so that every zero dot belongs to the label. The
 * rest covers the exception type and text for bad lengths, the rounding of lengths to dots, and
 * the strokes the digits are made of.
 */
#include "color/channel_color_map.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace qor {
namespace {

// Returns the message, so one comparison checks both type and text: another exception type gets a
// prefix and no exception gives a fixed text. The handler for E must come first, or the general
// one would catch it.
template <class E>
std::string throw_text(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const E& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("wrong type: ") + e.what();
  }
  return "(no throw)";
}

// The start values let the first dot set all four edges through min and max. When nothing matched,
// the edges mean nothing and only count tells.
struct Box {
  std::int64_t x0 = INT64_MAX, y0 = INT64_MAX, x1 = -1, y1 = -1;  // inclusive
  std::uint64_t count = 0;
};

// Bounding box of the dots equal to `value` in a map.
Box box_of(const DropMap& m, std::uint8_t value) {
  Box b;
  for (std::uint32_t y = 0; y < m.height; ++y) {
    // One byte per dot, rows stored without padding. The cast makes the product 64 bits wide on
    // 64-bit platforms, before a large map could overflow it.
    const std::uint8_t* row = m.bytes.data() + std::size_t{y} * m.width;
    for (std::uint32_t x = 0; x < m.width; ++x) {
      if (row[x] != value) continue;
      ++b.count;
      b.x0 = std::min<std::int64_t>(b.x0, x);
      b.x1 = std::max<std::int64_t>(b.x1, x);
      b.y0 = std::min<std::int64_t>(b.y0, y);
      b.y1 = std::max<std::int64_t>(b.y1, y);
    }
  }
  return b;
}

// Zero dots inside the square: the knocked-out label.
Box label_box(const DropMap& m, const ChannelColorMapSquare& s) {
  Box b;
  for (std::uint32_t y = s.y; y < s.y + s.height; ++y) {
    for (std::uint32_t x = s.x; x < s.x + s.width; ++x) {
      // Label dots are zero like the bare background, so the search must stay inside the square.
      if (m.bytes[std::size_t{y} * m.width + x] != 0) continue;
      ++b.count;
      b.x0 = std::min<std::int64_t>(b.x0, x);
      b.x1 = std::max<std::int64_t>(b.x1, x);
      b.y0 = std::min<std::int64_t>(b.y0, y);
      b.y1 = std::max<std::int64_t>(b.y1, y);
    }
  }
  return b;
}

TEST(ChannelColorMap, HosonI3200Geometry) {
  JobSettings job;  // Hoson i3200, 720 x 1800 dpi
  const ChannelColorMapChart chart = build_channel_color_map_chart(job, {2.0, 0.4, 0.5});
  ASSERT_EQ(chart.drop_maps.size(), 12u);
  ASSERT_EQ(chart.squares.size(), 12u);
  ASSERT_EQ(chart.slot_channel_codes.size(), 12u);
  for (std::size_t i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    const DropMap& m = chart.drop_maps[i];
    const ChannelColorMapSquare& s = chart.squares[i];
    EXPECT_EQ(static_cast<int>(chart.slot_channel_codes[i]), static_cast<int>(i));
    // Lengths are in centimetres: at 720 dpi the square is 567 dots, the gap 113 and the margin
    // 142. The width is 2 * 142 + 12 * 567 + 11 * 113 = 8331. Down the page at 1800 dpi it is 2 *
    // 354 + 1417 = 2125.
    EXPECT_EQ(m.width, 8331u);
    EXPECT_EQ(m.height, 2125u);
    EXPECT_EQ(s.slot, static_cast<int>(i));
    // The first square starts after the margin, and each further one is a square and a gap on: 567
    // + 113 = 680.
    EXPECT_EQ(s.x, 142u + 680u * i);
    EXPECT_EQ(s.y, 354u);
    EXPECT_EQ(s.width, 567u);
    EXPECT_EQ(s.height, 1417u);
    // Only this slot's square is inked, and only with the largest drop.
    const Box inked = box_of(m, 3);
    EXPECT_EQ(inked.x0, s.x);
    EXPECT_EQ(inked.x1, s.x + s.width - 1);
    EXPECT_EQ(inked.y0, s.y);
    EXPECT_EQ(inked.y1, s.y + s.height - 1);
    const Box label = label_box(m, s);
    // The two counts fill the square exactly, so no smaller drop size occurs in it.
    EXPECT_EQ(inked.count + label.count, std::uint64_t{s.width} * s.height);
    EXPECT_GT(label.count, 1000u);
    EXPECT_LT(label.count, std::uint64_t{s.width} * s.height / 3);
    // Centred: the label's margins to the square's sides differ by a few strokes at most.
    EXPECT_GT(label.x0, s.x + 20);
    EXPECT_LT(label.x1, s.x + s.width - 20);
    EXPECT_NEAR(double(label.y0 - s.y), double(s.y + s.height - 1 - label.y1), 0.2 * s.height);
  }
}

TEST(ChannelColorMap, DigitsAreMirrored) {
  // '7' alone: its diagonal ends at glyph x 0.35 of a 0.82 cell, left of the
  // middle; mirrored it ends right of the middle.
  DropMap m;
  m.width = 600;
  m.height = 1500;
  m.allocate();
  std::fill(m.bytes.begin(), m.bytes.end(), 3);
  const ChannelColorMapSquare sq{0, 0, 0, 600, 1500};
  PrintMode mode;
  mode.x_dpi = 720;
  mode.y_dpi = 1800;
  draw_chart_label(m, sq, mode, {2.0, 0.4, 0.5}, 7);
  const Box label = box_of(m, 0);
  ASSERT_GT(label.count, 0u);
  // The lowest label row holds only the diagonal's end.
  std::int64_t sum = 0, n = 0;
  // Takes the average position of the label dots in that row, to be compared with the middle of
  // the label's box.
  for (std::uint32_t x = 0; x < m.width; ++x) {
    if (m.bytes[std::size_t(label.y1) * m.width + x] == 0) {
      sum += x;
      ++n;
    }
  }
  ASSERT_GT(n, 0);
  const double mid = (label.x0 + label.x1) / 2.0;
  EXPECT_GT(double(sum) / n, mid);
}

TEST(ChannelColorMap, TwoDigitLabelsScaleByWidthAndStayInside) {
  PrintMode mode;
  mode.x_dpi = 720;
  mode.y_dpi = 720;
  const ChannelColorMapDimensions dims{2.0, 0.4, 0.5};
  // The square is set in by 10 dots and ends at 577 of 600, which leaves inked dots on all sides
  // where a stray stroke would show.
  const ChannelColorMapSquare sq{0, 10, 10, 567, 567};
  auto label_of = [&](int number) {
    DropMap m;
    m.width = 600;
    m.height = 600;
    m.allocate();
    std::fill(m.bytes.begin(), m.bytes.end(), 3);
    draw_chart_label(m, sq, mode, dims, number);
    // Nothing outside the square was touched.
    for (std::uint32_t y = 0; y < m.height; ++y) {
      for (std::uint32_t x = 0; x < m.width; ++x) {
        const bool inside = x >= sq.x && x < sq.x + sq.width && y >= sq.y && y < sq.y + sq.height;
        if (!inside && m.bytes[std::size_t{y} * m.width + x] != 3) ADD_FAILURE() << x << "," << y;
      }
    }
    return box_of(m, 0);
  };
  const Box one = label_of(8);
  const Box two = label_of(12);
  // One digit: height-limited, 80 % of the square tall at most.
  EXPECT_LE(one.y1 - one.y0 + 1, 0.8 * 567 + 2);
  EXPECT_GT(one.y1 - one.y0 + 1, 0.6 * 567);
  // Two digits: width-limited, so shorter than the single digit.
  EXPECT_LT(two.y1 - two.y0, one.y1 - one.y0);
  // Two digits may take up 82 % of the square's width, 464.9 dots here. The 2 allows for rounding
  // at the edges.
  EXPECT_LE(two.x1 - two.x0 + 1, 0.82 * 567 + 2);
}

TEST(ChannelColorMap, ByhxHasFiveSlots) {
  JobSettings job;
  job.device_board = DeviceBoard::BYHX;
  const ChannelColorMapChart chart = build_channel_color_map_chart(job, {1.0, 0.2, 0.3});
  EXPECT_EQ(chart.drop_maps.size(), 5u);
  EXPECT_EQ(chart.squares.size(), 5u);
  // Five slots carry the codes 0 to 4, so the last one is 4.
  EXPECT_EQ(static_cast<int>(chart.slot_channel_codes.back()), 4);
}

TEST(ChannelColorMap, LengthErrors) {
  JobSettings job;
  // Every comparison with NaN is false, so a range check has to be written so that NaN fails it
  // too.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (double bad : {0.0, -1.0, nan, std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(throw_text<std::invalid_argument>([&] { build_channel_color_map_chart(job, {bad, 0.4, 0.5}); }),
              "Channel color map: invalid square width");
  }
  EXPECT_EQ(throw_text<std::invalid_argument>([&] { build_channel_color_map_chart(job, {2.0, 0.0, 0.5}); }),
            "Channel color map: invalid horizontal gap");
  // 0.0001 cm at 720 dpi is about 0.03 dots and rounds to 0. A length that leaves no dot is
  // reported with the same overflow error as one that is too long.
  EXPECT_EQ(throw_text<std::overflow_error>([&] { build_channel_color_map_chart(job, {2.0, 0.4, 0.0001}); }),
            "Channel color map: horizontal margin overflow");
  // 1e9 cm is about 2.8e11 dots, far beyond 32 bits.
  EXPECT_EQ(throw_text<std::overflow_error>([&] { build_channel_color_map_chart(job, {1e9, 0.4, 0.5}); }),
            "Channel color map: square width overflow");
  // Each length fits 32 bits, the row of twelve squares does not.
  EXPECT_EQ(throw_text<std::overflow_error>([&] { build_channel_color_map_chart(job, {6e6, 0.4, 0.5}); }),
            "Channel color map: output dimensions overflow");

  EXPECT_EQ(checked_color_map_size(2.0, 720, "x"), 567u);
  // 0.01 * 127 / 2.54 is 0.5 and becomes 1. A tenth of that length rounds to 0 and throws, as the
  // next check shows.
  EXPECT_EQ(checked_color_map_size(0.01, 127, "x"), 1u);  // exactly half a dot rounds away from zero
  EXPECT_EQ(throw_text<std::overflow_error>([] { checked_color_map_size(0.001, 127, "vertical margin"); }),
            "Channel color map: vertical margin overflow");
}

TEST(ChartStrokes, GlyphTables) {
  const auto zero = chart_digit_strokes('0');
  ASSERT_EQ(zero.size(), 36u);
  // The last stroke ends where the first begins, so the outline of the zero is closed.
  EXPECT_NEAR(zero.front().x1, 0.69, 1e-12);
  EXPECT_NEAR(zero.front().y1, 0.73, 1e-12);
  EXPECT_NEAR(zero.back().x2, 0.69, 1e-12);
  EXPECT_NEAR(zero.back().y2, 0.73, 1e-9);
  EXPECT_EQ(chart_digit_strokes('1').size(), 3u);
  EXPECT_EQ(chart_digit_strokes('2').size(), 31u);
  EXPECT_EQ(chart_digit_strokes('5').size(), 27u);
  EXPECT_EQ(chart_digit_strokes('8').size(), 58u);
  // A character without a glyph gives no strokes and no error.
  EXPECT_TRUE(chart_digit_strokes('x').empty());
  std::vector<ChartStroke> s;
  // The last argument is the number of segments. Zero or a negative number must add nothing rather
  // than divide by it.
  append_arc_strokes(s, 0, 0, 1, 1, 0, 1, 0);
  append_quadratic_strokes(s, 0, 0, 1, 1, 2, 0, -1);
  EXPECT_TRUE(s.empty());
  append_quadratic_strokes(s, 0, 0, 1, 2, 2, 0, 4);
  // Four segments end at u = 0.25, 0.5, 0.75 and 1, so s[1] ends halfway. There y is 0.5 * 2 = 1,
  // half the height of the control point.
  ASSERT_EQ(s.size(), 4u);
  EXPECT_DOUBLE_EQ(s[1].x2, 1.0);  // u = 0.5: the curve's apex
  EXPECT_DOUBLE_EQ(s[1].y2, 1.0);
  EXPECT_DOUBLE_EQ(s.back().x2, 2.0);
}

}  // namespace
}  // namespace qor
