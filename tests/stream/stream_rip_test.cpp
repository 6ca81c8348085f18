/*
 * Runs StreamRip end to end on small generated images and checks the print files, progress
 * reports, log lines and error texts it produces. A typical test writes a PNG to a temporary
 * folder, places it on a sheet, rips it and reads the header or the whole file back. Runs that
 * fail or are cancelled must leave only the source image in the folder. Both ways through the
 * ripper are covered: streaming strip by strip, and the full-buffer path for a device grid coarser
 * than the source. Environment switches are set through ScopedEnv so they stay within one scope.
 */
#include "rip/stream/stream_rip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/log_capture.h"
#include "rip/stream/print_file_format.h"
#include "rip/stream/internal/stage_hash.h"
#include "rip/stream/internal/stream_rip_run.h"
#include "stream_rip_fixtures.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace qor {
namespace {

using test::folder_entries;
using test::i3200_options;
using test::one_item_sheet;
using test::read_bytes;
using test::write_item_png;

using test::ScopedEnv;

// The exception type is part of the check: one that is not an E escapes and fails the test, so
// invalid_argument and runtime_error can be told apart where neither derives from the other.
template <class E, class F>
std::string message_of(F&& f) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  }
  return "<no exception>";
}

bool has_message(const test::LogCapture& log, LogLevel level, const std::string& text) {
  for (const auto& e : log.entries()) {
    // Level and whole text must both match; a message that only contains the text doesn't count.
    if (e.level == level && e.message == text) return true;
  }
  return false;
}

struct Expected {
  std::uint32_t width, height, stride, slots;
  // Size of the whole file: 48 bytes of header plus stride * height * slots.
  std::uint64_t bytes;
};

// Compares the header with the expected layout. The default resolution is that of the i3200 tests;
// others pass their own. A failed ASSERT here leaves only this helper, not the calling test.
void expect_print_file(const std::filesystem::path& path, const Expected& e, std::uint32_t x_dpi = 720,
                       std::uint32_t y_dpi = 1800) {
  const PrintFileHeaderInfo info = read_print_file_header(path.string());
  ASSERT_TRUE(info.decoded) << info.error;
  // Checks the body length against the header, apart from the absolute file size compared last.
  EXPECT_TRUE(info.body_size_ok) << info.error;
  EXPECT_EQ(info.width, e.width);
  EXPECT_EQ(info.height, e.height);
  EXPECT_EQ(info.stride, e.stride);
  EXPECT_EQ(info.slot_count, e.slots);
  EXPECT_EQ(info.x_dpi, x_dpi);
  EXPECT_EQ(info.y_dpi, y_dpi);
  EXPECT_EQ(static_cast<std::uint64_t>(info.file_size), e.bytes);
}

// The acceptance arithmetic of the 3000 x 2000 image at 23 in, its width
// scaled down by ten and its height by a hundred (each source row is six
// device rows whatever the height): 300 x 20 pixels recording 299.6 dpi on a
// 2.3 in sheet (1656 dots still pad their 414 packed bytes to a stride of 416).
TEST(StreamRipSingle, SheetSizeWithAndWithoutTheChokePad) {
  const auto dir = test::make_temp_dir("single");
  const std::string png = write_item_png(dir, "art.png", 300, 20, 299.6f);
  {
    StreamRip rip(i3200_options(2.3f, false));
    // Zero for both sizes means none is requested. 20 source rows become 120 device rows, and 2.3
    // in at 720 dpi gives the 1656 dots.
    ASSERT_EQ(rip.rip_single(png, (dir / "off.prt").string(), RipSettings{}, 0.0f, 0.0f), StreamRipOutcome::written);
    expect_print_file(dir / "off.prt", {1656, 120, 416, 5, 48ull + 416ull * 120 * 5});
  }
  {
    StreamRip rip(i3200_options(2.3f, true));  // 0.5 px at 300 dpi pads one source pixel per side
    ASSERT_EQ(rip.rip_single(png, (dir / "on.prt").string(), RipSettings{}, 0.0f, 0.0f), StreamRipOutcome::written);
    // 690 + 2 source pixels times 2.4 is 1660.8, rounded to 1661 dots; 20 + 2 rows times 6 is 132.
    // The 416 bytes after packing already fit the stride.
    expect_print_file(dir / "on.prt", {1661, 132, 416, 5, 48ull + 416ull * 132 * 5});
  }
  const auto names = folder_entries(dir);
  EXPECT_EQ(names.size(), 3u);  // the PNG and the two print files, no temporary files
}

TEST(StreamRipSingle, RequestedWidthKeepsTheAspect) {
  const auto dir = test::make_temp_dir("single");
  const std::string png = write_item_png(dir, "art.png", 60, 20, 0.0f);  // no resolution: printed at 300 dpi
  StreamRip rip(i3200_options(0.0f, false));
  // NaN as height counts as not given, so it follows from the image's shape: 0.4 * 20 / 60.
  ASSERT_EQ(rip.rip_single(png, (dir / "w.prt").string(), RipSettings{}, 0.4f, std::nanf("")),
            StreamRipOutcome::written);
  // 0.4 x 0.13333 in: 120 x 40 source pixels.
  expect_print_file(dir / "w.prt", {288, 240, 72, 5, 48ull + 72ull * 240 * 5});
}

// With auto-crop on, the visible box of a padded canvas prints exactly like
// the same pixels saved without the padding.
TEST(StreamRipSingle, AutoCropPrintsTheVisibleBoxOnly) {
  const auto dir = test::make_temp_dir("single");
  const std::vector<std::uint8_t> art = test::noise_rgba(100, 50, 5);
  // Starts fully transparent, so only the pixels copied in below are visible.
  std::vector<std::uint8_t> canvas(300u * 200u * 4u, 0);
  for (std::size_t y = 0; y < 50; ++y) {
    for (std::size_t x = 0; x < 100; ++x) {
      // Places the art 50 pixels from the left and 40 from the top.
      for (std::size_t c = 0; c < 4; ++c) canvas[((y + 40) * 300 + x + 50) * 4 + c] = art[(y * 100 + x) * 4 + c];
      // Runs after the copy, which also brought the art's own alpha. Full opacity makes the
      // visible box exactly 100 x 50, with no transparent edge to crop further.
      canvas[((y + 40) * 300 + x + 50) * 4 + 3] = 255;
    }
  }
  std::vector<std::uint8_t> cropped = art;
  // The reference gets the same opaque alpha, otherwise the two prints would differ for reasons
  // other than cropping.
  for (std::size_t i = 3; i < cropped.size(); i += 4) cropped[i] = 255;
  auto write = [&dir](const std::string& name, std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> data) {
    test::PngFixture f;
    f.width = w;
    f.height = h;
    f.color = test::PngColor::rgba;
    f.data = std::move(data);
    // Pixels per metre: 300 / 0.0254 is about 11811.
    f.phys = test::PngPhys{11811, 11811, 1};  // 300 dpi
    const std::string path = (dir / name).string();
    test::write_png_fixture(path, f);
    return path;
  };
  const std::string padded = write("padded.png", 300, 200, canvas);
  const std::string plain = write("plain.png", 100, 50, cropped);
  RipSettings crop_on;
  crop_on.image_processing.auto_crop_enabled = true;
  StreamRip rip(i3200_options(0.0f, false));
  ASSERT_EQ(rip.rip_single(padded, (dir / "a.prt").string(), crop_on, 0.0f, 0.0f), StreamRipOutcome::written);
  ASSERT_EQ(rip.rip_single(plain, (dir / "b.prt").string(), RipSettings{}, 0.0f, 0.0f), StreamRipOutcome::written);
  // 100 x 50 source pixels: 240 x 300 device dots.
  expect_print_file(dir / "a.prt", {240, 300, 60, 5, 48ull + 60ull * 300 * 5});
  // Compared inside EXPECT_TRUE so that a failure doesn't dump both files into the test output.
  EXPECT_TRUE(read_bytes(dir / "a.prt") == read_bytes(dir / "b.prt"));
}

TEST(StreamRipSheet, ProgressOfAThreeStripSheet) {
  const auto dir = test::make_temp_dir("progress");
  // 2500 rows are cut into three strips, the last one shorter.
  const std::string png = write_item_png(dir, "tall.png", 30, 2500, 300.0f);
  StreamRip rip(i3200_options(0.0f, false));
  std::vector<ProgressInfo> seen;
  rip.set_progress_callback([&seen](const ProgressInfo& p) { seen.push_back(p); });
  const NestingSheet sheet = one_item_sheet(png, 0.0f, 0.0f, 0.1f, 2500.0f / 300.0f);
  ASSERT_EQ(rip.rip_sheet(sheet, (dir / "p.prt").string(), rip.options(), RipSettings{}), StreamRipOutcome::written);
  ASSERT_EQ(seen.size(), 5u);
  const std::vector<std::string> messages = {"Streaming strip 1/3", "Streaming strip 2/3", "Streaming strip 3/3",
                                             "Finalizing .prt", "Done"};
  // Strips share the range from 0 to 95, each reported as it starts: strip i of 3 gives 95 * i /
  // 3. Finalizing is fixed at 97.
  const std::vector<float> percents = {0.0f, 95.0f / 3.0f, 190.0f / 3.0f, 97.0f, 100.0f};
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].message, messages[i]);
    EXPECT_NEAR(seen[i].percent, percents[i], 1e-4);
  }
  EXPECT_NEAR(seen[1].percent, 31.6667f, 1e-4);
  EXPECT_NEAR(seen[2].percent, 63.3333f, 1e-4);
  // current counts from zero while the message counts from one, so "strip 2/3" carries 1.
  EXPECT_EQ(seen[1].current, 1);
  EXPECT_EQ(seen[1].total, 3);
  // The finalizing report has no steps to count, so total is 0.
  EXPECT_EQ(seen[3].total, 0);
  // 30 pixels become 72 dots, whose 18 packed bytes are padded to 20; 2500 rows times 6 give
  // 15000.
  expect_print_file(dir / "p.prt", {72, 15000, 20, 5, 48ull + 20ull * 15000 * 5});
}

TEST(StreamRipSheet, CancelAtTheFirstCheckLeavesNothing) {
  const auto dir = test::make_temp_dir("cancel");
  const std::string png = write_item_png(dir, "a.png", 60, 60, 300.0f);
  StreamRip rip(i3200_options(0.0f, true));
  int checks = 0;
  int reports = 0;
  // Cancels on the first call and counts the calls, so the test can show that the check isn't
  // asked again.
  rip.set_cancel_check([&checks] {
    ++checks;
    return true;
  });
  rip.set_progress_callback([&reports](const ProgressInfo&) { ++reports; });
  test::LogCapture log;
  const auto out = dir / "c.prt";
  EXPECT_EQ(message_of<RipCancelledError>([&] {
              (void)rip.rip_sheet(one_item_sheet(png, 0, 0, 0.2f, 0.2f), out.string(), rip.options(), RipSettings{});
            }),
            "RIP cancelled");
  // One check and no report mean that the run asks about cancelling before it announces its first
  // strip.
  EXPECT_EQ(checks, 1);
  EXPECT_EQ(reports, 0);
  EXPECT_TRUE(has_message(log, LogLevel::info, "StreamRip: cancelled."));
  EXPECT_EQ(folder_entries(dir), std::vector<std::string>{"a.png"});
}

// Cancelled after the first strip was written: the open stream is dropped
// with its temporary file and the target is never created.
TEST(StreamRipSheet, CancelBetweenStripsLeavesNothing) {
  const auto dir = test::make_temp_dir("cancel");
  const std::string png = write_item_png(dir, "a.png", 30, 200, 300.0f);
  StreamRipOptions options = i3200_options(0.0f, true);
  // The 0.6 in item covers 180 source rows, so thin strips are needed to have more than one to
  // cancel between.
  options.strip_h_px = 64;
  StreamRip rip(options);
  int checks = 0;
  // True on the third call only. Had the run ignored that answer, later calls would return false
  // and it would finish normally.
  rip.set_cancel_check([&checks] { return ++checks == 3; });
  EXPECT_THROW((void)rip.rip_sheet(one_item_sheet(png, 0, 0, 0.1f, 0.6f), (dir / "c.prt").string(), options,
                                   RipSettings{}),
               RipCancelledError);
  EXPECT_EQ(checks, 3);
  EXPECT_EQ(folder_entries(dir), std::vector<std::string>{"a.png"});
}

// The bottom strip is written before the top strip's item turns out to be
// unreadable: the run fails naming the item and leaves no file behind.
TEST(StreamRipSheet, UnreadableItemInALaterStripLeavesNothing) {
  const auto dir = test::make_temp_dir("unreadable");
  const std::string png = write_item_png(dir, "a.png", 30, 300, 300.0f);
  // The readable item starts at 0.5 in, source row 150, which leaves the top of the sheet to the
  // missing one.
  NestingSheet sheet = one_item_sheet(png, 0, 0.5f, 0.1f, 1.0f);
  // A copy of the first placement, with its path and position replaced. At 0.2 in high it covers
  // the first 60 source rows, away from the strips written first.
  NestingPlacement gone = sheet.placements[0];
  gone.source_path = (dir / "gone.png").string();
  gone.x = 0.2f;
  gone.y = 0.0f;
  gone.height = 0.2f;
  sheet.placements.push_back(gone);
  StreamRipOptions options = i3200_options(0.0f, false);
  options.strip_h_px = 64;
  StreamRip rip(options);
  const std::string text = message_of<std::runtime_error>(
      [&] { (void)rip.rip_sheet(sheet, (dir / "x.prt").string(), options, RipSettings{}); });
  // Items are numbered from one, so the second placement is item 2. Only the start of the message
  // is fixed, as the reason after the colon may vary.
  EXPECT_EQ(text.rfind("StripCompositor: cannot open item 2 of the sheet ('" + gone.source_path + "'): ", 0), 0u)
      << text;
  EXPECT_EQ(folder_entries(dir), std::vector<std::string>{"a.png"});
}

TEST(StreamRipSheet, NewObjectsStartWithoutCallbacks) {
  StreamRip first(i3200_options(0.0f, false));
  first.set_cancel_check([] { return true; });
  EXPECT_TRUE(first.cancel_requested());
  // Options taken from an object with a callback don't carry that callback along.
  StreamRip second(first.options());
  EXPECT_FALSE(second.cancel_requested());
}

TEST(StreamRipSheet, EmptySheetSaysSoAndWritesNothing) {
  const auto dir = test::make_temp_dir("empty");
  StreamRip rip(i3200_options(0.0f, true));
  int reports = 0;
  rip.set_progress_callback([&reports](const ProgressInfo&) { ++reports; });
  test::LogCapture log;
  // An empty sheet is an outcome of its own, not an exception, so callers have to look at the
  // return value.
  EXPECT_EQ(rip.rip_sheet(NestingSheet{}, (dir / "e.prt").string(), rip.options(), RipSettings{}),
            StreamRipOutcome::nothing_to_rip);
  EXPECT_TRUE(has_message(log, LogLevel::warn, "StreamRip: empty sheet width, nothing to rip"));
  // No "Done" report is sent either; a progress display can't rely on one for an empty sheet.
  EXPECT_EQ(reports, 0);
  EXPECT_TRUE(folder_entries(dir).empty());
}

TEST(StreamRipSheet, BadInputMessages) {
  const auto dir = test::make_temp_dir("bad");
  const std::string png = write_item_png(dir, "a.png", 30, 30, 300.0f);
  StreamRipOptions options = i3200_options(0.0f, false);
  // Built with valid options. The broken ones are passed to rip_sheet below, which shows that the
  // options given with the call are checked, not just those of the constructor.
  StreamRip rip(options);
  const std::string out = (dir / "x.prt").string();
  EXPECT_EQ(message_of<std::runtime_error>([&] {
              (void)rip.rip_sheet(one_item_sheet(png, std::nanf(""), 0, 0.1f, 0.1f), out, options, RipSettings{});
            }),
            "StreamRip: invalid item x coordinate");
  StreamRipOptions zero_strip = options;
  // Bad options raise invalid_argument, while bad placements raise runtime_error as in the first
  // and last cases.
  zero_strip.strip_h_px = 0;
  EXPECT_EQ(message_of<std::invalid_argument>([&] {
              (void)rip.rip_sheet(one_item_sheet(png, 0, 0, 0.1f, 0.1f), out, zero_strip, RipSettings{});
            }),
            "StreamRip: strip_h_px must be > 0");
  StreamRipOptions zero_dpi = options;
  zero_dpi.src_dpi = 0;
  EXPECT_EQ(message_of<std::invalid_argument>([&] {
              (void)rip.rip_sheet(one_item_sheet(png, 0, 0, 0.1f, 0.1f), out, zero_dpi, RipSettings{});
            }),
            "StreamRip: src_dpi/x_dpi/y_dpi must be > 0");
  EXPECT_EQ(message_of<std::runtime_error>([&] {
              (void)rip.rip_sheet(one_item_sheet(png, 0, 0, -1.0f, 0.1f), out, options, RipSettings{});
            }),
            "StreamRip: invalid item width dimension");
  // Checked once for all four refusals: none of them may have created the output.
  EXPECT_EQ(folder_entries(dir), std::vector<std::string>{"a.png"});
}

TEST(StreamRipSheet, PrintModeOutsideTheCatalogueIsRefused) {
  const auto dir = test::make_temp_dir("mode");
  const std::string png = write_item_png(dir, "a.png", 30, 30, 300.0f);
  StreamRipOptions options;
  // An empty id makes the explicit fields below decide the mode. 600x1200 resolves without
  // trouble, but the head's catalogue lacks it, so the refusal comes from the rip.
  options.job.print_mode = PrintMode{"", "", 600, 1200, 4, 2};
  options.explicit_x_dpi = 600;
  options.explicit_y_dpi = 1200;
  options.explicit_passes = 4;
  options.job.white_choke_enabled = false;
  StreamRip rip(options);
  EXPECT_EQ(message_of<std::invalid_argument>([&] {
              (void)rip.rip_sheet(one_item_sheet(png, 0, 0, 0.1f, 0.1f), (dir / "m.prt").string(), options,
                                  RipSettings{});
            }),
            "StreamRip: print mode 600x1200 4PASS (600x1200 dpi) is not available for Hoson i3200");
  EXPECT_EQ(folder_entries(dir), std::vector<std::string>{"a.png"});

  // An explicit resolution the catalogue has prints with the raster's resolution.
  options.job.print_mode = PrintMode{"", "", 720, 1200, 4, 2};
  options.explicit_x_dpi = 720;
  options.explicit_y_dpi = 1200;
  // The same object accepts the new mode, because the options passed with the call count, not
  // those it was built with.
  ASSERT_EQ(rip.rip_sheet(one_item_sheet(png, 0, 0, 0.1f, 0.1f), (dir / "ok.prt").string(), options, RipSettings{}),
            StreamRipOutcome::written);
  // 1200 dpi gives four device rows per source row: 30 * 4 = 120. The width stays 72 dots, as the
  // x resolution is 720.
  expect_print_file(dir / "ok.prt", {72, 120, 20, 5, 48ull + 20ull * 120 * 5}, 720, 1200);
}

// Byte-identical output however the work is split. The sheet is 720 dots
// wide and 630 rows long: the strips of 1024 and of 64 source rows are cut
// into row blocks on row threads (a strip of 262144 dots or more), those of
// 17 rows are not, and both items cross the boundaries of the thinner strips.
TEST(StreamRipSheet, ParallelChannelsAndStripHeightsDoNotChangeTheFile) {
  const auto dir = test::make_temp_dir("ident");
  const std::string a = write_item_png(dir, "a.png", 150, 90, 300.0f, 3);
  const std::string b = write_item_png(dir, "b.png", 90, 60, 300.0f, 4);
  NestingSheet sheet = one_item_sheet(a, 0.0f, 0.0f, 0.5f, 0.3f);
  NestingSheet second = one_item_sheet(b, 0.6f, 0.15f, 0.3f, 0.2f);
  sheet.placements.push_back(second.placements[0]);
  // Extended to the lower edge of the second item, 0.15 + 0.2, which lies below the first item's
  // 0.3.
  sheet.used_length = 0.35f;

  // Each run gets its own StreamRip and its own environment scope, which ends on return, so the
  // runs differ only in the two arguments.
  auto rip_to = [&](const char* name, const char* parallel, std::uint32_t strip_h) {
    ScopedEnv env("QOR_RIP_PARALLEL_CHANNELS", parallel);
    StreamRipOptions options = i3200_options(1.0f, true);
    options.strip_h_px = strip_h;
    StreamRip rip(options);
    EXPECT_EQ(rip.rip_sheet(sheet, (dir / name).string(), options, RipSettings{}), StreamRipOutcome::written);
    return read_bytes(dir / name);
  };
  // The reference: one strip and channels in sequence. The others change the threading, the strip
  // height or both.
  const auto serial = rip_to("s.prt", "0", 1024);
  const auto parallel = rip_to("p.prt", "1", 1024);
  const auto thin = rip_to("t.prt", "1", 64);
  const auto thinner = rip_to("u.prt", "0", 17);
  // Stops here if there is nothing after the header, so the last check can skip 48 bytes without
  // passing the end.
  ASSERT_GT(serial.size(), 48u);
  EXPECT_TRUE(serial == parallel);
  EXPECT_TRUE(serial == thin);
  EXPECT_TRUE(serial == thinner);
  // Without ink in the body, four blank files would also compare equal and prove nothing.
  EXPECT_TRUE(std::any_of(serial.begin() + 48, serial.end(), [](std::uint8_t v) { return v != 0; }));
}

TEST(StreamRipSheet, FullBufferPathForACoarserDeviceGrid) {
  const auto dir = test::make_temp_dir("full");
  const std::string png = write_item_png(dir, "a.png", 120, 90, 600.0f);
  StreamRipOptions options;
  options.job.print_head = PrintHead::xp600;
  // 540 device rows per inch are fewer than the 600 source rows, so the strips can't be streamed
  // and the whole sheet is held in memory.
  options.job.print_mode.id = "xp600_720x540";
  options.src_dpi = 600;
  StreamRip rip(options);
  std::vector<std::string> messages;
  rip.set_progress_callback([&messages](const ProgressInfo& p) { messages.push_back(p.message); });
  test::LogCapture log;
  ASSERT_EQ(rip.rip_sheet(one_item_sheet(png, 0, 0, 0.2f, 0.15f), (dir / "f.prt").string(), options, RipSettings{}),
            StreamRipOutcome::written);
  EXPECT_TRUE(has_message(log, LogLevel::warn, "StreamRip: Y scale 600->540) is using compatibility full-buffer path"));
  ASSERT_FALSE(messages.empty());
  // The wording tells the paths apart: streaming reports "Streaming strip", this one "Compositing
  // strip".
  EXPECT_EQ(messages.front(), "Compositing strip 1/1");
  EXPECT_EQ(messages.back(), "Done");
  EXPECT_EQ(messages[messages.size() - 2], "Writing .prt");
  // 0.2 in + two pad pixels at 600 dpi: 122 x 92 source pixels.
  const PrintFileHeaderInfo info = read_print_file_header((dir / "f.prt").string());
  ASSERT_TRUE(info.decoded);
  EXPECT_TRUE(info.body_size_ok);
  // 146.4 rounds down to 146 dots and 82.8 rounds up to 83 rows.
  EXPECT_EQ(info.width, 146u);   // round(122 * 720 / 600)
  EXPECT_EQ(info.height, 83u);   // round(92 * 540 / 600)
  // The file has seven slots, although the sequential run in the next test reports only five
  // channels being ripped.
  EXPECT_EQ(info.slot_count, 7u);
  EXPECT_EQ(info.y_dpi, 540u);
}

TEST(StreamRipSheet, FullBufferProgressWithSequentialChannels) {
  const auto dir = test::make_temp_dir("full");
  const std::string png = write_item_png(dir, "a.png", 120, 90, 600.0f);
  StreamRipOptions options;
  options.job.print_head = PrintHead::xp600;
  options.job.print_mode.id = "xp600_720x540";
  options.src_dpi = 600;
  options.strip_h_px = 46;  // 92 source rows: two strips
  // Turns parallel channels off, so the channels are reported one after another in a fixed order.
  ScopedEnv serial("QOR_RIP_PARALLEL_CHANNELS", "off");
  StreamRip rip(options);
  std::vector<ProgressInfo> seen;
  rip.set_progress_callback([&seen](const ProgressInfo& p) { seen.push_back(p); });
  ASSERT_EQ(rip.rip_sheet(one_item_sheet(png, 0, 0, 0.2f, 0.15f), (dir / "f.prt").string(), options, RipSettings{}),
            StreamRipOutcome::written);
  // Compositing fills 0 to 45, here 22.5 for each of two strips. The channels fill 45 to 90 at 9
  // each, and writing is fixed at 95.
  const std::vector<std::pair<std::string, float>> expected = {
      {"Compositing strip 1/2", 0.0f}, {"Compositing strip 2/2", 22.5f}, {"Ripping channel 1/5", 45.0f},
      {"Ripping channel 2/5", 54.0f},  {"Ripping channel 3/5", 63.0f},   {"Ripping channel 4/5", 72.0f},
      {"Ripping channel 5/5", 81.0f},  {"Writing .prt", 95.0f},          {"Done", 100.0f}};
  ASSERT_EQ(seen.size(), expected.size());
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].message, expected[i].first);
    EXPECT_NEAR(seen[i].percent, expected[i].second, 1e-4);
  }
  // Entry 3 is the second channel: current again counts from zero.
  EXPECT_EQ(seen[3].current, 1);
  EXPECT_EQ(seen[3].total, 5);
}

TEST(StreamRipSheet, FullBufferCapFailsFast) {
  const auto dir = test::make_temp_dir("cap");
  const std::string png = write_item_png(dir, "a.png", 40, 40, 600.0f);
  StreamRipOptions options;
  options.job.print_head = PrintHead::xp600;
  options.job.print_mode.id = "xp600_720x540";
  options.src_dpi = 600;
  StreamRip rip(options);
  const std::string text = message_of<std::runtime_error>([&] {
    (void)rip.rip_sheet(one_item_sheet(png, 0, 0, 22.0f, 40.0f), (dir / "cap.prt").string(), options,
                        RipSettings{});
  });
  // Only the start and the end of the text are compared, which leaves the estimated figure open.
  EXPECT_EQ(text.rfind("StreamRip full-buffer memory cap exceeded: estimate ", 0), 0u) << text;
  EXPECT_NE(text.find(" MiB > cap 2048 MiB"), std::string::npos) << text;
  // The refusal comes before any output is opened, so not even a temporary file is left.
  EXPECT_EQ(folder_entries(dir), std::vector<std::string>{"a.png"});
}

TEST(StreamRipSheet, StageHashDocumentMatchesThePrintFile) {
  const auto dir = test::make_temp_dir("hash");
  const std::string png = write_item_png(dir, "a.png", 60, 45, 300.0f);
  const auto json = dir / "hash.json";
  ScopedEnv env("QOR_RIP_STAGE_HASH_JSON", json.c_str());
  StreamRip rip(i3200_options(0.0f, true));
  ASSERT_EQ(rip.rip_sheet(one_item_sheet(png, 0, 0, 0.2f, 0.15f), (dir / "h.prt").string(), rip.options(),
                          RipSettings{}),
            StreamRipOutcome::written);
  // The hash is worked out again from the finished file on disk, so the document is tested against
  // the real output.
  const auto bytes = read_bytes(dir / "h.prt");
  std::ifstream in(json);
  std::stringstream doc;
  doc << in.rdbuf();
  const std::string text = doc.str();
  EXPECT_NE(text.find("\"schema_version\":1,"), std::string::npos);
  EXPECT_NE(text.find("\"pipeline_path\":\"streaming\""), std::string::npos);
  EXPECT_NE(text.find("\"source_file_path\":\"" + json_escape(png) + "\""), std::string::npos);
  // Includes the closing braces, which ties the match to the last entry of the document, the one
  // for the print file.
  const std::string tail = "\"hash\":\"" + format_hash_hex16(fnv1a64_update(kFnv1a64Basis, bytes.data(), bytes.size())) +
                           "\",\n    \"bytes\":" + std::to_string(bytes.size()) + "\n  }\n}\n";
  // Shows just the last 300 characters on failure; the size test keeps the subtraction from
  // wrapping on a short document.
  EXPECT_NE(text.find(tail), std::string::npos) << text.substr(text.size() > 300 ? text.size() - 300 : 0);
  // Composed bytes of a 62 x 47 canvas per channel; drop-map bytes of 149 x 282 dots.
  EXPECT_NE(text.find("\"channel_bytes\":[2914,2914,2914,2914,2914]"), std::string::npos);
  // Drop maps hold one byte per dot, so 149 * 282 = 42018, before the dots are packed four to a
  // byte for the file.
  EXPECT_NE(text.find("\"channel_bytes\":[42018,42018,42018,42018,42018]"), std::string::npos);
}

TEST(StreamRipSheet, ProfileLinePerSheet) {
  const auto dir = test::make_temp_dir("profile");
  const std::string png = write_item_png(dir, "a.png", 30, 30, 300.0f);
  const auto jsonl = dir / "profile.jsonl";
  // The switch accepts "Yes" with a capital letter, not just "1".
  ScopedEnv on("QOR_RIP_PROFILE", "Yes");
  ScopedEnv file("QOR_RIP_PROFILE_JSONL", jsonl.c_str());
  StreamRip rip(i3200_options(0.0f, false));
  // Both sheets go to the same profile file, so the second line has to be added after the first
  // instead of replacing it.
  for (const char* name : {"1.prt", "2.prt"}) {
    ASSERT_EQ(rip.rip_sheet(one_item_sheet(png, 0, 0, 0.1f, 0.1f), (dir / name).string(), rip.options(),
                            RipSettings{}),
              StreamRipOutcome::written);
  }
  std::ifstream in(jsonl);
  std::string line;
  int lines = 0;
  while (std::getline(in, line)) {
    ++lines;
    EXPECT_EQ(line.rfind("{\"schema_version\":1,\"kind\":\"stream_rip_profile\",\"output_path\":", 0), 0u);
    EXPECT_NE(line.find("\"path\":\"streaming\""), std::string::npos);
    EXPECT_NE(line.find("\"strip_count\":1,"), std::string::npos);
    // Present but zero, because a streamed sheet makes no full-buffer copy.
    EXPECT_NE(line.find("\"full_buffer_copy_ms\":0,"), std::string::npos);
    // Device rows, not source rows: 30 * 6.
    EXPECT_NE(line.find("\"writer_rows\":180,"), std::string::npos);
  }
  EXPECT_EQ(lines, 2);
}

TEST(StreamRipSheet, IgnoredChokeStrategyOverrideWarnsOnce) {
  const auto dir = test::make_temp_dir("override");
  const std::string png = write_item_png(dir, "a.png", 45, 30, 300.0f);
  const NestingSheet sheet = one_item_sheet(png, 0, 0, 0.15f, 0.1f);
  StreamRip rip(i3200_options(0.0f, true));
  // The reference is printed before the variables are set and before the log is captured.
  ASSERT_EQ(rip.rip_sheet(sheet, (dir / "plain.prt").string(), rip.options(), RipSettings{}),
            StreamRipOutcome::written);
  test::LogCapture log;
  {
    // Both variables are needed for the test: one asks for the override, the other names the
    // strategy that would change the print if it were honoured.
    ScopedEnv env("QOR_WHITE_CHOKE_STRATEGY_DEBUG_OVERRIDE", "1");
    ScopedEnv strategy("QOR_WHITE_CHOKE_STRATEGY", "baseline");
    for (const char* name : {"o1.prt", "o2.prt"}) {
      ASSERT_EQ(rip.rip_sheet(sheet, (dir / name).string(), rip.options(), RipSettings{}), StreamRipOutcome::written);
    }
  }
  int warnings = 0;
  for (const auto& e : log.entries()) {
    // The whole text is compared, so other warnings don't enter the count.
    if (e.level == LogLevel::warn &&
        e.message == "RIP output env override ignored in production/release: QOR_WHITE_CHOKE_STRATEGY_DEBUG_OVERRIDE "
                     "(enable QOR_ENABLE_RIP_DEBUG_ENV_OVERRIDES or QOR_RIP_ALLOW_OUTPUT_ENV_OVERRIDES for dev builds)") {
      ++warnings;
    }
  }
  // Two rips by one object give a single warning; the second stays quiet.
  EXPECT_EQ(warnings, 1);
  // Matching bytes show that the override was really ignored and not just reported.
  EXPECT_TRUE(read_bytes(dir / "plain.prt") == read_bytes(dir / "o1.prt"));
  EXPECT_TRUE(read_bytes(dir / "plain.prt") == read_bytes(dir / "o2.prt"));
}

// A failing channel must not let the strip unwind while later channels still
// read its planes.
TEST(StreamRipChannels, FailedChannelWaitsForTheOthers) {
  ThreadPool pool(2);
  std::atomic<bool> finished{false};
  std::vector<std::future<ChannelRipResult>> futures;
  // Fails at once, while the next task is still asleep.
  futures.push_back(pool.submit([]() -> ChannelRipResult { throw std::runtime_error("channel 0 failed"); }));
  futures.push_back(pool.submit([&finished]() {
    // The delay makes an early rethrow visible: without waiting for this task, finished would
    // still be false at the last check.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    finished = true;
    return ChannelRipResult{};
  }));
  // A second failure, to show which one is reported: the first in channel order, not this one.
  futures.push_back(pool.submit([]() -> ChannelRipResult { throw std::runtime_error("channel 2 failed"); }));
  // Each future has to be waited for before the stored error is rethrown. Rethrowing at the first
  // failure would free the planes under channels still running.
  EXPECT_EQ(message_of<std::runtime_error>([&] { collect_channel_results(futures); }), "channel 0 failed");
  EXPECT_TRUE(finished.load());
}

}  // namespace
}  // namespace qor
