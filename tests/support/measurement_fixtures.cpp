/*
 * Makes measurement files as text in memory: CGATS tables and X-Rite style XML. The chart
 * functions compute Lab values by formula and store each row as a finished line, which cgats_text
 * wraps in a header whose counts come from the vectors. On the XML side, XriteObject records are
 * filled first and xrite_xml writes them out. Numeric values pass through c_number, so their
 * format does not depend on the locale.
 */
#include "support/measurement_fixtures.h"

#include <charconv>

namespace qor::test {

// std::to_chars writes the shortest text that reads back as the same double, which fits well
// within 64 bytes. It adds no terminating null, so the string's end comes from result.ptr.
std::string c_number(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::string cgats_row(std::initializer_list<double> values) {
  std::string row;
  for (double v : values) {
    if (!row.empty()) row += '\t';
    row += c_number(v);
  }
  return row;
}

// Rows are not compared with the columns: the caller must give each row one value per column, in
// column order. Line ends are added here, so keywords and rows come without them.
std::string cgats_text(const CgatsFixture& fixture) {
  std::string text = "CGATS.17\r\nORIGINATOR\t\"zelvo tests\"\r\n";
  for (const std::string& line : fixture.keywords) text += line + "\r\n";
  text += "NUMBER_OF_FIELDS\t" + std::to_string(fixture.columns.size()) + "\r\nBEGIN_DATA_FORMAT\r\n";
  for (std::size_t i = 0; i < fixture.columns.size(); ++i) text += (i ? "\t" : "") + fixture.columns[i];
  text += "\r\nEND_DATA_FORMAT\r\nNUMBER_OF_SETS\t" + std::to_string(fixture.rows.size()) + "\r\nBEGIN_DATA\r\n";
  for (const std::string& row : fixture.rows) text += row + "\r\n";
  text += "END_DATA\r\n";
  return text;
}

// The channel indexes the tables directly, so it must be 0 to 3. A tint of 50 gives t 0.5 and
// shaped 0.75, so cyan falls to L* 95 - 33.75 = 61.25 with a* -25.75 and b* -36.5. Tint 0 gives
// 95, 0.5, 1 on every channel.
std::array<double, 3> synthetic_lab(int channel, double tint) {
  static const double kA[4] = {-0.35, 0.7, -0.05, 0.0};
  static const double kB[4] = {-0.5, -0.05, 0.9, 0.0};
  static const double kFall[4] = {0.45, 0.5, 0.1, 0.85};
  const double t = tint / 100.0;
  // A curved fall, like real inks: fast at first, flattening towards solid.
  const double shaped = 1.0 - (1.0 - t) * (1.0 - t);
  return {95.0 - kFall[channel] * 100.0 * shaped, 0.5 + kA[channel] * 100.0 * shaped,
          1.0 + kB[channel] * 100.0 * shaped};
}

CgatsFixture cmyk_lab_chart() {
  CgatsFixture f;
  f.columns = {"SAMPLE_ID", "CMYK_C", "CMYK_M", "CMYK_Y", "CMYK_K", "LAB_L", "LAB_A", "LAB_B"};
  int id = 1;
  const auto paper = synthetic_lab(0, 0);
  f.rows.push_back(cgats_row({double(id++), 0, 0, 0, 0, paper[0], paper[1], paper[2]}));
  for (int channel = 0; channel < 4; ++channel) {
    for (int tint = 10; tint <= 100; tint += 10) {
      double cmyk[4] = {0, 0, 0, 0};
      cmyk[channel] = tint;
      const auto lab = synthetic_lab(channel, tint);
      f.rows.push_back(cgats_row({double(id++), cmyk[0], cmyk[1], cmyk[2], cmyk[3], lab[0], lab[1], lab[2]}));
    }
  }
  return f;
}

// The rows are built afresh because each needs a value in the added column; only the base chart's
// keywords are reused. Rows 1 to 41 hold 0 there, rows 42 to 51 the ink's tints.
CgatsFixture cmyk_lab_chart_with_ink(const std::string& ink_column) {
  const CgatsFixture base = cmyk_lab_chart();
  CgatsFixture f;
  f.keywords = base.keywords;
  f.columns = {"SAMPLE_ID", "CMYK_C", "CMYK_M", "CMYK_Y", "CMYK_K", ink_column, "LAB_L", "LAB_A", "LAB_B"};
  int id = 1;
  const auto paper = synthetic_lab(0, 0);
  f.rows.push_back(cgats_row({double(id++), 0, 0, 0, 0, 0, paper[0], paper[1], paper[2]}));
  for (int channel = 0; channel < 4; ++channel) {
    for (int tint = 10; tint <= 100; tint += 10) {
      double cmyk[4] = {0, 0, 0, 0};
      cmyk[channel] = tint;
      // Cyan saturates later here, so its response differs in shape from
      // magenta's and the two curves do not cover each other.
      const auto lab = synthetic_lab(channel, channel == 0 ? tint * 0.6 : tint);
      // The row keeps the nominal tint beside the Lab of the reduced one: cyan 100 is written with
      // synthetic_lab(0, 60), L* 57.2 where the plain chart has 50.
      f.rows.push_back(cgats_row({double(id++), cmyk[0], cmyk[1], cmyk[2], cmyk[3], 0, lab[0], lab[1], lab[2]}));
    }
  }
  for (int tint = 10; tint <= 100; tint += 10) {
    // A greenish cyan: the cyan fall with b* turning the other way.
    const auto lab = synthetic_lab(0, tint);
    // At tint 100, cyan's 50, -34.5, -49 becomes 54, -34.5, 24.5.
    f.rows.push_back(cgats_row({double(id++), 0, 0, 0, 0, double(tint), lab[0] + 4.0, lab[1], -lab[2] * 0.5}));
  }
  return f;
}

std::string spectrum_text(const std::array<double, 36>& values) {
  std::string text;
  for (double v : values) {
    if (!text.empty()) text += ' ';
    text += c_number(v);
  }
  return text;
}

std::string flat_spectrum_text(double value) {
  std::array<double, 36> values;
  values.fill(value);
  return spectrum_text(values);
}

XriteObject xrite_target(int key, double c, double m, double y, double k) {
  XriteObject o;
  o.object_type = "Target";
  o.page = "1";
  o.row = "1";
  o.column = std::to_string(key);
  o.cmyk = {c, m, y, k};
  return o;
}

// Page, row and column are set as in xrite_target, so a target and a measurement made with one key
// carry equal tags. An empty spectrum leaves the reflectance element out.
XriteObject xrite_measurement(int key, const std::string& spectrum, const std::string& type) {
  XriteObject o;
  o.object_type = type;
  o.page = "1";
  o.row = "1";
  o.column = std::to_string(key);
  o.spectrum = spectrum;
  return o;
}

std::string xrite_xml(const std::vector<XriteObject>& objects, const std::string& prefix, int depth) {
  const std::string p = prefix;
  std::string ns;
  // The prefix comes with its colon, which the declaration must not repeat: "x:" gives xmlns:x.
  if (!p.empty()) ns = " xmlns:" + p.substr(0, p.size() - 1) + "=\"http://www.xrite.com/schemas/test\"";
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + p + "Document" + ns + ">\n";
  for (const XriteObject& o : objects) {
    // Depth 3 opens two wrappers here, and the loop after the object must close the same number;
    // depth 1 opens none.
    for (int d = 1; d < depth; ++d) xml += "<" + p + "Object ObjectType=\"Collection\">";
    xml += "<" + p + "Object ObjectType=\"" + o.object_type + "\"";
    if (!o.id.empty()) xml += " Id=\"" + o.id + "\"";
    if (!o.name.empty()) xml += " Name=\"" + o.name + "\"";
    xml += ">";
    if (!o.page.empty()) {
      xml += "<" + p + "TagCollection>";
      xml += "<" + p + "Tag Name=\"Page\" Value=\"" + o.page + "\"/>";
      xml += "<" + p + "Tag Name=\"Row\" Value=\"" + o.row + "\"/>";
      xml += "<" + p + "Tag Name=\"Column\" Value=\"" + o.column + "\"/>";
      xml += "</" + p + "TagCollection>";
    }
    if (o.object_type == "Target") {
      xml += "<" + p + "DeviceColor><" + p + "ColorCMYK>";
      const char* names[4] = {"Cyan", "Magenta", "Yellow", "Black"};
      for (int i = 0; i < 4; ++i)
        xml += "<" + p + names[i] + ">" + c_number(o.cmyk[static_cast<std::size_t>(i)]) + "</" + p + names[i] + ">";
      xml += "</" + p + "ColorCMYK></" + p + "DeviceColor>";
    }
    if (!o.spectrum.empty()) {
      xml += "<" + p + "ReflectanceSpectrum StartWL=\"380\" Increment=\"10\">" + o.spectrum + "</" + p +
             "ReflectanceSpectrum>";
    }
    xml += "</" + p + "Object>";
    for (int d = 1; d < depth; ++d) xml += "</" + p + "Object>";
    xml += "\n";
  }
  xml += "</" + p + "Document>\n";
  return xml;
}

}  // namespace qor::test
