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

std::string write_flat_png(const std::filesystem::path& dir, const std::string& name, std::uint32_t w,
                           std::uint32_t h, float dpi, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  test::PngFixture f;
  f.width = w;
  f.height = h;
  f.color = test::PngColor::rgba;
  f.data.resize(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < f.data.size(); i += 4) {
    f.data[i] = r;
    f.data[i + 1] = g;
    f.data[i + 2] = b;
    f.data[i + 3] = 255;
  }
  const auto ppm = static_cast<std::uint32_t>(dpi / 0.0254f + 0.5f);
  f.phys = test::PngPhys{ppm, ppm, 1};
  const std::string path = (dir / name).string();
  test::write_png_fixture(path, f);
  return path;
}

// Opaque red.
std::string write_solid_png(const std::filesystem::path& dir, const std::string& name, std::uint32_t w,
                            std::uint32_t h, float dpi) {
  return write_flat_png(dir, name, w, h, dpi, 255, 0, 0);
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

StreamRipOptions adaptive_options() {
  StreamRipOptions o = i3200_options(0.0f, true);
  o.job.white_choke_algorithm = WhiteChokeAlgorithm::adaptive;
  o.job.white_choke_amount_px_at_300dpi = 2.0f;
  return o;
}

// The adaptive choke pads the canvas by two source pixels; the item of the
// choked run starts two pixels further left and up, so that both runs screen
// the same dots.
NestingSheet placed(const std::string& png, bool choked, float w_px, float h_px) {
  const float shift = choked ? 0.0f : 2.0f;
  return one_item_sheet(png, (5.0f + shift) / 300, (3.0f + shift) / 300, w_px / 300, h_px / 300);
}

TEST(StreamRipChoke, AdaptiveChokePullsBackTheWhiteOfAWideDarkItem) {
  const auto dir = test::make_temp_dir("adaptive");
  const std::string png = write_flat_png(dir, "dark.png", 60, 40, 300.0f, 40, 30, 90);
  const RipRun choked = rip_with_hashes(dir, "on", placed(png, true, 60, 40), adaptive_options());
  const RipRun plain = rip_with_hashes(dir, "off", placed(png, false, 60, 40), i3200_options(0.0f, false));
  ASSERT_EQ(choked.nonzero.size(), 5u);
  ASSERT_EQ(plain.nonzero.size(), 5u);
  constexpr std::size_t kW = 4;
  // 144 x 240 dots lose a band of 4 columns and 12 rows at each side.
  EXPECT_EQ(plain.nonzero[kW], 144u * 240u);
  EXPECT_EQ(choked.nonzero[kW], (144u - 8u) * (240u - 24u));
  for (std::size_t c = 0; c < kW; ++c) EXPECT_EQ(choked.nonzero[c], plain.nonzero[c]) << "channel " << c;
}

TEST(StreamRipChoke, AdaptiveChokeKeepsTheWhiteOfALightItem) {
  const auto dir = test::make_temp_dir("adaptive_light");
  const std::string png = write_flat_png(dir, "light.png", 60, 40, 300.0f, 250, 245, 200);
  const RipRun choked = rip_with_hashes(dir, "on", placed(png, true, 60, 40), adaptive_options());
  const RipRun plain = rip_with_hashes(dir, "off", placed(png, false, 60, 40), i3200_options(0.0f, false));
  ASSERT_EQ(choked.nonzero.size(), 5u);
  ASSERT_EQ(plain.nonzero.size(), 5u);
  ASSERT_GT(plain.nonzero[4], 0u);
  EXPECT_EQ(choked.nonzero[4], plain.nonzero[4]);
  // It is the light test that keeps it.
  StreamRipOptions unprotected = adaptive_options();
  unprotected.job.white_choke_adaptive_protect_light_enabled = false;
  EXPECT_LT(rip_with_hashes(dir, "bare", placed(png, true, 60, 40), unprotected).nonzero.at(4), plain.nonzero[4]);
}

// The halo rows of each strip cover the analysis: where a strip ends does not
// show in the file.
TEST(StreamRipChoke, AdaptiveStripHeightsGiveTheSameFile) {
  const auto dir = test::make_temp_dir("adaptive_strips");
  const std::string png = test::write_item_png(dir, "art.png", 90, 200, 300.0f);
  const NestingSheet sheet = one_item_sheet(png, 0.0f, 0.0f, 0.3f, 200.0f / 300);
  std::vector<std::vector<std::uint8_t>> files;
  for (std::uint32_t strip_h : {1024u, 64u}) {
    StreamRipOptions o = adaptive_options();
    o.strip_h_px = strip_h;
    StreamRip rip(o);
    const auto out = dir / ("s" + std::to_string(strip_h) + ".prt");
    ASSERT_EQ(rip.rip_sheet(sheet, out.string(), o, RipSettings{}), StreamRipOutcome::written);
    files.push_back(test::read_bytes(out));
  }
  ASSERT_GT(files[0].size(), 48u);
  EXPECT_TRUE(files[0] == files[1]);
}

}  // namespace
}  // namespace qor
