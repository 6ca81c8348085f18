// The white choke through the whole sheet RIP: what reaches the print file.
#include "rip/stream/stream_rip.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "stream_rip_fixtures.h"
#include "support/png_fixtures.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/text_file.h"

namespace qor {
namespace {

using test::read_text;

using test::folder_entries;
using test::i3200_options;
using test::one_item_sheet;

// The non-zero drop counts per ripped channel (K, C, M, Y, W on both heads),
// from the stage-hash document of one rip.
std::vector<std::uint64_t> final_nonzero(const std::string& doc) {
  const std::string key = "\"channel_nonzero_bytes\":[";
  const std::size_t at = doc.rfind(key);
  std::vector<std::uint64_t> out;
  if (at == std::string::npos) return out;
  std::istringstream in(doc.substr(at + key.size(), doc.find(']', at) - at - key.size()));
  std::string item;
  while (std::getline(in, item, ',')) out.push_back(std::stoull(item));
  return out;
}

std::string write_solid_png(const std::filesystem::path& dir, const std::string& name, std::uint32_t w,
                            std::uint32_t h, float dpi) {
  test::PngFixture f;
  f.width = w;
  f.height = h;
  f.color = test::PngColor::rgba;
  f.data.resize(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < f.data.size(); i += 4) {
    f.data[i] = 255;
    f.data[i + 3] = 255;
  }
  const auto ppm = static_cast<std::uint32_t>(dpi / 0.0254f + 0.5f);
  f.phys = test::PngPhys{ppm, ppm, 1};
  const std::string path = (dir / name).string();
  test::write_png_fixture(path, f);
  return path;
}

struct RipRun {
  std::vector<std::uint64_t> nonzero;
  std::string profile;
};

RipRun rip_with_hashes(const std::filesystem::path& dir, const std::string& name, const NestingSheet& sheet,
                       const StreamRipOptions& options) {
  const auto json = dir / (name + ".json");
  const auto jsonl = dir / (name + ".jsonl");
  test::ScopedEnv env;
  env.set("QOR_RIP_STAGE_HASH_JSON", json.string())
      .set("QOR_RIP_PROFILE", "1")
      .set("QOR_RIP_PROFILE_JSONL", jsonl.string());
  StreamRip rip(options);
  EXPECT_EQ(rip.rip_sheet(sheet, (dir / (name + ".prt")).string(), options, RipSettings{}),
            StreamRipOutcome::written);
  return {final_nonzero(read_text(json)), read_text(jsonl)};
}

TEST(StreamRipChoke, OpaqueRedRectangleGainsARing) {
  // 10 x 4 source pixels at 300 -> 720 x 1800 dpi are 24 x 24 dots. The
  // choke pads the canvas by one source pixel, so the item starts one
  // pixel further left to keep its edges on dot boundaries (column 5 = dot 12).
  const auto dir = test::make_temp_dir("ring");
  const std::string png = write_solid_png(dir, "red.png", 10, 4, 300.0f);
  const std::uint64_t w = 24, h = 24;
  StreamRipOptions on = i3200_options(0.0f, true);
  on.job.white_choke_amount_px_at_300dpi = 0.5f;
  const RipRun choked = rip_with_hashes(dir, "on", one_item_sheet(png, 4.0f / 300, 2.0f / 300, 10.0f / 300, 4.0f / 300), on);
  StreamRipOptions off = i3200_options(0.0f, false);
  const RipRun plain = rip_with_hashes(dir, "off", one_item_sheet(png, 5.0f / 300, 3.0f / 300, 10.0f / 300, 4.0f / 300), off);
  ASSERT_EQ(choked.nonzero.size(), 5u);
  ASSERT_EQ(plain.nonzero.size(), 5u);
  constexpr std::size_t kM = 2, kY = 3, kW = 4;
  EXPECT_EQ(plain.nonzero[kM], w * h);
  EXPECT_EQ(plain.nonzero[kY], w * h);
  EXPECT_EQ(choked.nonzero[kM], (w + 2) * (h + 6));
  EXPECT_EQ(choked.nonzero[kY], (w + 2) * (h + 6));
  EXPECT_GT(plain.nonzero[kW], 0u);
  EXPECT_EQ(choked.nonzero[kW], plain.nonzero[kW]);
  // The context is built and timed only with the choke on.
  EXPECT_EQ(choked.profile.find("\"choke_context_ms\":0,"), std::string::npos) << choked.profile;
  EXPECT_NE(plain.profile.find("\"choke_context_ms\":0,"), std::string::npos) << plain.profile;
}

TEST(StreamRipChoke, FullBufferPathSpreadsTheColourToo) {
  const auto dir = test::make_temp_dir("fullchoke");
  const std::string png = write_solid_png(dir, "red.png", 30, 24, 600.0f);
  auto options = [](bool choke) {
    StreamRipOptions o;
    o.job.print_head = PrintHead::xp600;
    o.job.print_mode.id = "xp600_720x540";
    o.src_dpi = 600;
    o.job.white_choke_enabled = choke;
    o.job.white_choke_amount_px_at_300dpi = 2.0f;
    return o;
  };
  const NestingSheet sheet = one_item_sheet(png, 0.02f, 0.02f, 0.05f, 0.04f);
  const RipRun choked = rip_with_hashes(dir, "on", sheet, options(true));
  const RipRun plain = rip_with_hashes(dir, "off", sheet, options(false));
  ASSERT_EQ(choked.nonzero.size(), plain.nonzero.size());
  ASSERT_GE(plain.nonzero.size(), 4u);
  EXPECT_GT(plain.nonzero[2], 0u);
  EXPECT_GT(choked.nonzero[2], plain.nonzero[2]);
  EXPECT_GT(choked.nonzero[3], plain.nonzero[3]);
  EXPECT_NE(choked.profile.find("\"path\":\"full_buffer\""), std::string::npos) << choked.profile;
  EXPECT_EQ(choked.profile.find("\"choke_context_ms\":0,"), std::string::npos) << choked.profile;
}

TEST(StreamRipChoke, AdaptiveJobFailsAndLeavesNoFile) {
  const auto dir = test::make_temp_dir("adaptive");
  const std::string png = write_solid_png(dir, "red.png", 20, 10, 300.0f);
  StreamRipOptions options = i3200_options(0.0f, true);
  options.job.white_choke_algorithm = WhiteChokeAlgorithm::adaptive;
  StreamRip rip(options);
  std::string message = "<no exception>";
  try {
    (void)rip.rip_sheet(one_item_sheet(png, 0, 0, 20.0f / 300, 10.0f / 300), (dir / "a.prt").string(), options,
                        RipSettings{});
  } catch (const std::runtime_error& e) {
    message = e.what();
  }
  EXPECT_EQ(message, "RipEngine::build_choke_context: adaptive white choke analysis is not available in this build");
  EXPECT_EQ(folder_entries(dir), std::vector<std::string>{"red.png"});
}

}  // namespace
}  // namespace qor
