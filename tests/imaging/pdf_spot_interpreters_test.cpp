#include "imaging/pdf/internal/pdf_spot_interpreters.h"

#include "support/pdf_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>

namespace qor {
namespace {

constexpr PdfMediaBox kBox{0, 0, 100, 100};

SpotColorSpaceMap white_spaces() {
  SpotColorSpaceMap m;
  m["CS0"] = SpotColorSpaceInfo{true, 0, 1, true};
  m["DN"] = SpotColorSpaceInfo{true, 1, 2, true};
  return m;
}

struct Plane {
  std::vector<std::uint8_t> mask;
  bool aborted = false;
  std::uint32_t w = 0;

  std::uint8_t at(int col, int row) const { return mask[static_cast<std::size_t>(row) * w + col]; }
  std::size_t count() const {
    std::size_t n = 0;
    for (auto b : mask) n += b != 0;
    return n;
  }
  // Set pixels lie exactly in columns [c0, c1] x rows [r0, r1].
  bool exactly(int c0, int c1, int r0, int r1) const {
    for (std::size_t i = 0; i < mask.size(); ++i) {
      const int c = static_cast<int>(i % w), r = static_cast<int>(i / w);
      const bool inside = c >= c0 && c <= c1 && r >= r0 && r <= r1;
      if ((mask[i] != 0) != inside) return false;
    }
    return true;
  }
};

Plane run_vector(const std::string& content, std::uint32_t w = 200, std::uint32_t h = 200, PdfMediaBox box = kBox) {
  PdfSpotWhiteInterpreter interpreter(white_spaces(), box, w, h);
  interpreter.run(tokenize_pdf(content));
  return Plane{interpreter.mask(), interpreter.aborted(), w};
}

// Several content streams through one interpreter (a long path needs more
// tokens than one stream may hold).
Plane run_streams(const std::vector<std::string>& streams) {
  PdfSpotWhiteInterpreter interpreter(white_spaces(), kBox, 200, 200);
  for (const auto& s : streams) {
    const PdfTokens t = tokenize_pdf(s);
    EXPECT_FALSE(t.empty());
    interpreter.run(t);
  }
  return Plane{interpreter.mask(), interpreter.aborted(), 200};
}

// "0 0 m" then `lines` times "1 1 l", over several streams.
std::vector<std::string> long_path(const std::string& head, int lines) {
  std::vector<std::string> streams{head + " 0 0 m"};
  for (int i = 0; i < lines; ++i) {
    if (i % 100000 == 0) streams.emplace_back();
    streams.back() += " 1 1 l";
  }
  return streams;
}

const std::string kWhite = "/CS0 cs 1 scn ";

TEST(PdfSpotWhiteInterpreter, FillsAndMapping) {
  struct Case {
    std::string content;
    int c0, c1, r0, r1;
  };
  const Case cases[] = {
      {kWhite + "0 0 100 100 re f", 0, 199, 0, 199},
      {kWhite + "0 0 50 50 re f", 0, 99, 100, 199},
      {kWhite + "5.1 0 5.25 100 re f", 10, 20, 0, 199},  // 10.2 .. 20.7 px
      {kWhite + "0 0 100 100 re 25 25 50 50 re f*", 0, 199, 0, 199},
      {kWhite + "1 0 0 1 50 50 cm 0 0 50 50 re F", 100, 199, 0, 99},
      {kWhite + "q 1 0 0 1 50 50 cm Q 0 0 50 50 re f", 0, 99, 100, 199},
      {kWhite + "0 0 m 50 0 l 50 50 l 0 50 l h f", 0, 99, 100, 199},
      {kWhite + "0 0 m 50 0 l 50 50 l 0 50 l f", 0, 99, 100, 199},  // open subpaths close when filled
      {kWhite + "-50 -50 100 100 re f", 0, 99, 100, 199},             // limited to the plane
  };
  for (const Case& c : cases) {
    const Plane r = run_vector(c.content);
    EXPECT_FALSE(r.aborted) << c.content;
    EXPECT_TRUE(r.exactly(c.c0, c.c1, c.r0, c.r1)) << c.content << " set " << r.count();
  }
}

TEST(PdfSpotWhiteInterpreter, Strokes) {
  // Width 0 still marks one pixel (radius 0.5): the line's centre row only.
  const Plane thin = run_vector("/CS0 CS 1 SCN 0 w 10 50.25 m 90 50.25 l S");
  EXPECT_TRUE(thin.exactly(19, 180, 99, 99)) << thin.count();
  // Width 5 pt is 10 px: rows within 5 px of the line's centre.
  const Plane wide = run_vector("/CS0 CS 1 SCN 5 w 10 50.25 m 90 50.25 l S");
  EXPECT_EQ(wide.at(100, 94), 255);
  EXPECT_EQ(wide.at(100, 104), 255);
  EXPECT_EQ(wide.at(100, 93), 0);
  EXPECT_EQ(wide.at(100, 105), 0);
  EXPECT_EQ(wide.at(16, 99), 255);  // round cap
  // "s" closes the subpath: the edge back to the start is drawn.
  const Plane closed = run_vector("/CS0 CS 1 SCN 10 10 m 90 10 l 90 90 l s");
  EXPECT_EQ(closed.at(100, 100), 255);  // on the diagonal back to (10, 10)
  EXPECT_EQ(run_vector("/CS0 CS 1 SCN 10 10 m 90 10 l 90 90 l S").at(100, 100), 0);
  // A fill colour does not stroke, and a stroke colour does not fill.
  EXPECT_EQ(run_vector(kWhite + "10 50 m 90 50 l S").count(), 0u);
  EXPECT_EQ(run_vector("/CS0 CS 1 SCN 0 0 100 100 re f").count(), 0u);
}

TEST(PdfSpotWhiteInterpreter, Colours) {
  struct Case {
    std::string setup;
    bool white;
  };
  const Case cases[] = {
      {"/CS0 cs 0 scn", false},
      {"/CS0 cs 0.01 scn", true},
      {"/CS0 cs 0.01 sc 0 g", true},  // device colour operators leave the flag alone
      {"/CS0 cs 1 scn /CS0 cs", false},
      {"/CS1 cs 1 scn", false},
      {"/CS0 cs scn", false},
      {"/DN cs 0.2 0.7 scn", true},
      {"/DN cs 0.7 0 scn", false},
      {"/DN cs 0.7 scn", true},  // the index is limited to the numbers given
      {"/CS0 cs nan scn", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(run_vector(c.setup + " 0 0 100 100 re f").count() != 0, c.white) << c.setup;
}

TEST(PdfSpotWhiteInterpreter, Caps) {
  auto path = long_path(kWhite, 249999);
  path.push_back("f");
  EXPECT_FALSE(run_streams(path).aborted);
  path.back() = "1 1 l f";
  const Plane over = run_streams(path);
  EXPECT_TRUE(over.aborted);
  EXPECT_TRUE(over.mask.empty());
  std::string rects = kWhite;
  for (int i = 0; i < 62499; ++i) rects += "0 0 1 1 re ";
  EXPECT_FALSE(run_vector(rects + "0 0 m f").aborted);  // 249,997 elements, then one more
  EXPECT_TRUE(run_vector(rects + "0 0 m 0 0 1 1 re f").aborted);

  std::string operands;
  for (int i = 0; i < 4096; ++i) operands += "1 ";
  EXPECT_FALSE(run_vector(operands + "n").aborted);
  EXPECT_TRUE(run_vector(operands + "1 n").aborted);

  // Operators the interpreter does not follow take their operands along:
  // a text-heavy page never fills the operand list.
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "BT /F1 12 Tf 1 0 0 1 5 5 Tm (x) Tj ET 0.5 g true ";
  EXPECT_EQ(run_vector(text + kWhite + "0 0 100 100 re f").count(), 200u * 200);

  std::string saves;
  for (int i = 0; i < 128; ++i) saves += "q ";
  EXPECT_FALSE(run_vector(saves).aborted);
  EXPECT_TRUE(run_vector(saves + "q").aborted);
  EXPECT_FALSE(run_vector("Q Q Q " + kWhite + "0 0 100 100 re f").aborted);
}

TEST(PdfSpotWhiteInterpreter, CurvesAreFlattened) {
  // A circle of radius 40 pt from four cubic arcs, at 4.17 px per point.
  const double k = 40 * 0.5522847498;
  char content[512];
  std::snprintf(content, sizeof content,
                "50 10 m %.4f 10 90 %.4f 90 50 c 90 %.4f %.4f 90 50 90 c %.4f 90 10 %.4f 10 50 c "
                "10 %.4f %.4f 10 50 10 c f",
                50 + k, 50 - k, 50 + k, 50 + k, 50 - k, 50 + k, 50 - k, 50 - k);
  const Plane circle = run_vector(kWhite + content, 417, 417);
  const double expected = std::numbers::pi * 166.8 * 166.8;
  EXPECT_NEAR(static_cast<double>(circle.count()), expected, expected * 0.02);

  // "v" and "y" borrow the current point and the end point as a control point.
  const Plane v = run_vector(kWhite + "0 0 m 100 0 100 100 v 0 100 l f");
  const Plane y = run_vector(kWhite + "0 0 m 100 0 100 100 y 0 100 l f");
  EXPECT_GT(v.count(), 200u * 200 / 2 + 1000);
  EXPECT_GT(y.count(), 200u * 200 / 2 + 1000);
  // Curve points count against the path cap.
  auto path = long_path(kWhite, 249989);
  path.push_back("0 0 100 0 100 100 c f");
  EXPECT_TRUE(run_streams(path).aborted);
  path.back() = "0 0 0.1 0 0.1 0.1 c f";
  EXPECT_FALSE(run_streams(path).aborted);
}

TEST(PdfSpotWhiteInterpreter, Clipping) {
  struct Case {
    std::string content;
    bool aborted;
    int c0, c1, r0, r1;  // expected set pixels, c0 < 0 for none
  };
  const std::string fill = kWhite + "0 0 100 100 re f";
  const std::string circle = "50 10 m 72 10 90 28 90 50 c 90 72 72 90 50 90 c 28 90 10 72 10 50 c 10 28 28 10 50 10 c";
  const Case cases[] = {
      {"25 25 50 50 re W n " + fill, false, 50, 149, 50, 149},
      {"25 25 50 50 re W* n 0 0 60 60 re W n " + fill, false, 50, 119, 80, 149},
      {"q 25 25 50 50 re W n Q " + fill, false, 0, 199, 0, 199},
      {"0 0 m 100 0 l 100 100 l 0 100 l h W n " + fill, false, 0, 199, 0, 199},
      {"W n " + fill, false, -1, 0, 0, 0},  // an empty clip
      {circle + " W n " + fill, true, -1, 0, 0, 0},
      {"0 0 m 100 0 l 50 100 l W n " + fill, true, -1, 0, 0, 0},
      {"0 0 10 10 re 50 50 10 10 re W n " + fill, true, -1, 0, 0, 0},
      {"q " + circle + " W n Q " + fill, false, 0, 199, 0, 199},
      {circle + " W n 0 0 100 100 re f", false, -1, 0, 0, 0},  // nothing white painted: no abort
      {"25 25 50 50 re W " + kWhite + "f " + fill, false, 50, 149, 50, 149},  // painted, then clipped
  };
  for (const Case& c : cases) {
    const Plane r = run_vector(c.content);
    EXPECT_EQ(r.aborted, c.aborted) << c.content;
    if (c.aborted) continue;
    if (c.c0 < 0)
      EXPECT_EQ(r.count(), 0u) << c.content;
    else
      EXPECT_TRUE(r.exactly(c.c0, c.c1, c.r0, c.r1)) << c.content << " set " << r.count();
  }
  // Strokes are clipped too.
  const Plane stroke = run_vector("0 0 50 100 re W n /CS0 CS 1 SCN 10 w 0 50 m 100 50 l S");
  EXPECT_EQ(stroke.at(50, 100), 255);
  EXPECT_EQ(stroke.at(150, 100), 0);
}

TEST(PdfSpotWhiteInterpreter, HostileNumbersDrawNothing) {
  for (const char* content : {"nan nan m 10 10 l 20 0 l f", "0 0 1e300 1e300 re f", "1e300 0 0 1e300 0 0 cm 0 0 1 1 re f",
                              "inf inf inf inf re f", "0 0 m 1e300 1e300 1e300 0 5 5 c f", "nan w 0 0 m 1 1 l S",
                              "1e300 w 0 0 m 1 1 l S", "-1e300 -1e300 m 10 10 l 20 0 l f",
                              "0 0 m nan nan nan nan nan nan c f"}) {
    const std::string both = kWhite + "/CS0 CS 1 SCN " + content;
    const Plane r = run_vector(both);
    EXPECT_FALSE(r.aborted) << content;
    (void)r.count();
  }
  // A shape reaching past the 32-bit range draws nothing.
  EXPECT_EQ(run_vector(kWhite + "-1e12 -1e12 2e12 2e12 re f").count(), 0u);
}

TEST(PdfSpotWhiteInterpreter, RotatedAndCroppedMapping) {
  // The page turned clockwise: the bottom-left quarter lands at the top left.
  const struct {
    int rotation;
    int c0, c1, r0, r1;
  } cases[] = {{0, 0, 99, 100, 199}, {90, 0, 99, 0, 99}, {180, 100, 199, 0, 99}, {270, 100, 199, 100, 199}};
  for (const auto& c : cases) {
    PdfSpotWhiteInterpreter interpreter(white_spaces(), PdfPageMapping(kBox, 200, 200, c.rotation), 200, 200);
    interpreter.run(tokenize_pdf(kWhite + "0 0 50 50 re f"));
    const Plane r{interpreter.mask(), interpreter.aborted(), 200};
    EXPECT_TRUE(r.exactly(c.c0, c.c1, c.r0, c.r1)) << c.rotation;
  }
  // A crop box of the right half covers the whole width.
  PdfSpotWhiteInterpreter cropped(white_spaces(), PdfPageMapping(PdfMediaBox{50, 0, 100, 100}, 200, 200), 200, 200);
  cropped.run(tokenize_pdf(kWhite + "50 0 25 100 re f"));
  EXPECT_TRUE((Plane{cropped.mask(), false, 200}.exactly(0, 99, 0, 199)));
}

TEST(PdfOperands, NumberFromTheTop) {
  const PdfTokens t = tokenize_pdf("1 /A 2 [ 3");
  PdfOperands ops;
  for (const auto& token : t) ops.push_back(&token);
  EXPECT_EQ(pdf_operand_number(ops, 0), 3);
  EXPECT_EQ(pdf_operand_number(ops, 1), 2);
  EXPECT_EQ(pdf_operand_number(ops, 2), 1);
  EXPECT_EQ(pdf_operand_number(ops, 3), 0);
}

std::string image_object(std::uint32_t w, std::uint32_t h, const std::string& cs, const std::string& samples,
                         const std::string& extra = "") {
  return "<< /Subtype /Image /Width " + std::to_string(w) + " /Height " + std::to_string(h) +
         " /BitsPerComponent 8 /ColorSpace " + cs + " " + extra + " /Length " + std::to_string(samples.size()) +
         " >>\nstream\n" + samples + "\nendstream";
}

TEST(PdfSpotImageInterpreter, PlacesImagesAndSoftMasks) {
  PdfObjectTable table;
  const std::string white = test::pdf_white_separation();
  table[1] = PdfIndirectObject{1, 0, image_object(2, 2, white, "\x10\x20\x30\x40")};
  table[2] = PdfIndirectObject{2, 0, image_object(1, 1, white, "\x30")};
  table[3] = PdfIndirectObject{3, 0, image_object(1, 1, "/DeviceRGB", "abc", "/SMask 4 0 R")};
  table[4] = PdfIndirectObject{4, 0, image_object(1, 1, "/DeviceGray", "\x80")};
  const std::map<std::string, std::int32_t> images{{"Im0", 1}, {"Im1", 2}, {"Rgb", 3}, {"Gone", 9}};

  PdfSpotImageInterpreter interpreter(images, table, "<< >>", PdfMediaBox{0, 0, 400, 400}, 400, 400);
  interpreter.run(tokenize_pdf("q 200 0 0 100 0 0 cm /Im0 Do Q q 100 0 0 100 0 0 cm /Im1 Do Q /Gone Do /None Do "
                               "q 100 0 0 100 300 300 cm /Rgb Do Q"));
  auto result = interpreter.take_result();
  ASSERT_EQ(result.spot_mask.size(), 400u * 400);
  auto at = [&](const std::vector<std::uint8_t>& p, int c, int r) { return p[static_cast<std::size_t>(r) * 400 + c]; };
  // Image row 0 is its top: the top-left sample lands at the upper left of the image's square.
  EXPECT_EQ(at(result.spot_mask, 150, 310), 0x20);
  EXPECT_EQ(at(result.spot_mask, 150, 390), 0x40);
  EXPECT_EQ(at(result.spot_mask, 50, 390), 0x30);   // 0x30 over 0x30 keeps it
  EXPECT_EQ(at(result.spot_mask, 50, 310), 0x30);   // 0x30 over 0x10: the maximum
  EXPECT_EQ(at(result.spot_mask, 199, 399), 0x40);
  EXPECT_EQ(at(result.spot_mask, 200, 399), 0);
  EXPECT_EQ(at(result.spot_mask, 0, 299), 0);
  ASSERT_EQ(result.alpha.size(), 400u * 400);
  EXPECT_EQ(at(result.alpha, 350, 50), 0x80);
  EXPECT_EQ(at(result.alpha_mask, 350, 50), 255);
  EXPECT_EQ(at(result.alpha_mask, 250, 50), 0);

  // Vector content the image interpreter ignores does not pile up into an abort.
  std::string busy;
  for (int i = 0; i < 5000; ++i) busy += "0 0 1 1 re f ";
  PdfSpotImageInterpreter after_vectors(images, table, "<< >>", PdfMediaBox{0, 0, 400, 400}, 40, 40);
  after_vectors.run(tokenize_pdf(busy + "400 0 0 400 0 0 cm /Im1 Do"));
  EXPECT_FALSE(after_vectors.aborted());
  EXPECT_EQ(after_vectors.take_result().spot_mask, std::vector<std::uint8_t>(40 * 40, 0x30));

  // Clips: a rectangle limits the images, a white image under any other clip
  // aborts, a soft-mask image under it does not.
  auto clipped = [&](const std::vector<std::string>& streams) {
    auto in = std::make_unique<PdfSpotImageInterpreter>(images, table, "<< >>", PdfMediaBox{0, 0, 400, 400}, 40, 40);
    for (const auto& s : streams) in->run(tokenize_pdf(s));
    return in;
  };
  const std::string circle = "200 10 m 300 10 390 100 390 200 c 390 300 300 390 200 390 c h W n ";
  auto rect = clipped({"q 0 0 200 200 re W n 400 0 0 400 0 0 cm /Im1 Do Q"});
  auto rect_result = rect->take_result();
  ASSERT_EQ(rect_result.spot_mask.size(), 40u * 40);
  for (int r = 0; r < 40; ++r)
    for (int c = 0; c < 40; ++c)
      EXPECT_EQ(rect_result.spot_mask[r * 40 + c], c < 20 && r >= 20 ? 0x30 : 0) << c << "," << r;
  EXPECT_TRUE(clipped({"q " + circle + "400 0 0 400 0 0 cm /Im1 Do Q"})->aborted());
  EXPECT_FALSE(clipped({"q " + circle + "Q 400 0 0 400 0 0 cm /Im1 Do"})->aborted());
  auto soft_under_circle = clipped({circle + "400 0 0 400 0 0 cm /Rgb Do"});
  EXPECT_FALSE(soft_under_circle->aborted());
  EXPECT_EQ(soft_under_circle->take_result().alpha_mask, std::vector<std::uint8_t>(40 * 40, 255));
  // A path past the element cap only matters as a clip: it does not abort the image pass.
  std::vector<std::string> long_path{"0 0 m"};
  for (int i = 0; i < 250001; ++i) {
    if (i % 100000 == 0) long_path.emplace_back();
    long_path.back() += " 1 1 l";
  }
  auto drawn = long_path;
  drawn.push_back("f 400 0 0 400 0 0 cm /Im1 Do");
  EXPECT_FALSE(clipped(drawn)->aborted());
  drawn.back() = "W n 400 0 0 400 0 0 cm /Im1 Do";
  EXPECT_TRUE(clipped(drawn)->aborted());

  // Abort: nothing is handed over.
  PdfSpotImageInterpreter aborted(images, table, "<< >>", PdfMediaBox{0, 0, 400, 400}, 40, 40);
  std::string saves = "100 0 0 100 0 0 cm /Im0 Do ";
  for (int i = 0; i < 129; ++i) saves += "q ";
  aborted.run(tokenize_pdf(saves));
  EXPECT_TRUE(aborted.aborted());
  const auto none = aborted.take_result();
  EXPECT_TRUE(none.spot_mask.empty() && none.alpha.empty() && none.alpha_mask.empty());

  // A degenerate or non-finite placement draws nothing.
  PdfSpotImageInterpreter flat(images, table, "<< >>", PdfMediaBox{0, 0, 400, 400}, 40, 40);
  flat.run(tokenize_pdf("q 100 0 0 0 0 0 cm /Im0 Do Q q nan 0 0 1 0 0 cm /Im0 Do Q q 1e300 0 0 1e300 0 0 cm /Im0 Do Q"));
  EXPECT_TRUE(flat.take_result().spot_mask.empty());
}

}  // namespace
}  // namespace qor
