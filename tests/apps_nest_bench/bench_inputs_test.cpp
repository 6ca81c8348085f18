/*
 * Checks the way from a folder of PNG files to nesting input, and the text printed about it.
 * collect_png_inputs finds and sorts the files, probe_bench_input turns each into a sized item,
 * and bench_unprintable_copies names the copies too small for the print mode. Layout and RIP
 * settings are derived from the job, and the line functions are compared character for character
 * because their output is a report format. The tests share no state: those that need files make
 * their own temporary folder, with one-byte dummies where only names matter and real PNGs where
 * sizes do.
 */
#include "apps/nest_bench/bench_run.h"

#include "rip/stream/stream_rip.h"
#include "bench_test_support.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <stdexcept>

namespace qor {
namespace {

namespace fs = std::filesystem;

// Paths are made relative to root, which keeps the temporary folder's name out of the
// expectations. The order is left as it came, since the order is part of what is tested.
std::vector<std::string> names_of(const std::vector<fs::path>& paths, const fs::path& root) {
  std::vector<std::string> out;
  for (const fs::path& p : paths) out.push_back(fs::relative(p, root).string());
  return out;
}

// The temporary stream closes at the end of the statement, so the file is complete on return. Its
// parent folder must exist already; a failed open would go unnoticed here.
void touch(const fs::path& p) { std::ofstream(p) << "x"; }

// The fixed text for a call that does not throw makes an unexpected success show up as a plain
// string mismatch.
std::string error_of(const BenchOptions& options) {
  try {
    collect_png_inputs(options);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

// Case does not matter, but a name that is nothing but ".png" has no extension, and in "x.png.bak"
// only the last part counts.
TEST(BenchInputs, PngExtensionByTheLastDotOfTheName) {
  EXPECT_TRUE(has_png_extension("a/A.PNG"));
  EXPECT_TRUE(has_png_extension("x.pNg"));
  EXPECT_FALSE(has_png_extension("dir/.png"));
  EXPECT_FALSE(has_png_extension("x.png.bak"));
  EXPECT_FALSE(has_png_extension("png"));
}

TEST(BenchInputs, CollectsSortsByNameAndSkipsWhatIsNoPngFile) {
  const fs::path dir = test::make_temp_dir("inputs");
  for (const char* name : {"b.png", "A.png", "c.PNG", "IMAGE.PNG", ".png", "notes.txt", "x.png.bak"}) touch(dir / name);
  // A folder with a matching name must be left out of the list, and must not break the recursive
  // search either.
  fs::create_directories(dir / "sub.png");
  fs::create_directories(dir / "deeper");
  touch(dir / "deeper" / "aa.png");
  touch(dir / "deeper" / "z.png");

  BenchOptions flat;
  flat.folder = dir;
  // The order ignores case: by plain byte values IMAGE.PNG would come before b.png.
  EXPECT_EQ(names_of(collect_png_inputs(flat), dir),
            (std::vector<std::string>{"A.png", "b.png", "c.PNG", "IMAGE.PNG"}));

  BenchOptions deep = flat;
  deep.recursive = true;
  // Only file names count, so the subfolder's files sort among the folder's own.
  EXPECT_EQ(names_of(collect_png_inputs(deep), dir),
            (std::vector<std::string>{"A.png", "deeper/aa.png", "b.png", "c.PNG", "IMAGE.PNG", "deeper/z.png"}));
}

TEST(BenchInputs, MissingFolderAndEmptyFolder) {
  const fs::path dir = test::make_temp_dir("inputs");
  touch(dir / "file.png");
  fs::create_directories(dir / "only_sub" / "inner");
  touch(dir / "only_sub" / "inner" / "a.png");

  BenchOptions o;
  o.folder = dir / "file.png";
  // A path that exists but is a file gets the same message as one that does not exist.
  EXPECT_EQ(error_of(o), "folder does not exist: " + (dir / "file.png").string());
  o.folder = dir / "absent";
  EXPECT_EQ(error_of(o), "folder does not exist: " + (dir / "absent").string());
  o.folder = dir / "only_sub";
  EXPECT_EQ(error_of(o), "no PNG files found in: " + (dir / "only_sub").string());
  // The same folder that was just refused now yields its one nested file, so whether it counts as
  // empty depends on the search depth.
  o.recursive = true;
  EXPECT_EQ(collect_png_inputs(o).size(), 1u);
}

TEST(BenchInputs, ItemsAreSizedFromPixelsAndResolution) {
  const fs::path dir = test::make_temp_dir("items");
  test::write_bench_png(dir / "plain.png", 960, 480);
  test::write_bench_png(dir / "fine.png", 600, 300, 300.0);
  // The second argument becomes the number in source_id and the third the copies. At 96 dpi the
  // 960x480 pixels make 10x5 inches.
  const BenchInput plain_input = probe_bench_input((dir / "plain.png").string(), 0, 3);
  EXPECT_EQ(plain_input.width_px, 960u);
  EXPECT_EQ(plain_input.height_px, 480u);
  EXPECT_EQ(plain_input.dpi_x, 96.0f);
  EXPECT_EQ(plain_input.dpi_y, 96.0f);
  const NestingItem& plain = plain_input.item;
  EXPECT_EQ(plain.source_id, "png_0");
  EXPECT_EQ(plain.copies, 3);
  EXPECT_FLOAT_EQ(plain.width, 10.0f);
  EXPECT_FLOAT_EQ(plain.height, 5.0f);
  EXPECT_EQ(bench_input_line(plain), "input png_0 qty=3 size_in=10x5 path=\"" + (dir / "plain.png").string() + "\"");
  const BenchInput fine = probe_bench_input((dir / "fine.png").string(), 7, 1);
  EXPECT_EQ(fine.item.source_id, "png_7");
  // Compared with a tolerance because PNG stores resolution in whole pixels per metre: 300 dpi
  // becomes 11811, which reads back as 299.9994 dpi and makes 600 pixels slightly wider than 2
  // inches.
  EXPECT_NEAR(fine.item.width, 2.0f, 1e-3);
  EXPECT_NEAR(fine.item.height, 1.0f, 1e-3);
  EXPECT_NEAR(fine.dpi_x, 300.0f, 0.01f);

  // The name passes the extension test, but the single byte inside is no PNG, so the fault
  // surfaces only when the file is probed.
  touch(dir / "broken.png");
  EXPECT_THROW(probe_bench_input((dir / "broken.png").string(), 0, 1), std::runtime_error);
}

// A design printed smaller than one dot of the print mode, across (x dpi) or
// along (y dpi) the sheet, would vanish from the print file: each of its
// copies is unplaced, with a reason that says why.
TEST(BenchInputs, DesignsBelowOneDeviceDotCannotBePrinted) {
  const PrintMode mode = default_print_mode(JobSettings{}.target());
  // The table below is worked out for 720 dots per inch across and 1800 along. With another
  // default mode its expectations would mean nothing, so the test stops here.
  ASSERT_EQ(mode.x_dpi, 720);
  ASSERT_EQ(mode.y_dpi, 1800);
  auto input = [](std::uint32_t w, std::uint32_t h, float dpi_x, float dpi_y, std::int32_t copies) {
    BenchInput in;
    in.item.source_id = "png_4";
    in.item.source_path = "/art/speck.png";
    in.item.width = static_cast<float>(w) / dpi_x;
    in.item.height = static_cast<float>(h) / dpi_y;
    in.item.copies = copies;
    in.width_px = w;
    in.height_px = h;
    in.dpi_x = dpi_x;
    in.dpi_y = dpi_y;
    return in;
  };
  struct Case {
    BenchInput in;
    bool prints;
  };
  // The size in dots is pixels / image dpi * mode dpi, taken for each axis on its own. One pixel
  // at 800 dpi is 1 / 800 * 720 = 0.9 dots across and is refused, while at 720 dpi it is exactly
  // one dot and prints. One pixel at 1000 dpi fails across with 0.72 dots but passes along with
  // 1.8, which would expose swapped axes.
  const std::vector<Case> cases = {
      {input(1000, 1000, 25400000.0f, 25400000.0f, 1), false},  // 10^9 px/m
      {input(1, 1000, 720.0f, 720.0f, 1), true},                // exactly one dot across
      {input(1, 1000, 800.0f, 800.0f, 1), false},               // 0.9 dots across
      {input(1000, 1, 1800.0f, 1800.0f, 1), true},              // exactly one dot along
      {input(1000, 1, 2000.0f, 2000.0f, 1), false},             // 0.9 dots along
      {input(1, 1000, 1000.0f, 1000.0f, 1), false},             // 0.72 dots across, 1.8 would be along
      {input(1000, 1, 1000.0f, 1000.0f, 1), true},              // 1.8 dots along
      {input(960, 480, 96.0f, 96.0f, 2), true},
  };
  for (const Case& c : cases) {
    const std::vector<NestingUnplacedItem> out = bench_unprintable_copies(c.in, mode);
    EXPECT_EQ(out.empty(), c.prints) << c.in.width_px << "x" << c.in.height_px << " at " << c.in.dpi_x;
  }

  const std::vector<NestingUnplacedItem> one = bench_unprintable_copies(cases[0].in, mode);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].id, "png_4");
  EXPECT_EQ(one[0].source_id, "png_4");
  EXPECT_EQ(one[0].source_path, "/art/speck.png");
  EXPECT_EQ(one[0].reason,
            "smaller than one device dot (item 1000x1000 px at 2.54e+07x2.54e+07 dpi = 3.93701e-05x3.93701e-05 in, "
            "print mode 720x1800 dpi)");

  // Copies are named as the nester names them.
  const std::vector<NestingUnplacedItem> three = bench_unprintable_copies(input(1, 1, 1e6f, 1e6f, 3), mode);
  ASSERT_EQ(three.size(), 3u);
  // With several copies each id gets a suffix counted from 0, whereas the single copy above keeps
  // the bare "png_4".
  EXPECT_EQ(three[0].id, "png_4_0");
  EXPECT_EQ(three[2].id, "png_4_2");
  // No copies asked for means nothing is unplaced, even though the design is too small.
  EXPECT_TRUE(bench_unprintable_copies(input(1, 1, 1e6f, 1e6f, 0), mode).empty());
}

TEST(BenchInputs, LayoutFromTheJobAndReportLines) {
  JobSettings job;
  job.print_mode = default_print_mode(job.target());
  job.sheet_width_in = 10.0f;
  job.sheet_margin_left_in = 1.0f;
  job.sheet_margin_right_in = -3.0f;  // a negative margin gives no width
  job.max_length_in = 0.0f;
  job.nesting_gap_in = -1.0f;
  NestingLayout layout = make_bench_layout(job);
  // 10 - 1 = 9: the right margin of -3 counts as 0 and does not widen the sheet to 12.
  EXPECT_FLOAT_EQ(layout.sheet_w, 9.0f);
  // A length of 0 is raised to 0.01, and the negative gap below becomes 0, so the nester gets no
  // empty or negative measure.
  EXPECT_FLOAT_EQ(layout.max_length, 0.01f);
  EXPECT_EQ(layout.gap, 0.0f);
  EXPECT_EQ(layout.max_sheets, 40);

  job.sheet_margin_right_in = 20.0f;
  layout = make_bench_layout(job);
  // 10 - 1 - 20 would be -11, so the width is raised to the same floor of 0.01.
  EXPECT_FLOAT_EQ(layout.sheet_w, 0.01f);
  // The job line shows the job's own length and gap, the raised usable width.
  EXPECT_EQ(bench_job_line(job, layout.sheet_w),
            "job head=i3200 mode=720x1800_6pass sheet_width=10 usable_width=0.01 max_length=0 gap=-1 icc=off "
            "white_choke=on");

  NestingSheet sheet;
  sheet.placements.resize(3);
  sheet.used_length = 25.0f / 3.0f;
  EXPECT_EQ(bench_sheet_line(2, sheet), "sheet 2 items=3 h_in=8.33333");
  NestingUnplacedItem un;
  un.id = "png_0_1";
  un.source_path = "/x/a.png";
  un.reason = "too big";
  EXPECT_EQ(bench_unplaced_line(un), "unplaced png_0_1 source=/x/a.png reason=\"too big\"");
  un.source_path = "/x/b\n.png";
  un.reason = "say \"no\"";
  // The source stands without quotes, so only its newline is escaped; the reason is quoted, so its
  // inner quotes are escaped as well.
  EXPECT_EQ(bench_unplaced_line(un), "unplaced png_0_1 source=/x/b\\n.png reason=\"say \\\"no\\\"\"");
}

// Names from the disk cannot end a quoted field early or start a line of their own.
TEST(BenchInputs, ReportTextStaysOnItsLine) {
  struct Case {
    std::string text;
    std::string quoted;
    std::string controls_only;
  };
  // quote_report_text adds the quotes and escapes quotes, backslashes and control characters;
  // escape_report_controls touches the control characters alone. A newline becomes \n, other
  // control bytes become \x and two hex digits, so a tab is \x09. The explicit length 7 keeps the
  // final zero byte, at which a string built from the bare literal would end.
  const std::vector<Case> cases = {
      {"/out/run_S1.prt", "\"/out/run_S1.prt\"", "/out/run_S1.prt"},
      {"a\"b", "\"a\\\"b\"", "a\"b"},
      {"a\\b", "\"a\\\\b\"", "a\\b"},
      {"x\noutput \"/fake\"", "\"x\\noutput \\\"/fake\\\"\"", "x\\noutput \"/fake\""},
      {std::string("t\tr\r\x01\x7f\0", 7), "\"t\\x09r\\x0d\\x01\\x7f\\x00\"", "t\\x09r\\x0d\\x01\\x7f\\x00"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\"", "caf\xc3\xa9"},  // UTF-8 passes unchanged
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quote_report_text(c.text), c.quoted) << c.text;
    EXPECT_EQ(escape_report_controls(c.text), c.controls_only) << c.text;
  }
  NestingItem item;
  item.source_id = "png_0";
  item.source_path = "/in/\"q\".png";
  item.copies = 1;
  item.width = 1.0f;
  item.height = 2.0f;
  EXPECT_EQ(bench_input_line(item), "input png_0 qty=1 size_in=1x2 path=\"/in/\\\"q\\\".png\"");
}

TEST(BenchRipSettings, TakesTheJobsModeAndSheetValues) {
  RipSettings loaded;
  loaded.print_mode_id = "old";
  loaded.output_target = "tcp";
  JobSettings job;
  job.print_head = PrintHead::i1600;
  job.print_mode = PrintMode{};
  job.nesting_gap_in = 0.25f;
  job.sheet_width_in = 13.0f;
  job.max_length_in = 55.0f;
  const RipSettings rip = make_bench_rip_settings(loaded, job);
  // The job's mode is a default-constructed one, so the id comes from the default for the job's
  // target, with the i1600 head, and not from the loaded "old". Once the mode has an id, as with
  // "x" below, that id is taken. output_target is no job value here and stays as loaded.
  EXPECT_EQ(rip.print_mode_id, default_print_mode_id(job.target()));
  EXPECT_EQ(rip.nesting_gap_in, 0.25f);
  EXPECT_EQ(rip.sheet_width_in, 13.0f);
  EXPECT_EQ(rip.max_length_in, 55.0f);
  EXPECT_EQ(rip.output_target, "tcp");
  job.print_mode.id = "x";
  EXPECT_EQ(make_bench_rip_settings(loaded, job).print_mode_id, "x");
}

}  // namespace
}  // namespace qor

namespace qor {
namespace {

TEST(BenchCallbacks, ProgressAndLogLines) {
  testing::internal::CaptureStdout();
  ProgressInfo info;
  // The percentage is cut, not rounded: 47.9 prints as 47.
  info.percent = 47.9f;
  info.message = "Sheet 1/2: Streaming strip 2/2";
  print_bench_progress(info);
  info.message.clear();
  print_bench_progress(info);  // nothing to say: no line
  info.message = "odd";
  // Converting NaN to an integer is undefined in C++, so it needs a case of its own; the line
  // shows 0.
  info.percent = std::numeric_limits<float>::quiet_NaN();
  print_bench_progress(info);
  print_bench_message("Output: /x/run.prt");
  // A name with a newline in it keeps its line and cannot fake another.
  print_bench_message("Output: /x/a\noutput \"/etc/passwd\"\nb.prt");
  info.percent = 50.0f;
  info.message = "Sheet 1/1: a\rb";
  print_bench_progress(info);
  // One capture spans all the calls, so the exact comparison also proves that the empty message
  // left no blank line.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[47%] Sheet 1/2: Streaming strip 2/2\n[0%] odd\nOutput: /x/run.prt\n"
            "Output: /x/a\\noutput \"/etc/passwd\"\\nb.prt\n[50%] Sheet 1/1: a\\x0db\n");
}

}  // namespace
}  // namespace qor
