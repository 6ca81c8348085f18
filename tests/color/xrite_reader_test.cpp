/*
 * Builds small X-Rite XML documents on disk and checks the CMYK curves that parse_rxf_cmyk_curves
 * reads back. A test collects target and measurement objects that pair up by a shared key,
 * xrite_xml turns the list into a document, and parse_xml writes it to a file and returns the
 * parse result. Curve lightness is compared with what reflectance_spectrum_to_lab gives for the
 * same spectrum text, so the first test pins that conversion to fixed numbers. The last test feeds
 * in unusable files and checks the message and the reset of the result.
 */
#include "color/measurement.h"
#include "color/xrite_reader.h"
#include "support/measurement_fixtures.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

namespace qor {
namespace {

using test::xrite_measurement;
using test::xrite_target;
using test::XriteObject;

// The stream is a temporary, so it is flushed and closed at the end of its statement, before a
// caller hands the path to the parser.
std::string write_xrite_file(const std::string& name, const std::string& bytes) {
  const std::string path = (test::make_temp_dir("xrite") / name).string();
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// The return value and result.ok must agree. Both checks are EXPECTs, so the caller still receives
// the result when the parse goes the wrong way, and the parser's own message is printed.
RxfParseResult parse_xml(const std::string& xml, bool expect_ok = true) {
  RxfParseResult result;
  EXPECT_EQ(parse_rxf_cmyk_curves(write_xrite_file("m.mxf", xml), result), expect_ok) << result.error;
  EXPECT_EQ(result.ok, expect_ok);
  return result;
}

// Reflectance of a neutral patch at `tint` of a channel: darker with more ink.
std::string patch_spectrum(double tint) { return test::flat_spectrum_text(0.9 - tint / 100.0 * 0.8); }

// Paper plus three tints of channel `channel`, keys from `first_key` on.
void add_ramp(std::vector<XriteObject>& objects, int channel, int first_key) {
  // Reflectances come out as 0.7, 0.5 and 0.1. No zero-ink object is pushed here, so a test that
  // needs a paper sample adds it itself.
  const double tints[] = {25, 50, 100};
  for (int i = 0; i < 3; ++i) {
    double cmyk[4] = {0, 0, 0, 0};
    cmyk[channel] = tints[i];
    objects.push_back(xrite_target(first_key + i, cmyk[0], cmyk[1], cmyk[2], cmyk[3]));
    objects.push_back(xrite_measurement(first_key + i, patch_spectrum(tints[i])));
  }
}

TEST(XriteReader, SpectrumToLab) {
  std::array<double, 36> fractions{};
  std::array<double, 36> percent{};
  for (int i = 0; i < 36; ++i) {
    // Bands run from 380 to 730 nm in steps of 10, so i = 0 to 17 are lit and the rest are dark,
    // which gives a strongly coloured result.
    const bool lit = 380 + 10 * i <= 550;
    fractions[static_cast<std::size_t>(i)] = lit ? 1.0 : 0.0;
    percent[static_cast<std::size_t>(i)] = lit ? 100.0 : 0.0;
  }
  // The same shape on a 0 to 1 and a 0 to 100 scale must give one Lab value, so the converter has
  // to work out the scale from the numbers.
  for (const std::string& text : {test::spectrum_text(fractions), test::spectrum_text(percent)}) {
    const LabColor lab = reflectance_spectrum_to_lab(text.c_str());
    EXPECT_NEAR(lab.l, 73.74, 0.05);
    EXPECT_NEAR(lab.a, -79.10, 0.05);
    EXPECT_NEAR(lab.b, -45.19, 0.05);
  }
  // A dark patch reading 1.2 somewhere is a fraction, not 1.2 %.
  std::array<double, 36> dark{};
  dark.fill(0.02);
  // Taken as percent, no band would exceed 0.012 and L would stay under 11, so an L above 20
  // proves the fraction reading.
  dark[20] = 1.2;
  EXPECT_GT(reflectance_spectrum_to_lab(test::spectrum_text(dark).c_str()).l, 20.0f);

  // The two values appended to the spectrum must not shift the white result.
  const LabColor white = reflectance_spectrum_to_lab((test::flat_spectrum_text(1.0) + " 7 8").c_str());
  EXPECT_NEAR(white.l, 100.0, 0.01);
  EXPECT_NEAR(white.a, 0.0, 0.01);
  // Null, too few values and comma separators are reported as NaN. The cast lets the braced list
  // deduce one pointer type.
  for (const char* bad : {static_cast<const char*>(nullptr), "0.5 0.5", "0.5,0.5,0.5"})
    EXPECT_TRUE(std::isnan(reflectance_spectrum_to_lab(bad).l)) << (bad ? bad : "null");

  // The weights summed over the bands are the X, Y and Z of a surface that reflects everything, so
  // an altered table entry shows up here.
  float sums[3] = {0, 0, 0};
  for (const ObserverWeight& w : d50_observer_weights()) {
    sums[0] += w.x, sums[1] += w.y, sums[2] += w.z;
  }
  EXPECT_NEAR(sums[0], 96.414, 0.002);
  EXPECT_NEAR(sums[1], 99.996, 0.002);
  EXPECT_NEAR(sums[2], 82.513, 0.002);
}

TEST(XriteReader, SingleChannelPatchesOfNestedPrefixedObjects) {
  std::vector<XriteObject> objects;
  objects.push_back(xrite_target(1, 0, 0, 0, 0));  // paper: every channel at 0
  objects.push_back(xrite_measurement(1, patch_spectrum(0)));
  add_ramp(objects, 0, 10);
  add_ramp(objects, 3, 20);
  // 0.1 % magenta still counts as cyan; 0.2 % does not count anywhere.
  objects.push_back(xrite_target(30, 75, 0.1, 0, 0));
  objects.push_back(xrite_measurement(30, patch_spectrum(75)));
  objects.push_back(xrite_target(31, 90, 0.2, 0, 0));
  objects.push_back(xrite_measurement(31, patch_spectrum(90)));
  // Magenta has paper and one tint only: skipped while the others succeed.
  objects.push_back(xrite_target(40, 0, 60, 0, 0));
  objects.push_back(xrite_measurement(40, patch_spectrum(60)));
  // A tint over 100 is clamped.
  objects.push_back(xrite_target(41, 0, 0, 0, 130));
  // The spectrum is that of tint 100, so merging this patch into the existing 100 sample leaves
  // the black curve's lightness alone.
  objects.push_back(xrite_measurement(41, patch_spectrum(100)));

  // The same objects must give the same curves whether or not the element names carry a prefix.
  for (const std::string prefix : {"", "x:"}) {
    const RxfParseResult r = parse_xml(test::xrite_xml(objects, prefix, 3));
    EXPECT_EQ(r.process_curves[0].ink_percent, (std::vector<float>{0, 25, 50, 75, 100})) << prefix;
    EXPECT_TRUE(r.process_curves[1].ink_percent.empty());
    // Yellow has nothing but the paper patch, fewer samples than magenta's two, so it is left
    // empty as well.
    EXPECT_TRUE(r.process_curves[2].ink_percent.empty());
    EXPECT_EQ(r.process_curves[3].ink_percent, (std::vector<float>{0, 25, 50, 100}));  // 100 and 130 merged
    const MeasurementCurve& c = r.process_curves[0];
    ASSERT_EQ(c.lab_l.size(), 5u);
    EXPECT_EQ(c.lab_a.size(), 5u);
    EXPECT_EQ(c.lab_b.size(), 5u);
    EXPECT_TRUE(c.density.empty());
    // patch_spectrum darkens with the tint, so lightness must fall strictly; samples out of tint
    // order would break this.
    for (std::size_t i = 1; i < c.lab_l.size(); ++i) EXPECT_LT(c.lab_l[i], c.lab_l[i - 1]);
    // The first extra curve repeats the cyan process curve, while slot 4 stays empty for a plain
    // CMYK chart.
    EXPECT_EQ(r.extra_curves[0].ink_percent, c.ink_percent);
    EXPECT_EQ(r.extra_curves[0].lab_l, c.lab_l);
    EXPECT_TRUE(r.extra_curves[4].ink_percent.empty());
    EXPECT_TRUE(r.named_curves.empty());
  }
}

TEST(XriteReader, HigherMeasurementConditionWins) {
  // Flat reflectances of 0.82 and 0.26 lie far apart, so the lightness of the paper sample tells
  // which measurement was kept.
  const std::string spectra[2] = {patch_spectrum(10), patch_spectrum(80)};
  struct Case {
    const char* first;
    const char* second;
    int kept;  // 0 the first, 1 the second
  } cases[] = {
      {"Measurement M0", "Measurement M2", 1},
      {"Measurement M2", "Measurement M0", 0},
      {"Measurement M1", "Measurement M1", 1},  // equal rank: the later one
      {"Measurement M2", "Measurement", 0},
      {"Measurement M1", "Measurement M2 M0", 1},  // M2 is tested first
      {"Measurement M1", "Measurement M0", 0},
  };
  // Each case runs in a lambda called on the spot, because a failed ASSERT returns from the
  // enclosing function; this way the remaining cases still run.
  for (const Case& c : cases) [&] {
    std::vector<XriteObject> objects;
    add_ramp(objects, 2, 10);
    objects.push_back(xrite_target(1, 0, 0, 0, 0));
    objects.push_back(xrite_measurement(1, spectra[0], c.first));
    objects.push_back(xrite_measurement(1, spectra[1], c.second));
    const RxfParseResult r = parse_xml(test::xrite_xml(objects));
    // Paper plus three tints: the second measurement of target 1 replaces or loses to the first
    // and never adds a fifth sample.
    ASSERT_EQ(r.process_curves[2].lab_l.size(), 4u);
    EXPECT_FLOAT_EQ(r.process_curves[2].lab_l[0], reflectance_spectrum_to_lab(spectra[c.kept].c_str()).l)
        << c.first << " then " << c.second;
  }();
}

TEST(XriteReader, NearTintsMergeIntoTheirMean) {
  // Tints 0.03 apart become one sample and tints 0.10 apart stay two, giving 0, 25, merged, 100
  // against 0, 25, 50, 50.1, 100.
  struct Case {
    double first;
    double second;
    std::size_t samples;
  } cases[] = {{49.98, 50.01, 4}, {50.00, 50.10, 5}};
  for (const Case& c : cases) [&] {
    std::vector<XriteObject> objects;
    add_ramp(objects, 1, 10);  // 25, 50 (removed below), 100
    // Each tint takes two entries, target then measurement, so indexes 2 and 3 are the pair for
    // 50.
    objects.erase(objects.begin() + 2, objects.begin() + 4);
    objects.push_back(xrite_target(1, 0, 0, 0, 0));
    objects.push_back(xrite_measurement(1, patch_spectrum(0)));
    objects.push_back(xrite_target(2, 0, c.first, 0, 0));
    objects.push_back(xrite_measurement(2, test::flat_spectrum_text(0.4)));
    objects.push_back(xrite_target(3, 0, c.second, 0, 0));
    objects.push_back(xrite_measurement(3, test::flat_spectrum_text(0.6)));
    const MeasurementCurve m = parse_xml(test::xrite_xml(objects)).process_curves[1];
    ASSERT_EQ(m.ink_percent.size(), c.samples) << c.first;
    if (c.samples == 4) {
      EXPECT_NEAR(m.ink_percent[2], (c.first + c.second) / 2, 1e-4);
      const float l4 = reflectance_spectrum_to_lab(test::flat_spectrum_text(0.4).c_str()).l;
      const float l6 = reflectance_spectrum_to_lab(test::flat_spectrum_text(0.6).c_str()).l;
      // The mean is taken over the Lab values: about 69.47 and 81.84 give 75.65, whereas averaging
      // the spectra to 0.5 first would give about 76.07.
      EXPECT_NEAR(m.lab_l[2], (l4 + l6) / 2, 1e-4);
    }
  }();
}

TEST(XriteReader, PairingByTagsOrAttributes) {
  std::vector<XriteObject> objects;
  add_ramp(objects, 0, 10);
  // Paired by Id and Name when there are no Page/Row/Column tags.
  XriteObject target = xrite_target(0, 0, 0, 0, 0);
  XriteObject measured = xrite_measurement(0, patch_spectrum(0));
  // With the page cleared on both sides, only the equal id and name can join this pair, and it
  // supplies the curve's 0 sample.
  for (XriteObject* o : {&target, &measured}) o->page.clear(), o->id = "7", o->name = "paper";
  objects.push_back(target);
  objects.push_back(measured);
  // Neither tags nor attributes: these two never pair.
  XriteObject lone_target = xrite_target(0, 40, 0, 0, 0);
  // Were two empty keys treated as equal, this pair would add a sample at 40.
  XriteObject lone_measured = xrite_measurement(0, patch_spectrum(40));
  lone_target.page.clear();
  lone_measured.page.clear();
  objects.push_back(lone_target);
  objects.push_back(lone_measured);
  // A measurement whose spectrum cannot be read is dropped.
  objects.push_back(xrite_target(50, 60, 0, 0, 0));
  objects.push_back(xrite_measurement(50, "0.5 0.4"));
  const RxfParseResult r = parse_xml(test::xrite_xml(objects));
  // The 0 proves the attribute pairing; the missing 40 and 60 prove that the unkeyed pair and the
  // short spectrum were left out.
  EXPECT_EQ(r.process_curves[0].ink_percent, (std::vector<float>{0, 25, 50, 100}));
}

TEST(XriteReader, Failures) {
  std::vector<XriteObject> targets_only;
  add_ramp(targets_only, 0, 10);
  // Copied out before targets_only is stripped of its measurements below; the other order would
  // leave this list empty.
  std::vector<XriteObject> measurements_only;
  for (const XriteObject& o : targets_only)
    if (o.object_type != "Target") measurements_only.push_back(o);
  std::erase_if(targets_only, [](const XriteObject& o) { return o.object_type != "Target"; });
  std::vector<XriteObject> mixed_only;  // every patch prints two channels
  for (int k = 0; k < 4; ++k) {
    // At k = 0 cyan is 0, so that patch prints magenta 10 alone. A single sample is too few for a
    // curve, so the file still yields none.
    mixed_only.push_back(xrite_target(k, 20.0 * k, 10, 0, 0));
    mixed_only.push_back(xrite_measurement(k, patch_spectrum(20.0 * k)));
  }
  const std::string dir = test::make_temp_dir("xrite_fail").string();
  // Text that is not XML gets the same message as a file that cannot be opened.
  const std::string cgats =
      write_xrite_file("chart.txt", "CGATS.17\nBEGIN_DATA_FORMAT\nCMYK_C LAB_L\nEND_DATA_FORMAT\n");
  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {dir + "/missing.mxf", "Cannot open/parse X-Rite measurement XML: " + dir + "/missing.mxf"},
      {cgats, "Cannot open/parse X-Rite measurement XML: " + cgats},
      {write_xrite_file("broken.mxf", "<Document><Object></Document>"), ""},
      {write_xrite_file("empty.mxf", ""), "Empty X-Rite measurement XML"},
      {write_xrite_file("comment.mxf", "<!-- nothing -->"), "Empty X-Rite measurement XML"},
      {write_xrite_file("t.mxf", test::xrite_xml(measurements_only)),
       "No Target objects found in X-Rite measurement file"},
      {write_xrite_file("m.mxf", test::xrite_xml(targets_only)),
       "No Measurement objects found in X-Rite measurement file"},
      {write_xrite_file("x.mxf", test::xrite_xml(mixed_only)),
       "X-Rite measurement parsed, but no CMYK single-channel patch sets were matched."},
  };
  // The path exists only once the table has been built, so the expected message is filled in
  // afterwards.
  cases[2].error = "Cannot open/parse X-Rite measurement XML: " + cases[2].path;
  for (const Case& c : cases) {
    RxfParseResult r;
    // Stale success and stale curves are planted first, so the checks below show that a failed
    // parse clears them.
    r.ok = true;
    r.named_curves.resize(2);
    EXPECT_FALSE(parse_rxf_cmyk_curves(c.path, r));
    EXPECT_EQ(r.error, c.error);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.named_curves.empty());  // reset before reading
    EXPECT_TRUE(r.process_curves[0].ink_percent.empty());
  }
}

}  // namespace
}  // namespace qor
