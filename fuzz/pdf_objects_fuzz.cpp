// PDF objects: the tokenizer, the object scan, dictionary and inherited
// lookups, streams, colour spaces and image planes, both spot-white content
// interpreters, and the whole extraction of a scratch file at a small size.

#include "driver.h"

#include "imaging/pdf/internal/pdf_streams.h"
#include "imaging/pdf/internal/pdf_spot_colors.h"
#include "imaging/pdf/internal/pdf_spot_interpreters.h"
#include "imaging/pdf/internal/pdf_spot_white.h"
#include "support/pdf_fixtures.h"

#include <algorithm>

namespace qor::fuzz {

// Builds four files as strings: a page of vector drawing, the same page turned and cropped, a file
// with two images, and one without pages. They become byte vectors only at the end, since
// PdfBuilder hands out strings.
std::vector<Bytes> fuzz_seeds(const std::filesystem::path&) {
  using test::PdfBuilder;
  using test::PdfPageFixture;
  const std::string white = test::pdf_white_separation();
  std::vector<std::string> files;
  auto page_file = [&](const PdfPageFixture& page) {
    PdfBuilder pdf;
    pdf.end_section(test::add_pdf_pages(pdf, {page}));
    files.push_back(pdf.bytes());
  };
  PdfPageFixture vector;
  vector.resources = "<< /ColorSpace << /CS0 " + white + " /DN [/DeviceN [/Cyan /White] /DeviceCMYK 9 0 R] >> >>";
  // Covers a fill with one tint, a stroke with two tints under a moved matrix, the c, v and y
  // curve forms, an even-odd fill and a clip. The last rectangle is larger than its clip, so only
  // 40 x 40 units of it may show.
  vector.content = "/CS0 cs 1 scn 0 0 50 50 re f q 1 0 0 1 10 10 cm /DN CS 0.2 0.7 SCN 3 w 0 0 m 90 90 l S Q "
                   "50 10 m 72 10 90 28 90 50 c 90 72 72 90 50 90 v 10 50 y h f* 20 20 40 40 re W n 0 0 99 99 re F";
  page_file(vector);
  PdfPageFixture turned = vector;
  turned.extra = "/Rotate 90 /CropBox [10 10 90 90]";
  page_file(turned);

  {
    PdfBuilder pdf;
    test::PdfImageFixture mask;
    mask.width = 2;
    mask.height = 2;
    mask.samples = "\x10\x80\xFF\x01";
    const int smask = test::add_pdf_image(pdf, mask);
    const int lookup = pdf.add_stream("", "\x00\x40\x80\xFF");
    test::PdfImageFixture indexed;
    indexed.width = 2;
    indexed.height = 2;
    indexed.color_space = "[/Indexed " + white + " 3 " + std::to_string(lookup) + " 0 R]";
    // The length is given because the first byte is zero, where a plain literal would end. Sample
    // 9 lies above the highest index, 3, that the colour space declares.
    indexed.samples = std::string("\x00\x01\x02\x09", 4);
    indexed.smask = smask;
    const int im = test::add_pdf_image(pdf, indexed);
    test::PdfImageFixture deep;
    deep.width = 2;
    deep.height = 1;
    deep.bits = 16;
    // A name rather than an array, so it has to be found through the page's /Resources; the
    // indexed image carries its colour space in its own dictionary.
    deep.color_space = "/CS0";
    deep.samples = std::string("\x00\x00\xFF\xFF", 4);
    deep.extra = "/DecodeParms << /Predictor 2 >> /Predictor 2";
    const int im16 = test::add_pdf_image(pdf, deep);
    PdfPageFixture page;
    page.resources = "<< /ColorSpace << /CS0 " + white + " >> /XObject << /Im0 " + std::to_string(im) +
                     " 0 R /Im1 " + std::to_string(im16) + " 0 R >> >>";
    // An image fills the unit square, so the first matrix puts Im0 at 0..50 on both axes. The
    // second maps (x, y) to (100 - 50y, 50x): a quarter turn that lands Im1 at x 50..100, y 0..50.
    page.content = "q 50 0 0 50 0 0 cm /Im0 Do Q q 0 50 -50 0 100 0 cm /Im1 Do Q";
    const int catalog = test::add_pdf_pages(pdf, {page, vector});
    pdf.end_section(catalog);
    // Defines the catalog's number a second time and closes a second section, as an incremental
    // update does, so the scan meets two objects with one number.
    pdf.object(catalog, "<< /Type /Catalog /Pages 2 0 R /PieceInfo << /AdobePhotoshop << >> >> >>");
    pdf.end_section(catalog);
    files.push_back(pdf.bytes());
  }
  {
    PdfBuilder pdf;
    // Both numbers are reserved first because the catalog's body has to name the page tree before
    // either object is written. The tree has no kids, so this seed offers no page to interpret.
    const int a = pdf.reserve(), b = pdf.reserve();
    pdf.packed_objects({{a, "<< /Type /Catalog /Pages " + std::to_string(b) + " 0 R >>"},
                        {b, "<< /Type /Pages /Kids [] /Count 0 >>"}});
    pdf.end_section(a);
    files.push_back(pdf.bytes());
  }
  std::vector<Bytes> seeds;
  for (const auto& f : files) seeds.emplace_back(f.begin(), f.end());
  return seeds;
}

}  // namespace qor::fuzz

namespace {

using namespace qor;

// True when the claimed picture has at most kMaxDecodePixels: 1024 x 1024 is exactly the limit and
// passes, 1025 x 1024 does not. Both sides are widened before the multiplication so the product is
// not formed in a narrower type.
bool affordable_size(std::string_view body) {
  const std::string_view dict = pdf_object_dictionary(body);
  const auto w = pdf_dict_int(dict, "/Width");
  const auto h = pdf_dict_int(dict, "/Height");
  if (!w || !h || *w <= 0 || *h <= 0) return true;  // refused before any decode
  return static_cast<std::uint64_t>(*w) * static_cast<std::uint64_t>(*h) <= fuzz::kMaxDecodePixels;
}

// Decodes only images (and soft masks) whose claimed size the run can afford.
bool affordable_image(std::string_view body, const PdfObjectTable& table) {
  if (!affordable_size(body)) return false;
  // A soft mask is an image object with its own size, so a small picture can still point to a huge
  // mask. A missing /SMask, or one naming an object the table lacks, leaves nothing to measure and
  // passes.
  const auto smask = pdf_dict_ref(pdf_object_dictionary(body), "/SMask");
  const auto it = smask ? table.find(*smask) : table.end();
  return it == table.end() || affordable_size(it->second.body);
}

}  // namespace

// Works from the inside out: token helpers on the raw text, object helpers on the parsed table,
// the interpreters on the first page, then the readers that take a path. Nothing is caught here,
// so an exception from any of them leaves the target.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const PdfTokens tokens = tokenize_pdf(text);
  // Only the first 64 tokens serve as starting points, which bounds the work on long inputs. With
  // no tokens the body is not entered, so tokens.size() - 1 cannot wrap.
  for (std::size_t i = 0; i < std::min<std::size_t>(tokens.size(), 64); ++i) {
    pdf_value_end(tokens, i);
    classify_spot_color_space(tokens, i, tokens.size() - 1, {});
  }
  find_pdf_key(tokens, "/Type");
  decode_pdf_name(text.substr(0, 64));
  normalize_pdf_name(text.substr(0, 64));
  parse_pdf_string_object(text);
  inflate_pdf_stream(text, 1 << 16);

  const PdfObjectTable table = parse_pdf_indirect_objects(text);
  int visited = 0;
  for (const auto& [number, object] : table) {
    // The count reaches 9 on the ninth object and ends the loop, so at most eight are examined
    // however many the input defines.
    if (++visited > 8) break;
    const std::string& body = object.body;
    const std::string_view dict = pdf_object_dictionary(body);
    pdf_dict_int(dict, "/Length");
    pdf_dict_ref(dict, "/Parent");
    pdf_dict_value_text(dict, table, "/Resources");
    resolve_inherited_page_value(body, table, "/Resources");
    resolve_page_media_box(body, table);
    resolve_inherited_page_int(body, table, "/Rotate");
    decode_pdf_stream(body, 1 << 16, 1 << 16);
    read_pdf_lookup_data(table, number, 256);
    collect_spot_color_spaces(body, table);
    count_separation_color_spaces(body, table);
    collect_pdf_image_xobjects(body, table);
    collect_pdf_content_streams(body, table);
    pdf_image_color_space(body, table, body);
    // Guards just the two calls that decode samples; the lookups above run whatever size the
    // object claims.
    if (affordable_image(body, table)) {
      decode_spot_image_plane(body, table, body);
      decode_image_soft_mask(body, table, body);
    }
  }

  constexpr std::uint32_t kSide = 24;
  const std::vector<std::int32_t> pages = pdf_page_objects(table);
  bool images_affordable = true;
  // Looks at the whole table, not just the eight objects above, because a page or the extraction
  // may reach any image. One oversized claim is enough to turn image decoding off for the rest of
  // the run.
  for (const auto& [number, object] : table) images_affordable = images_affordable && affordable_image(object.body, table);
  if (!pages.empty()) {
    const std::string& page = table.at(pages[0]).body;
    // A page without a usable box gets 100 x 100 units, and one without resources an empty text,
    // so the interpreters still run on damaged pages.
    const auto box = resolve_page_media_box(page, table).value_or(PdfMediaBox{0, 0, 100, 100});
    const std::string resources = resolve_inherited_page_value(page, table, "/Resources").value_or("");
    const auto streams = collect_pdf_content_streams(page, table);
    PdfSpotWhiteInterpreter vector(collect_spot_color_spaces(resources, table), box, kSide, kSide);
    // With an oversized image in the table the interpreter gets an empty image map: its operators
    // are still exercised, but no image is there to decode.
    PdfSpotImageInterpreter images(images_affordable ? collect_pdf_image_xobjects(resources, table)
                                                     : std::map<std::string, std::int32_t>{},
                                   table, resources, PdfPageMapping(box, kSide, kSide, 90), kSide, kSide);
    // PDF treats a page's content streams as one, so the same two interpreters take them all in
    // order instead of starting afresh for each.
    for (const auto& s : streams) {
      const PdfTokens t = tokenize_pdf(s);
      vector.run(t);
      images.run(t);
    }
    images.take_result();
  }
  // Both interpreters over the input itself, read as one content stream.
  PdfSpotWhiteInterpreter raw({{"CS0", SpotColorSpaceInfo{true, 0, 1, true}}}, PdfMediaBox{0, 0, 10, 10}, 16, 16);
  raw.run(tokens);

  // The extraction opens the file and finds images by itself, out of reach of the per-object
  // check, so the file is neither written nor read when any image is too large.
  if (images_affordable) {
    const std::string path = fuzz::write_scratch_file("input.pdf", data, size);
    extract_pdf_spot_white(path, 0, kSide, kSide);
    pdf_file_has_spot_white_candidate(path);
    read_pdf_file_head(path);
  }
  return 0;
}
