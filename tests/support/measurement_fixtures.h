#pragma once

// Measurement files made in code: CGATS text and X-Rite XML, for the
// measurement readers' tests and fuzz seeds.

#include <array>
#include <initializer_list>
#include <string>
#include <vector>

namespace qor::test {

// Numbers as the C locale writes them, shortest form ("50", "49.98").
std::string c_number(double value);
// One data row: the values joined by tabs.
std::string cgats_row(std::initializer_list<double> values);

struct CgatsFixture {
  std::vector<std::string> keywords;  // whole lines before the format block
  std::vector<std::string> columns;
  std::vector<std::string> rows;      // whole data lines (see cgats_row)
};
std::string cgats_text(const CgatsFixture& fixture);

// L* of a patch at `tint` percent of process channel `channel` (0..3) in the
// synthetic CMYK charts below; a* and b* move away from paper by channel.
std::array<double, 3> synthetic_lab(int channel, double tint);
// CMYK_C, CMYK_M, CMYK_Y, CMYK_K, LAB_L, LAB_A, LAB_B with a paper row and
// rows of 10, 20, ... 100 % of each channel alone.
CgatsFixture cmyk_lab_chart();

// cmyk_lab_chart with one more ink column named `ink_column` (placed before
// the measurement columns, so the reader takes it for an ink whose name it
// may not know) and rows of 10, 20, ... 100 % of that ink alone. Its cyan
// saturates later than cmyk_lab_chart's.
CgatsFixture cmyk_lab_chart_with_ink(const std::string& ink_column);

// 36 reflectances (380..730 nm) separated by spaces.
std::string spectrum_text(const std::array<double, 36>& values);
// Every wavelength `value`: a neutral patch of that reflectance.
std::string flat_spectrum_text(double value);

struct XriteObject {
  std::string object_type;   // "Target", "Measurement M2", ...
  std::string page, row, column;  // Tag values; none written when page is empty
  std::string id, name;      // attributes; none written when empty
  std::array<double, 4> cmyk{};  // written for "Target"
  std::string spectrum;      // written when not empty
};
// A Target for C, M, Y, K tints at `key` (page 1, row 1, column key).
XriteObject xrite_target(int key, double c, double m, double y, double k);
XriteObject xrite_measurement(int key, const std::string& spectrum, const std::string& type = "Measurement");

// The document; element names get `prefix` (e.g. "x:", with its namespace
// declared) and every object sits inside `depth` - 1 wrapping "Collection"
// objects.
std::string xrite_xml(const std::vector<XriteObject>& objects, const std::string& prefix = "", int depth = 1);

}  // namespace qor::test
