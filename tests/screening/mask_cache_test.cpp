/*
 * Covers the blue-noise mask files on disk and the loader that picks one. The built sets are
 * checked against their headers, and small synthetic files or altered copies then drive the
 * search: program folder first, user folder second, or one given folder alone. Because a rejected
 * file only moves the search on, outcomes are read from the log lines, the exception text or a
 * threshold that differs between copies. The search tests share a fixture that redirects both
 * default folders and has to undo this afterwards, as the settings are process-wide.
 */
#include "rip/screening/mask_cache.h"
#include "rip/screening/mask_format.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/text_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace qor {
namespace {

namespace fs = std::filesystem;

// The name carries version, tile size, tile count and sigma in tenths. It has to agree with the
// defaults in MaskCacheParams, since tests write files under this name and load them with default
// parameters.
const char* kDefaultName = "bnmask_v5_1024x1024_m6_sg15.bin";

std::vector<std::uint8_t> read_all(const fs::path& p) { return test::read_file_bytes(p); }
void write_all(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
// The sets the build installed beside this test program.
fs::path built_mask(const char* name = kDefaultName) {
  // Resolved from the running executable, so the working directory does not matter.
  return fs::read_symlink("/proc/self/exe").parent_path() / "bn_cache" / name;
}

// A small valid file for the given params.
std::vector<std::uint8_t> make_file(const MaskCacheParams& p, std::uint8_t fill_seed = 1) {
  std::vector<std::uint8_t> payload(std::size_t{p.tile_w} * p.tile_h * p.n_masks);
  // Steps of 7 modulo 256 repeat only after 256 bytes, so in the small tiles used here each cell
  // has its own value and a wrong index shows up. The first byte equals fill_seed, which tells
  // copies apart.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 7 + fill_seed);
  mask_format::Header h;
  h.tile_w = p.tile_w;
  h.tile_h = p.tile_h;
  h.n_masks = p.n_masks;
  h.sigma = p.sigma;
  h.set_version = p.set_version;
  h.payload_fnv1a64 = mask_format::fnv1a64(payload.data(), payload.size());
  std::vector<std::uint8_t> out(mask_format::kHeaderSize + payload.size());
  mask_format::encode_header(h, out.data());
  std::copy(payload.begin(), payload.end(), out.begin() + mask_format::kHeaderSize);
  return out;
}

// Points the program folder and the roaming folder at empty temp folders.
class IsolatedFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    exe_ = test::make_temp_dir("exe");
    roaming_ = test::make_temp_dir("roaming");
    const char* old = std::getenv("ZELVO_CONFIG_HOME");
    had_old_ = old != nullptr;
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    if (old) old_ = old;
    setenv("ZELVO_CONFIG_HOME", roaming_.c_str(), 1);
    MaskCache::set_executable_dir_for_testing(exe_);
  }
  void TearDown() override {
    MaskCache::set_executable_dir_for_testing({});
    // A variable that was unset before is removed again, since an empty value is not the same as
    // none.
    if (had_old_) setenv("ZELVO_CONFIG_HOME", old_.c_str(), 1);
    else unsetenv("ZELVO_CONFIG_HOME");
  }
  fs::path exe_dir_cache() const { return exe_ / "bn_cache"; }
  fs::path user_cache() const { return MaskCache::user_cache_dir(); }

  fs::path exe_, roaming_;
  std::string old_;
  bool had_old_ = false;
};

TEST(MaskFiles, BuiltSetsHaveTheirHeaderChecksumAndEvenHistogram) {
  for (std::uint32_t count : {6u, 9u, 12u}) {
    const std::string name = mask_format::file_name(5, 1024, 1024, count, 1.5f);
    const auto bytes = read_all(built_mask(name.c_str()));
    // A 56-byte header, then the tiles back to back: 56 + 6 * 1048576 = 6291512 bytes for six.
    ASSERT_EQ(bytes.size(), 56u + std::size_t{1024} * 1024 * count) << name;
    mask_format::Header h;
    ASSERT_TRUE(mask_format::decode_header(bytes.data(), h));
    EXPECT_EQ(h.format_version, 5u);
    EXPECT_EQ(h.tile_w, 1024u);
    EXPECT_EQ(h.tile_h, 1024u);
    EXPECT_EQ(h.n_masks, count);
    EXPECT_EQ(h.sigma, 1.5f);
    EXPECT_EQ(h.set_version, 5u);
    EXPECT_EQ(h.payload_fnv1a64, mask_format::fnv1a64(bytes.data() + 56, bytes.size() - 56));
    for (std::uint32_t m = 0; m < count; ++m) {
      std::vector<std::uint32_t> hist(256, 0);
      const std::uint8_t* tile = bytes.data() + 56 + std::size_t{m} * 1024 * 1024;
      for (std::size_t i = 0; i < 1024 * 1024; ++i) ++hist[tile[i]];
      // 1048576 dots over 256 values makes 4096 of each, so no threshold is more frequent than
      // another.
      for (int v = 0; v < 256; ++v) ASSERT_EQ(hist[static_cast<std::size_t>(v)], 4096u) << name << " tile " << m;
    }
  }
  EXPECT_EQ(fs::file_size(built_mask()), 6291512u);
  // The smaller sets are the leading tiles of the largest one, and tiles differ.
  const auto m6 = read_all(built_mask());
  const auto m12 = read_all(built_mask("bnmask_v5_1024x1024_m12_sg15.bin"));
  // The headers are skipped, as the tile count in them differs between the sets.
  EXPECT_TRUE(std::equal(m6.begin() + 56, m6.end(), m12.begin() + 56));
  EXPECT_FALSE(std::equal(m6.begin() + 56, m6.begin() + 56 + 4096, m6.begin() + 56 + 1024 * 1024));
}

TEST(MaskFiles, FileNames) {
  EXPECT_EQ(mask_format::file_name(5, 1024, 1024, 6, 1.5f), kDefaultName);
  // Sigma 0.25 is 2.5 tenths and is written as sg2, not sg3.
  EXPECT_EQ(mask_format::file_name(5, 64, 32, 9, 0.25f), "bnmask_v5_64x32_m9_sg2.bin");
}

TEST(MaskCacheParamsCheck, FirstFailingRuleIsReported) {
  struct Case {
    MaskCacheParams p;
    const char* msg;
  } cases[] = {
      {{1, 1, 1, 1.5f, 5}, "MaskCache: tile must contain at least two pixels"},
      {{0, 1024, 6, 1.5f, 5}, "MaskCache: tile_w/tile_h/n_masks must be > 0"},
      {{1024, 1024, 0, 1.5f, 5}, "MaskCache: tile_w/tile_h/n_masks must be > 0"},
      {{0x80000000u, 1, 1, 1.5f, 5}, "MaskCache: dimensions exceed supported range"},
      {{65536, 65536, 1, 1.5f, 5}, "MaskCache: requested cache is too large"},
      {{1024, 1024, 6, std::nanf(""), 5}, "MaskCache: sigma must be finite and within supported range"},
      {{1024, 1024, 6, 0.0f, 5}, "MaskCache: sigma must be finite and within supported range"},
      {{1024, 1024, 6, -1.0f, 5}, "MaskCache: sigma must be finite and within supported range"},
      {{1024, 1024, 6, 64.5f, 5}, "MaskCache: sigma must be finite and within supported range"},
  };
  // The folder is empty, so parameters that slipped past validation would raise runtime_error,
  // which the catch below does not take, and the test would fail. 0x80000000 is one more than the
  // signed 32-bit maximum, while 65536 x 65536 has acceptable sides but a product of 2^32.
  for (const Case& c : cases) {
    try {
      MaskCache m(c.p, test::make_temp_dir("none").string());
      ADD_FAILURE() << "no exception for " << c.msg;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.msg);
    }
  }
  // sigma 64 passes validation and fails only for the missing file.
  EXPECT_THROW(MaskCache({1024, 1024, 6, 64.0f, 5}, test::make_temp_dir("none").string()), std::runtime_error);
}

TEST_F(IsolatedFolders, NothingFoundListsEveryCandidate) {
  test::LogCapture log;
  // The user path is spelled out rather than taken from user_cache(), so the ZELVO subfolder is
  // pinned as well as the search order.
  const std::string want = std::string("MaskCache: required blue-noise mask resource missing or invalid: \"") +
                           kDefaultName + "\". Searched: " + (exe_dir_cache() / kDefaultName).string() + " " +
                           (roaming_ / "ZELVO" / "bn_cache" / kDefaultName).string() +
                           ". Install or bundle bn_cache; runtime mask generation is disabled.";
  try {
    MaskCache m(MaskCacheParams{});
    FAIL() << "constructed without a file";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(e.what(), want);
  }
  const auto errors = log.starting_with("MaskCache: required");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], want);
}

TEST_F(IsolatedFolders, CorruptFirstCopyFallsBackToUserFolder) {
  auto good = read_all(built_mask());
  ASSERT_EQ(good.size(), 6291512u);
  auto bad = good;
  // One flipped payload bit leaves the header readable, so it takes the checksum to reject this
  // copy.
  bad[56 + 12345] ^= 0x01;
  write_all(exe_dir_cache() / kDefaultName, bad);
  write_all(user_cache() / kDefaultName, good);
  test::LogCapture log;
  MaskCache m(MaskCacheParams{});
  EXPECT_TRUE(m.loaded());
  const auto lines = log.starting_with("MaskCache: ");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "MaskCache: CRC mismatch in mask resource at " + (exe_dir_cache() / kDefaultName).string());
  EXPECT_EQ(lines[1], "MaskCache: loaded from " + (user_cache() / kDefaultName).string());
  // Byte 12345 is column 57 of row 12 in tile 0, the very byte altered above, so its value shows
  // that the good copy was loaded.
  EXPECT_EQ(m.threshold_at(0, 12345 % 1024, 12345 / 1024), good[56 + 12345]);
}

TEST_F(IsolatedFolders, IncompatibleHeaderAndShortPayload) {
  const MaskCacheParams p{2, 1, 1, 1.5f, 5};
  const std::string name = mask_format::file_name(5, 2, 1, 1, 1.5f);
  MaskCacheParams other_sigma = p;
  other_sigma.sigma = 1.6f;  // still names "sg16", so write it under the requested name
  write_all(exe_dir_cache() / name, make_file(other_sigma));
  auto short_file = make_file(p);
  short_file.pop_back();  // 57 bytes: valid header, one payload byte
  write_all(user_cache() / name, short_file);
  test::LogCapture log;
  EXPECT_THROW(MaskCache m(p), std::runtime_error);
  const auto lines = log.starting_with("MaskCache: ");
  // The sigma mismatch gets a line of its own; the truncated file is passed over without one, and
  // the second line is the final error.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "MaskCache: invalid or incompatible mask resource at " + (exe_dir_cache() / name).string());
  EXPECT_EQ(lines[1].rfind("MaskCache: required blue-noise mask resource missing or invalid: ", 0), 0u);
}

TEST_F(IsolatedFolders, MaskDirIsTheOnlyFolderSearched) {
  const MaskCacheParams p{4, 2, 2, 1.5f, 5};
  const std::string name = mask_format::file_name(5, 4, 2, 2, 1.5f);
  // A valid copy waits in the program folder and must be ignored once a folder is given.
  write_all(exe_dir_cache() / name, make_file(p));
  const fs::path own = test::make_temp_dir("own");
  try {
    MaskCache m(p, own.string());
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("Searched: " + (own / name).string() + ". Install"), std::string::npos)
        << e.what();
  }
  // The 9 tells this file from the program folder's copy, whose first byte is 1.
  write_all(own / name, make_file(p, 9));
  MaskCache m(p, own.string());
  EXPECT_EQ(m.threshold_at(0, 0, 0), 9);
}

TEST_F(IsolatedFolders, SameFolderIsListedOnce) {
  // Program installed in the roaming ZELVO folder: both defaults coincide.
  MaskCache::set_executable_dir_for_testing(roaming_ / "ZELVO");
  try {
    MaskCache m(MaskCacheParams{});
    FAIL();
  } catch (const std::runtime_error& e) {
    const std::string what = e.what();
    const std::string path = (roaming_ / "ZELVO" / "bn_cache" / kDefaultName).string();
    // The sentence going on right after the path shows that no second entry follows.
    EXPECT_NE(what.find("Searched: " + path + ". Install"), std::string::npos) << what;
  }
}

TEST_F(IsolatedFolders, ThresholdWrapping) {
  const MaskCacheParams p{4, 3, 2, 1.5f, 5};  // 4 is a power of two, 3 is not
  write_all(exe_dir_cache() / mask_format::file_name(5, 4, 3, 2, 1.5f), make_file(p));
  MaskCache m(p);
  // Reads the tile without wrapping, so the expected indexes are worked out by hand: x = -1 is
  // column 3 of 4, y = 7 is row 1 of 3, and mask -1 of 2 is mask 1.
  auto at = [&](int mask, int x, int y) { return m.tile(static_cast<std::uint32_t>(mask))[y * 4 + x]; };
  EXPECT_EQ(m.threshold_at(0, -1, 0), at(0, 3, 0));
  EXPECT_EQ(m.threshold_at(2, 0, 0), at(0, 0, 0));
  EXPECT_EQ(m.threshold_at(0, 4, 3), at(0, 0, 0));
  EXPECT_EQ(m.threshold_at(1, 5, 7), at(1, 1, 1));
  EXPECT_EQ(m.threshold_at(-1, 2, -1), at(1, 2, 2));
  // Compares addresses, so the row must point into the tile itself: mask 3 wraps to 1 and row 4 to
  // 1.
  EXPECT_EQ(m.threshold_row(3, 4), m.tile(1) + 1 * 4);
  EXPECT_TRUE(m.x_is_pow2());
  EXPECT_FALSE(m.y_is_pow2());
}

}  // namespace
}  // namespace qor
