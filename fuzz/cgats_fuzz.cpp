// CGATS measurement text: the text parser, then the correction tables of
// whatever curves it accepted.

#include "driver.h"

#include "color/cgats_reader.h"
#include "color/measurement_luts.h"
#include "support/measurement_fixtures.h"

#include <string>
#include <string_view>

namespace qor::fuzz {

std::vector<Bytes> fuzz_seeds(const std::filesystem::path&) {
  std::vector<std::string> texts;
  texts.push_back(test::cgats_text(test::cmyk_lab_chart()));

  // A six-ink chart whose inks are named by keywords: the names are numbered from 0 (CHANNELINFO0
  // is Cyan), the data columns from 1 (PC6_1).
  test::CgatsFixture six;
  const char* inks[] = {"Cyan", "Magenta", "Yellow", "Black", "Orange", "Green"};
  for (int i = 0; i < 6; ++i) six.keywords.push_back("CHANNELINFO" + std::to_string(i) + " \"" + inks[i] + "\"");
  six.keywords.push_back("PROCESSCOLOR_ID \"6 5 Orange\"");
  six.columns = {"SAMPLE_ID", "PC6_1", "PC6_2", "PC6_3", "PC6_4", "PC6_5", "PC6_6", "DENSITY", "LAB_L", "LAB_A", "LAB_B"};
  // Each row holds 11 values to match the 11 columns. Row 1 has no ink, rows 2 and 3 step the
  // fifth ink through 50 and 100, and rows 4 and 5 do the same for the first.
  six.rows = {test::cgats_row({1, 0, 0, 0, 0, 0, 0, 0.05, 95, 0, 0}), test::cgats_row({2, 0, 0, 0, 0, 50, 0, 0.4, 70, 30, 40}),
              test::cgats_row({3, 0, 0, 0, 0, 100, 0, 0.9, 60, 50, 60}), test::cgats_row({4, 50, 0, 0, 0, 0, 0, 0.5, 60, -20, -30}),
              test::cgats_row({5, 100, 0, 0, 0, 0, 0, 1.1, 50, -30, -50})};
  texts.push_back(test::cgats_text(six));

  test::CgatsFixture spectral;
  spectral.columns = {"PATCH", "C", "M", "Y", "K", "INK_O", "DENS_C", "SPECTRAL_NM_380"};
  // With the 380 column above, whose name is spelled differently, this makes 36 bands up to 730,
  // the same number that the row loop below appends.
  for (int nm = 390; nm <= 730; nm += 10) spectral.columns.push_back("SPECTRAL_" + std::to_string(nm));
  for (int tint : {0, 30, 60, 100}) {
    // The seven values fill PATCH to DENS_C, with the tint serving as both patch name and cyan.
    // Tint 60 gives a density of 0.667, then 60 in the bands below 550 and 80 from there on.
    std::string row = test::cgats_row({double(tint), double(tint), 0, 0, 0, 0, tint / 90.0});
    for (int nm = 380; nm <= 730; nm += 10) row += " " + test::c_number(nm < 550 ? 90.0 - tint / 2.0 : 80.0);
    spectral.rows.push_back(row);
  }
  texts.push_back(test::cgats_text(spectral));
  // Awkward number spellings in a bare table: a huge exponent, a decimal comma, a negative zero,
  // an explicit plus and nan.
  texts.push_back("BEGIN_DATA_FORMAT\nC M Y K LAB_L\nEND_DATA_FORMAT\nBEGIN_DATA\n0 0 0 0 95\n1e30 1,5 -0 +3 nan\nEND_DATA\n");

  std::vector<Bytes> seeds;
  for (const std::string& t : texts) seeds.emplace_back(t.begin(), t.end());
  return seeds;
}

}  // namespace qor::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qor;
  // Nothing here may throw: a measurement file reports its failure as text.
  const CgatsParseResult parsed =
      parse_cgats_measurement(std::string_view(reinterpret_cast<const char*>(data), size));
  // Tables are built only from a measurement that parsed. Their result is dropped, since the run
  // looks for faults and not for values.
  if (parsed.ok) build_channel_luts_from_measurement(parsed.result, ChannelCurves{});
  return 0;
}
