/*
 * Checks the arithmetic that turns a sheet in inches into source pixels, device dots, halo rows
 * and memory estimates, by calling the geometry functions directly with plain numbers. No image is
 * opened and no print file is written. Failures are checked by their exact text, which
 * geometry_message_of takes from the exception, since that text names the offending quantity. The
 * options and sheets are built inside each test, so the tests share no state and can run in any
 * order.
 */
#include "rip/stream/internal/stream_rip_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace qor {
namespace {

// E is named by the caller and F is deduced. An exception of another type passes through and fails
// the test, while a call that doesn't throw yields the placeholder, which matches no expected
// message.
template <class E, class F>
std::string geometry_message_of(F&& f) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  }
  return "<no exception>";
}

TEST(StreamRipGeometry, SizeChecksNameTheValue) {
  EXPECT_EQ(geometry_message_of<std::runtime_error>([] { check_finite_dimension(std::nanf(""), "sheet height"); }),
            "StreamRip: invalid sheet height dimension");
  // A size below zero is refused, whereas the coordinate check further down accepts -3, because an
  // item may start left of the origin.
  EXPECT_EQ(geometry_message_of<std::runtime_error>([] { check_finite_dimension(-0.5f, "item width"); }),
            "StreamRip: invalid item width dimension");
  EXPECT_EQ(geometry_message_of<std::runtime_error>([] { check_finite_coordinate(std::nanf(""), "item x"); }),
            "StreamRip: invalid item x coordinate");
  EXPECT_NO_THROW(check_finite_coordinate(-3.0f, "item x"));
  // 1.0e9 in at 600 dpi is 6e11 pixels, far above 4294967295. The device case below reaches
  // 4000000000 * 1800 / 300 = 2.4e10.
  EXPECT_EQ(geometry_message_of<std::runtime_error>([] { checked_source_pixels(1.0e9f, 600, "sheet width"); }),
            "StreamRip: sheet width source pixels exceed uint32 limit");
  EXPECT_EQ(geometry_message_of<std::runtime_error>([] { checked_device_pixels(4000000000u, 300, 1800, "height"); }),
            "StreamRip: height device pixels exceed uint32 limit");
}

TEST(StreamRipGeometry, SourceAndDevicePixels) {
  EXPECT_EQ(checked_source_pixels(23.0f, 300, "w"), 6900u);
  // 2000/300 has no exact float value, so the product only lands close to 2000 and must still come
  // out as 2000 rows.
  EXPECT_EQ(checked_source_pixels(2000.0f / 300.0f, 300, "h"), 2000u);
  EXPECT_EQ(checked_source_pixels(0.0f, 300, "h"), 0u);
  EXPECT_EQ(checked_device_pixels(6900, 300, 720, "width"), 16560u);
  EXPECT_EQ(checked_device_pixels(6902, 300, 720, "width"), 16565u);  // 16564.8 rounds up
  // Zero source pixels still give one device dot, unlike the source conversion above, where zero
  // inches stay zero.
  EXPECT_EQ(checked_device_pixels(0, 300, 720, "width"), 1u);
}

TEST(StreamRipGeometry, HaloRows) {
  EXPECT_EQ(resampling_halo_rows(300, 1800, false, false), 0u);  // whole multiple
  EXPECT_EQ(resampling_halo_rows(360, 1200, false, false), 3u);  // ceil(0.3) + 2
  // Same ratio as the line above, but with both flags set one row is enough.
  EXPECT_EQ(resampling_halo_rows(360, 1200, true, true), 1u);
  EXPECT_EQ(resampling_halo_rows(0, 1200, false, false), 0u);
  EXPECT_EQ(adaptive_choke_halo_rows(true, 300, 1800, 0.5f, 1), 3u);
  // Either the switch being off or an amount of zero removes the halo.
  EXPECT_EQ(adaptive_choke_halo_rows(false, 300, 1800, 0.5f, 1), 0u);
  EXPECT_EQ(adaptive_choke_halo_rows(true, 300, 1800, 0.0f, 1), 0u);
}

TEST(StreamRipGeometry, SourceToDeviceRows) {
  // 1800 / 300 makes six device rows of each source row, so 1024 rows end at 6144.
  EXPECT_EQ(check_source_device_y_mapping(1024, 2500, 300, 1800), 6144u);
  EXPECT_EQ(check_source_device_y_mapping(2500, 2500, 300, 1800), 15000u);
  EXPECT_EQ(check_source_device_y_mapping(9999, 2500, 300, 1800), 15000u);  // held to the sheet
  // A sheet of zero rows has no valid mapping and throws instead of returning 0.
  EXPECT_EQ(geometry_message_of<std::runtime_error>([] { check_source_device_y_mapping(0, 0, 300, 1800); }),
            "StreamRip: invalid source/device Y mapping");
}

TEST(StreamRipGeometry, PrintModeFromCatalogueOrExplicitResolution) {
  StreamRipOptions options;
  options.job.print_mode.id = "720x1800_6pass";
  PrintMode mode = resolve_stream_rip_print_mode(options);
  EXPECT_EQ(mode.id, "720x1800_6pass");
  EXPECT_EQ(mode.y_dpi, 1800);

  // With an empty id the explicit resolution and passes are used, and the id and label are made up
  // from them. dot_bits has no explicit option here; 2 is the value given in the job's own mode.
  options.job.print_mode = PrintMode{"", "", 600, 1200, 4, 2};
  options.explicit_x_dpi = 600;
  options.explicit_y_dpi = 1200;
  options.explicit_passes = 4;
  mode = resolve_stream_rip_print_mode(options);
  EXPECT_EQ(mode.id, "legacy_explicit_xy");
  EXPECT_EQ(mode.label, "600x1200 4PASS");
  EXPECT_EQ(mode.x_dpi, 600);
  EXPECT_EQ(mode.y_dpi, 1200);
  EXPECT_EQ(mode.passes, 4);
  EXPECT_EQ(mode.dot_bits, 2);
}

TEST(StreamRipGeometry, CanvasPad) {
  StreamRipOptions options;
  // Untouched options already have the choke on and pad by one source pixel, 1/300 in.
  EXPECT_FLOAT_EQ(white_choke_canvas_pad(options), 1.0f / 300.0f);
  options.job.white_choke_enabled = false;
  EXPECT_EQ(white_choke_canvas_pad(options), 0.0f);
  options.job.white_choke_enabled = true;
  options.src_dpi = 600;
  // The amount is stated at 300 dpi, so 1.2 doubles to 2.4 pixels at 600 dpi before it is rounded
  // up.
  options.job.white_choke_amount_px_at_300dpi = 1.2f;  // ceil(2.4) = 3 rows
  EXPECT_FLOAT_EQ(white_choke_canvas_pad(options), 3.0f / 600.0f);
}

// Content spans x 1 to 6 and y 2 to 4.5, so it is 5 in wide and 2.5 in high and doesn't start at
// the origin.
NestingSheet two_items() {
  NestingSheet sheet;
  NestingPlacement a;
  a.x = 1.0f;
  a.y = 2.0f;
  a.width = 3.0f;
  a.height = 1.0f;
  NestingPlacement b = a;
  b.x = 4.0f;
  b.y = 2.5f;
  b.width = 2.0f;
  b.height = 2.0f;
  sheet.placements = {a, b};
  sheet.used_length = 4.5f;
  return sheet;
}

TEST(StreamRipGeometry, PlacementBoundsAlignsWithinTheConfiguredWidth) {
  struct Case {
    SheetPlacementMode mode;
    // The 3 in left over (8 - 5) are counted from the right margin: AlignRight gives 2,
    // AlignCenter 2 + 1.5 = 3.5 and AlignLeft 2 + 3 = 5.
    float expected_left;
  };
  // content 5 in wide, sheet 11 in, left margin 1, right margin 2: usable 8.
  for (const Case& c : {Case{SheetPlacementMode::AlignLeft, 5.0f}, Case{SheetPlacementMode::AlignCenter, 3.5f},
                        Case{SheetPlacementMode::AlignRight, 2.0f}}) {
    // Built anew for each mode, because placement_bounds moves the placements and rewrites
    // used_length in place.
    NestingSheet sheet = two_items();
    StreamRipOptions options;
    options.configured_sheet_width_in = 11.0f;
    options.job.sheet_margin_left_in = 1.0f;
    options.job.sheet_margin_right_in = 2.0f;
    options.job.sheet_margin_top_in = 0.5f;
    options.job.sheet_margin_bottom_in = 0.25f;
    options.job.sheet_placement_mode = c.mode;
    const auto [w, h] = placement_bounds(sheet, options);
    EXPECT_FLOAT_EQ(sheet.placements[0].x, c.expected_left);
    EXPECT_FLOAT_EQ(sheet.placements[0].y, 0.5f);
    // The returned width is the right edge of the content, not the configured 11 in.
    EXPECT_FLOAT_EQ(w, c.expected_left + 5.0f);
    EXPECT_FLOAT_EQ(h, 3.0f);  // top margin + 2.5 in of content
    // Only used_length includes the bottom margin: 3.0 + 0.25.
    EXPECT_FLOAT_EQ(sheet.used_length, 3.25f);
  }
}

TEST(StreamRipGeometry, PlacementBoundsWithoutWidthOrItems) {
  NestingSheet sheet = two_items();
  StreamRipOptions options;
  // Without a configured width the result is the farthest edges, 4 + 2 and 2.5 + 2, and nothing is
  // moved.
  const auto [w, h] = placement_bounds(sheet, options);
  EXPECT_FLOAT_EQ(w, 6.0f);
  EXPECT_FLOAT_EQ(h, 4.5f);
  EXPECT_FLOAT_EQ(sheet.placements[0].x, 1.0f);  // unchanged

  NestingSheet empty;
  options.configured_sheet_width_in = 23.0f;
  EXPECT_EQ(placement_bounds(empty, options), (std::pair<float, float>{0.0f, 0.0f}));
}

TEST(StreamRipGeometry, ProbeDpiNormalisation) {
  EXPECT_FLOAT_EQ(normalize_probe_dpi(299.6f, 300.0f), 300.0f);
  EXPECT_FLOAT_EQ(normalize_probe_dpi(150.004f, 300.0f), 150.0f);
  // 0.7 away from 150 is kept as recorded, while 299.6, which is 0.4 away from 300, snaps.
  EXPECT_FLOAT_EQ(normalize_probe_dpi(149.3f, 300.0f), 149.3f);
  // Zero or a negative value means no usable resolution, so the second argument is returned.
  EXPECT_FLOAT_EQ(normalize_probe_dpi(0.0f, 300.0f), 300.0f);
  EXPECT_FLOAT_EQ(normalize_probe_dpi(-5.0f, 300.0f), 300.0f);
}

TEST(StreamRipGeometry, FullBufferEstimate) {
  FullBufferEstimateInput in;
  in.src_w = 1000;
  in.src_h = 500;
  in.dev_w = 2400;
  in.dev_h = 900;
  in.channels = 5;
  in.color_hard = true;
  in.white_hard = true;
  const std::uint64_t s = 1000ull * 500;
  const std::uint64_t d = 2400ull * 900;
  // Six source planes, one more than the channels: 3000000 + 10800000 + 9600 = 13809600 bytes.
  EXPECT_EQ(estimate_full_buffer_memory(in), 6 * s + 5 * d + 4 * 2400);

  // Occupancy and light protection each add a source plane, and parallel channels count the
  // scratch memory five times.
  in.occupancy_needed = true;
  in.light_protection = true;
  in.parallel_channels = true;
  in.color_hard = false;
  // u = 8; scratch = src_h*dev_w*5 + D*5 + dev_w*5
  EXPECT_EQ(estimate_full_buffer_memory(in), 8 * s + 5 * d + 4 * (500ull * 2400 * 5 + d * 5 + 2400ull * 5));
}

TEST(StreamRipGeometry, FullBufferCapBoundary) {
  // One channel, hard resampling, sequential: 2*S + D + 4*dev_w.
  FullBufferEstimateInput in;
  in.channels = 1;
  in.color_hard = in.white_hard = true;
  in.src_w = 1;
  in.dev_w = 1;
  in.dev_h = 1;
  // 2*src_h + 1 + 4 = 2^31 has no integer solution; reach it through dev_h.
  in.src_h = 1;
  in.dev_h = static_cast<std::uint32_t>(kFullBufferMemoryCap - 2 - 4);
  // An estimate equal to the cap passes; the limit is inclusive.
  EXPECT_EQ(check_full_buffer_memory_cap(in), kFullBufferMemoryCap);
  // One byte more is refused, though both figures still read 2048 after rounding to MiB.
  in.dev_h += 1;
  EXPECT_EQ(geometry_message_of<std::runtime_error>([&] { check_full_buffer_memory_cap(in); }),
            "StreamRip full-buffer memory cap exceeded: estimate 2048 MiB > cap 2048 MiB");
  EXPECT_EQ(format_mib(3ull * 1048576 / 2), "1.5 MiB");
}

TEST(StreamRipGeometry, SizeArithmeticOverflow) {
  // The text passed by the caller becomes part of the message, so the overflowing quantity can be
  // told apart.
  EXPECT_EQ(geometry_message_of<std::runtime_error>(
                [] { mul_size_or_throw(std::numeric_limits<std::uint64_t>::max(), 2, "full-buffer source pixel"); }),
            "StreamRip: full-buffer source pixel size overflow");
  EXPECT_EQ(geometry_message_of<std::runtime_error>(
                [] { add_size_or_throw(std::numeric_limits<std::uint64_t>::max(), 1, "full-buffer memory estimate"); }),
            "StreamRip: full-buffer memory estimate size overflow");
}

}  // namespace
}  // namespace qor
