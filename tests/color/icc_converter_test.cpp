/*
 * Exercises the ICC path from profile file to converted pixels, and pins exact bytes and error
 * texts. Small profiles are written into the fixture's directory, their paths go into an
 * IccSettings, and one of the two init calls must succeed before transform will produce output.
 * The stand-alone profile readers are tested beside the converter because both must accept the
 * same channel counts. The last tests use installed system profiles and the plain arithmetic RGB
 * to CMYK conversion.
 */
#include "color/icc_converter.h"
#include "core/logger.h"
#include "support/icc_fixtures.h"
#include "support/log_capture.h"
#include "support/setup_parts.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

namespace qor {
namespace {

namespace fs = std::filesystem;

// Real profiles installed by scripts/setup.sh (libgs-common, icc-profiles-free).
const char* kRealCmyk = "/usr/share/color/icc/ghostscript/default_cmyk.icc";
const char* kRealRgb = "/usr/share/color/icc/sRGB.icc";

using test::LogCapture;

// GoogleTest builds a new fixture object for each test, so make_temp_dir runs again and no test
// relies on files written by another.
class IccTest : public ::testing::Test {
 protected:
  std::string path(const char* name) const { return (dir_ / name).string(); }
  std::string output_profile(const char* name, int channels, const std::vector<std::string>& names = {}) {
    test::write_output_profile(path(name), channels, names);
    return path(name);
  }
  fs::path dir_ = test::make_temp_dir("icc");
};

TEST_F(IccTest, SixChannelOutputFromBuiltInSrgbMatchesLittleCms) {
  const std::string out = output_profile("six.icc", 6);
  // The capture has to exist before init_rgb_to_output runs, since the line checked below is
  // logged during that call.
  LogCapture log;
  IccSettings s;
  s.output_profile = out;
  IccConverter conv;
  std::string err;
  ASSERT_TRUE(conv.init_rgb_to_output(s, &err)) << err;
  EXPECT_TRUE(log.contains("IccConverter: RGB->output [sRGB -> " + out + ", 6 channels]"));
  EXPECT_EQ(conv.output_channels, 6);
  EXPECT_EQ(conv.kind, 0);
  EXPECT_TRUE(conv.input_profile_bytes.empty());
  EXPECT_EQ(conv.colorant_names,
            (std::vector<std::string>{"C", "M", "Y", "K", "Profile channel 5", "Profile channel 6"}));

  std::vector<std::uint8_t> rgb(100 * 3);
  // The cast wraps modulo 256: i = 6 gives 233 and i = 7 gives 270 - 256 = 14. As 37 is odd, the
  // first 256 samples cover every byte value.
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i * 37 + 11);
  // The two buffers start with different fills, so pixels left unwritten on either side cannot
  // compare equal.
  std::vector<std::uint8_t> ours(100 * 6, 0xEE), ref(100 * 6, 0);
  ASSERT_TRUE(conv.transform(rgb.data(), ours.data(), 100));

  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHPROFILE six = cmsOpenProfileFromFile(out.c_str(), "r");
  // The reference fixes the intent and black point compensation explicitly, while the converter
  // ran on default settings. Changing those defaults can therefore break the byte-for-byte
  // comparison.
  cmsHTRANSFORM t = cmsCreateTransform(srgb, TYPE_RGB_8, six, TYPE_CMYK6_8, INTENT_RELATIVE_COLORIMETRIC,
                                       cmsFLAGS_BLACKPOINTCOMPENSATION);
  ASSERT_NE(t, nullptr);
  cmsDoTransform(t, rgb.data(), ref.data(), 100);
  cmsDeleteTransform(t);
  cmsCloseProfile(six);
  cmsCloseProfile(srgb);
  EXPECT_EQ(ours, ref);

  std::vector<std::uint8_t> untouched(6, 0xAB);
  // A zero pixel count and a converter after reset both return false without touching the
  // destination, which keeps its 0xAB fill.
  EXPECT_FALSE(conv.transform(rgb.data(), untouched.data(), 0));
  conv.reset();
  EXPECT_FALSE(conv.transform(rgb.data(), untouched.data(), 1));
  EXPECT_EQ(untouched, std::vector<std::uint8_t>(6, 0xAB));
  EXPECT_EQ(conv.output_channels, 4);
  EXPECT_TRUE(conv.colorant_names.empty());
}

TEST_F(IccTest, ChannelCountsAndColorantTables) {
  struct Case {
    int channels;
    std::string error;
  };
  // 4 and 12 are the ends of the accepted range; 3 and 13 lie one step outside. The converter and
  // the info reader must give the same text for a refusal.
  const Case cases[] = {{4, ""}, {5, ""}, {12, ""}, {3, "Output profile channel count is not supported: 3"},
                        {13, "Output profile channel count is not supported: 13"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.channels);
    const std::string p = output_profile(("ch" + std::to_string(c.channels) + ".icc").c_str(), c.channels);
    IccSettings s;
    s.output_profile = p;
    IccConverter conv;
    std::string err;
    EXPECT_EQ(conv.init_rgb_to_output(s, &err), c.error.empty());
    EXPECT_EQ(err, c.error);
    OutputProfileInfo info;
    EXPECT_EQ(read_output_profile_info(p, info, &err), c.error.empty());
    if (c.error.empty()) {
      EXPECT_EQ(conv.output_channels, c.channels);
      EXPECT_EQ(info.channel_count, c.channels);
      EXPECT_EQ(conv.colorant_names.size(), static_cast<std::size_t>(c.channels));
      EXPECT_FALSE(info.colorant_names_from_profile);
    } else {
      // A failed init leaves no handle behind, even though the output profile was readable enough
      // to count its channels.
      EXPECT_EQ(conv.transform_handle, nullptr);
      EXPECT_EQ(conv.input_profile_handle, nullptr);
      EXPECT_EQ(conv.output_profile_handle, nullptr);
    }
  }

  // Names are filled in per channel: the empty third entry becomes the standard "Y", and channels
  // 5 and 6, beyond the list, get numbered names. One usable name is enough to keep the rest from
  // the profile.
  const std::string named = output_profile("named.icc", 6, {"Cyan", "Magenta", "", "Black"});
  OutputProfileInfo info;
  ASSERT_TRUE(read_output_profile_info(named, info, nullptr));
  EXPECT_TRUE(info.colorant_names_from_profile);
  EXPECT_EQ(info.colorant_names,
            (std::vector<std::string>{"Cyan", "Magenta", "Y", "Black", "Profile channel 5", "Profile channel 6"}));

  std::string err;
  EXPECT_FALSE(output_profile_channel_info(nullptr, info, &err));
  EXPECT_EQ(err, "Invalid profile");
  // The argument is a zero-based index while the name counts from one, so 4 gives "Profile channel
  // 5".
  EXPECT_EQ(fallback_profile_channel_names(4), "Profile channel 5");
}

TEST_F(IccTest, InitFailureTexts) {
  const std::string six = output_profile("six.icc", 6);
  test::write_srgb_profile(path("srgb.icc"));
  std::ofstream(path("junk.icc")) << "not a profile";
  struct Case {
    const char* name;
    bool cmyk;
    std::string rgb_in, cmyk_in, out;
    std::string error;
  };
  // A path that fails the file checks adds its reason after a second colon. Junk files pass those
  // checks and fail on parsing, so their text ends at the path. An unset output path leaves the
  // gap in ": : path is empty".
  const Case cases[] = {
      {"cmyk from rgb", true, "", path("srgb.icc"), six, "Input profile is not CMYK: " + path("srgb.icc")},
      {"cmyk unset", true, "", "", six, "Input CMYK profile not specified"},
      {"cmyk missing", true, "", path("nope.icc"), six,
       "Cannot open input CMYK profile: " + path("nope.icc") + ": file does not exist or is not a regular file"},
      {"cmyk junk", true, "", path("junk.icc"), six, "Cannot open input CMYK profile: " + path("junk.icc")},
      {"rgb dir", false, dir_.string(), "", six,
       "Cannot open input RGB profile: " + dir_.string() + ": file does not exist or is not a regular file"},
      {"rgb junk", false, path("junk.icc"), "", six, "Cannot open input RGB profile: " + path("junk.icc")},
      {"out unset", false, "", "", "", "Cannot open output profile: : path is empty"},
      {"out junk", false, "", "", path("junk.icc"), "Cannot open output profile: " + path("junk.icc")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IccSettings s;
    s.input_rgb_profile = c.rgb_in;
    s.input_cmyk_profile = c.cmyk_in;
    s.output_profile = c.out;
    IccConverter conv;
    std::string err;
    EXPECT_FALSE(c.cmyk ? conv.init_cmyk_to_output(s, &err) : conv.init_rgb_to_output(s, &err));
    EXPECT_EQ(err, c.error);
    EXPECT_EQ(conv.transform_handle, nullptr);
    EXPECT_EQ(conv.input_profile_handle, nullptr);
    EXPECT_EQ(conv.output_profile_handle, nullptr);
  }
}

TEST_F(IccTest, RenderingIntentIsRangeChecked) {
  IccSettings s;
  s.output_profile = output_profile("six.icc", 6);
  // These are the four ICC intents. Passing a null error pointer is allowed.
  for (int intent : {0, 1, 2, 3}) {
    s.intent = intent;
    IccConverter conv;
    EXPECT_TRUE(conv.init_rgb_to_output(s, nullptr)) << intent;
  }
  // LittleCMS defines further intents from 10 upward, but the converter refuses them too.
  for (int intent : {-1, 4, 10, 1000}) {
    s.intent = intent;
    IccConverter conv;
    std::string err;
    EXPECT_FALSE(conv.init_rgb_to_output(s, &err));
    EXPECT_EQ(err, "Rendering intent is not supported: " + std::to_string(intent));
    EXPECT_EQ(conv.transform_handle, nullptr);
  }
}

TEST_F(IccTest, ProfileFileReadingCaps) {
  // Starting with old contents shows that a failed read empties the vector instead of leaving
  // earlier bytes in it.
  std::vector<std::uint8_t> bytes{1, 2, 3};
  std::string err;
  EXPECT_FALSE(read_icc_profile_bytes("", bytes, &err));
  EXPECT_EQ(err, "path is empty");
  EXPECT_TRUE(bytes.empty());
  std::ofstream(path("empty.icc")).close();
  EXPECT_FALSE(read_icc_profile_bytes(path("empty.icc"), bytes, &err));
  EXPECT_EQ(err, "profile file is empty");
  // The reader checks size, not content, so a zero-filled file of exactly 33554432 bytes is
  // accepted. The larger size must come last because the message checked after the loop belongs to
  // it.
  for (std::uint64_t size : {kIccProfileSizeCap, kIccProfileSizeCap + 1}) {
    fs::resize_file(path("empty.icc"), size);
    const bool ok = read_icc_profile_bytes(path("empty.icc"), bytes, &err);
    EXPECT_EQ(ok, size == kIccProfileSizeCap);
    EXPECT_EQ(bytes.size(), ok ? size : 0u);
  }
  EXPECT_EQ(err, "profile file exceeds size cap (33554433 bytes > 33554432)");
}

TEST_F(IccTest, TotalAreaCoverage) {
  double tac = -1;
  std::string err;
  EXPECT_TRUE(read_output_profile_tac(output_profile("six.icc", 6), tac, &err)) << err;
  EXPECT_GT(tac, 0);
  test::write_srgb_profile(path("srgb.icc"));
  // The marker -1 shows that a refused profile sets the result to 0.
  tac = -1;
  EXPECT_FALSE(read_output_profile_tac(path("srgb.icc"), tac, &err));
  EXPECT_EQ(err, "Profile is not an output profile: " + path("srgb.icc"));
  EXPECT_EQ(tac, 0);
}

TEST_F(IccTest, RealDebianCmykProfile) {
  ZELVO_REQUIRE_SETUP_PART(fs::exists(kRealCmyk) && fs::exists(kRealRgb),
                           std::string("the ICC profiles ") + kRealCmyk + " and " + kRealRgb + " are not installed");
  IccSettings s;
  s.input_rgb_profile = kRealRgb;
  s.input_cmyk_profile = kRealCmyk;
  s.output_profile = kRealCmyk;
  IccConverter rgb;
  std::string err;
  ASSERT_TRUE(rgb.init_rgb_to_output(s, &err)) << err;
  EXPECT_EQ(rgb.output_channels, 4);
  EXPECT_TRUE(rgb.input_profile_bytes.empty());  // the read buffers are released with the transform
  // Two RGB pixels become two groups of four inks, so cmyk[7] is the K of the second pixel.
  const std::uint8_t white_black[6] = {255, 255, 255, 0, 0, 0};
  std::uint8_t cmyk[8] = {};
  ASSERT_TRUE(rgb.transform(white_black, cmyk, 2));
  EXPECT_LE(cmyk[0] + cmyk[1] + cmyk[2] + cmyk[3], 8);  // paper white: (almost) no ink
  EXPECT_GT(cmyk[7], 200);                              // black: heavy K

  IccConverter cmyk_conv;
  ASSERT_TRUE(cmyk_conv.init_cmyk_to_output(s, &err)) << err;
  EXPECT_EQ(cmyk_conv.kind, 1);
  IccConverter wrong;
  // An RGB profile in the CMYK slot opens without trouble and is refused for its colour space.
  s.input_cmyk_profile = kRealRgb;
  EXPECT_FALSE(wrong.init_cmyk_to_output(s, &err));
  EXPECT_EQ(err, std::string("Input profile is not CMYK: ") + kRealRgb);

  double tac = 0;
  ASSERT_TRUE(read_output_profile_tac(kRealCmyk, tac, &err)) << err;
  EXPECT_GT(tac, 200);
  // Four inks at 100 % each add up to 400, the upper limit for this profile.
  EXPECT_LE(tac, 400);
}

TEST(RgbToCmykSimple, KnownPixels) {
  // K is 255 minus the largest component, and the other inks are scaled by that component. For
  // 200, 100, 50: K = 55, M = 100 * 255 / 200 = 127.5, rounded to 128, and Y = 191.25, rounded to
  // 191. Pure black gives only K, as there is nothing to divide by.
  const std::uint8_t rgb[] = {0, 0, 0, 255, 255, 255, 255, 0, 0, 128, 64, 0, 200, 100, 50};
  std::uint8_t cmyk[20] = {};
  rgb_to_cmyk_simple(rgb, cmyk, 5);
  const std::uint8_t expected[] = {0, 0, 0, 255, 0, 0, 0, 0, 0, 255, 255, 0, 0, 128, 255, 127, 0, 128, 191, 55};
  EXPECT_EQ(std::vector<std::uint8_t>(cmyk, cmyk + 20), std::vector<std::uint8_t>(expected, expected + 20));
}

}  // namespace
}  // namespace qor
