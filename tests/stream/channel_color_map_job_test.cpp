/*
 * Writes the channel color map chart for several boards and heads, then reads the file back to
 * check that header size and slot count follow the device. Each slot is also checked in the pixel
 * data, where it must carry ink of its own. The second test makes sure that a refused chart throws
 * and leaves its folder empty.
 */
#include "rip/stream/channel_color_map_job.h"

#include <gtest/gtest.h>

#include "rip/stream/print_file_format.h"
#include "support/temp_dir.h"
#include "support/text_file.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace qor {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> read_output_bytes(const fs::path& p) { return test::read_file_bytes(p); }

TEST(ChannelColorMapJob, HeaderAndSlotsFollowTheDevice) {
  const auto dir = test::make_temp_dir("colormap");
  struct Case {
    DeviceBoard board;
    PrintHead head;
    std::uint32_t header, slots;
  };
  const Case cases[] = {
      {DeviceBoard::BYHX, PrintHead::i3200, 84, 5},
      {DeviceBoard::Hoson, PrintHead::i3200, 48, 12},
      {DeviceBoard::Hoson, PrintHead::i1600, 48, 6},
      {DeviceBoard::Hoson, PrintHead::xp600, 48, 7},
  };
  // The body is a lambda because a failed ASSERT returns from the enclosing function. Here that
  // ends one case only, and the remaining devices are still checked.
  for (const auto& c : cases) [&] {
    JobSettings job;
    job.device_board = c.board;
    job.print_head = c.head;
    job.print_mode = resolve_print_mode(job, job.print_mode);
    // The job's own map turns most slots off; the chart still fills every slot.
    job.output_channel_map = {OutputChannelCode::K, OutputChannelCode::Off, OutputChannelCode::Off};
    const auto path = dir / (std::string(print_head_name(c.head)) + device_board_name(c.board) + ".prt");
    write_channel_color_map_job(job, path.string(), 1.0, 0.2, 0.1);

    const auto info = read_print_file_header(path.string());
    ASSERT_TRUE(info.body_size_ok) << info.error;
    EXPECT_EQ(info.header_bytes, c.header);
    EXPECT_EQ(info.slot_count, c.slots);

    // The middle row crosses every square: slot i has ink exactly under its
    // own square, so its block differs from every other slot's block.
    const auto bytes = read_output_bytes(path);
    const std::size_t row = info.height / 2;
    // Pixel data starts after the header, and each row holds one stride-long block per slot.
    // Skipping a row therefore means skipping stride * slot_count bytes.
    const std::size_t base = info.header_bytes + row * info.stride * info.slot_count;
    std::vector<std::vector<std::uint8_t>> blocks;
    for (std::uint32_t s = 0; s < info.slot_count; ++s) {
      const auto* p = bytes.data() + base + s * info.stride;
      blocks.emplace_back(p, p + info.stride);
      EXPECT_NE(blocks.back(), std::vector<std::uint8_t>(info.stride, 0)) << "slot " << s;
    }
    // Two slots printing the same square would give equal blocks, so each pair is compared once.
    for (std::size_t a = 0; a < blocks.size(); ++a)
      for (std::size_t b = a + 1; b < blocks.size(); ++b) EXPECT_NE(blocks[a], blocks[b]);
  }();
}

TEST(ChannelColorMapJob, ChartErrorsLeaveNothingBehind) {
  const auto dir = test::make_temp_dir("colormap_bad");
  JobSettings job;
  const auto path = dir / "bad.prt";
  try {
    write_channel_color_map_job(job, path.string(), 0.0, 0.4, 0.5);
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Channel color map: invalid square width");
  }
  // Neither the chart nor a partly written file may remain after the throw.
  EXPECT_TRUE(fs::is_empty(dir));
}

}  // namespace
}  // namespace qor
