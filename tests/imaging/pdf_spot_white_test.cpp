/*
 * Checks the spot-white extractor and its helpers against small PDFs assembled in code. Most
 * extraction tests build pages, write them to a temporary directory, call extract_pdf_spot_white
 * with a page index and a pixel size, then compare the status text, the white mask and the process
 * alpha. The masks are row-major with row 0 at the top of the page, while PDF y grows upwards, so
 * a rectangle at the page origin is expected in the bottom rows. Later tests call the page
 * listing, page alpha, candidate search and warning text functions directly.
 */
#include "imaging/pdf/internal/pdf_spot_white.h"

#include "support/pdf_fixtures.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace qor {
namespace {

using test::PdfBuilder;
using test::PdfPageFixture;

// kWhiteFill selects its colour space by the name CS0, so content that starts with it paints only
// if the page resources define CS0. It sets the tint to 1, full ink, which the mask shows as 255.
const std::string kWhiteResources = "<< /ColorSpace << /CS0 " + test::pdf_white_separation() + " >> >>";
const std::string kWhiteFill = "/CS0 cs 1 scn ";

std::string temp_pdf(const char* name) { return (test::make_temp_dir("spotwhite") / name).string(); }


// Set bytes lie exactly in columns [c0, c1] x rows [r0, r1] of a w-wide plane.
bool exactly(const std::vector<std::uint8_t>& p, std::uint32_t w, std::uint32_t c0, std::uint32_t c1,
             std::uint32_t r0, std::uint32_t r1) {
  // A nonzero byte counts as set whatever its value, so this checks the shape of the coverage and
  // not its strength. Strengths such as 0x80 or 0xC8 are checked separately at single pixels.
  for (std::size_t i = 0; i < p.size(); ++i) {
    // With w = 200, index 20150 is column 150 of row 100.
    const auto c = i % w, r = i / w;
    // Both sides are booleans, so the test fails for a set byte outside the rectangle as well as
    // for a clear byte inside it. The bounds are inclusive.
    if ((p[i] != 0) != (c >= c0 && c <= c1 && r >= r0 && r <= r1)) return false;
  }
  return true;
}

// The result is the image's object number, which callers write into references of the form "N 0 R"
// or pass back in as the smask of another image. A mask must therefore be added before the image
// that uses it.
int add_image(PdfBuilder& pdf, std::uint32_t w, std::uint32_t h, const std::string& color_space,
              const std::string& samples, std::optional<int> smask = {}, bool flate = true) {
  test::PdfImageFixture f;
  f.width = w;
  f.height = h;
  f.color_space = color_space;
  f.samples = samples;
  f.smask = smask;
  f.flate = flate;
  return test::add_pdf_image(pdf, f);
}

// The default 200 x 200 output gives two pixels per PDF unit on the 100 x 100 pages used here, so
// expected pixel bounds are the PDF coordinates doubled and flipped in y.
PdfSpotWhiteExtraction extract_page(const PdfPageFixture& page, std::uint32_t w = 200, std::uint32_t h = 200) {
  const auto path = temp_pdf("page.pdf");
  test::write_pdf_page(path, page);
  return extract_pdf_spot_white(path, 0, w, h);
}

TEST(PdfSpotWhiteExtraction, VectorSpotColours) {
  const std::string white = test::pdf_white_separation();
  const std::string gold = test::pdf_white_separation("/Gold");
  const std::string silver = test::pdf_white_separation("/Silver");
  struct Case {
    std::string color_spaces;
    std::string content;
    // Tells whether a non-empty white mask is expected; a case without one still has to complete
    // with the given status.
    bool mask;
    std::string status;
  };
  // A lone Gold separation is taken as the white ink, but Gold beside Silver is ambiguous and
  // gives no mask. Where White is present, the Gold next to it changes nothing. A tint of 0 puts
  // down no ink and so leaves no mask, and All is not a candidate. In the DeviceN case White is
  // the second component, so its tint is the 0.7 and not the 0.2.
  const Case cases[] = {
      {"/CS0 " + white, kWhiteFill + "0 0 50 50 re f", true, "extracted vector spot-white mask"},
      {"/CS0 " + white + " /G " + gold, kWhiteFill + "0 0 50 50 re f", true, "extracted vector spot-white mask"},
      {"/CS0 " + gold, kWhiteFill + "0 0 50 50 re f", true, "extracted vector spot-white mask"},
      {"/CS0 " + gold + " /S " + silver, kWhiteFill + "0 0 50 50 re f", false,
       "no spot-white candidate heuristic detected; extraction not needed"},
      {"/CS0 " + white, "/CS0 cs 0 scn 0 0 50 50 re f", false,
       "no supported spot-white content found by best-effort parser"},
      {"/CS0 [/DeviceN [/Cyan /White] /DeviceCMYK 9 0 R]", "/CS0 cs 0.2 0.7 scn 0 0 50 50 re f", true,
       "extracted vector spot-white mask"},
      {"/CS0 " + test::pdf_white_separation("/All"), kWhiteFill + "0 0 50 50 re f", false,
       "no spot-white candidate heuristic detected; extraction not needed"},
  };
  for (const Case& c : cases) {
    PdfPageFixture page;
    page.resources = "<< /ColorSpace << " + c.color_spaces + " >> >>";
    page.content = c.content;
    const auto r = extract_page(page);
    // Finding nothing is not a failure: both flags are expected to be true for the cases without a
    // mask too.
    EXPECT_TRUE(r.extraction_attempted && r.extraction_completed);
    EXPECT_EQ(r.status, c.status) << c.color_spaces;
    EXPECT_EQ(!r.spot_white_mask.empty(), c.mask) << c.color_spaces;
    if (c.mask) {
      // The square from 0 to 50 in both axes covers columns 0 to 99, and rows 100 to 199 because
      // it sits at the bottom of the page.
      EXPECT_TRUE(exactly(r.spot_white_mask, 200, 0, 99, 100, 199));
    }
    // Process alpha comes from drawn process-colour images, so pages with vector fills alone leave
    // it empty.
    EXPECT_TRUE(r.process_alpha.empty() && r.process_alpha_mask.empty());
  }
}

TEST(PdfSpotWhiteExtraction, ImagesAndSoftMasks) {
  PdfBuilder pdf;
  const int smask = add_image(pdf, 1, 1, "/DeviceGray", "\x80");
  // The explicit length 2 keeps the leading zero byte, which would otherwise end the string. The
  // last argument stores the samples without Flate, so that path is covered next to the compressed
  // images.
  const int white = add_image(pdf, 2, 1, test::pdf_white_separation(), std::string("\x00\xC8", 2), {}, false);
  const int rgb = add_image(pdf, 1, 1, "/DeviceRGB", "abc", smask);
  PdfPageFixture page;
  page.resources = "<< /XObject << /W " + std::to_string(white) + " 0 R /R " + std::to_string(rgb) + " 0 R >> >>";
  // The matrix stretches the unit square to 100 x 50 and lifts it by 50, so the two samples share
  // the top half: 0x00 over columns 0 to 99 and 0xC8 over columns 100 to 199.
  page.content = "q 100 0 0 50 0 50 cm /W Do Q";
  PdfPageFixture rgb_page = page;
  // Draws the RGB image in the bottom left quarter. Its soft mask is the single value 0x80, which
  // should reach the process alpha unchanged.
  rgb_page.content = "q 50 0 0 50 0 0 cm /R Do Q";
  PdfPageFixture both = page;
  // Dropping the first two characters of page.resources removes its opening "<<", so the XObject
  // entry and the closing ">>" continue the dictionary started here.
  both.resources = "<< /ColorSpace << /CS0 " + test::pdf_white_separation() + " >>" + page.resources.substr(2);
  // The vector square lies in the bottom left and the image in the top half, so they don't overlap
  // and each can be checked in the merged mask.
  both.content = kWhiteFill + "0 0 50 50 re f " + page.content;
  pdf.end_section(test::add_pdf_pages(pdf, {page, rgb_page, both}));
  const auto path = pdf.write(temp_pdf("images.pdf"));

  const auto spot = extract_pdf_spot_white(path, 0, 200, 200);
  EXPECT_EQ(spot.status, "extracted image spot-white mask");
  ASSERT_EQ(spot.spot_white_mask.size(), 200u * 200);
  EXPECT_EQ(spot.spot_white_mask[50 * 200 + 150], 0xC8);  // the right sample on the top half
  // The left sample has tint 0, so its pixels stay clear although the image is drawn there.
  EXPECT_EQ(spot.spot_white_mask[50 * 200 + 50], 0);
  // Row 150 lies below the image, outside the drawn area.
  EXPECT_EQ(spot.spot_white_mask[150 * 200 + 150], 0);
  EXPECT_TRUE(spot.process_alpha.empty());

  const auto alpha = extract_pdf_spot_white(path, 1, 200, 200);
  EXPECT_TRUE(alpha.spot_white_mask.empty());
  ASSERT_EQ(alpha.process_alpha.size(), 200u * 200);
  // The alpha mask marks where the process image was painted, while process_alpha holds the
  // opacity there.
  EXPECT_TRUE(exactly(alpha.process_alpha_mask, 200, 0, 99, 100, 199));
  EXPECT_EQ(alpha.process_alpha[150 * 200 + 50], 0x80);

  const auto merged = extract_pdf_spot_white(path, 2, 200, 200);
  EXPECT_EQ(merged.status, "extracted vector and image spot-white masks");
  // The merged mask keeps both strengths: 255 from the full-tint fill and 0xC8 from the image
  // sample.
  EXPECT_EQ(merged.spot_white_mask[150 * 200 + 50], 255);
  EXPECT_EQ(merged.spot_white_mask[50 * 200 + 150], 0xC8);
}

TEST(PdfSpotWhiteExtraction, StatusesOfTheSteps) {
  const auto dir = test::make_temp_dir("statuses");
  auto file = [&](const char* name, const std::string& bytes) {
    const auto p = (dir / name).string();
    // The stream is a temporary that closes at the end of this statement, so the bytes are on disk
    // before the path is handed to the extractor.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  };
  PdfPageFixture page;
  page.resources = kWhiteResources;
  page.content = kWhiteFill + "0 0 100 100 re f";
  const auto good = test::write_pdf_page(dir / "good.pdf", page);

  EXPECT_EQ(extract_pdf_spot_white(good, 0, 0, 10).status, "skipped: rendered page dimensions are empty");
  // The file has a single page, so index 1 is past its end; this gives a status and not an
  // exception.
  EXPECT_EQ(extract_pdf_spot_white(good, 1, 10, 10).status,
            "parse found no page object supported by the partial parser");
  EXPECT_EQ(extract_pdf_spot_white((dir / "missing.pdf").string(), 0, 10, 10).status,
            "skipped: could not read PDF bytes within the 128 MiB spot-white extractor cap");
  EXPECT_EQ(extract_pdf_spot_white(file("none.pdf", "%PDF-1.7\nno objects"), 0, 10, 10).status,
            "parse found no indirect objects supported by the partial parser");

  {
    const auto big = (dir / "big.pdf").string();
    std::ofstream(big, std::ios::binary) << "%PDF-1.7\n";
    // 200 MiB lies between the two caps named in the expected status, 128 MiB for extraction and
    // 512 MiB for rendering. Growing the file by resizing avoids writing that much data.
    std::filesystem::resize_file(big, 200ull << 20);  // sparse
    EXPECT_EQ(extract_pdf_spot_white(big, 0, 10, 10).status,
              "skipped: PDF file is over 128 MiB spot-white extractor cap; visual render may still work under the "
              "512 MiB PDF render cap");
  }
  {
    PdfBuilder packed;
    const int catalog = packed.reserve(), tree = packed.reserve(), leaf = packed.reserve();
    // The catalog, page tree and page all go into packed objects, so the parser finds no page and
    // the status has to add the reason.
    packed.packed_objects({{catalog, "<< /Type /Catalog /Pages " + std::to_string(tree) + " 0 R >>"},
                           {tree, "<< /Type /Pages /Kids [" + std::to_string(leaf) + " 0 R] /Count 1 >>"},
                           {leaf, "<< /Type /Page /MediaBox [0 0 10 10] >>"}});
    packed.end_section(catalog);
    EXPECT_EQ(extract_pdf_spot_white(packed.write(dir / "packed.pdf"), 0, 10, 10).status,
              "parse found no page object supported by the partial parser; PDF object streams/xref streams are "
              "unsupported");
  }
  struct Case {
    PdfPageFixture page;
    std::string status;
  };
  // Edits a copy of the white page, so a case starts from content that would otherwise extract and
  // states only what it changes. The shared page stays untouched.
  auto with = [&](auto edit) {
    PdfPageFixture p = page;
    edit(p);
    return p;
  };
  // A rotation of -90 is refused just like 45, although it is a multiple of 90. In the curve case
  // the path is used as a clip before the fill, and the interpreter gives up instead of returning
  // a mask. The last case has neither a colour space nor a spot fill, so there is nothing to look
  // for.
  const Case cases[] = {
      {with([](PdfPageFixture& p) { p.media_box = "[0 0 0 0]"; }), "parse found page object but no supported MediaBox"},
      {with([](PdfPageFixture& p) { p.resources = "99 0 R"; }),
       "parse found page object but no supported page resources"},
      {with([](PdfPageFixture& p) { p.extra = "/Rotate 45"; }),
       "skipped: unsupported page rotation for spot-white extraction"},
      {with([](PdfPageFixture& p) { p.extra = "/Rotate -90"; }),
       "skipped: unsupported page rotation for spot-white extraction"},
      {with([](PdfPageFixture& p) { p.content = kWhiteFill + "50 10 m 90 10 90 90 50 90 c W n 0 0 100 100 re f"; }),
       "interpreter aborted on unsupported/too-complex spot-white content"},
      {with([](PdfPageFixture& p) {
         p.resources = "<< >>";
         p.content = "0 0 100 100 re f";
       }),
       "no spot-white candidate heuristic detected; extraction not needed"},
  };
  // The trace prints only the extra entry, which is empty for cases that edit another field; the
  // two status texts in the failure tell those apart.
  for (const Case& c : cases) EXPECT_EQ(extract_page(c.page, 10, 10).status, c.status) << c.page.extra;

  // A page whose only content stream cannot be decoded.
  PdfBuilder damaged;
  // The length of 5 matches the bytes "not z", so the stream is found intact and it is the Flate
  // decoding that fails.
  const int contents = damaged.add("<< /Length 5 /Filter /FlateDecode >>\nstream\nnot z\nendstream");
  // The page needs its parent's number before the tree can list the page, so the number is
  // reserved here and the object is written afterwards.
  const int tree = damaged.reserve();
  const int leaf = damaged.add("<< /Type /Page /Parent " + std::to_string(tree) +
                               " 0 R /MediaBox [0 0 10 10] /Resources << >> /Contents " + std::to_string(contents) +
                               " 0 R >>");
  damaged.object(tree, "<< /Type /Pages /Kids [" + std::to_string(leaf) + " 0 R] /Count 1 >>");
  damaged.end_section(damaged.add("<< /Type /Catalog /Pages " + std::to_string(tree) + " 0 R >>"));
  EXPECT_EQ(extract_pdf_spot_white(damaged.write(dir / "damaged.pdf"), 0, 10, 10).status,
            "parse found page/resources but no supported content streams (unsupported filters or stream caps may "
            "apply)");
}

TEST(PdfSpotWhiteExtraction, PagesInPageTreeOrder) {
  // Page 0 of the tree has the higher object number, and an incremental
  // update rewrites it; page 1 (lower number) paints the other corner.
  PdfBuilder pdf;
  const int catalog = pdf.reserve(), tree = pdf.reserve(), second = pdf.reserve(), first = pdf.reserve();
  // Paints the top right quarter, and the stream after it the bottom left, so a mask shows which
  // content a page was read with.
  const int c1 = pdf.add_stream("", kWhiteFill + "50 50 50 50 re f", true);
  const int c0 = pdf.add_stream("", kWhiteFill + "0 0 50 50 re f", true);
  auto page = [&](int contents) {
    return "<< /Type /Page /Parent " + std::to_string(tree) + " 0 R /Contents " + std::to_string(contents) + " 0 R >>";
  };
  pdf.object(second, page(c1));
  // The first version of this page uses the other page's content. A reader that kept it after the
  // update would paint the wrong corner for page 0.
  pdf.object(first, page(c1));
  // MediaBox and Resources stand only on the tree node, so both pages must inherit them to yield a
  // mask.
  pdf.object(tree, "<< /Type /Pages /Kids [" + std::to_string(first) + " 0 R " + std::to_string(second) +
                       " 0 R] /Count 2 /MediaBox [0 0 100 100] /Resources " + kWhiteResources + " >>");
  pdf.object(catalog, "<< /Type /Catalog /Pages " + std::to_string(tree) + " 0 R >>");
  pdf.end_section(catalog);
  // Writes the same object number again in a second section, which makes it an incremental update;
  // the later definition must win.
  pdf.object(first, page(c0));
  pdf.end_section(catalog);
  const auto path = pdf.write(temp_pdf("order.pdf"));

  const auto p0 = extract_pdf_spot_white(path, 0, 200, 200);
  EXPECT_TRUE(exactly(p0.spot_white_mask, 200, 0, 99, 100, 199)) << p0.status;
  const auto p1 = extract_pdf_spot_white(path, 1, 200, 200);
  EXPECT_TRUE(exactly(p1.spot_white_mask, 200, 100, 199, 0, 99)) << p1.status;

  // Without a readable page tree the pages are taken in object order.
  PdfObjectTable table;
  table[4] = PdfIndirectObject{4, 0, "<< /Type /Page >>"};
  table[2] = PdfIndirectObject{2, 0, "<< /Type /Page >>"};
  table[3] = PdfIndirectObject{3, 0, "<< /Type /Pages /Kids [4 0 R] >>"};
  EXPECT_EQ(pdf_page_objects(table), (std::vector<std::int32_t>{2, 4}));
  table[1] = PdfIndirectObject{1, 0, "<< /Type /Catalog /Pages 3 0 R >>"};
  // Once the catalog leads to the tree, only listed pages count, and object 2 drops out.
  EXPECT_EQ(pdf_page_objects(table), (std::vector<std::int32_t>{4}));
  // A tree that lists a node twice or loops visits each object once.
  table[3] = PdfIndirectObject{3, 0, "<< /Type /Pages /Kids [4 0 R 4 0 R 3 0 R 2 0 R] >>"};
  // Kids 4, 4, 3, 2 give 4 and 2: the repeated 4 is skipped, and 3 is the node itself, which would
  // recurse without end if it were entered again.
  EXPECT_EQ(pdf_page_objects(table), (std::vector<std::int32_t>{4, 2}));
}

TEST(PdfSpotWhiteExtraction, CropBoxAndRotation) {
  struct Case {
    std::string extra;
    std::uint32_t c0, c1, r0, r1;
  };
  // The white rectangle covers media x 50..75, y 0..50 of a 100 x 100 page.
  const Case cases[] = {
      {"", 100, 149, 100, 199},
      {"/CropBox [50 0 100 100]", 0, 99, 100, 199},
      {"/CropBox [50 0 200 100]", 0, 99, 100, 199},  // limited to the media box
      {"/CropBox [0 0 100 100] /Rotate 90", 0, 99, 100, 149},
      {"/CropBox [300 300 400 400] /Rotate 180", 50, 99, 0, 99},  // outside the media box: the media box
      {"/Rotate 270", 100, 199, 50, 99},
  };
  for (const Case& c : cases) {
    PdfPageFixture page;
    page.resources = kWhiteResources;
    page.content = kWhiteFill + "50 0 25 50 re f";
    page.extra = c.extra;
    const auto r = extract_page(page);
    EXPECT_TRUE(exactly(r.spot_white_mask, 200, c.c0, c.c1, c.r0, c.r1)) << c.extra << " " << r.status;
  }
  // Rotation inherited from the page tree.
  PdfBuilder pdf;
  const int catalog = pdf.reserve(), tree = pdf.reserve();
  const int content = pdf.add_stream("", kWhiteFill + "50 0 25 50 re f", true);
  const int leaf = pdf.add("<< /Type /Page /Parent " + std::to_string(tree) + " 0 R /Contents " +
                           std::to_string(content) + " 0 R >>");
  // Rotate is set on the tree node and not on the page, so the result must equal that of the case
  // above with a 90 degree turn.
  pdf.object(tree, "<< /Type /Pages /Kids [" + std::to_string(leaf) +
                       " 0 R] /Count 1 /Rotate 90 /MediaBox [0 0 100 100] /Resources " + kWhiteResources + " >>");
  pdf.object(catalog, "<< /Type /Catalog /Pages " + std::to_string(tree) + " 0 R >>");
  pdf.end_section(catalog);
  const auto r = extract_pdf_spot_white(pdf.write(temp_pdf("rot.pdf")), 0, 200, 200);
  EXPECT_TRUE(exactly(r.spot_white_mask, 200, 0, 99, 100, 149)) << r.status;
}

TEST(PdfSpotWhiteExtraction, HostileValuesStayHarmless) {
  // "/Length 1e300" and non-finite coordinates run clean under the sanitizers.
  PdfBuilder pdf;
  const int catalog = pdf.reserve(), tree = pdf.reserve();
  // A normal square follows the path with non-finite points. The mask must be exactly that square,
  // so the first path may neither add pixels nor stop the interpreter.
  const std::string data = kWhiteFill + "nan nan m 1e300 0 l inf 5 l f 0 0 50 50 re f";
  // The stated length is far beyond the file, yet the whole content up to endstream must still be
  // read for the square to appear.
  const int content = pdf.add("<< /Length 1e300 >>\nstream\n" + data + "\nendstream");
  const int leaf = pdf.add("<< /Type /Page /Parent " + std::to_string(tree) + " 0 R /MediaBox [0 0 100 100] "
                           "/Resources " + kWhiteResources + " /Contents " + std::to_string(content) + " 0 R >>");
  pdf.object(tree, "<< /Type /Pages /Kids [" + std::to_string(leaf) + " 0 R] /Count 1 >>");
  pdf.object(catalog, "<< /Type /Catalog /Pages " + std::to_string(tree) + " 0 R >>");
  pdf.end_section(catalog);
  const auto r = extract_pdf_spot_white(pdf.write(temp_pdf("hostile.pdf")), 0, 200, 200);
  EXPECT_EQ(r.status, "extracted vector spot-white mask");
  EXPECT_TRUE(exactly(r.spot_white_mask, 200, 0, 99, 100, 199));
}

TEST(PdfSpotWhiteExtraction, PhotoshopPageAlpha) {
  PdfBuilder pdf;
  // Eight samples for a 4 x 2 image, with 0x10 in the third place as the one value that isn't
  // opaque.
  const int smask = add_image(pdf, 4, 2, "", "\xFF\xFF\x10\xFF\xFF\xFF\xFF\xFF");
  const int opaque = add_image(pdf, 4, 2, "", std::string(8, '\xFF'));
  // The returned number is dropped on purpose: no page resource refers to this image, so its mask
  // can be found only by looking through the file's objects.
  add_image(pdf, 4, 2, "/DeviceRGB", std::string(24, 'a'), smask);
  // This image is listed in the resources, but its mask is fully opaque.
  const int also = add_image(pdf, 4, 2, "/DeviceRGB", std::string(24, 'a'), opaque);
  PdfPageFixture page;
  page.extra = "/PieceInfo << /AdobePhotoshop << >> >>";
  page.resources = "<< /XObject << /Unused " + std::to_string(also) + " 0 R >> >>";
  page.content = "% no image drawn\n";
  pdf.end_section(test::add_pdf_pages(pdf, {page}));
  const auto path = pdf.write(temp_pdf("photoshop.pdf"));
  const auto r = extract_pdf_spot_white(path, 0, 4, 2);
  ASSERT_EQ(r.process_alpha.size(), 8u) << r.status;
  // The value 0x10 occurs only in the mask of the unlisted image, so that one was chosen over the
  // opaque one.
  EXPECT_EQ(r.process_alpha[2], 0x10);
  // All eight pixels count as covered although the page content draws nothing.
  EXPECT_EQ(r.process_alpha_mask, std::vector<std::uint8_t>(8, 255));
  EXPECT_TRUE(r.spot_white_mask.empty());

  const auto table = parse_pdf_indirect_objects(pdf.bytes());
  // The images are 4 x 2, so neither a height of 3 nor a width of 0 fits one of them.
  EXPECT_FALSE(find_photoshop_page_alpha(table, "<< >>", 4, 3));
  EXPECT_FALSE(find_photoshop_page_alpha(table, "<< >>", 0, 2));
}

TEST(PdfSpotWhiteCandidate, TextPatterns) {
  // The inputs are all in lower case. A space between the two names is optional, and #20 is the
  // PDF escape for a space inside a name. In a DeviceN list the name has to end after "white", so
  // "whitey" doesn't count.
  const std::pair<const char*, bool> cases[] = {
      {"[/separation /white /devicecmyk", true},
      {"/separation/spot#20white", true},
      {"/separation /spot_1", true},
      {"/separation /white_ink", true},
      {"/separation /gold", false},
      {"/devicen [/cyan /white] ", true},
      {"/devicen [/cyan /magenta] /white_ink", true},  // anywhere in the text
      {"/devicen [/cyan /whitey]", false},
      {"/white ", false},  // without a DeviceN
      {"", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(text_has_spot_white_candidate(text), expected) << text;
}

TEST(PdfSpotWhiteCandidate, WholeFileAcrossChunks) {
  const auto dir = test::make_temp_dir("candidate");
  const std::string pattern = "/Separation /White";
  // The pattern has 18 characters, so the splits are 1, 9 and 17. With 9, "/Separati" ends the
  // first MiB and "on /White" starts the next, which a search that treats the pieces separately
  // would miss.
  for (std::size_t split : {std::size_t{1}, std::size_t{9}, pattern.size() - 1}) {
    std::string bytes(1u << 20, 'x');
    bytes.replace(bytes.size() - split, split, pattern.substr(0, split));
    // The filler puts a "y" straight after "White", so a Separation name must match on its
    // beginning alone, unlike the DeviceN case above.
    bytes += pattern.substr(split) + std::string(1000, 'y');
    const auto p = (dir / ("split" + std::to_string(split) + ".pdf")).string();
    std::ofstream(p, std::ios::binary) << bytes;
    EXPECT_TRUE(pdf_file_has_spot_white_candidate(p)) << split;
  }
  const auto plain = (dir / "plain.pdf").string();
  std::ofstream(plain, std::ios::binary) << std::string(3u << 20, 'z') << "/Separation /Gold";
  EXPECT_FALSE(pdf_file_has_spot_white_candidate(plain));
  // A file that can't be opened is reported as having no candidate, without an exception.
  EXPECT_FALSE(pdf_file_has_spot_white_candidate((dir / "missing.pdf").string()));
}

TEST(PdfSpotWhiteCandidate, DegradedWarningText) {
  EXPECT_EQ(pdf_spot_white_degraded_token(), "PDF_SPOT_WHITE_DEGRADED_TO_RASTER_ALPHA");
  // An empty status is replaced by "unknown", so the warning doesn't end in a bare label.
  EXPECT_EQ(pdf_spot_white_status_text(""),
            "PDF_SPOT_WHITE_DEGRADED_TO_RASTER_ALPHA: PDF spot-white/prepress extraction is unsupported or ambiguous "
            "for this file. Processing as flat raster PDF using rendered alpha. This is not PDF separation "
            "extraction. Status: unknown");
}

}  // namespace
}  // namespace qor
