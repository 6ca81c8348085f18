/*
 * Prints small sheets with sheet labels on and off and compares what comes out. The print length
 * is read back from the file header, the ink per channel from the stage-hash report, and the
 * absence of leftovers from a folder listing. Each test works in its own temporary folder, and
 * with_sheet_labels supplies settings that differ only in the label switch, so a difference
 * between two runs comes from the labels.
 */
#include "rip/stream/stream_rip.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "rip/stream/print_file_format.h"
#include "settings/output_channels.h"
#include "stream_rip_fixtures.h"
#include "support/temp_dir.h"

namespace qor {
namespace {

using test::i3200_options;
using test::one_item_sheet;

RipSettings with_sheet_labels(bool on) {
  RipSettings settings;
  settings.sheet_annotations.sheet_label_enabled = on;
  settings.sheet_annotations.sheet_label_placement = "both";
  return settings;
}

// A buffer of zeros makes each pixel fully transparent, so the item itself brings no ink and
// anything printed must come from the labels.
std::string transparent_png(const std::filesystem::path& dir) {
  test::PngFixture f;
  f.width = 60;
  f.height = 30;
  f.color = test::PngColor::rgba;
  f.data.assign(static_cast<std::size_t>(f.width) * f.height * 4, 0);
  const std::string path = (dir / "clear.png").string();
  test::write_png_fixture(path, f);
  return path;
}

std::uint32_t printed_rows(const std::filesystem::path& file) {
  const PrintFileHeaderInfo info = read_print_file_header(file.string());
  // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a value.
  EXPECT_TRUE(info.decoded) << info.error;
  return info.height;
}

TEST(StreamRipLabels, SheetLabelsLengthenThePrintAtBothEnds) {
  const auto dir = test::make_temp_dir("labels_len");
  const std::string png = test::write_item_png(dir, "a.png", 60, 30, 300.0f);
  const NestingSheet sheet = one_item_sheet(png, 0, 0, 1.0f, 0.5f);
  StreamRip rip(i3200_options(4.0f, false));
  ASSERT_EQ(rip.rip_sheet(sheet, (dir / "plain.prt").string(), rip.options(), with_sheet_labels(false)),
            StreamRipOutcome::written);
  ASSERT_EQ(rip.rip_sheet(sheet, (dir / "labelled.prt").string(), rip.options(), with_sheet_labels(true)),
            StreamRipOutcome::written);
  // Widened to signed 64 bits before subtracting, so a labelled print that came out shorter would
  // show as negative instead of wrapping.
  const std::int64_t grown =
      static_cast<std::int64_t>(printed_rows(dir / "labelled.prt")) - printed_rows(dir / "plain.prt");
  // 0.74 in at each end at 1800 dpi, within one 300 dpi source row (6 device rows).
  EXPECT_NEAR(static_cast<double>(grown), 2664.0, 6.0);
}

// Channel non-zero counts of the drop maps as the stage-hash report gives them.
std::string final_nonzero_counts(const std::filesystem::path& json) {
  std::ifstream in(json);
  std::stringstream doc;
  doc << in.rdbuf();
  const std::string text = doc.str();
  const std::size_t stage = text.find("\"final_channel_planes_before_prt_writer\"");
  if (stage == std::string::npos) return "<no final stage>";
  const std::string key = "\"channel_nonzero_bytes\":[";
  // The search starts at the stage's name, so the same key in an earlier stage isn't picked up.
  const std::size_t at = text.find(key, stage);
  if (at == std::string::npos) return "<no counts>";
  const std::size_t start = at + key.size();
  // Returns the text between the brackets, for example "0,0,0,0,0".
  return text.substr(start, text.find(']', start) - start);
}

TEST(StreamRipLabels, LabelInkOfATransparentItemSheet) {
  const auto dir = test::make_temp_dir("labels_ink");
  const std::string png = transparent_png(dir);
  const auto json = dir / "hash.json";
  ::setenv("QOR_RIP_STAGE_HASH_JSON", json.c_str(), 1);
  StreamRip rip(i3200_options(4.0f, false));
  std::string counts[2];
  for (int on = 0; on < 2; ++on) {
    ASSERT_EQ(rip.rip_sheet(one_item_sheet(png, 0, 0, 1.0f, 0.5f), (dir / "s.prt").string(), rip.options(),
                            with_sheet_labels(on == 1)),
              StreamRipOutcome::written);
    // Read inside the loop, since both runs report to the same path.
    counts[on] = final_nonzero_counts(json);
  }
  ::unsetenv("QOR_RIP_STAGE_HASH_JSON");
  // The baseline: with labels off the transparent item prints nothing in the five channels.
  EXPECT_EQ(counts[0], "0,0,0,0,0");
  std::vector<long long> values;
  std::stringstream list(counts[1]);
  for (std::string v; std::getline(list, v, ',');) values.push_back(std::atoll(v.c_str()));
  const JobSettings& job = rip.options().job;
  // Gives the channel codes in the order of the counts, so index i means the same channel in both
  // lists.
  const OutputChannelMap codes =
      normalize_output_channel_map(effective_output_channel_map(job.target(), job.output_channel_map));
  // Must stop the test on a mismatch, as the loop below indexes values by the length of codes.
  ASSERT_EQ(values.size(), codes.size()) << counts[1];
  // The default label colour has no yellow; the label carries its own white.
  for (std::size_t i = 0; i < codes.size(); ++i) {
    if (codes[i] == OutputChannelCode::Y) {
      EXPECT_EQ(values[i], 0);
    } else {
      EXPECT_GT(values[i], 0) << output_channel_code_name(codes[i]);
    }
  }
}

TEST(StreamRipLabels, UndrawableLabelLeavesNoPrintFile) {
  const auto dir = test::make_temp_dir("labels_fail");
  const std::string png = test::write_item_png(dir, "a.png", 60, 30, 300.0f);
  RipSettings settings = with_sheet_labels(true);
  // The logo path points to a file that is never created, which makes the label fail while the
  // item itself is readable.
  settings.sheet_annotations.sheet_label_logo_path = (dir / "missing-logo.png").string();
  StreamRip rip(i3200_options(4.0f, false));
  try {
    (void)rip.rip_sheet(one_item_sheet(png, 0, 0, 1.0f, 0.5f), (dir / "x.prt").string(), rip.options(), settings);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    // rfind with position 0 is a prefix test; the rest of the message is left open.
    EXPECT_EQ(std::string(e.what()).rfind("Sheet annotation logo rendering failed: ", 0), 0u) << e.what();
  }
  // Neither the target nor a temporary file may remain beside the source image.
  EXPECT_EQ(test::folder_entries(dir), std::vector<std::string>{"a.png"});
}

}  // namespace
}  // namespace qor
