/*
 * Feeds chart texts, mostly built from fixtures, to the CGATS parser and checks the resulting
 * curves or the exact error text. A result carries the curves three ways: four process curves,
 * curves indexed by channel code, and named curves for further ink columns. The later tests call
 * the helpers for column names, aliases and numbers directly, which explains the codes and labels
 * the chart tests expect. The last test goes through files on disk, where an X-Rite reader is
 * tried before the CGATS one and one result object is used for several parses in a row.
 */
#include "color/cgats_fields.h"
#include "color/cgats_reader.h"
#include "color/xrite_reader.h"
#include "core/ascii_text.h"
#include "support/measurement_fixtures.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

namespace qor {
namespace {

using test::cgats_row;
using test::CgatsFixture;

// Checks both ok flags, the outer one and the one inside the result. The checks are not fatal, as
// ASSERT needs a void function, so a failed parse is still returned and the caller's own checks
// run on it.
CgatsParseResult parse_ok(const CgatsFixture& f) {
  const CgatsParseResult r = parse_cgats_measurement(test::cgats_text(f));
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.result.ok);
  EXPECT_TRUE(r.result.error.empty());
  return r;
}

// Compares the column name exactly, letter case included, and gives nullptr when there is none.
// The pointer leads into r, so r must outlive it.
const NamedMeasurementCurve* named(const RxfParseResult& r, const std::string& column) {
  for (const auto& n : r.named_curves)
    if (n.column_name == column) return &n;
  return nullptr;
}

// Binary mode keeps the bytes as given. The temporary stream is destroyed at the end of its
// statement, so the file is closed and complete before the path is returned.
std::string write_file(const std::string& name, const std::string& bytes) {
  const std::string path = (test::make_temp_dir("cgats") / name).string();
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

TEST(CgatsReader, ProcessChartInAnyLetterCase) {
  CgatsFixture upper = test::cmyk_lab_chart();
  upper.columns.push_back("PATCH_NAME");  // after the measurements: ignored
  for (std::string& row : upper.rows) row += "\tx";
  // Blanks at the end of a row must neither count as more columns nor spoil the last value.
  upper.rows[0] += "  \t";
  // Lowers the whole text, so the keywords and section markers change case along with the column
  // names.
  const std::string lower_text = to_lower_ascii(test::cgats_text(upper));
  for (const std::string& text : {test::cgats_text(upper), lower_text}) {
    const CgatsParseResult parsed = parse_cgats_measurement(text);
    ASSERT_TRUE(parsed.ok) << parsed.error;
    const RxfParseResult& r = parsed.result;
    for (int ch = 0; ch < 4; ++ch) {
      const MeasurementCurve& c = r.process_curves[static_cast<std::size_t>(ch)];
      // Eleven tints from 0 to 100 in steps of 10, which is why index 7 below is compared with the
      // 70 % patch.
      ASSERT_EQ(c.ink_percent.size(), 11u) << ch;
      EXPECT_FLOAT_EQ(c.ink_percent[0], 0);
      EXPECT_FLOAT_EQ(c.ink_percent[10], 100);
      const auto lab = test::synthetic_lab(ch, 70);
      EXPECT_NEAR(c.lab_l[7], lab[0], 1e-4);
      EXPECT_NEAR(c.lab_a[7], lab[1], 1e-4);
      EXPECT_NEAR(c.lab_b[7], lab[2], 1e-4);
      EXPECT_TRUE(c.density.empty());
      // Codes 0 to 3 of the curves by code repeat the process curves.
      EXPECT_EQ(r.extra_curves[static_cast<std::size_t>(ch)].lab_l, c.lab_l);
    }
    // Codes without an ink in the chart still get the paper patch: a single point at 0 % with an
    // L* of 95.
    for (std::size_t code = 4; code < 20; ++code) {
      EXPECT_EQ(r.extra_curves[code].ink_percent, std::vector<float>{0}) << code;  // the paper row
      EXPECT_NEAR(r.extra_curves[code].lab_l[0], 95, 1e-4);
    }
    EXPECT_TRUE(r.named_curves.empty());
  }
}

TEST(CgatsReader, SpectralColumns) {
  // Builds a cyan ramp of four tints with one spectral column for every 10 nm. The L*a*b* columns,
  // when asked for, hold the same 50, 1, 2 in each row, so they cannot be mistaken for values
  // worked out from the spectrum.
  auto chart = [](int first_nm, int last_nm, bool with_lab, auto value_at) {
    CgatsFixture f;
    f.columns = {"CMYK_C", "CMYK_M", "CMYK_Y", "CMYK_K"};
    if (with_lab) f.columns.insert(f.columns.end(), {"LAB_L", "LAB_A", "LAB_B"});
    for (int nm = first_nm; nm <= last_nm; nm += 10) f.columns.push_back("SPECTRAL_NM_" + std::to_string(nm));
    f.columns.push_back("SPECTRAL_NM_385");  // off the grid: not spectral
    for (int tint : {0, 40, 70, 100}) {
      std::string row = cgats_row({double(tint), 0, 0, 0});
      if (with_lab) row += "\t" + cgats_row({50, 1, 2});
      for (int nm = first_nm; nm <= last_nm; nm += 10) row += "\t" + test::c_number(value_at(nm, tint));
      // The word falls into the 385 nm column. The parse can succeed only if a column off the grid
      // is never read as a number.
      f.rows.push_back(row + "\tjunk");
    }
    return f;
  };
  // Reflects up to 550 nm and nothing above. Tint lowers the level: 0 % gives the full scale, 40 %
  // gives 0.8 of it and 100 % gives half.
  auto blue_green = [](double scale) {
    return [scale](int nm, int tint) { return nm <= 550 ? scale * (1.0 - tint / 200.0) : 0.0; };
  };
  // Spectra may be given as fractions or as percentages. Both scales must lead to the same colour.
  for (double scale : {1.0, 100.0}) {
    const RxfParseResult r = parse_ok(chart(380, 730, false, blue_green(scale))).result;
    EXPECT_NEAR(r.process_curves[0].lab_l[0], 73.74, 0.05) << scale;
    EXPECT_NEAR(r.process_curves[0].lab_a[0], -79.10, 0.05);
    EXPECT_NEAR(r.process_curves[0].lab_b[0], -45.19, 0.05);
  }
  // Only 400..700 nm: normalised over those, so the perfect white stays 100.
  const RxfParseResult partial = parse_ok(chart(400, 700, false, [](int, int) { return 100.0; })).result;
  // The constant 100 is a percentage here, so it stands for full reflection. Weights summed over
  // the whole 380 to 730 nm range would leave L* below 100.
  EXPECT_NEAR(partial.process_curves[0].lab_l[0], 100, 1e-3);
  // L*a*b* columns win over spectral ones.
  const RxfParseResult both = parse_ok(chart(380, 730, true, blue_green(1.0))).result;
  // The spectrum alone would give about 73.74, as above, so 50 shows which columns were used.
  EXPECT_FLOAT_EQ(both.process_curves[0].lab_l[0], 50);
  EXPECT_FLOAT_EQ(both.process_curves[0].lab_a[0], 1);
}

TEST(CgatsReader, SixColourChartNamesChannelsByAlias) {
  CgatsFixture f;
  // Quotes are dropped and the name ends at a comma, so the second and third entries still resolve
  // to magenta and yellow.
  const char* names[] = {"Cyan", "\"Magenta\"", "Yellow, process", "Black", "Orange", "Green"};
  // CHANNELINFO counts from 0 while the PC6 columns count from 1: CHANNELINFO4 names PC6_5.
  for (int i = 0; i < 6; ++i) f.keywords.push_back("CHANNELINFO" + std::to_string(i) + "\t" + names[i]);
  f.columns = {"SAMPLE_ID", "PC6_1", "PC6_2", "PC6_3", "PC6_4", "PC6_5", "PC6_6", "LAB_L", "LAB_A", "LAB_B"};
  int id = 1;
  f.rows.push_back(cgats_row({double(id++), 0, 0, 0, 0, 0, 0, 95, 0, 0}));
  for (int ink = 0; ink < 6; ++ink) {
    for (int tint : {30, 60, 100}) {
      double v[6] = {0, 0, 0, 0, 0, 0};
      v[ink] = tint;
      // Each ink gets its own L*, so swapped channels would show. Yellow, ink 2, at 100 % has 90 -
      // 50 - 2 = 38, which is the 40 - ch checked below.
      f.rows.push_back(cgats_row({double(id++), v[0], v[1], v[2], v[3], v[4], v[5], 90.0 - tint / 2.0 - ink, 2, 3}));
    }
  }
  const RxfParseResult r = parse_ok(f).result;
  for (int ch = 0; ch < 4; ++ch) {
    // The 0 in each curve comes from the one paper row, which all inks share.
    EXPECT_EQ(r.process_curves[static_cast<std::size_t>(ch)].ink_percent, (std::vector<float>{0, 30, 60, 100})) << ch;
    EXPECT_FLOAT_EQ(r.process_curves[static_cast<std::size_t>(ch)].lab_l[3], 40.0f - ch);
  }
  // The four columns aliased to process inks feed the process curves and are not listed again as
  // named ones.
  ASSERT_EQ(r.named_curves.size(), 2u);
  const char* labels[] = {"Orange", "Green"};
  const int codes[] = {5, 6};
  for (std::size_t i = 0; i < 2; ++i) {
    const NamedMeasurementCurve& n = r.named_curves[i];
    EXPECT_EQ(n.column_name, i == 0 ? "PC6_5" : "PC6_6");
    EXPECT_EQ(n.label, labels[i]);
    EXPECT_EQ(n.channel_code, codes[i]);
    EXPECT_TRUE(n.mapped);
    EXPECT_EQ(n.curve.ink_percent, (std::vector<float>{0, 30, 60, 100}));
    // A mapped ink is stored twice, by name and under its channel code, and the two copies must
    // agree.
    EXPECT_EQ(r.extra_curves[static_cast<std::size_t>(codes[i])].ink_percent, n.curve.ink_percent);
  }
}

TEST(CgatsReader, ExtraInkColumns) {
  CgatsFixture f;
  // Gives the column PC1_1 the label Violet. The other extra columns have no alias and keep their
  // own names as labels.
  f.keywords = {"PROCESSCOLOR_ID\t\"1 1 Violet\""};
  f.columns = {"PATCH", "CMYK_C", "CMYK_M", "CMYK_Y", "CMYK_K", "INK_O", "ink_g", "DEVICE_Teal", "PC1_1",
               "DENSITY", "LAB_L", "LAB_A", "LAB_B"};
  // patch, c, m, y, k, o, g, teal, pc1_1, density, L, a, b
  f.rows = {
      cgats_row({0, 0, 0, 0, 0, 0, 0, 0, 0, 0.05, 95, 0, 0}),
      cgats_row({0, 50, 0, 0, 0, 0, 0, 0, 0, 0.6, 70, -20, -30}),
      cgats_row({0, 100, 0, 0, 0, 0, 0, 0, 0, 1.2, 55, -30, -50}),
      cgats_row({0, 0, 0, 0, 0, 40, 0, 0, 0, 0.4, 80, 30, 40}),
      cgats_row({0, 0, 0, 0, 0, 100, 0, 0, 0, 0.9, 65, 50, 60}),
      cgats_row({0, 0, 0, 0, 0, 0, 50, 0, 0, 0.5, 75, -40, 20}),
      cgats_row({0, 0, 0, 0, 0, 0, 100, 0, 0, 0.8, 60, -60, 30}),
      cgats_row({0, 0, 0, 0, 0, 0, 0, 100, 0, 0.7, 62, -10, -10}),
      cgats_row({0, 0, 0, 0, 0, 0, 0, 0, 100, 0.7, 40, 30, -60}),
      cgats_row({0, 30, 0, 0, 0, 30, 0, 0, 0, 0.7, 1, 1, 1}),   // extra ink and process: nowhere
      cgats_row({0, 0, 0, 0, 0, 30, 30, 0, 0, 0.7, 1, 1, 1}),   // two extra inks: nowhere
      cgats_row({7, 75, 0, 0, 0, 0, 0, 0, 0, 0.7, 1, 1, 1}),    // the patch counter counts as ink
      cgats_row({7, 0, 0, 0, 0, 0, 0, 0, 0, 0.7, 33, 1, 1}),    // ... and as the row's only extra
  };
  const RxfParseResult r = parse_ok(f).result;
  // The rows with cyan 30 and cyan 75 also have a value in an extra column, so they are not pure
  // cyan and stay out of this curve.
  EXPECT_EQ(r.process_curves[0].ink_percent, (std::vector<float>{0, 50, 100}));
  // DENSITY before L* is the density, not an ink. A paper row without density
  // breaks the channel curve's density; named curves keep it.
  EXPECT_TRUE(r.process_curves[0].density.empty());

  // An unmapped column has code -1 and no place among the curves by code. The tint lists begin
  // with 0 because the row without ink serves as paper for every extra column.
  struct Expect {
    const char* column;
    const char* label;
    int code;
    bool mapped;
    std::vector<float> tints;
  } expected[] = {
      {"PATCH", "PATCH", -1, false, {0, 7}},
      {"INK_O", "INK_O", 5, true, {0, 40, 100}},
      {"ink_g", "ink_g", 6, true, {0, 50, 100}},
      {"DEVICE_Teal", "DEVICE_Teal", 8, true, {0, 100}},  // Spot4: three named curves before it
      {"PC1_1", "Violet", 18, true, {0, 100}},
  };
  // The count is checked first, since the loop looks only for expected columns and would not
  // notice a surplus one.
  ASSERT_EQ(r.named_curves.size(), std::size(expected));
  for (const Expect& e : expected) {
    const NamedMeasurementCurve* n = named(r, e.column);
    ASSERT_NE(n, nullptr) << e.column;
    EXPECT_EQ(n->label, e.label);
    EXPECT_EQ(n->channel_code, e.code) << e.column;
    EXPECT_EQ(n->mapped, e.mapped) << e.column;
    EXPECT_EQ(n->curve.ink_percent, e.tints) << e.column;
    EXPECT_EQ(n->curve.density.size(), e.tints.size()) << e.column;
    // Keeps code -1 away from the cast, which would turn it into a huge index.
    if (e.code >= 5) {
      EXPECT_EQ(r.extra_curves[static_cast<std::size_t>(e.code)].ink_percent, e.tints) << e.column;
    }
  }
  // Index 1 is the tint 7. Its L* comes from the row where the counter stands alone. Had the row
  // with cyan 75 and L* 1 been averaged in, it would be 17.
  EXPECT_FLOAT_EQ(named(r, "PATCH")->curve.lab_l[1], 33);
}

TEST(CgatsReader, NearTintsMergeWithinTheRunsFirstTint) {
  CgatsFixture f;
  // DENS_M is magenta's own density and goes before the general DENSITY, which fills in for a row
  // where it cannot be read.
  f.columns = {"C", "M", "Y", "K", "LAB_L", "DENS_M", "DENSITY"};
  f.rows = {cgats_row({0, 20, 0, 0, 80, 0.2, 0.1}), cgats_row({0, 50, 0, 0, 60, 0.5, 0.1}),
            cgats_row({0, 50.03, 0, 0, 62, 0.6, 0.1}), cgats_row({0, 50.05, 0, 0, 64, 0.7, 0.1}),
            cgats_row({0, 50.06, 0, 0, 70, 0.9, 0.1}), cgats_row({0, 100, 0, 0, 40, 1.5, 0.1})};
  f.rows[2] = "0\t50.03\t0\t0\t62\tn/a\t0.1";  // a per-channel density that is no number: the row's
  const MeasurementCurve m = parse_ok(f).result.process_curves[1];
  // The points are 20, the merged run, 50.06 and 100. The chart has no paper row, and no point at
  // 0 is made up for it.
  ASSERT_EQ(m.ink_percent.size(), 4u);
  EXPECT_NEAR(m.ink_percent[1], (50 + 50.03 + 50.05) / 3, 1e-4);
  // Values of a run are averaged: L* is (60 + 62 + 64) / 3 = 62. The density takes 0.1 from
  // DENSITY for the middle row, so it is 1.3 / 3.
  EXPECT_NEAR(m.lab_l[1], 62, 1e-4);
  EXPECT_NEAR(m.density[1], (0.5 + 0.1 + 0.7) / 3, 1e-5);
  EXPECT_FLOAT_EQ(m.ink_percent[2], 50.06f);
  EXPECT_TRUE(m.lab_a.empty());  // no a*/b* columns
}

TEST(CgatsReader, Failures) {
  // The rows added to this header have no END_DATA in most cases, so the end of the text closes
  // the block. INK_O stands after L* and is still read as an ink, which gives the extra channel
  // error its own case.
  const std::string header = "BEGIN_DATA_FORMAT\nCMYK_C CMYK_M CMYK_Y CMYK_K LAB_L LAB_A LAB_B DENSITY INK_O\n"
                             "END_DATA_FORMAT\nBEGIN_DATA\n";
  const std::string spectral = "BEGIN_DATA_FORMAT\nC M Y K SPECTRAL_400 SPECTRAL_410\nEND_DATA_FORMAT\nBEGIN_DATA\n";
  // Numbers must be finite, decimal and within float range, hence the failures for 1,5, nan, 1e39
  // and 0x10. The message tells which kind of column was at fault. In the last case the row with
  // two inks belongs to no curve, and paper with a single cyan tint is not enough.
  struct Case {
    std::string text;
    const char* error;
  } cases[] = {
      {header + "1,5 0 0 0 50 0 0 0 0\n", "CGATS data row contains invalid numeric values."},
      {header + "1 0 0 0 50 0 nan 0 0\n", "CGATS data row contains invalid numeric values."},
      {header + "1 0 0 0 1e39 0 0 0 0\n", "CGATS data row contains invalid numeric values."},
      {header + "0x10 0 0 0 50 0 0 0 0\n", "CGATS data row contains invalid numeric values."},
      {header + "1 0 0 0 50 0 0 0\n", "CGATS data row has fewer columns than DATA_FORMAT."},
      {header + "1 0 0 0 50 0 0 dense 0\n", "CGATS density row contains invalid numeric values."},
      {header + "1 0 0 0 50 0 0 0 -\n", "CGATS extra channel data row contains invalid numeric values."},
      {spectral + "1 0 0 0 0.5 inf\n", "CGATS spectral data row contains invalid numeric values."},
      {"BEGIN_DATA\n1 2 3\nEND_DATA\n", "CGATS data started before DATA_FORMAT."},
      {"BEGIN_DATA_FORMAT\nCMYK_C CMYK_M CMYK_Y LAB_L\nEND_DATA_FORMAT\nBEGIN_DATA\n1 2 3 4\n",
       "CGATS DATA_FORMAT must include CMYK_C/M/Y/K plus LAB_L or SPECTRAL_NM_* columns."},
      {"BEGIN_DATA_FORMAT\nC M Y K LAB_A\nEND_DATA_FORMAT\nBEGIN_DATA\n1 2 3 4 5\n",
       "CGATS DATA_FORMAT must include CMYK_C/M/Y/K plus LAB_L or SPECTRAL_NM_* columns."},
      {"CGATS.17\nKEYWORD 1\n", "CGATS DATA_FORMAT not found."},
      {header + "END_DATA\n", "CGATS DATA block is empty."},
      {"BEGIN_DATA_FORMAT C\nC M Y K LAB_L\nEND_DATA_FORMAT\n", "CGATS DATA_FORMAT not found."},
      {header + "0 0 0 0 95 0 0 0 0\n50 0 0 0 60 0 0 0 0\n50 50 0 0 30 0 0 0 0\n",
       "CGATS parsed, but no single-channel patch sets were matched."},
  };
  for (const Case& c : cases) {
    const CgatsParseResult r = parse_cgats_measurement(c.text);
    // Both flags must be false, as a caller may look at either one.
    EXPECT_FALSE(r.ok) << c.text;
    EXPECT_FALSE(r.result.ok);
    EXPECT_EQ(r.error, c.error) << c.text;
  }
}

// A keyword with an unusable number is dropped without failing the file. The channel count stops
// at 64, a channel may not exceed its count, and CHANNELINFO runs from 0 to 63.
TEST(CgatsReader, OutOfRangeChannelNumbersCountAsAbsent) {
  // Values that would overflow an integer conversion must be refused before it.
  const std::string digits30(30, '9');
  for (const std::string& keyword : std::vector<std::string>{"PROCESSCOLOR_ID \"1e30 1 Cyan\"", "PROCESSCOLOR_ID \"2 -1e30 Cyan\"", "PROCESSCOLOR_ID \"65 1 Cyan\"",
        "PROCESSCOLOR_ID \"2 3 Cyan\"", "CHANNELINFO" + digits30 + " Cyan", "CHANNELINFO64 Cyan"}) {
    CgatsFixture f;
    f.keywords = {keyword};
    // Numbers of thirty digits in the column names cannot be matched to an alias, but the columns
    // still count as extra inks because they stand before L*.
    f.columns = {"CMYK_C", "CMYK_M", "CMYK_Y", "CMYK_K", "PC" + digits30 + "_1", "PC2_" + digits30, "LAB_L"};
    f.rows = {cgats_row({0, 0, 0, 0, 0, 0, 95}), cgats_row({50, 0, 0, 0, 0, 0, 70}),
              cgats_row({100, 0, 0, 0, 0, 0, 50})};
    const RxfParseResult r = parse_ok(f).result;
    ASSERT_EQ(r.named_curves.size(), 2u) << keyword;  // unaliased columns before L*
    for (const NamedMeasurementCurve& n : r.named_curves) {
      // Without an alias the label falls back to the column name. Cyan here would mean that a
      // refused keyword had been applied.
      EXPECT_EQ(n.label, n.column_name) << keyword;
      EXPECT_EQ(n.channel_code, -1) << keyword;
    }
    EXPECT_EQ(r.process_curves[0].ink_percent.size(), 3u) << keyword;
  }
  CgatsAliasMap aliases;
  parse_processcolor_id("\"1.9 1.5 Cyan\"", aliases);  // truncated to 1 and 1
  // Without double quotes around the whole value, the name ends at the first blank and its single
  // quote stays part of it.
  parse_processcolor_id("3 2 'Light Cyan'", aliases);
  EXPECT_EQ(aliases, (CgatsAliasMap{{"pc1_1", "Cyan"}, {"pc3_2", "'Light"}}));
  // The bare keyword counts as channel 0. Leading zeros are fine, a sign is not, and -1 stands for
  // no channel.
  EXPECT_EQ(parse_cgats_channelinfo("ChannelInfo"), 0);
  EXPECT_EQ(parse_cgats_channelinfo("CHANNELINFO0063"), 63);
  EXPECT_EQ(parse_cgats_channelinfo("CHANNELINFO+1"), -1);
  EXPECT_EQ(parse_cgats_channelinfo("CHANNEL"), -1);
}

TEST(CgatsReader, ColumnNames) {
  // named_so_far is the number of named curves already found, and positional allows a fallback on
  // it for names that are not recognised. The fallback code is 5 plus that number, up to 11:
  // ink_teal gets 5 with none before it, 11 with six and -1 with seven. A recognised name ignores
  // the count.
  struct Case {
    const char* name;
    std::size_t named_so_far;
    bool positional;
    int code;
  } cases[] = {
      {"ink_o", 0, false, 5},        {"ink_g", 0, false, 6},          {"rgb_b", 0, false, 7},
      {"cmyk_r", 0, false, 8},       {"Light Cyan", 0, false, 9},    {"dev_white", 0, false, 4},
      {"FL Orange", 0, false, 12},   {"colorant_cyan", 0, true, 0},   {"ink_teal", 0, true, 5},
      {"ink_teal", 6, true, 11},     {"ink_teal", 7, true, -1},       {"ink_teal", 0, false, -1},
      {"none", 2, true, 7},
  };
  for (const Case& c : cases)
    EXPECT_EQ(classify_cgats_channel_name(c.name, c.named_so_far, c.positional), c.code) << c.name;
  // A single colour letter left after the prefix is spelled out. When nothing would be left, the
  // name stays as it is.
  EXPECT_EQ(strip_channel_name_prefix("RGB_G"), "green");
  EXPECT_EQ(strip_channel_name_prefix("ink_"), "ink_");
  // Process columns are not extra channels, although cmyk_o with the same prefix is one.
  EXPECT_TRUE(is_cgats_channel_column("cmyk_o"));
  EXPECT_FALSE(is_cgats_channel_column("cmyk_c"));
  EXPECT_FALSE(is_cgats_channel_column("sample_name"));
  EXPECT_TRUE(is_cgats_value_column("sampleid"));
  // Accepted wavelengths lie on the 10 nm grid from 380 to 730. Anything else, trailing characters
  // included, gives -1.
  EXPECT_EQ(cgats_spectral_wavelength("spectral_nm_550"), 550);
  EXPECT_EQ(cgats_spectral_wavelength("spectral_730"), 730);
  for (const char* q : {"spectral_nm_740", "spectral_375", "spectral_nm_", "spectral_55x"})
    EXPECT_EQ(cgats_spectral_wavelength(q), -1) << q;
  // The blanks and quotes go first, then the text from the comma on, then the blanks left around
  // the name.
  EXPECT_EQ(clean_cgats_name_value("  \" Orange , ext \" "), "Orange");
  // One pair of matching quotes is removed, and a different quote inside it stays.
  EXPECT_EQ(trim_and_unquote("'\"x'"), "\"x");
}

TEST(CgatsReader, NumbersIgnoreTheProcessLocale) {
  // Copied into a string because later setlocale calls may overwrite the text the pointer leads
  // to.
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  for (const char* name : {"C", "de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"}) {
    // Locales that are not installed are skipped. The C locale always exists, so the body runs at
    // least once.
    if (!std::setlocale(LC_ALL, name)) continue;
    float v = 0;
    EXPECT_TRUE(parse_cgats_float("12.5", v) && v == 12.5f) << name;
    EXPECT_TRUE(parse_cgats_float("-1e-2\t", v) && v == -0.01f) << name;
    EXPECT_TRUE(parse_cgats_float("+3", v) && v == 3.0f) << name;
    // A comma must be refused even where the locale uses it as the decimal point. Blanks are
    // accepted after a number but not before it.
    for (const char* bad : {"1,5", "", " 1", "1.5x", "inf", "--1", "+-1"})
      EXPECT_FALSE(parse_cgats_float(bad, v)) << name << " " << bad;
    EXPECT_TRUE(parse_cgats_measurement(test::cgats_text(test::cmyk_lab_chart())).ok) << name;
  }
  // The locale belongs to the whole process and would leak into later tests. The checks above are
  // not fatal, so this line is reached even when one fails.
  std::setlocale(LC_ALL, saved.c_str());
}

TEST(MeasurementFile, TriesXriteThenCgats) {
  RxfParseResult r;
  const std::string cgats = write_file("chart.txt", test::cgats_text(test::cmyk_lab_chart()));
  ASSERT_TRUE(parse_measurement_file(cgats, r)) << r.error;
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.process_curves[3].ink_percent.size(), 11u);

  std::vector<test::XriteObject> objects;
  // Each target is paired with a measurement of the same number. The yellow tints are 0, 50 and
  // 100 with flat reflectances of 0.9, 0.5 and 0.1.
  for (int k = 0; k < 3; ++k) {
    objects.push_back(test::xrite_target(k, 0, 0, 50.0 * k, 0));
    objects.push_back(test::xrite_measurement(k, test::flat_spectrum_text(0.9 - 0.4 * k)));
  }
  const std::string xml = write_file("chart.mxf", test::xrite_xml(objects));
  ASSERT_TRUE(parse_measurement_file(xml, r)) << r.error;
  EXPECT_EQ(r.process_curves[2].ink_percent, (std::vector<float>{0, 50, 100}));
  // The CGATS parse above left eleven black tints in this same object, so an empty curve shows
  // that a new parse starts from a cleared result.
  EXPECT_TRUE(r.process_curves[3].ink_percent.empty());

  const std::string empty = write_file("empty.txt", "");
  const std::string junk = write_file("junk.txt", "<a/>");
  const std::string missing = test::make_temp_dir("cgats").string() + "/none.txt";
  // Past the size cap neither reader reads the file (sparse, so nothing is written).
  const std::string huge = write_file("huge.txt", "CGATS.17\n");
  // One byte over the cap is enough to be refused.
  std::filesystem::resize_file(huge, kMeasurementFileMaxBytes + 1);
  // When both readers fail, the message joins the two reasons in the order the readers were tried.
  const std::pair<std::string, std::string> failures[] = {
      {empty, "Unsupported measurement file. X-Rite parser: Empty X-Rite measurement XML CGATS/ColorAnt parser: "
              "Empty CGATS file: " + empty},
      {junk, "Unsupported measurement file. X-Rite parser: No Target objects found in X-Rite measurement file "
             "CGATS/ColorAnt parser: CGATS DATA_FORMAT not found."},
      {missing, "Unsupported measurement file. X-Rite parser: Cannot open/parse X-Rite measurement XML: " + missing +
                    " CGATS/ColorAnt parser: Cannot open CGATS file: " + missing},
      {huge, "Unsupported measurement file. X-Rite parser: Cannot open/parse X-Rite measurement XML: " + huge +
                 " CGATS/ColorAnt parser: Cannot open CGATS file: " + huge + " (larger than 33554432 bytes)"},
  };
  for (const auto& [path, error] : failures) {
    // The result is filled with stale data first, so the checks below prove that a failure clears
    // it.
    r.ok = true;
    r.process_curves[0].ink_percent = {1, 2, 3};
    EXPECT_FALSE(parse_measurement_file(path, r));
    EXPECT_EQ(r.error, error);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.process_curves[0].ink_percent.empty());
  }
}

}  // namespace
}  // namespace qor
